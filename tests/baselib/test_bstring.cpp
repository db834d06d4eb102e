// Strings, string lists, the real-number formatter and the power functions.
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/numutil.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Runs f and hands back a copy of the rt_exception it raises, so the caller can check its code. A
// run without one is recorded as a failure, but the test goes on with a default exception.
// Exceptions of other types are not caught here and end the test.
template <class F> rt_exception catch_rt(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e;
    }
    ADD_FAILURE() << "no rt_exception raised";
    return rt_exception();
}

// Collects what body writes to a temporary file and returns it as a string. The parameter is a
// plain function pointer, so only lambdas that capture nothing can be passed. The file goes away
// when it is closed.
std::string printed(void (*body)(FILE*))
{
    FILE* f = std::tmpfile();
    body(f);
    std::string s = testutil::read_all(f);
    std::fclose(f);
    return s;
}

// The absolute value depends on whatever else is counted at that moment, so a test reads it once
// as a base and then checks differences from that base.
std::int64_t thread_bytes()
{
    return threadinfo::current()->bytes.load();
}

// ---------------------------------------------------------------- storage

TEST(bstring, StorageIsTheSmallestMultipleOf16AboveTheRequest)
{
    struct Row
    {
        // The larger of n and capacity decides the size, with one byte added for the NUL. For (3,
        // 40) the next multiple of 16 above 40 is 48, so the limit is 47; 15 still fits in 16
        // bytes, while 16 needs 32.
        int n, capacity, limit;
    } rows[] = {{0, 0, 15},  {15, 0, 15},  {16, 0, 31},      {3, 40, 47},
                {40, 3, 47}, {31, 32, 47}, {65519, 0, 65519}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "create(" << r.n << ", " << r.capacity << ")");
        bstring s;
        s.create(r.n, r.capacity);
        EXPECT_EQ(s.length(), r.n);
        EXPECT_EQ(s.limit(), r.limit);
        bool zeroed = true;
        // Characters are numbered from 1, so limit + 1 is the last byte of the storage, the place
        // for a terminator when the string is full. The whole storage has to be zero, not just the
        // byte after the text.
        for (int i = 1; i <= r.limit + 1; i++)
            zeroed = zeroed && s.at(i) == 0;
        EXPECT_TRUE(zeroed);

        // The constructor with the same two arguments must pick the same storage as create.
        bstring c(r.n, r.capacity);
        EXPECT_EQ(c.limit(), r.limit);
        EXPECT_EQ(c.length(), r.n);
    }
}

TEST(bstring, ConstructionAndCopyKeepTheLimit)
{
    bstring none;
    EXPECT_EQ(none.limit(), 0);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_EQ(none.at(1), 0); // a string without storage reads as an empty text

    bstring abc("abc");
    EXPECT_EQ(abc.length(), 3);
    EXPECT_EQ(abc.limit(), 15);
    // A null text differs from no text at all: it gives an empty string with 16 bytes of storage,
    // where the default constructor leaves the limit at 0 and data() null.
    bstring null_text(static_cast<const char*>(nullptr));
    EXPECT_EQ(null_text.length(), 0);
    EXPECT_EQ(null_text.limit(), 15);

    bstring wide(3, 40);
    wide.at(1) = 'x';
    bstring copy(wide); // storage for the larger of the other's length and limit
    // The larger of 3 and 47 is 47, which again needs 48 bytes, so copying a copy does not make
    // the storage creep upwards.
    EXPECT_EQ(copy.limit(), 47);
    EXPECT_EQ(copy.length(), 3);
    EXPECT_EQ(copy.at(1), 'x');
    EXPECT_NE(copy.data(), wide.data());
}

TEST(bstring, MovesHandOverTheStorage)
{
    bstring a("hello");
    const char* storage = a.data();
    bstring b(std::move(a));
    EXPECT_EQ(b.data(), storage);
    EXPECT_STREQ(b.c_str(), "hello");
    EXPECT_EQ(a.data(), nullptr); // NOLINT: the moved-from string is empty
    EXPECT_EQ(a.limit(), 0);
    EXPECT_EQ(a.length(), 0);

    bstring c("other text");
    // c held a text of its own; it gives that up and takes over the very pointer b had, leaving b
    // without storage.
    c.move_from(b);
    EXPECT_EQ(c.data(), storage);
    EXPECT_EQ(b.data(), nullptr);

    bstring d;
    d = std::move(c);
    EXPECT_EQ(d.data(), storage);
    // Source and target are the same object here, so an assignment that released the target first
    // would lose the text.
    d = std::move(d); // self-move keeps the text
    EXPECT_STREQ(d.c_str(), "hello");

    bstring e("x");
    e = d; // copy assignment
    // Changing d after the copy shows that e has its own characters and does not share d's
    // storage.
    d.at(1) = 'j';
    EXPECT_STREQ(e.c_str(), "hello");
    e = e; // self-assignment keeps the text
    EXPECT_STREQ(e.c_str(), "hello");
    e = "bye";
    EXPECT_STREQ(e.c_str(), "bye");
}

TEST(bstring, ResizeGrowsOnlyWhenTheLimitIsReachedAndKeepsTheText)
{
    bstring s;
    // The letters a to o fill positions 1 to 15, which is exactly the limit, so the first 16 bytes
    // are used up without a regrow.
    for (int i = 0; i < 15; i++)
        s.append_char(static_cast<char>('a' + i));
    EXPECT_EQ(s.limit(), 15);
    const char* before = s.data();
    // The shorter length puts a NUL at position 11, over the 'k', and leaves positions 12 to 15 as
    // they were.
    s.resize(10, 0); // shrinking the length keeps the storage
    EXPECT_EQ(s.data(), before);
    EXPECT_STREQ(s.c_str(), "abcdefghij");
    EXPECT_EQ(s.at(12), 'l'); // characters past the NUL stay
    // The '!' goes to position 11 and its terminator to 12, over the 'l'. That is why position 12
    // reads 0 further down while position 13 still holds 'm'.
    s.append_char('!');
    EXPECT_EQ(s.data(), before);
    s.resize(16, 0); // 16 characters need 32 bytes: the text moves, old characters stay
    EXPECT_EQ(s.limit(), 31);
    EXPECT_EQ(std::string(s.c_str(), 11), "abcdefghij!");
    EXPECT_EQ(s.at(12), 0); // the append's terminator
    EXPECT_EQ(s.at(13), 'm');
    EXPECT_EQ(s.at(17), 0);
}

TEST(bstring, TextsBeyondTheLimitAreRefused)
{
    // The string is already as long as a string may be, so one more character is too many. Every
    // operation in the table has to check the size before it touches the string, because the same
    // object serves all rows and must keep its length.
    bstring full(bstring::max_length, 0);
    EXPECT_EQ(full.limit(), bstring::max_length);
    struct Row
    {
        const char* what;
        void (*op)(bstring&);
    } rows[] = {
        {"append_char", [](bstring& s) { s.append_char('x'); }},
        {"append of itself", [](bstring& s) { s.append(s); }},
        {"resize", [](bstring& s) { s.resize(bstring::max_length + 1, 0); }},
        {"create", [](bstring& s) { s.create(0, 70000); }},
        {"negative length", [](bstring& s) { s.create(-1, 0); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        rt_exception e = catch_rt([&] { r.op(full); });
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_EQ(full.length(), bstring::max_length); // unchanged
    }
    // The constructor from a text has the same bound as the editing methods and raises instead of
    // cutting the text short.
    std::string big(70000, 'q');
    rt_exception e = catch_rt([&] { bstring s(big.c_str()); });
    EXPECT_EQ(e.code, rt_exception::error);
}

TEST(bstring, PositionsOutsideTheStorageAreRefused)
{
    bstring s("abc");
    EXPECT_EQ(s.at(1), 'a');
    EXPECT_EQ(s.at(3), 'c');
    EXPECT_EQ(s.at(4), 0);
    // "abc" has 16 bytes of storage, so positions 1 to 16 exist and 17 is the first one past the
    // end. The check comes before the reference is handed out, so the assignment never takes
    // place.
    for (int pos : {0, -1, 17, 1000}) {
        SCOPED_TRACE(pos);
        rt_exception e = catch_rt([&] { s.at(pos) = 'x'; });
        EXPECT_EQ(e.code, rt_exception::error);
    }
    EXPECT_STREQ(s.c_str(), "abc");
}

// ---------------------------------------------------------------- editing

TEST(bstring, Substr)
{
    struct Row
    {
        // A count that runs past the end is cut to what is there: from position 4 of "abcdef", 99
        // characters give "def". A position before 1 or beyond the length, or a negative count,
        // gives an empty text and no exception.
        const char* other;
        int pos, count;
        const char* want;
    } rows[] = {
        {"abcdef", 2, 3, "bcd"}, {"abcdef", 1, 6, "abcdef"}, {"abcdef", 4, 99, "def"},
        {"abcdef", 7, 1, ""},    {"abcdef", 0, 3, ""},       {"abcdef", 2, -1, ""},
        {"", 1, 1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.other << " " << r.pos << " " << r.count);
        bstring other(r.other), s;
        s.substr(other, r.pos, r.count);
        EXPECT_STREQ(s.c_str(), r.want);
        EXPECT_EQ(s.length(), static_cast<int>(std::string(r.want).size()));
        EXPECT_GE(s.limit(), 8); // a string without storage gets room for 8
    }
    // The source is also the target, so the characters have to be taken from position 3 before
    // anything overwrites them.
    bstring self("abcdef");
    self.substr(self, 3, 2);
    EXPECT_STREQ(self.c_str(), "cd");
}

TEST(bstring, EraseTrimAndPop)
{
    struct Erase
    {
        // Only a position within the text and a count above 0 change anything; other requests are
        // ignored without an error. A count that is too large removes the rest of the text:
        // erasing 10 from position 5 of "abcdef" leaves "abcd".
        const char* text;
        int pos, count;
        const char* want;
    } erases[] = {{"abcdef", 2, 2, "adef"},   {"abcdef", 5, 10, "abcd"},
                  {"abcdef", 7, 1, "abcdef"}, {"abcdef", 0, 2, "abcdef"},
                  {"abcdef", 1, 0, "abcdef"}, {"abcdef", 1, 6, ""}};
    for (const Erase& r : erases) {
        SCOPED_TRACE(testing::Message() << "erase " << r.text << " " << r.pos << " " << r.count);
        bstring s(r.text);
        s.erase(r.pos, r.count);
        EXPECT_STREQ(s.c_str(), r.want);
        // The terminator has to move down with the text, or c_str() would still show the old tail.
        EXPECT_EQ(s.at(s.length() + 1), 0);
    }
    struct Trim
    {
        // Blanks go from both ends but not from the middle. A text made of blanks alone keeps one
        // of them, so "   " becomes " " with length 1, while an empty text stays empty.
        const char* text;
        const char* want;
    } trims[] = {{"  ab c  ", "ab c"}, {" ", " "},  {"   ", " "}, {"", ""},
                 {"x", "x"},           {"  x", "x"}};
    for (const Trim& r : trims) {
        SCOPED_TRACE(testing::Message() << "trim [" << r.text << "]");
        bstring s(r.text);
        s.trim();
        EXPECT_STREQ(s.c_str(), r.want);
        EXPECT_EQ(s.length(), static_cast<int>(std::string(r.want).size()));
    }
    bstring p("ab");
    EXPECT_EQ(p.pop_char(), 'b');
    EXPECT_EQ(p.pop_char(), 'a');
    // Popping an empty string returns 0 and must not take the length below 0; the same holds for a
    // string that has no storage.
    EXPECT_EQ(p.pop_char(), 0);
    EXPECT_EQ(p.length(), 0);
    bstring none;
    EXPECT_EQ(none.pop_char(), 0);
}

TEST(bstring, AppendCaseAndConcat)
{
    bstring s("ab");
    s.append(s); // appending to itself
    EXPECT_STREQ(s.c_str(), "abab");
    s.append_cstr(nullptr);
    s.append_cstr("-Mixed.Case_9");
    EXPECT_STREQ(s.c_str(), "abab-Mixed.Case_9");
    // The string has 17 characters and a limit of 31, and 16 more make 33, so the storage is
    // replaced in the middle of the append. The argument points into the old storage, which must
    // stay readable until its characters are copied.
    s.append_cstr(s.c_str() + 1); // a text inside the string's own storage, across a regrow
    EXPECT_STREQ(s.c_str(), "abab-Mixed.Case_9bab-Mixed.Case_9");
    s.upper();
    EXPECT_STREQ(s.c_str(), "ABAB-MIXED.CASE_9BAB-MIXED.CASE_9");
    s.lower();
    EXPECT_STREQ(s.c_str(), "abab-mixed.case_9bab-mixed.case_9");

    bstring c("old");
    // The old text is replaced, not extended, and null parts are skipped. The second part is the
    // exception: passing null there raises, as the last concat call in this test shows.
    c.concat("a", "b", nullptr, "d", nullptr, "f");
    EXPECT_STREQ(c.c_str(), "abdf");
    c.concat(nullptr, "x");
    EXPECT_STREQ(c.c_str(), "x");
    // The arguments point into c itself, so the result must be complete before the old text is
    // overwritten or freed.
    c.concat(c.c_str(), "-", c.c_str(), "-", c.c_str()); // its own text, three times
    EXPECT_STREQ(c.c_str(), "x-x-x");
    rt_exception e = catch_rt([&] { c.concat("a", nullptr); });
    EXPECT_EQ(e.code, rt_exception::error);

    bstring a;
    a.assign_cstr(nullptr);
    EXPECT_STREQ(a.c_str(), "");
    a.assign_cstr("text");
    // The 24 characters do not fit the limit of 15 that "text" had, so assign moves to 32 bytes.
    a.assign(bstring("longer text than sixteen"));
    EXPECT_STREQ(a.c_str(), "longer text than sixteen");
    EXPECT_EQ(a.limit(), 31);
}

TEST(bstring, SplitPath)
{
    struct Row
    {
        // The folder runs up to and including the last separator, or the colon of a drive when no
        // separator follows it. The extension starts at the last dot of what remains, so the dot
        // in "run.v2/" does not count and "x.tar.gz" splits into "x.tar" and ".gz". Blanks at the
        // end of the path do not reach the extension.
        const char* path;
        char sep;
        const char *folder, *name, *ext;
    } rows[] = {
        {"C:\\dir\\file.pde", '\\', "C:\\dir\\", "file", ".pde"},
        {"file.pde", '/', "", "file", ".pde"},
        {"C:\\a.b\\file", '\\', "C:\\a.b\\", "file", ""},
        {"/home/u/run.v2/x.tar.gz", '/', "/home/u/run.v2/", "x.tar", ".gz"},
        {"/home/u/plain", '/', "/home/u/", "plain", ""},
        {"/tmp/out.pg6   ", '/', "/tmp/", "out", ".pg6"},
        {"dir/", '/', "dir/", "", ""},
        {"C:name.ext", '/', "C:", "name", ".ext"},
        {"", '/', "", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        // The three results start with a text so that a part missing from the path has to be
        // emptied, not just left alone.
        bstring path(r.path), folder("junk"), name("junk"), ext("junk");
        path.split_path(folder, name, ext, r.sep);
        EXPECT_STREQ(folder.c_str(), r.folder);
        EXPECT_STREQ(name.c_str(), r.name);
        EXPECT_STREQ(ext.c_str(), r.ext);
        EXPECT_STREQ(path.c_str(), r.path); // the path itself is not changed
    }
    bstring p("/a/b.c"), n, e;
    // Name and extension have to come from the full path, so writing the folder into p must not
    // destroy them first.
    p.split_path(p, n, e, '/'); // the folder may be the path itself
    EXPECT_STREQ(p.c_str(), "/a/");
    EXPECT_STREQ(n.c_str(), "b");
    EXPECT_STREQ(e.c_str(), ".c");
}

// ---------------------------------------------------------------- comparison

TEST(bstring, CompareOrdersByLengthThenBytes)
{
    struct Row
    {
        // Length is compared before content, so "abc" is greater than "zz". Bytes matter only for
        // equal lengths: "ABC" comes before "abc" because 'A' is 65 and 'a' is 97, and icompare
        // calls the two equal.
        const char *a, *b;
        int sign, isign;
    } rows[] = {
        {"abc", "zz", 1, 1},
        {"abc", "abd", -1, -1},
        {"abc", "abc", 0, 0},
        {"", "a", -1, -1},
        {"ABC", "abc", -1, 0},
        {"b", "A", 1, 1},
        {"\xe9", "a", 1, 1}, // bytes compare
                             // unsigned
        {"", "", 0, 0},
    };
    // Only the sign of the result is checked, so the size of a nonzero value is left open.
    // Swapping the two strings must flip the sign.
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " vs " << r.b);
        bstring a(r.a), b(r.b);
        EXPECT_EQ(sign(a.compare(b)), r.sign);
        EXPECT_EQ(sign(b.compare(a)), -r.sign);
        EXPECT_EQ(sign(a.icompare(b)), r.isign);
    }
    EXPECT_EQ(bstring().compare(bstring("")), 0); // no storage equals empty
}

TEST(bstring, CompareCstrIgnoresLength)
{
    struct Row
    {
        // This is dictionary order, unlike compare: "abc" comes before "zz" here. The results are
        // exactly -1, 0 or 1. "Zeta" comes before "alpha" by bytes (90 against 97) but after it
        // once case is ignored.
        const char *a, *b;
        int want, iwant;
    } rows[] = {
        {"abc", "zz", -1, -1}, {"abc", "ab", 1, 1}, {"ab", "abc", -1, -1},    {"abc", "abc", 0, 0},
        {"ABC", "abc", -1, 0}, {"\xe9", "a", 1, 1}, {"Zeta", "alpha", -1, 1}, {"", "", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << " vs " << r.b);
        bstring a(r.a);
        EXPECT_EQ(a.compare_cstr(r.b), r.want);
        EXPECT_EQ(a.icompare_cstr(r.b), r.iwant);
    }
    // A null text is accepted and sorts before "a".
    EXPECT_EQ(bstring("a").compare_cstr(nullptr), 1);
    EXPECT_EQ(bstring().compare_cstr(""), 0);
}

TEST(bstring, FindAndIfind)
{
    struct Row
    {
        // The result is the position of the first match, counted from 1, with 0 for no match. An
        // empty search text matches at position 1 of "abc", whereas a null one is never found.
        const char *text, *what;
        int find, ifind;
    } rows[] = {
        {"hello world", "world", 7, 7},
        {"hello world", "WORLD", 0, 7},
        {"hello", "hello!", 0, 0},
        {"abcabc", "bc", 2, 2},
        {"abc", "", 1, 1},
        {"", "a", 0, 0},
        {"aXbxc", "xC", 0, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.text << " / " << r.what);
        bstring s(r.text);
        EXPECT_EQ(s.find(r.what), r.find);
        EXPECT_EQ(s.ifind(bstring(r.what)), r.ifind);
    }
    EXPECT_EQ(bstring("abc").find(nullptr), 0);
}

TEST(bstring, HashRotatesAndXors)
{
    // For each character the value is rotated left by one bit and the character is xored in: 0x61,
    // then 0xC2 ^ 0x62 = 0xA0, then 0x140 ^ 0x63 = 0x123.
    EXPECT_EQ(bstring("abc").hash(), 0x123u);
    EXPECT_EQ(bstring::hash_cstr("abc"), 0x123u);
    EXPECT_EQ(bstring::hash_cstr(nullptr), 0u);
    EXPECT_EQ(bstring().hash(), 0u);
    // A high bit travels round: bit 7 after 25 more rotations is bit 0, after 32 it is back.
    bstring s(26, 0);
    // The hash runs over the length and does not stop at a NUL, so each zero character still
    // rotates the value. The byte must count as unsigned; extended with its sign it would enter as
    // 0xFFFFFF80 and bring extra bits with it.
    s.at(1) = static_cast<char>(0x80);
    EXPECT_EQ(s.hash(), 1u);
    s.resize(33, 0);
    EXPECT_EQ(s.hash(), 0x80u);
    bstring text("Velocity_X2");
    EXPECT_EQ(text.hash(), bstring::hash_cstr("Velocity_X2"));
}

// ---------------------------------------------------------------- numbers to text

TEST(bstring, FormatRealExamples)
{
    struct Row
    {
        // Without trim, the text is a sign place followed by precision characters, which include
        // the point and the exponent: "1.500e+7" is 8 long. With outside set, the exponent is
        // added after those characters, giving "1.500000e+7". Trimming drops zeros at the end of
        // the digits but keeps the point, as in "1." and "1.e-5".
        double x;
        int precision;
        bool trim, outside;
        const char* want;
    } rows[] = {
        {3.14159265, 8, false, false, " 3.141593"},
        {-0.05, 8, false, false, "-0.050000"},
        {1.5e7, 8, false, false, " 1.500e+7"},
        {0.00001, 8, false, false, " 1.000e-5"},
        {0, 8, false, false, " 0.000000"},
        {9.9999999, 8, false, false, " 10.00000"},
        {1e-100, 8, false, false, " 1.0e-100"},
        {0.05, 8, true, false, " 0.05"},
        {1, 8, true, false, " 1."},
        {0.00001, 8, true, false, " 1.e-5"},
        {1.5e7, 8, false, true, " 1.500000e+7"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " P=" << r.precision << " trim=" << r.trim
                                        << " outside=" << r.outside);
        bstring s;
        EXPECT_STREQ(s.format_real(r.x, r.precision, r.trim, r.outside), r.want);
        EXPECT_STREQ(s.c_str(), r.want);
    }
}

TEST(bstring, FormatRealFormsAndLimits)
{
    struct Row
    {
        // The form is chosen from the value before rounding. 9999999.9 is below 10^7 and stays
        // fixed, then rounds to the eight digits 10000000; there is no point left, so trimming
        // must not eat its zeros. In 99999999.5 the mantissa rounds up to 10, so it becomes
        // 1.000000 and the exponent goes from 7 to 8.
        double x;
        int precision;
        bool trim, outside;
        const char* want;
    } rows[] = {
        // fixed from 0.001 up to below 10^7 with P = 8
        {0.001, 8, false, false, " 0.001000"},
        {0.0001, 8, false, false, " 1.000e-4"},
        {9999999, 8, false, false, " 9999999."},
        {-123.456, 8, true, false, "-123.456"},
        {1e9, 8, false, false, " 1.000e+9"},
        {2.5e-12, 8, false, false, " 2.50e-12"},
        {1e300, 8, false, false, " 1.0e+300"},
        {-1.7976931348623157e308, 12, false, false, "-1.79769e+308"},
        // rounding that carries into a new digit keeps the form but not a point to trim at
        {9999999.9, 8, true, false, " 10000000"},
        {99999999.5, 8, false, true, " 1.000000e+8"},
        {-2.5, 3, true, true, "-2.5"},
        // precisions outside 1..18 behave as 18
        {3.14159265, 0, false, false, " 3.1415926500000002"},
        {3.14159265, 25, false, false, " 3.1415926500000002"},
        {3.14159265, -4, false, false, " 3.1415926500000002"},
        // a field too narrow for a digit and the exponent is widened to hold them
        {12345, 1, false, false, " 1.e+4"},
        {0.15, 1, false, false, " 0.2"},
        {1e-200, 2, false, false, " 1.e-200"},
        // values that are not numbers
        {std::nan(""), 8, false, false, " NaN"},
        {-HUGE_VAL, 8, false, false, "-Inf"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " P=" << r.precision << " trim=" << r.trim
                                        << " outside=" << r.outside);
        bstring s;
        EXPECT_STREQ(s.format_real(r.x, r.precision, r.trim, r.outside), r.want);
    }
}

// Regression: numbers below 1e-308 (the subnormal range) printed as 0.0e-308.
TEST(bstring, FormatRealPrintsSubnormalNumbers)
{
    struct Row
    {
        // These values cannot be scaled to one digit before the point in a single step, because
        // 10^309 and above do not fit in a double. The sign place and width rules stay the same:
        // with precision 12, "4.94066e-324" is exactly 12 characters.
        double x;
        int precision;
        const char* want;
    } rows[] = {
        {1e-310, 8, " 1.0e-310"},
        {-2.5e-315, 8, "-2.5e-315"},
        {std::numeric_limits<double>::denorm_min(), 8, " 4.9e-324"},
        {std::numeric_limits<double>::denorm_min(), 12, " 4.94066e-324"},
        {std::numeric_limits<double>::min(), 12, " 2.22507e-308"},
        {2.2250738585072009e-308, 12, " 2.22507e-308"}, // the largest subnormal
        {1e-309, 18, " 1.00000000000e-309"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.x << " P=" << r.precision);
        bstring s;
        EXPECT_STREQ(s.format_real(r.x, r.precision, false, false), r.want);
    }
}

TEST(bstring, SetRealIntAndPrinting)
{
    bstring s;
    EXPECT_STREQ(s.set_real(2.5), " 2.500000");
    EXPECT_STREQ(s.set_real_trimmed(2.5), " 2.5");
    EXPECT_STREQ(s.set_int(-42), "-42");
    EXPECT_STREQ(s.set_int_width(42, 6), "    42");
    // A negative width pads on the right instead of the left, here to 5 characters. A width that
    // is too small never cuts digits off.
    EXPECT_STREQ(s.set_int_width(-42, -5), "-42  ");
    EXPECT_STREQ(s.set_int_width(123456, 2), "123456");

    // The third argument is the precision and the last one the smallest field width: "3.142" with
    // its sign place is 6 characters, padded on the left to 9. The next call asks for 4 and still
    // prints all 9 characters.
    EXPECT_EQ(printed([](FILE* f) { bstring::print_real(f, 3.14159265, 5, 9); }), "    3.142");
    EXPECT_EQ(printed([](FILE* f) { bstring::print_real(f, -1.5e7, 8, 4); }), "-1.500e+7");
    EXPECT_EQ(printed([](FILE* f) { bstring("mid").print(f, "<", ">"); }), "<mid>");
    EXPECT_EQ(printed([](FILE* f) { bstring().print(f, nullptr, ">"); }), ">");
    EXPECT_EQ(printed([](FILE* f) { bstring("x").print(f, nullptr, nullptr); }), "x");
    EXPECT_EQ(printed([](FILE* f) { bstring("line").println(f); }), "line\n");
    EXPECT_EQ(printed([](FILE* f) { bstring().println(f); }), "\n");
}

// ---------------------------------------------------------------- powers

TEST(numutil, Powers)
{
    struct Two
    {
        // Powers of two up to 2^1023 are exact in a double, so the comparison can demand equality;
        // 2^1024 would no longer be finite.
        unsigned p;
        double want;
    } twos[] = {{0, 1},
                {1, 2},
                {15, 32768},
                {16, 65536},
                {17, 131072},
                {100, std::ldexp(1.0, 100)},
                {1023, std::ldexp(1.0, 1023)}};
    for (const Two& r : twos) {
        SCOPED_TRACE(testing::Message() << "pow2 " << r.p);
        EXPECT_EQ(numutil::pow2(static_cast<std::uint16_t>(r.p)), r.want);
    }
    struct Ten
    {
        // 10^22 is the largest power of ten that a double holds exactly. For the exponents 300 and
        // -300 further down rounding errors add up, so those are checked by their ratio to the
        // literal.
        int n;
        double want;
    } tens[] = {{0, 1}, {9, 1e9}, {10, 1e10}, {22, 1e22}, {-1, 0.1}, {-3, 1e-3}};
    for (const Ten& r : tens) {
        SCOPED_TRACE(testing::Message() << "pow10 " << r.n);
        EXPECT_EQ(numutil::pow10(static_cast<std::int16_t>(r.n)), r.want);
    }
    EXPECT_NEAR(numutil::pow10(300) / 1e300, 1, 1e-14);
    EXPECT_NEAR(numutil::pow10(-300) / 1e-300, 1, 1e-14);

    struct Powi
    {
        // A negative power whose reciprocal would be infinite or larger than 1e300 is held at
        // 1e300 with the sign of the true result. (-1e-101)^3 is -1e-303, whose reciprocal -1e303
        // becomes -1e300; 1e-200 squared underflows to 0 and gives 1e300. The last row uses the
        // smallest int, whose negation does not fit in an int.
        double x;
        int n;
        double want;
    } powis[] = {
        {2, 10, 1024},
        {2, -2, 0.25},
        {-2, 3, -8},
        {-2, 4, 16},
        {7.5, 0, 1},
        {0, 0, 1},
        {0, 3, 0},
        {1.5, 1, 1.5},
        {0, -1, 1e300}, // a reciprocal of nothing
        {1e-200, -2, 1e300},
        {-1e-101, -3, -1e300},
        {-1e-200, -3, -1e300},
        {-1, -2147483647 - 1, 1},
    };
    for (const Powi& r : powis) {
        SCOPED_TRACE(testing::Message() << "powi " << r.x << " " << r.n);
        EXPECT_EQ(numutil::powi(r.x, r.n), r.want);
    }
    // The tolerance is scaled by the expected value, so it bounds the relative error.
    EXPECT_NEAR(numutil::powi(1.1, 37), std::pow(1.1, 37), 1e-12 * std::pow(1.1, 37));
    EXPECT_NEAR(numutil::powi(0.9, -25), std::pow(0.9, -25), 1e-12 * std::pow(0.9, -25));
}

// ---------------------------------------------------------------- bstringvector

TEST(bstringvector, CreateAndReleaseCountTheArray)
{
    std::int64_t base = thread_bytes();
    bstringvector v;
    v.create(3, 8);
    EXPECT_EQ(v.length(), 3);
    EXPECT_EQ(v.capacity(), 8);
    // Strings are numbered from 1, and the array has one element more than the capacity: 9 for a
    // capacity of 8.
    EXPECT_EQ(thread_bytes() - base, 9 * static_cast<std::int64_t>(sizeof(bstring)));
    // The places between the length and the capacity are constructed strings too, and none of them
    // has storage until a text is assigned.
    for (int i = 1; i <= 8; i++)
        EXPECT_EQ(v[i].data(), nullptr);
    v[1] = "one";
    v.create(2, 0); // a new array replaces the old one and its strings
    EXPECT_EQ(v.capacity(), 2);
    EXPECT_EQ(v[1].length(), 0);
    EXPECT_EQ(thread_bytes() - base, 3 * static_cast<std::int64_t>(sizeof(bstring)));
    v.release(true);
    EXPECT_EQ(v.length(), 0);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(thread_bytes(), base);
    {
        bstringvector w;
        w.append_cstr("a");
        EXPECT_GT(thread_bytes(), base);
    }
    EXPECT_EQ(thread_bytes(), base); // the destructor gives the array back
}

TEST(bstringvector, AppendGrowsByAQuarterPlusTen)
{
    struct Row
    {
        // The new capacity is the old one plus a quarter, rounded down, plus 10: 10 + 2 + 10 = 22
        // and 100 + 25 + 10 = 135.
        int capacity, grown;
    } rows[] = {{0, 10}, {8, 20}, {10, 22}, {100, 135}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.capacity);
        bstringvector v;
        // The length equals the capacity here, so the vector is full and the single append has to
        // grow it.
        if (r.capacity) v.create(r.capacity, 0);
        EXPECT_EQ(v.append_cstr("new"), r.capacity + 1);
        EXPECT_EQ(v.capacity(), r.grown);
        EXPECT_EQ(v.length(), r.capacity + 1);
        EXPECT_STREQ(v[r.capacity + 1].c_str(), "new");
    }
}

TEST(bstringvector, GrowingMovesTheStringsWithoutCopyingTheirText)
{
    bstringvector v;
    for (int i = 1; i <= 10; i++)
        EXPECT_EQ(v.append_cstr(std::to_string(i * 11).c_str()), i);
    const char* first = v[1].data();
    const char* last = v[10].data();
    // The tenth string filled the array, so this append replaces it while the argument still
    // refers to an element of the old one. The text "33" must be copied before that element is
    // moved from or destroyed.
    v.append(v[3]); // its own element, while the array moves
    EXPECT_EQ(v.capacity(), 22);
    EXPECT_EQ(v[1].data(), first);
    EXPECT_EQ(v[10].data(), last);
    EXPECT_STREQ(v[11].c_str(), "33");
    // Length and capacity are set separately: the length drops to 5 while the array is moved to a
    // larger one, and the strings again hand over their storage.
    v.resize(5, 40);
    EXPECT_EQ(v.length(), 5);
    EXPECT_EQ(v.capacity(), 40);
    EXPECT_EQ(v[1].data(), first);
    v.resize(3, 0); // no shrinking
    EXPECT_EQ(v.capacity(), 40);
}

TEST(bstringvector, AssignIfindAndRemove)
{
    bstringvector v, w;
    for (const char* s : {"Alpha", "beta", "GAMMA", "delta"})
        v.append_cstr(s);
    w.append_cstr("old");
    w.assign(v);
    EXPECT_EQ(w.length(), 4);
    v[1] = "changed";
    EXPECT_STREQ(w[1].c_str(), "Alpha"); // copies, not shared
    w.assign(w);
    EXPECT_EQ(w.length(), 4);

    struct Find
    {
        // Case is ignored but the whole name must match, so neither "delt" nor "deltas" finds
        // "delta". The index counts from 1, and 0 means not found.
        const char* name;
        int index;
    } finds[] = {{"alpha", 1}, {"BETA", 2}, {"gamma", 3}, {"delt", 0}, {"deltas", 0}, {"", 0}};
    for (const Find& r : finds) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(w.ifind(bstring(r.name)), r.index);
    }

    w.remove(2);
    EXPECT_EQ(w.length(), 3);
    EXPECT_STREQ(w[1].c_str(), "Alpha");
    EXPECT_STREQ(w[2].c_str(), "GAMMA");
    EXPECT_STREQ(w[3].c_str(), "delta");
    EXPECT_EQ(w[4].data(), nullptr); // the last place is cleared
    // With a length of 3, index 4 still lies inside the array but is not an element, so it is
    // ignored like 0 and -1.
    for (int bad : {0, 4, -1})
        w.remove(bad);
    EXPECT_EQ(w.length(), 3);
    w.remove(3);
    EXPECT_EQ(w.length(), 2);
    // The search must stop at the length, so a removed string can no longer be found.
    EXPECT_EQ(w.ifind(bstring("delta")), 0);

    bstringvector copy(w), moved(std::move(copy));
    EXPECT_EQ(moved.length(), 2);
    EXPECT_STREQ(moved[2].c_str(), "GAMMA");
}

TEST(bstringvector, ReleaseWithoutFreeingForgetsStringsOwnedElsewhere)
{
    std::int64_t base = thread_bytes();
    bstringvector v;
    v.append_cstr("kept");
    v.append_cstr("also kept");
    bstring a, b;
    a.move_from(v[1]); // the texts now belong to a and b
    b.move_from(v[2]);
    v.release(false);
    EXPECT_EQ(v.length(), 0);
    // Both texts are still held by a and b at this point, yet the counter is back at the base: it
    // covers the array of the vector, not the storage of the strings.
    EXPECT_EQ(thread_bytes(), base);
    EXPECT_STREQ(a.c_str(), "kept");
    EXPECT_STREQ(b.c_str(), "also kept");
}

} // namespace
