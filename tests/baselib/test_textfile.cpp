// Script text files: characters and line feeds of a file's lines, positions
// with characters given back, extraction, the refilled line window, the
// listing echo, the list of positions, and the include group with its limits.
#include "baselib/rt_exception.h"
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Characters up to the end of the text (0), at most limit of them.
std::string read_chars(textfile& t, int limit = 1 << 20)
{
    std::string s;
    while (limit-- > 0) {
        int c = t.getc();
        if (c == 0) break;
        s += static_cast<char>(c);
    }
    return s;
}

std::string file_text(FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f))
        s += static_cast<char>(c);
    return s;
}

std::string uncle_text(const std::function<void()>& op)
{
    try {
        op();
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, rt_exception::error);
        return e.what();
    }
    return "(no error)";
}

bstringvector lines_of(std::initializer_list<const char*> texts)
{
    bstringvector v;
    for (const char* t : texts)
        v.append_cstr(t);
    return v;
}

class textfile_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tolv_textfile_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        baseline = threadinfo::current()->bytes.load();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(dir);
        EXPECT_EQ(threadinfo::current()->bytes.load(), baseline) << "bytes left counted";
    }
    std::string make(const std::string& name, const std::string& content)
    {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string dir;
    std::int64_t baseline = 0;
};

} // namespace

TEST_F(textfile_test, lines_end_in_line_feeds_and_empty_lines_give_nothing)
{
    struct row
    {
        const char* name;
        std::string content;
        std::string chars;
        int last;
    };
    const row rows[] = {
        {"LF", "a\n\nb\n", "a\nb\n", 3},
        {"CRLF", "a\r\n\r\nb\r\n", "a\nb\n", 3},
        {"CR", "a\r\rb", "a\nb\n", 3},
        {"no final line end", "a\n\nb", "a\nb\n", 3},
        {"trailing empty lines dropped", "a\n\n\n\n", "a\n", 1},
        {"all lines empty", "\n\r\n\n", "", 0},
        {"empty file", "", "", 0},
        {"leading empty line", "\nx y\n", "x y\n", 2},
        {"blanks kept", "  in\tx  \n", "  in\tx  \n", 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        textfile t;
        ASSERT_TRUE(t.open_file(make("s.pde", r.content).c_str(), 1000));
        EXPECT_EQ(t.last_line(), r.last);
        EXPECT_EQ(t.line_number(), r.last > 0 ? 1 : 0);
        EXPECT_FALSE(t.more_in_file());
        EXPECT_EQ(read_chars(t), r.chars);
        EXPECT_EQ(t.getc(), 0); // the end stays the end
        EXPECT_EQ(t.getc(), 0);
    }
    textfile t;
    EXPECT_FALSE(t.open_file((dir + "/missing.pde").c_str(), 1000));
    EXPECT_FALSE(t.is_loaded());
    EXPECT_EQ(t.getc(), 0);
}

TEST_F(textfile_test, every_line_entered_is_echoed_to_the_listing)
{
    FILE* listing = std::tmpfile();
    ASSERT_NE(listing, nullptr);
    {
        textfile t;
        t.set_listing(listing);
        ASSERT_TRUE(t.open_file(make("s.pde", "a\n\nb\n\n").c_str(), 1000));
        EXPECT_EQ(read_chars(t), "a\nb\n");
        t.rewind();
        EXPECT_EQ(t.getc(), 'a');
    }
    EXPECT_EQ(file_text(listing), "    1| a\n    2| \n    3| b\n    1| a\n");
    std::fclose(listing);
}

TEST_F(textfile_test, locations_count_characters_given_back)
{
    textfile t;
    ASSERT_TRUE(t.open_file(make("s.pde", "ab\ncd\n").c_str(), 1000));
    Thrower w;
    t.get_location(w);
    EXPECT_EQ(w.file, &t);
    EXPECT_EQ(w.line, 1);
    EXPECT_EQ(w.col, 1);

    EXPECT_EQ(t.getc(), 'a');
    EXPECT_EQ(t.getc(), 'b');
    EXPECT_EQ(t.getc(), '\n');
    t.ungetc('\n'); // the line feed given back: its own column on line 1
    t.get_location(w);
    EXPECT_EQ(w.line, 1);
    EXPECT_EQ(w.col, 3);
    EXPECT_EQ(t.getc(), '\n');

    // A character given back after the line feed comes before the next line.
    t.ungetc('X');
    EXPECT_EQ(t.getc(), 'X');
    EXPECT_EQ(t.getc(), 'c');
    t.ungetc('c');
    t.get_location(w);
    EXPECT_EQ(w.line, 2);
    EXPECT_EQ(w.col, 1); // the column of the character given back
    EXPECT_EQ(t.getc(), 'c');
    EXPECT_EQ(t.getc(), 'd');
    t.ungetc('d');
    t.ungetc('c'); // the last given back is read first
    t.get_location(w);
    EXPECT_EQ(w.col, 1);
    EXPECT_EQ(read_chars(t), "cd\n");
}

TEST_F(textfile_test, extract_joins_lines_with_one_blank)
{
    textfile t;
    ASSERT_TRUE(
        t.open_file(make("s.pde", "line one\nline two\nabcdefgh\nxyz\n\ntail\n").c_str(), 1000));
    struct row
    {
        int l1, c1, l2, c2;
        const char* text;
    };
    const row rows[] = {
        {3, 5, 4, 2, "efgh x"}, // rest of line 3, a blank, first of line 4
        {3, 1, 3, 9, "abcdefgh"}, {1, 6, 3, 1, "one line two "},
        {4, 3, 4, 3, ""},         {4, 2, 4, 99, "yz"}, // a column past the line stops at its end
        {4, 1, 6, 3, "xyz  ta"},                       // the empty line is one more blank
        {4, 1, 3, 1, ""},                              // reversed positions give nothing
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.l1 << ":" << r.c1 << "-" << r.l2 << ":" << r.c2);
        bstring out("<");
        t.extract(out, r.l1, r.c1, r.l2, r.c2);
        EXPECT_EQ(std::string(out.c_str()), std::string("<") + r.text); // appended
    }
    bstring out;
    EXPECT_EQ(uncle_text([&] { t.extract(out, 0, 1, 2, 1); }), "EXTRACT outside buffer.");
    EXPECT_EQ(uncle_text([&] { t.extract(out, 5, 1, 7, 1); }), "EXTRACT outside buffer.");
    EXPECT_EQ(uncle_text([&] { t.seek(7, 1); }), "SEEK outside buffer.");
    EXPECT_EQ(uncle_text([&] { t.seek(0, 1); }), "SEEK outside buffer.");
    EXPECT_FALSE(t.coded());

    t.ungetc('Q'); // dropped by the seek: it belonged to the old place
    t.seek(3, 5);
    Thrower w;
    t.get_location(w);
    EXPECT_EQ(w.line, 3);
    EXPECT_EQ(w.col, 5);
    EXPECT_EQ(read_chars(t, 6), "efgh\nx");
}

// Regression: a line longer than a stored string was refused; its pieces now
// read as one line, with the line's own columns in every place.
TEST_F(textfile_test, a_line_longer_than_a_string_reads_as_one_line)
{
    const int piece = textlines::piece_length;
    std::string long_line;
    for (int i = 0; long_line.size() < std::size_t(2 * piece + 100); ++i)
        long_line += std::to_string(i) + ' ';
    const int n = static_cast<int>(long_line.size());
    textlines text;
    for (const std::string& l : {std::string("first"), long_line, std::string(), std::string("z")})
        text.append(l.data(), l.size());
    EXPECT_EQ(text.count(), 4);
    EXPECT_EQ(text.stored.length(), 6); // three pieces for the long line

    FILE* listing = std::tmpfile();
    ASSERT_NE(listing, nullptr);
    {
        textfilegroup g;
        ASSERT_TRUE(g.nest_file("long", text));
        textfile& t = *g.current();
        EXPECT_EQ(t.last_line(), 4);
        EXPECT_EQ(read_chars(t, 6), "first\n");
        // The characters at each piece's end and start, with their places.
        for (int c : {1, piece - 1, piece, piece + 1, 2 * piece, 2 * piece + 1, n}) {
            SCOPED_TRACE(c);
            t.seek(2, c);
            Thrower w;
            t.get_location(w);
            EXPECT_EQ(w.line, 2);
            EXPECT_EQ(w.col, c);
            EXPECT_EQ(t.line_number(), 2);
            EXPECT_EQ(t.column(), c);
            const std::string rest = read_chars(t, n - c + 3);
            const std::string expected = long_line.substr(std::size_t(c - 1)) + "\nz";
            EXPECT_TRUE(rest == expected)
                << "read " << rest.size() << " characters ending "
                << rest.substr(rest.size() - std::min<std::size_t>(rest.size(), 9));
            t.ungetc('z');
            t.get_location(w);
            EXPECT_EQ(w.line, 4);
            EXPECT_EQ(w.col, 1);
        }
        EXPECT_EQ(t.text_between(1, 3, 2, 4), "rst " + long_line.substr(0, 3));
        EXPECT_TRUE(t.text_between(2, piece - 1, 2, 2 * piece + 3) ==
                    long_line.substr(std::size_t(piece - 2), std::size_t(piece + 4)));
        EXPECT_EQ(t.text_between(2, n - 1, 4, 2), long_line.substr(std::size_t(n - 2)) + "  z");
        bstring out;
        t.extract(out, 2, piece - 2, 2, piece + 3);
        EXPECT_EQ(std::string(out.c_str()), long_line.substr(std::size_t(piece - 3), 5));
        EXPECT_EQ(uncle_text([&] { t.seek(5, 1); }), "SEEK outside buffer.");
        t.set_listing(listing);
        t.rewind();
        EXPECT_TRUE(read_chars(t) == "first\n" + long_line + "\nz\n");
    }
    // Echoed whole, once.
    EXPECT_TRUE(file_text(listing) ==
                "    1| first\n    2| " + long_line + "\n    3| \n    4| z\n");
    std::fclose(listing);
}

TEST_F(textfile_test, window_refills_keeping_five_lines)
{
    std::string content, expected, listed;
    char buf[64];
    for (int i = 1; i <= 250; i++) {
        std::snprintf(buf, sizeof buf, "L%03d\r\n", i);
        content += buf;
        std::snprintf(buf, sizeof buf, "L%03d\n", i);
        expected += buf;
        std::snprintf(buf, sizeof buf, "%5d| L%03d\n", i, i);
        listed += buf;
    }
    FILE* listing = std::tmpfile();
    {
        textfile t;
        t.set_listing(listing);
        ASSERT_TRUE(t.open_file(make("big.pde", content).c_str(), 100));
        EXPECT_EQ(t.last_line(), 100);
        EXPECT_TRUE(t.more_in_file());

        std::string got = read_chars(t, 100 * 5); // lines 1..100 with their line feeds
        EXPECT_EQ(t.window_base(), 0);
        got += static_cast<char>(t.getc()); // the first character of line 101
        EXPECT_EQ(t.line_number(), 101);
        EXPECT_EQ(t.window_base(), 95);
        EXPECT_EQ(t.last_line(), 195);
        EXPECT_FALSE(t.holds(95));
        EXPECT_TRUE(t.holds(96));
        bstring out;
        t.extract(out, 96, 1, 101, 5);
        EXPECT_STREQ(out.c_str(), "L096 L097 L098 L099 L100 L101");
        EXPECT_EQ(uncle_text([&] { t.extract(out, 90, 1, 101, 1); }), "EXTRACT outside buffer.");

        got += read_chars(t);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(t.window_base(), 190);
        EXPECT_EQ(t.last_line(), 250);
        EXPECT_FALSE(t.more_in_file());
    }
    EXPECT_EQ(file_text(listing), listed);
    std::fclose(listing);
}

// Regression: a file whose last line exactly filled the window was taken for a
// file with more to read, so reaching its end refilled the window and dropped
// its first lines: a rewind (an include entered again) then started at line 16,
// and its trailing empty lines were kept.
TEST_F(textfile_test, a_file_that_exactly_fills_the_window_is_held_whole)
{
    struct row
    {
        const char* name;
        int lines, empty_tail; // numbered lines, then empty lines
        int last;              // the last line held after opening
    };
    const row rows[] = {
        {"one line short", 19, 0, 19},
        {"exactly the window", 20, 0, 20},
        {"window ends in empty lines", 17, 3, 17},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string content, expected;
        for (int i = 1; i <= r.lines; i++) {
            content += "n" + std::to_string(i) + "\n";
            expected += "n" + std::to_string(i) + "\n";
        }
        content += std::string(r.empty_tail, '\n');
        textfile t;
        ASSERT_TRUE(t.open_file(make("w.pde", content).c_str(), 20));
        EXPECT_FALSE(t.more_in_file());
        EXPECT_EQ(t.last_line(), r.last);
        EXPECT_EQ(read_chars(t), expected);
        EXPECT_EQ(t.window_base(), 0);
        t.rewind();
        EXPECT_EQ(read_chars(t), expected);
    }
}

TEST_F(textfile_test, loaded_lines_start_before_the_first_line)
{
    textfile t;
    bstringvector v = lines_of({"p", "", "q r"});
    ASSERT_TRUE(t.load_lines("inline", v));
    EXPECT_STREQ(t.name().c_str(), "inline");
    EXPECT_EQ(t.line_number(), 0);
    EXPECT_EQ(t.getc(), 0); // before the first line
    t.rewind();
    EXPECT_EQ(read_chars(t), "p\nq r\n");
    t.rewind();
    EXPECT_EQ(read_chars(t), "p\nq r\n");

    t.close();
    EXPECT_FALSE(t.is_loaded());
    EXPECT_EQ(t.getc(), 0); // a closed text reads as ended
}

TEST_F(textfile_test, position_list_grows_and_counts_its_bytes)
{
    textfile f;
    textlocvector v;
    EXPECT_EQ(v.append(Thrower(&f, 3, 1)), 1);
    EXPECT_EQ(v.capacity(), 8);
    for (int i = 2; i <= 9; i++)
        EXPECT_EQ(v.append(Thrower(&f, i, i)), i);
    EXPECT_EQ(v.capacity(), 16);
    EXPECT_EQ(v[1].col, 3);
    EXPECT_EQ(v[9].line, 9);
    EXPECT_EQ(v[9].file, &f);
    EXPECT_EQ(threadinfo::current()->bytes.load() - baseline, 17 * std::int64_t(sizeof(Thrower)));

    EXPECT_EQ(uncle_text([&] { v.create(1, 1); }), "VECTOR NOT EMPTY");
    v.resize(4, 40); // grows, the entries kept
    EXPECT_EQ(v.length(), 4);
    EXPECT_EQ(v.capacity(), 40);
    EXPECT_EQ(v[1].col, 3);
    v.release();
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(threadinfo::current()->bytes.load(), baseline);

    v.create(3, 0); // the capacity covers the count
    EXPECT_EQ(v.length(), 3);
    EXPECT_EQ(v.capacity(), 3);
    EXPECT_EQ(v[3].file, nullptr); // zeroed
    v.release();
}

TEST_F(textfile_test, include_entered_twice_is_read_twice_from_its_start)
{
    std::string main_path = make("main.pde", "main1\nmain2\n");
    std::string inc_path = make("inc.pde", "i1\n\ni2\n");
    textfilegroup g;
    ASSERT_TRUE(g.nest_file(main_path.c_str(), nullptr));
    EXPECT_EQ(g.depth(), 1);
    EXPECT_EQ(g.count(), 1);
    textfile* main_file = g.current();
    EXPECT_EQ(read_chars(*main_file, 3), "mai");

    ASSERT_TRUE(g.nest_file(inc_path.c_str(), nullptr));
    EXPECT_EQ(g.depth(), 2);
    EXPECT_EQ(g.count(), 2);
    EXPECT_EQ(g.current_number(), 2);
    EXPECT_EQ(read_chars(*g.current()), "i1\ni2\n");

    ASSERT_TRUE(g.pop_file());
    EXPECT_EQ(g.current(), main_file);
    EXPECT_EQ(read_chars(*g.current(), 3), "n1\n"); // where its reading was left

    std::filesystem::remove(inc_path); // the second entry must not need the disk
    ASSERT_TRUE(g.nest_file(inc_path.c_str(), nullptr));
    EXPECT_EQ(g.count(), 2);
    EXPECT_EQ(read_chars(*g.current()), "i1\ni2\n");
    ASSERT_TRUE(g.pop_file());

    // A file that cannot be opened leaves the group as it was.
    EXPECT_FALSE(g.nest_file((dir + "/missing.pde").c_str(), nullptr));
    EXPECT_EQ(g.depth(), 1);
    EXPECT_EQ(g.count(), 2);
    EXPECT_EQ(g.current(), main_file);
    EXPECT_EQ(g.current_number(), 1);

    EXPECT_EQ(read_chars(*g.current()), "main2\n");
    EXPECT_FALSE(g.pop_file()); // the main file ended
}

TEST_F(textfile_test, reset_reads_the_script_again_from_the_main_file)
{
    std::string main_path = make("main.pde", "m\n");
    bstringvector inc = lines_of({"x", "y"});
    FILE* listing = std::tmpfile();
    {
        textfilegroup g;
        g.reset(listing); // nothing loaded: nothing current
        EXPECT_EQ(g.current(), nullptr);
        ASSERT_TRUE(g.nest_file(main_path.c_str(), nullptr));
        ASSERT_TRUE(g.nest_file("lines", &inc)); // from lines: ready at line 1
        EXPECT_EQ(read_chars(*g.current()), "x\ny\n");
        g.reset(listing);
        EXPECT_EQ(g.depth(), 1);
        EXPECT_EQ(g.current_number(), 1);
        EXPECT_EQ(read_chars(*g.current()), "m\n");
        ASSERT_TRUE(g.nest_file("lines", nullptr)); // known by name: rewound
        EXPECT_EQ(read_chars(*g.current()), "x\ny\n");
        g.destruct();
        EXPECT_EQ(g.count(), 0);
        EXPECT_EQ(g.current(), nullptr);
    }
    EXPECT_EQ(file_text(listing), "    1| m\n");
    std::fclose(listing);
}

TEST_F(textfile_test, limits_of_files_and_nesting_refuse_the_include)
{
    bstringvector text = lines_of({"t"});
    textfilegroup g;
    char name[32];
    for (int i = 1; i <= textfilegroup::max_files; i++) {
        std::snprintf(name, sizeof name, "f%d", i);
        ASSERT_TRUE(g.nest_file(name, &text)) << name;
    }
    EXPECT_EQ(g.count(), 100);
    EXPECT_EQ(g.depth(), 100);
    EXPECT_FALSE(g.nest_file("f1", &text)); // 100 levels deep
    EXPECT_FALSE(g.nest_file("new", &text));
    EXPECT_EQ(g.depth(), 100);
    EXPECT_EQ(g.current_number(), 100);

    ASSERT_TRUE(g.pop_file());
    EXPECT_FALSE(g.nest_file("new", &text)); // 100 files loaded
    EXPECT_EQ(g.depth(), 99);
    EXPECT_TRUE(g.nest_file("f7", &text)); // a loaded file may still be entered
    EXPECT_EQ(g.current_number(), 7);
    EXPECT_EQ(read_chars(*g.current()), "t\n");

    // Unwinding the whole stack ends in the main file.
    for (int d = 99; d >= 1; d--)
        ASSERT_TRUE(g.pop_file()) << d;
    EXPECT_EQ(g.current_number(), 1);
    EXPECT_FALSE(g.pop_file());
}
