// Buffered binary files: byte layouts, byte swapping, text lines, positioning,
// states and the texts of their errors.
#include "baselib/bfilio.h"
#include "baselib/bstring.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Runs f and hands back a copy of the exception it raised, so that a caller can check code and
// text. If nothing is raised, the test is marked as failed but goes on with a default exception.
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

// Counts the entries of /proc/self/fd, which Linux fills with the process's open descriptors. The
// directory being listed is open too and adds one to the result, so only differences between two
// calls mean anything.
int open_handles()
{
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        n++;
    return n;
}

class bfilio_test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the template must be a writable array and not a
        // pointer to a literal. Each test gets a folder of its own, removed again in TearDown().
        char tmpl[] = "/tmp/bfilio_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const char* name) const { return dir + "/" + name; }
    std::string make(const char* name, const bytes& content) const
    {
        std::string p = path(name);
        // The stream is a temporary, destroyed at the end of this statement. The bytes are
        // therefore written out and the file closed before the path is returned.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return p;
    }
    std::string make(const char* name, const std::string& content) const
    {
        return make(name, bytes(content.begin(), content.end()));
    }
    // Reads through a separate stream, so it sees just the bytes that have reached the file. Data
    // still in a bfilio buffer is missing from it, which the flush checks rely on.
    bytes contents(const std::string& p) const
    {
        std::ifstream in(p, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir;
};

// ---------------------------------------------------------------- layouts

TEST_F(bfilio_test, WrittenLayoutsAreLittleEndianOrBigEndianWhenSwapped)
{
    // Each row's put runs twice, without and with swapping, and the whole file is compared with
    // the matching byte list. For example 0x0102 gives 02 01 plain and 01 02 swapped; in a string
    // only the two-byte length changes, not the characters.
    struct Row
    {
        const char* what;
        void (*put)(bfilio&);
        bytes plain, swapped;
    } rows[] = {
        {"int16", [](bfilio& f) { f.put_int16(0x0102); }, {0x02, 0x01}, {0x01, 0x02}},
        {"int16 of a negative value",
         [](bfilio& f) { f.put_int16(-2); },
         {0xFE, 0xFF},
         {0xFF, 0xFE}},
        {"int32", [](bfilio& f) { f.put_int32(0x01020304); }, {4, 3, 2, 1}, {1, 2, 3, 4}},
        {"float", [](bfilio& f) { f.put_float(1.0f); }, {0, 0, 0x80, 0x3F}, {0x3F, 0x80, 0, 0}},
        {"double",
         [](bfilio& f) { f.put_double(-2.0); },
         {0, 0, 0, 0, 0, 0, 0, 0xC0},
         {0xC0, 0, 0, 0, 0, 0, 0, 0}},
        {"bstring",
         [](bfilio& f) { f.put_bstring(bstring("abc")); },
         {3, 0, 'a', 'b', 'c'},
         {0, 3, 'a', 'b', 'c'}},
        {"cstring",
         [](bfilio& f) { f.put_cstring("abc"); },
         {3, 0, 'a', 'b', 'c'},
         {0, 3, 'a', 'b', 'c'}},
        {"empty cstring", [](bfilio& f) { f.put_cstring(nullptr); }, {0, 0}, {0, 0}},
        {"raw bytes are never swapped",
         [](bfilio& f) {
             f.put("\x01\x02\x03", 3);
             // putc keeps the low eight bits of its argument, so 0x1FF is stored as 0xFF.
             f.putc(0x1FF);
         },
         {1, 2, 3, 0xFF},
         {1, 2, 3, 0xFF}},
    };
    for (const Row& r : rows) {
        for (bool swap : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.what << (swap ? " swapped" : ""));
            std::string p = path("layout.bin");
            bfilio f;
            ASSERT_TRUE(f.openput(3, p.c_str())); // a small buffer: values cross its end
            f.set_swap(swap);
            r.put(f);
            f.closeput();
            EXPECT_EQ(contents(p), swap ? r.swapped : r.plain);
        }
    }
}

TEST_F(bfilio_test, ReadLayoutsAndMissingBytes)
{
    struct Row
    {
        const char* what;
        bytes content;
        bool swap;
        std::int64_t (*get)(bfilio&);
        std::int64_t want;
        // Tells whether the get itself ran out of bytes. A value whose last byte is also the
        // file's last byte leaves the state at reading; one byte short gives at_end, with the
        // missing bytes taken as zero, as in the int32 read from the single byte 5.
        int state;
    } rows[] = {
        {"int16",
         {1, 2},
         false,
         [](bfilio& f) -> std::int64_t { return f.get_int16(); },
         0x0201,
         bfilio::reading},
        {"int16 swapped",
         {1, 2},
         true,
         [](bfilio& f) -> std::int64_t { return f.get_int16(); },
         0x0102,
         bfilio::reading},
        {"int16 is zero-extended",
         {0xFF, 0xFF},
         false,
         [](bfilio& f) -> std::int64_t { return f.get_int16(); },
         65535,
         bfilio::reading},
        {"int32",
         {4, 3, 2, 0x81},
         false,
         [](bfilio& f) -> std::int64_t { return f.get_int32(); },
         static_cast<std::int32_t>(0x81020304u),
         bfilio::reading},
        {"int32 swapped",
         {1, 2, 3, 4},
         true,
         [](bfilio& f) -> std::int64_t { return f.get_int32(); },
         0x01020304,
         bfilio::reading},
        {"int32 with 1 byte left",
         {5},
         false,
         [](bfilio& f) -> std::int64_t { return f.get_int32(); },
         5,
         bfilio::at_end},
        {"int16 of an empty file",
         {},
         false,
         [](bfilio& f) -> std::int64_t { return f.get_int16(); },
         0,
         bfilio::at_end},
        {"double swapped",
         {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
         true,
         [](bfilio& f) -> std::int64_t { return static_cast<std::int64_t>(f.get_double() * 1e6); },
         3141592,
         bfilio::reading},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string p = make("in.bin", r.content);
        bfilio f;
        // With a buffer of two bytes an int32 needs two fills and a double four, so the values are
        // put together across refills.
        ASSERT_TRUE(f.openget(2, p.c_str()));
        f.set_swap(r.swap);
        EXPECT_EQ(r.get(f), r.want);
        if (r.state == bfilio::reading) f.getc(); // nothing more: the end is found here
        // Both kinds of row must be at the end here: the short ones through their own get, the
        // complete ones through the extra getc.
        EXPECT_EQ(f.state(), bfilio::at_end);
        f.closeget();
        EXPECT_EQ(f.state(), bfilio::closed);
    }
}

TEST_F(bfilio_test, ValuesRoundTripAcrossBufferBoundaries)
{
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "swapped" : "plain");
        std::string p = path("round.bin");
        bfilio out;
        // Writing uses 5-byte and reading 7-byte buffers, and a record takes 16 + i % 9 bytes. The
        // buffer ends thus fall at changing places within the values, and at different places for
        // the two directions.
        out.openput(5, p.c_str());
        out.set_swap(swap);
        for (int i = 0; i < 50; i++) {
            out.put_int16(i * 1000);
            out.put_int32(-i * 100000);
            out.put_double(i / 7.0);
            // Lengths run from 0 to 8, so every ninth record holds an empty string, which is just
            // a zero length on file.
            out.put_cstring(std::string(i % 9, static_cast<char>('a' + i % 26)).c_str());
        }
        out.closeput();

        bfilio in;
        ASSERT_TRUE(in.openget(7, p.c_str()));
        in.set_swap(swap);
        bstring s;
        for (int i = 0; i < 50; i++) {
            // get_int16 does not extend the sign, so the expected value is cut to 16 bits. From i
            // = 33 on, 33000 no longer fits a signed 16-bit number but must still come back as
            // 33000.
            ASSERT_EQ(in.get_int16(), (i * 1000) & 0xFFFF);
            ASSERT_EQ(in.get_int32(), -i * 100000);
            // Exact comparison is right here: the eight bytes are stored and restored without any
            // conversion, so i / 7.0 returns bit for bit.
            ASSERT_EQ(in.get_double(), i / 7.0);
            in.get_bstring(s);
            ASSERT_STREQ(s.c_str(), std::string(i % 9, static_cast<char>('a' + i % 26)).c_str());
        }
        // The first read beyond the last byte gives 0, which here shows that no stray bytes follow
        // the last record.
        EXPECT_EQ(in.getc(), 0);
        in.closeget();
    }
}

// ---------------------------------------------------------------- reading

TEST_F(bfilio_test, GetcOnAnEmptyFileGivesZeroThenTheEndCharacter)
{
    std::string p = make("empty.bin", bytes{});
    bfilio f;
    ASSERT_TRUE(f.openget(16, p.c_str()));
    // Opening does not look ahead, so even an empty file starts as reading. The first getc
    // discovers the end and gives 0; later calls give 26.
    EXPECT_EQ(f.state(), bfilio::reading);
    EXPECT_EQ(f.getc(), 0);
    EXPECT_EQ(f.state(), bfilio::at_end);
    EXPECT_EQ(f.getc(), 26);
    EXPECT_EQ(f.getc(), 26);
    f.closeget();
}

TEST_F(bfilio_test, GetStopsAtTheEndAndThenGivesZeros)
{
    std::string p = make("short.bin", bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    bfilio f;
    ASSERT_TRUE(f.openget(4, p.c_str()));
    unsigned char buf[8];
    // Twice the buffer size, so a single get has to refill in the middle of the request.
    EXPECT_EQ(f.get(buf, 8), 8);
    EXPECT_EQ(bytes(buf, buf + 8), (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(f.state(), bfilio::reading);
    // The filler makes untouched bytes visible. The zeros after 9, 10, 11 must have been written
    // by get itself, which clears the part of the request it cannot fill.
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(f.get(buf, 8), 3); // only 3 left
    EXPECT_EQ(f.state(), bfilio::at_end);
    EXPECT_EQ(bytes(buf, buf + 8), (bytes{9, 10, 11, 0, 0, 0, 0, 0}));
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(f.get(buf, 8), 0);
    EXPECT_EQ(bytes(buf, buf + 8), bytes(8, 0));
    f.closeget();
}

TEST_F(bfilio_test, GetLineSplitsAtEveryTerminator)
{
    struct Row
    {
        const char* what;
        std::string content;
        std::vector<std::string> lines;
    } rows[] = {
        {"CR", std::string("a\rb"), {"a", "b"}},
        {"CRLF", std::string("a\r\nb"), {"a", "b"}},
        {"LF LF", std::string("a\n\nb"), {"a", "", "b"}},
        {"CR CR", std::string("a\r\rb\r\n"), {"a", "", "b"}},
        {"NUL", std::string("a\0b", 3), {"a", "b"}},
        {"end character",
         std::string("ab\x1a"
                     "cd"),
         {"ab"}},
        {"no final terminator", std::string("one\ntwo"), {"one", "two"}},
        {"CRLF across the buffer's end", std::string("abc\r\nd\r\n"), {"abc", "d"}},
        {"long line", std::string(40, 'x') + "\r\n", {std::string(40, 'x')}},
        {"empty file", std::string(), {""}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string p = make("lines.txt", r.content);
        bfilio f;
        // Four bytes put the CR of "abc\r\n" at the end of one fill and its LF at the start of the
        // next. The pair must still end one line and not add an empty one.
        ASSERT_TRUE(f.openget(4, p.c_str()));
        // The old text shows that get_line replaces the string instead of appending to it.
        bstring line("stale");
        std::vector<std::string> got;
        // The state is checked before each read, because the last line is still delivered by the
        // read that meets the end. The empty file gives one empty line; it is as long as the
        // expected list, so it is not removed below.
        while (f.state() == bfilio::reading)
            got.emplace_back(f.get_line(line).c_str());
        // A file ending with its terminator ends with one empty read.
        if (got.size() > r.lines.size() && got.back().empty()) got.pop_back();
        EXPECT_EQ(got, r.lines);
        EXPECT_STREQ(f.get_line(line).c_str(), ""); // at the end: empty
        f.closeget();
    }
}

TEST_F(bfilio_test, TellAndSeekWhileReading)
{
    std::string p = make("seek.bin", std::string("0123456789abcdef"));
    bfilio f;
    ASSERT_TRUE(f.openget(4, p.c_str()));
    EXPECT_EQ(f.tell(), 0);
    EXPECT_EQ(f.file_size(), 16);
    char buf[16];
    f.get(buf, 10);
    // The position counts bytes handed to the caller, not bytes already fetched into the buffer.
    EXPECT_EQ(f.tell(), 10);
    EXPECT_EQ(f.seek(3), 3);
    EXPECT_EQ(f.tell(), 3);
    EXPECT_EQ(f.getc(), '3');
    // The getc moved the position from 3 to 4, so 16 - 4 = 12 bytes are left for a request of 16.
    EXPECT_EQ(f.get(buf, 16), 12);
    EXPECT_EQ(f.state(), bfilio::at_end);
    f.seek(16); // at the end: stays at the end
    EXPECT_EQ(f.state(), bfilio::at_end);
    EXPECT_EQ(f.getc(), 26);
    f.seek(14); // before the end: reading again
    EXPECT_EQ(f.state(), bfilio::reading);
    EXPECT_EQ(f.getc(), 'e');
    EXPECT_EQ(f.tell(), 15);
    f.closeget();
}

// ---------------------------------------------------------------- writing

TEST_F(bfilio_test, TellSeekAndFlushWhileWriting)
{
    std::string p = path("w.bin");
    bfilio f;
    ASSERT_TRUE(f.openput(4, p.c_str()));
    EXPECT_EQ(f.tell(), 0);
    f.put("abcdef", 6);
    // The position includes the two bytes that are still in the buffer and not yet in the file.
    EXPECT_EQ(f.tell(), 6);
    EXPECT_EQ(contents(p).size(), 4u); // one full buffer has gone to the file
    f.flush();
    EXPECT_EQ(contents(p).size(), 6u);
    EXPECT_EQ(f.file_size(), 6);
    f.put("gh", 2);
    // At this point the text is "abcdefgh", with "gh" still buffered. Writing it out after the
    // move would put it at offset 2; done in the right order, "XY" replaces only "cd".
    EXPECT_EQ(f.seek(2), 2); // writes what is buffered, then moves
    f.put("XY", 2);
    EXPECT_EQ(f.tell(), 4);
    f.closeput();
    EXPECT_EQ(f.state(), bfilio::closed);
    std::string got;
    for (unsigned char c : contents(p))
        got += static_cast<char>(c);
    EXPECT_EQ(got, "abXYefgh");

    EXPECT_TRUE(f.openput(8, p.c_str())); // an existing file is truncated
    f.closeput();
    EXPECT_TRUE(contents(p).empty());
}

TEST_F(bfilio_test, TheDestructorCompletesAFileBeingWritten)
{
    std::string p = path("d.bin");
    {
        // The block ends the object's life without a closeput, so the check below sees only what
        // the destructor wrote. The text fits the 64-byte buffer and would otherwise be lost.
        bfilio f;
        f.openput(64, p.c_str());
        f.put_cstring("kept");
    }
    EXPECT_EQ(contents(p), (bytes{4, 0, 'k', 'e', 'p', 't'}));
}

TEST_F(bfilio_test, TheBufferIsCountedWhileTheFileIsOpen)
{
    std::string p = make("c.bin", std::string("abc"));
    // The thread may already have other bytes counted, so the checks use differences from this
    // starting value. The size of the open file's buffer is added on opening and taken off again
    // on closing.
    std::int64_t base = threadinfo::current()->bytes.load();
    int handles = open_handles();
    bfilio f;
    f.openget(1000, p.c_str());
    EXPECT_EQ(threadinfo::current()->bytes.load() - base, 1000);
    f.closeget();
    EXPECT_EQ(threadinfo::current()->bytes.load(), base);
    f.openput(300, path("c2.bin").c_str());
    EXPECT_EQ(threadinfo::current()->bytes.load() - base, 300);
    f.closeput();
    EXPECT_EQ(threadinfo::current()->bytes.load(), base);
    EXPECT_EQ(open_handles(), handles);
}

// ---------------------------------------------------------------- errors

TEST_F(bfilio_test, OperationsInTheWrongStateAreRefused)
{
    std::string in = make("in.bin", std::string("data"));
    std::string out = path("out.bin");
    char buf[4];
    struct Row
    {
        const char* what;
        // Also the state expected after the refusal: these numbers equal the file's own state
        // numbers, and the same number appears in the error text.
        int open; // 0 none, 1 reading, 2 writing
        std::function<void(bfilio&)> op;
        const char* text;
    } rows[] = {
        {"second openget", 1, [&](bfilio& f) { f.openget(8, in.c_str()); },
         "Illegal file state (1)"},
        {"openput while reading", 1, [&](bfilio& f) { f.openput(8, out.c_str()); },
         "Illegal file state (1)"},
        {"get when closed", 0, [&](bfilio& f) { f.get(buf, 4); }, "Illegal file state (0)"},
        {"getc when closed", 0, [](bfilio& f) { f.getc(); }, "Illegal file state (0)"},
        {"get_line while writing", 2,
         [](bfilio& f) {
             bstring s;
             f.get_line(s);
         },
         "Illegal file state (2)"},
        {"put while reading", 1, [](bfilio& f) { f.putc('x'); }, "Illegal file state (1)"},
        {"put when closed", 0, [](bfilio& f) { f.put_int32(1); }, "Illegal file state (0)"},
        {"closeget while writing", 2, [](bfilio& f) { f.closeget(); }, "Illegal file state (2)"},
        {"closeput while reading", 1, [](bfilio& f) { f.closeput(); }, "Illegal file state (1)"},
        {"flush while reading", 1, [](bfilio& f) { f.flush(); }, "Illegal file state (1)"},
        {"tell when closed", 0, [](bfilio& f) { f.tell(); }, "Illegal file state (0)"},
        {"seek when closed", 0, [](bfilio& f) { f.seek(0); }, "Illegal file state (0)"},
        {"a buffer of no bytes", 0, [&](bfilio& f) { f.openput(0, out.c_str()); },
         "Illegal file buffer size (0)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        bfilio f;
        if (r.open == 1) {
            ASSERT_TRUE(f.openget(8, in.c_str()));
        } else if (r.open == 2) {
            ASSERT_TRUE(f.openput(8, out.c_str()));
        }
        rt_exception e = catch_rt([&] { r.op(f); });
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_EQ(e.errmsg, r.text);
        // A refused call must leave the file as it was, so that a reader can still be closed
        // normally below.
        EXPECT_EQ(f.state(), r.open); // nothing changed
        if (r.open == 1) f.closeget();
    }
    bfilio f;
    // Only these three calls accept a closed file; get, put, tell and seek raise an error for it,
    // as the rows above show.
    f.closeget(); // closing a closed file does nothing
    f.closeput();
    f.flush();
    EXPECT_EQ(f.state(), bfilio::closed);
}

TEST_F(bfilio_test, AFileThatCannotBeOpenedForReadingIsNoError)
{
    bfilio f;
    // A missing file or a null path is reported by the result alone, and the object stays closed
    // and can be used again. A folder, on the other hand, raises a system error, as the next test
    // shows.
    EXPECT_FALSE(f.openget(8, path("missing.bin").c_str()));
    EXPECT_FALSE(f.openget(8, nullptr));
    EXPECT_EQ(f.state(), bfilio::closed);
}

TEST_F(bfilio_test, SystemFailuresCarryTheOperationPathAndSystemText)
{
    int handles = open_handles();
    struct Row
    {
        const char* what;
        std::function<void(bfilio&)> op;
        std::string text;
        // The state left behind depends on the step that failed. A failed open or close ends
        // closed, a failed write ends as failed, and a rejected seek leaves the file reading.
        int state;
    } rows[] = {
        {"reading a folder", [&](bfilio& f) { f.openget(8, dir.c_str()); },
         "Open: " + dir + "\n" + strerror(EISDIR), bfilio::closed},
        {"creating in a missing folder",
         [&](bfilio& f) { f.openput(8, path("no/such/file").c_str()); },
         "Create: " + path("no/such/file") + "\n" + strerror(ENOENT), bfilio::closed},
        {"a full buffer on a full device",
         [](bfilio& f) {
             // On Linux /dev/full can be opened, but writing to it fails with ENOSPC. Five bytes
             // do not fit the four-byte buffer, so the error already comes from put.
             f.openput(4, "/dev/full");
             f.put("12345", 5);
         },
         std::string("Write: /dev/full\n") + strerror(ENOSPC), bfilio::failed},
        {"flushing to a full device",
         [](bfilio& f) {
             f.openput(64, "/dev/full");
             // One byte stays in the 64-byte buffer without touching the device, so the error
             // comes from flush.
             f.putc('x');
             f.flush();
         },
         std::string("Write: /dev/full\n") + strerror(ENOSPC), bfilio::failed},
        {"closing onto a full device",
         [](bfilio& f) {
             f.openput(64, "/dev/full");
             f.put_double(1.0);
             // The eight bytes are first written here. A failure while closing is reported as
             // "Close:" and not "Write:", and the file ends closed, not failed.
             f.closeput();
         },
         std::string("Close: /dev/full\n") + strerror(ENOSPC), bfilio::closed},
        {"seeking before the start",
         [&](bfilio& f) {
             f.openget(8, make("s.bin", std::string("abc")).c_str());
             f.seek(-5);
         },
         "Seek: " + path("s.bin") + "\n" + strerror(EINVAL), bfilio::reading},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        {
            // The inner block destroys the file before the handles are counted, so the count also
            // covers files left failed or still reading.
            bfilio f;
            rt_exception e = catch_rt([&] { r.op(f); });
            EXPECT_EQ(e.code, rt_exception::system_error);
            EXPECT_EQ(e.errmsg, r.text);
            EXPECT_EQ(f.state(), r.state);
        }
        EXPECT_EQ(open_handles(), handles); // the handle is closed in every state
    }
}

TEST_F(bfilio_test, StringsLongerThanABstringAreRefusedNotWrapped)
{
    std::string p = path("long.bin");
    const std::string longest(bstring::max_length, 'a');
    // One byte over the limit. The message below gives this length as 65520, so the longest string
    // has 65519 bytes.
    const std::string too_long(bstring::max_length + 1, 'b');
    {
        bfilio f;
        ASSERT_TRUE(f.openput(1024, p.c_str()));
        f.put_cstring(longest.c_str());
        // The length is checked before anything is written. Otherwise a prefix without its text
        // would stay in the file and every later value would be read from the wrong place.
        rt_exception e = catch_rt([&] { f.put_cstring(too_long.c_str()); });
        EXPECT_EQ(e.code, rt_exception::error);
        EXPECT_EQ(e.errmsg, "String of 65520 bytes is too long for a file");
        // Two bytes 0xFF form the length 65535, above the limit of 65519. Raw putc calls are
        // needed because put_cstring would refuse to write such a length.
        f.putc(0xFF); // a length prefix no bstring can hold
        f.putc(0xFF);
        f.closeput();
    }
    EXPECT_EQ(contents(p).size(), 2u + bstring::max_length + 2u); // nothing of the refused one
    bfilio f;
    ASSERT_TRUE(f.openget(1024, p.c_str()));
    bstring s;
    f.get_bstring(s);
    EXPECT_EQ(s.length(), bstring::max_length);
    EXPECT_EQ(std::string(s.c_str()), longest);
    rt_exception e = catch_rt([&] { f.get_bstring(s); });
    EXPECT_EQ(e.code, rt_exception::error);
    f.closeget();
}

TEST_F(bfilio_test, AFailedFileRefusesFurtherUseAndIsReleasedWhenDestroyed)
{
    int handles = open_handles();
    std::int64_t base = threadinfo::current()->bytes.load();
    {
        bfilio f;
        f.openput(2, "/dev/full");
        // Four bytes overflow the two-byte buffer, so the write reaches the device and fails
        // inside this call. The exception is expected and its contents are not needed here.
        catch_rt([&] { f.put_int32(7); });
        EXPECT_EQ(f.state(), bfilio::failed);
        // The unary plus turns each lambda into a plain function pointer. Without it the two would
        // have different types and could not share one list.
        for (auto op : {+[](bfilio& g) { g.putc('x'); }, +[](bfilio& g) { g.closeget(); }}) {
            rt_exception e = catch_rt([&] { op(f); });
            EXPECT_EQ(e.errmsg, "Illegal file state (4)");
        }
        // A failed file keeps its handle: the refused closeget did not release it. It goes when
        // the object is destroyed, or with closeput as in the second block.
        EXPECT_EQ(open_handles(), handles + 1);
    }
    EXPECT_EQ(open_handles(), handles);
    EXPECT_EQ(threadinfo::current()->bytes.load(), base);
    // Closing a failed file lets it go without a second report (its write
    // failure was raised when it happened).
    {
        bfilio f;
        f.openput(2, "/dev/full");
        catch_rt([&] { f.put_int32(7); });
        f.closeput();
        EXPECT_EQ(f.state(), bfilio::closed);
        EXPECT_EQ(open_handles(), handles);
    }
}

} // namespace
