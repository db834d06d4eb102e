// Stored views: the three lists of a canvas written to a file and read back
// into another canvas's lists, and views read from damaged files, which are
// refused without reading past their data.
#include "baselib/bfilio.h"
#include "dltest.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/drawlistset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using words = std::vector<std::uint32_t>;

// Each test works in a scratch directory of its own, made before it and removed with everything in
// it afterwards. The helpers turn a view into a plain row of 32-bit words and back, so a test can
// spell out a damaged file word by word or check exactly what was written.
class views : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/graphics_views.XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array and is
        // copied to dir only after the call.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const char* name) const { return dir + "/" + name; }

    std::string write_words(const char* name, const words& w) const
    {
        bfilio f;
        const std::string p = path(name);
        EXPECT_TRUE(f.openput(64, p.c_str()));
        for (std::uint32_t x : w)
            f.put_int32(static_cast<std::int32_t>(x));
        f.closeput();
        return p;
    }

    words read_words(const std::string& p) const
    {
        bfilio f;
        EXPECT_TRUE(f.openget(64, p.c_str()));
        words w;
        // The end is found by position, not by a marker word, so an empty file gives an empty
        // vector.
        while (f.tell() < f.file_size())
            w.push_back(static_cast<std::uint32_t>(f.get_int32()));
        f.closeget();
        return w;
    }

    // Reads one view with the tag into a fresh list; the error text, or "".
    std::string read_into(drawlist& l, const std::string& p, std::int32_t tag) const
    {
        bfilio f;
        EXPECT_TRUE(f.openget(64, p.c_str()));
        std::string error;
        try {
            drawlist::read_view(&l, f, tag);
        } catch (const rt_exception& e) {
            // A refusal has to carry the code error; an exception of another type is not caught
            // here and fails the test.
            EXPECT_EQ(e.code, rt_exception::error);
            error = e.errmsg;
        }
        f.closeget();
        return error;
    }

    std::string dir;
};

// Something in each of the three lists of a canvas, shown.
void picture(drawing& d)
{
    d.select_list(0);
    d.set_window(0, 0, 1, 1, false);
    d.text_at(0.5, 0.9, "Title");
    d.select_list(1);
    d.set_window(0, 0, 10, 10, false);
    d.set_color(5);
    d.line(1, 1, 9, 9);
    d.text_center(0.5, 0);
    d.text_color(0);
    d.select_list(2);
    d.set_window(0, 0, 2, 2, false);
    box2 b{0.5, 0.5, 1.5, 1.5};
    d.rect(b);
    // The swap moves the finished pictures to the side that dltest::shown reads and views are
    // written from; read_view fills the side before the swap, which dltest::drawn reads.
    d.lists()->swap();
}

// Two plots go into one file and are read back in the order written. The second is read into lists
// that already show the first, so the comparison would also catch records left over from the
// earlier picture.
TEST_F(views, a_canvas_written_as_views_reads_back_into_another_canvas)
{
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "byte-swapped file" : "file in the writer's order");
        drawing source(nullptr, nullptr);
        picture(source);
        const std::string p = path("plot.pg6");
        bfilio out;
        ASSERT_TRUE(out.openput(256, p.c_str()));
        out.set_swap(swapped);
        source.writeplot(out, 2);
        source.writeplot(out, 3);
        out.closeput();

        drawing viewer(nullptr, nullptr);
        bfilio in;
        ASSERT_TRUE(in.openget(256, p.c_str()));
        in.set_swap(swapped);
        // A list's tag is four times the plot number plus the list's index: plot 2 has tags 8, 9
        // and 10, plot 3 has 12, 13 and 14. A wrong order of reading would meet a wrong tag.
        for (int k : {2, 3}) {
            for (int i = 0; i < 3; ++i)
                drawlist::read_view(viewer.lists()->list(i), in, 4 * k + i);
            viewer.lists()->swap();
            for (int i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(dltest::listing(dltest::shown(*viewer.lists()->list(i))),
                          dltest::listing(dltest::shown(*source.lists()->list(i))));
            }
        }
        in.closeget();
    }
}

// A view is the word 0x10025, its tag, its records and a closing 0, so without records three words
// remain. A null list is written just like an empty one.
TEST_F(views, an_empty_view_is_three_words_and_reads_back_empty)
{
    drawlist empty;
    const std::string p = path("empty");
    bfilio out;
    ASSERT_TRUE(out.openput(64, p.c_str()));
    drawlist::write_view(&empty, out, 7);
    drawlist::write_view(nullptr, out, 8);
    out.closeput();
    EXPECT_EQ(read_words(p), (words{0x10025, 7, 0, 0x10025, 8, 0}));
    drawlist back;
    EXPECT_EQ(read_into(back, p, 7), "");
    EXPECT_TRUE(back.load_empty());
}

// The refusal has to come before the first word is written, so the file stays empty and not even a
// header is left behind.
TEST_F(views, a_busy_list_writes_no_view)
{
    drawlist l;
    l.move(0, 0);
    l.swap();
    const std::string p = path("busy");
    bfilio out;
    ASSERT_TRUE(out.openput(64, p.c_str()));
    {
        drawlist::busy_scope busy(l);
        EXPECT_EQ(dltest::caught([&] { drawlist::write_view(&l, out, 1); }).errmsg,
                  "write busy drawlist!\n");
    }
    out.closeput();
    EXPECT_TRUE(read_words(p).empty());
}

TEST_F(views, damaged_views_are_refused_without_reading_past_their_data)
{
    // The count in a header is the number of words that follow it: four for a line, two for a
    // move.
    const std::uint32_t line = drawlist::header(DLline, 4);
    const std::uint32_t move = drawlist::header(DLmove, 2);
    struct row
    {
        const char* name;
        words file;
        std::int32_t tag;
        const char* message;
        int records_kept; // whole records appended before the error
    } rows[] = {
        {"another tag", {0x10025, 5, move, 0, 0, 0}, 6, "Bad View Header", 0},
        {"not a view", {0x10024, 5, 0}, 5, "Bad View Header", 0},
        {"empty file", {}, 5, "Bad View Header", 0},
        {"no tag", {0x10025}, 5, "Bad View Header", 0},
        {"no end", {0x10025, 5, move, 0, 0}, 5, "Bad Drawlist", 1},
        {"record cut short", {0x10025, 5, move, 0, 0, line, 1, 2}, 5, "Bad Drawlist", 1},
        {"count beyond the file", {0x10025, 5, 0xFFFF0001u, 1, 2, 3}, 5, "Bad Drawlist", 0},
        {"a whole view", {0x10025, 5, move, 0, 0, line, 1, 2, 3, 4, 0}, 5, "", 2},
    };
    // A wrong marker or tag is refused before a record is read, so nothing is kept. Later damage
    // keeps the whole records before it: in "record cut short" the move is complete, but the line
    // announces four words and only two follow, so one record remains.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string p = write_words("view", r.file);
        drawlist l;
        EXPECT_EQ(read_into(l, p, r.tag), r.message);
        EXPECT_EQ(dltest::drawn(l).size(), static_cast<std::size_t>(r.records_kept));
    }
    // This file is a valid empty view with the matching tag, so only the null list can cause the
    // refusal.
    const std::string p = write_words("view", {0x10025, 5, 0});
    bfilio f;
    ASSERT_TRUE(f.openget(64, p.c_str()));
    EXPECT_EQ(dltest::caught([&] { drawlist::read_view(nullptr, f, 5); }).errmsg, "Bad Drawlist");
    f.closeget();
}

// Inputs found by the fuzzer of the view reader: each reads as a view or is
// refused with one of the reader's messages.
TEST_F(views, fuzz_cases_read_or_are_refused)
{
    // The count makes the test fail on an empty directory, where the loop would otherwise check
    // nothing.
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(GRAPHICS_FUZZ_CASES)) {
        SCOPED_TRACE(entry.path().filename().string());
        for (std::int32_t tag : {0, 5}) {
            drawlist l;
            const std::string error = read_into(l, entry.path().string(), tag);
            EXPECT_TRUE(error.empty() || error == "Bad View Header" || error == "Bad Drawlist")
                << error;
            // Walking the records shows that the list is still readable after a refusal partway
            // through; the result itself is not needed.
            dltest::drawn(l);
        }
        seen++;
    }
    EXPECT_GT(seen, 0);
}

} // namespace
