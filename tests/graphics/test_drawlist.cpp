// Display lists: the words of every record the canvas writes, text packing,
// long point lists, block growth, swap and merge, and the refusals while a
// replay holds the busy mark.
#include "baselib/bstring.h"
#include "baselib/spointvector.h"
#include "dltest.h"
#include "graphics/dlreplay.h"
#include "graphics/drawlist.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace {

using words = std::vector<std::uint32_t>;

// Gives the bit pattern under which a float operand is stored, so expected words can be written as
// numbers. Plain 0 in the rows stands for 0.0f, whose pattern is all zero bits.
std::uint32_t f(float v)
{
    return std::bit_cast<std::uint32_t>(v);
}

// Headers and operands exactly as stored, read the way a view writer reads them.
words raw(drawlist& l)
{
    // Only the display list can be read, so the words just written are swapped in first; the load
    // list is empty afterwards.
    l.swap();
    l.start_read();
    words w;
    for (;;) {
        int count = 0;
        // The header says how many operands follow. Exactly that many must be taken, or the next
        // get_header would read an operand as a header.
        const int op = l.get_header(count);
        if (op == DLend) break;
        w.push_back(drawlist::header(op, count));
        for (int i = 0; i < count; ++i)
            w.push_back(l.get());
    }
    return w;
}

TEST(drawlist, records_have_their_headers_and_operand_layout)
{
    // A header holds the operand count in its upper 16 bits and the opcode in the lower ones:
    // 0x20004 is opcode 4 with two operands. Small fields share one word. colorop(0x1FF, 0x102,
    // 0x1AB) keeps FF in the lowest byte, 02 in the top byte and AB in the byte below it.
    // txfont(3, 40, 2, 90) becomes 03, 28, 2 and 05A from the top down, and an angle of -1 fills
    // its twelve bits as FFF.
    struct row
    {
        const char* name;
        std::function<void(drawlist&)> write;
        words expected;
    } rows[] = {
        {"colour", [](drawlist& l) { l.colorop(5, 1, 0); }, {0x10001, 0x01000005}},
        {"colour values cut to 8 bits",
         [](drawlist& l) { l.colorop(0x1FF, 0x102, 0x1AB); },
         {0x10001, 0x02AB00FF}},
        {"move", [](drawlist& l) { l.move(0.25f, 0.5f); }, {0x20004, f(0.25f), f(0.5f)}},
        {"draw", [](drawlist& l) { l.draw(1, 0); }, {0x20006, f(1), 0}},
        {"line",
         [](drawlist& l) { l.line(0.1f, 0.2f, 0.3f, 0.4f); },
         {0x40008, f(0.1f), f(0.2f), f(0.3f), f(0.4f)}},
        {"rect", [](drawlist& l) { l.rect(0, 0, 1, 1, DLrect); }, {0x4000A, 0, 0, f(1), f(1)}},
        {"filled rect",
         [](drawlist& l) { l.rect(0, 0, 1, 1, DLrectfill); },
         {0x4000C, 0, 0, f(1), f(1)}},
        {"clip",
         [](drawlist& l) { l.clipwin(0, 0, 0.5f, 0.5f); },
         {0x4001F, 0, 0, f(0.5f), f(0.5f)}},
        {"unclip", [](drawlist& l) { l.unclip(); }, {0x21}},
        {"font", [](drawlist& l) { l.txfont(3, 40, 2, 90); }, {0x10022, 0x0328205A}},
        {"font fields masked",
         [](drawlist& l) { l.txfont(1, 0x1FF, 9, -1); },
         {0x10022, 0x01FF1FFF}},
        {"alignment", [](drawlist& l) { l.txcenter(0.5f, 0); }, {0x20023, f(0.5f), 0}},
        {"text colour", [](drawlist& l) { l.txcolor(0x1FE); }, {0x10024, 0xFE}},
        {"text", [](drawlist& l) { l.put("abc"); }, {0x1001E, 0x00636261}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh list for each row, so the words compared come from this one call.
        drawlist l;
        r.write(l);
        EXPECT_EQ(raw(l), r.expected);
    }
}

TEST(drawlist, texts_pack_four_characters_a_word_and_end_in_a_zero_byte)
{
    // The word count is the length, at most 255, divided by 4, plus 1. Three characters and the
    // zero byte fill one word, a fourth character needs a second word, and from 255 characters on
    // it stays at 64.
    struct row
    {
        int length;
        int words;
    } rows[] = {{1, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 3}, {254, 64}, {255, 64}, {256, 64}, {400, 64}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.length);
        std::string text;
        for (int i = 0; i < r.length; ++i)
            text += static_cast<char>('A' + i % 26);
        drawlist l;
        l.put(text.c_str());
        const words w = raw(l);
        // One word more than the text needs, for the record's header.
        ASSERT_EQ(w.size(), static_cast<std::size_t>(r.words + 1));
        EXPECT_EQ(w[0], drawlist::header(DLprint, r.words));
        EXPECT_EQ(w.back() >> 24, 0u); // the top byte of the last word is always zero
        // Read back as a replay reads it: the text cut to 255 characters.
        l.start_read();
        int count = 0;
        ASSERT_EQ(l.get_header(count), DLprint);
        bstring back;
        l.get_text(back, count);
        EXPECT_EQ(std::string(back.c_str()), text.substr(0, 255));
        EXPECT_EQ(back.length(), std::min(r.length, 255));
    }
    // Neither an empty text nor a null pointer leaves a record, not even a header.
    drawlist l;
    l.put("");
    l.put(nullptr);
    EXPECT_TRUE(l.load_empty());
}

// Regression: a long polyline had a one-segment gap at every record boundary.
TEST(drawlist, a_long_polygon_goes_on_from_the_last_point_of_each_record)
{
    // Every point is (i, -i), so a coordinate read back tells which point it is and whether x and
    // y kept their order.
    spointvector pts;
    for (int i = 1; i <= 40000; ++i)
        pts.append(spoint{static_cast<float>(i), static_cast<float>(-i)});
    drawlist l;
    l.put(pts, DLpolyfill);
    const auto rs = dltest::drawn(l);
    ASSERT_EQ(rs.size(), 3u);
    // A record holds at most 16383 points, and the next one repeats its last point so that the
    // line has no gap. The first covers 1 to 16383, the second 16383 to 32765, and the third 32765
    // to 40000, which is 7236 points.
    const int first[3] = {1, 16383, 32765};
    const int points[3] = {16383, 16383, 7236};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(rs[k].opcode, DLpolyfill);
        ASSERT_EQ(rs[k].words.size(), static_cast<std::size_t>(2 * points[k]));
        EXPECT_EQ(rs[k].real(0), static_cast<float>(first[k]));
        EXPECT_EQ(rs[k].real(1), static_cast<float>(-first[k]));
        // The points lie as x, y pairs, so the x of the last point is two words before the end.
        EXPECT_EQ(rs[k].real(2 * points[k] - 2), static_cast<float>(first[k] + points[k] - 1));
    }
    // One record when it fits, none for no points.
    spointvector few;
    few.append(spoint{0, 0});
    few.append(spoint{1, 1});
    drawlist small;
    small.put(few, DLpoly);
    small.put(spointvector{}, DLpoly);
    const auto one = dltest::drawn(small);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].words.size(), 4u);
}

TEST(drawlist, a_full_block_is_followed_by_a_new_one)
{
    drawlist l;
    // An unclip header has no operands, so each put adds exactly one word and the loop fills a
    // block of 2048 words to its end.
    for (int i = 1; i <= 2048; ++i)
        l.put(drawlist::header(DLunclip, 0));
    // The new block comes with the word that needs it, not when the old block becomes full.
    EXPECT_EQ(l.load_block_count(), 1);
    l.put(drawlist::header(DLunclip, 0));
    EXPECT_EQ(l.load_block_count(), 2);
    l.swap();
    EXPECT_EQ(l.display_block_count(), 2);
    EXPECT_EQ(l.load_block_count(), 0);
    EXPECT_EQ(dltest::shown(l).size(), 2049u);
}

TEST(drawlist, swap_replaces_the_picture_and_an_empty_load_list_leaves_it_empty)
{
    drawlist l;
    l.move(0, 0);
    l.swap();
    // The first picture, a move, is on display by now. The next swap must drop it rather than add
    // the line to it.
    l.line(0, 0, 1, 1);
    l.swap();
    EXPECT_EQ(dltest::listing(dltest::shown(l)), "DLline 0 0 1 1\n");
    EXPECT_TRUE(l.load_empty());
    l.swap();
    EXPECT_TRUE(l.display_empty());
    EXPECT_TRUE(dltest::shown(l).empty());
}

TEST(drawlist, merge_appends_everything_operand_zeros_included)
{
    drawlist l;
    l.move(0.5f, 0.5f);
    l.swap();
    // The zeros here and in the lines below are real operands. A merge that took a zero word for
    // the end of the list would lose everything behind it.
    l.txcenter(0.5f, 0);
    l.txcolor(0);
    for (int i = 0; i < 1000; ++i)
        l.line(0, 0, static_cast<float>(i), 0); // across a block boundary
    l.merge();
    EXPECT_TRUE(l.load_empty());
    const auto rs = dltest::shown(l);
    ASSERT_EQ(rs.size(), 1003u);
    EXPECT_EQ(dltest::listing({rs[0], rs[1], rs[2]}),
              "DLmove 0.5 0.5\nDLtxcenter 0.5 0\nDLtxcolor 0\n");
    EXPECT_EQ(rs.back().real(2), 999.0f);
    // The load list has 3 + 2 + 1000 * 5 = 5005 words, which is three blocks by itself. Three
    // blocks after the merge mean that the words went on in the partly filled display block;
    // linking the chains would have given four.
    EXPECT_EQ(l.display_block_count(), 3);
}

// Regression: after a read stopped midway, a merge wrote into the middle of
// the display chain and cut off its rest.
TEST(drawlist, merge_after_an_unfinished_read_appends_at_the_end)
{
    drawlist l;
    // 600 lines of five words are 3000 words, so the display list has a second block that a wrong
    // merge could cut off.
    for (int i = 0; i < 600; ++i)
        l.line(0, 0, static_cast<float>(i), 0);
    l.swap();
    l.start_read();
    l.get(); // a read that stops in the first block
    l.move(1, 1);
    l.merge();
    const auto rs = dltest::shown(l);
    ASSERT_EQ(rs.size(), 601u);
    // The last line is still there and the move comes right after it.
    EXPECT_EQ(rs[599].real(2), 599.0f);
    EXPECT_EQ(rs[600].opcode, DLmove);
}

// Raises on line records only. In the flood and image rows further down this target stays quiet,
// so their messages have to come from the replay itself.
class failing_target : public replaytarget
{
public:
    void draw(const dlrecord& r) override
    {
        if (r.opcode == DLline) rt_exception::raise_trap("replay failed");
    }
};

TEST(drawlist, a_busy_list_refuses_changes_and_keeps_its_pictures)
{
    drawlist l;
    // The display list gets a move and the load list a line, so that damage to either one can be
    // told apart at the end.
    l.move(0, 0);
    l.swap();
    l.line(0, 0, 1, 1);
    {
        // The mark lasts to the end of this block; the scope's destructor takes it off.
        drawlist::busy_scope busy(l);
        EXPECT_TRUE(l.busy());
        struct row
        {
            const char* message;
            std::function<void()> act;
        } rows[] = {
            {"SWAP of busy drawlist!\n", [&] { l.swap(); }},
            {"MERGE of busy drawlist!\n", [&] { l.merge(); }},
            {"Erase Busy Drawlist", [&] { l.erase_load(); }},
            {"Busy Drawlist in Replay1", [&] { drawlist::busy_scope again(l); }},
        };
        for (const row& r : rows) {
            SCOPED_TRACE(r.message);
            const rt_exception e = dltest::caught(r.act);
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_EQ(e.errmsg, r.message);
        }
        // This comes after the refused second scope on purpose. Had that scope taken the mark off
        // on its way out, the picture would be erased here and the listing below would be empty.
        l.erase_display(); // skipped while busy
    }
    EXPECT_FALSE(l.busy());
    EXPECT_EQ(dltest::listing(dltest::shown(l)), "DLmove 0 0\n");
    EXPECT_EQ(dltest::listing(dltest::drawn(l)), "DLline 0 0 1 1\n");
}

// Regression: a replay that stopped with an error left its list busy for good.
TEST(drawlist, a_replay_releases_the_busy_mark_on_every_way_out)
{
    struct row
    {
        const char* name;
        std::function<void(drawlist&)> picture;
        const char* message;
    } rows[] = {
        {"target raises", [](drawlist& l) { l.line(0, 0, 1, 1); }, "replay failed"},
        {"flood fill", [](drawlist& l) { l.put(drawlist::header(DLflood, 0)); },
         "FLOOD NOT SUPPORTED"},
        {"get image", [](drawlist& l) { l.put(drawlist::header(DLgetimage, 0)); },
         "GETIMAGE NOT SUPPORTED"},
        {"put image", [](drawlist& l) { l.put(drawlist::header(DLputimage, 0)); },
         "PUTIMAGE NOT SUPPORTED"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        drawlist l;
        r.picture(l);
        l.swap();
        failing_target t;
        // The error must still reach the caller, with its message unchanged, after the mark is
        // off.
        EXPECT_EQ(dltest::caught([&] { dlreplay::run(l, t, true); }).errmsg, r.message);
        EXPECT_FALSE(l.busy());
        // A list that was still busy would raise at the swap, so a picture that arrives shows that
        // the list is usable again.
        l.move(0, 0);
        l.swap(); // accepted again
        EXPECT_EQ(dltest::listing(dltest::shown(l)), "DLmove 0 0\n");
    }
}

// A floating-point trap inside a replay target unwinds like any error.
TEST(drawlist, a_trap_inside_a_replay_releases_the_busy_mark)
{
    class dividing_target : public replaytarget
    {
    public:
        // Volatile keeps the compiler from working out the division beforehand, so it happens at
        // run time and meets the traps that main arms through thread_fp_setup.
        volatile double zero = 0;
        double sink = 0;
        void draw(const dlrecord&) override { sink = 1.0 / zero; }
    } t;
    drawlist l;
    l.move(0, 0);
    l.swap();
    const rt_exception e = dltest::caught([&] { dlreplay::run(l, t, true); });
    EXPECT_EQ(e.errmsg, "Floating-Point Divide by Zero");
    EXPECT_FALSE(l.busy());
}

TEST(drawlist, a_replay_hands_over_decoded_points_and_text)
{
    drawlist l;
    spointvector pts;
    pts.append(spoint{0.25f, 0.5f});
    pts.append(spoint{0.75f, 1});
    l.put(pts, DLpoly);
    l.put("label");
    l.put(drawlist::header(40, 1)); // an unknown code is passed on with its operand
    // The header above announces one operand, so exactly one raw word has to follow it.
    l.put(7);
    class keeper : public replaytarget
    {
    public:
        // The starting values differ from the expected ones, so a record that is not handed over
        // fails its check.
        int points = 0;
        std::string text;
        int unknown = 0;
        void draw(const dlrecord& r) override
        {
            if (r.opcode == DLpoly) points = r.points.length();
            if (r.opcode == DLprint) text = r.text.c_str();
            if (r.opcode == 40) unknown = r.integer(0);
        }
    } k;
    l.swap();
    dlreplay::run(l, k, true);
    EXPECT_EQ(k.points, 2);
    EXPECT_EQ(k.text, "label");
    EXPECT_EQ(k.unknown, 7);
}

} // namespace
