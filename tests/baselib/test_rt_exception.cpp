// Run-time exceptions: codes, texts, tracebacks, script positions, the run-control poll.
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <gtest/gtest.h>

#include "streams.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Redirects the calling thread's debug and log streams into a temporary file.
class CapturedStreams : public ::testing::Test
{
protected:
    // Both streams go to the same temporary file, so a test sees debug and log output in the order
    // it was written. The redirection is held in the calling thread's record, so code under test
    // must raise on the thread that runs the test.
    void SetUp() override
    {
        rec = threadinfo::current();
        olddbf = rec->dbf;
        oldlog = rec->log;
        file = std::tmpfile();
        rec->dbf = rec->log = file;
    }
    // The old streams go back before the file is closed, so the thread's record does not keep a
    // pointer to a closed FILE. What gets closed is whatever file holds at that point, which lets
    // a test swap in a new one.
    void TearDown() override
    {
        rec->dbf = olddbf;
        rec->log = oldlog;
        std::fclose(file);
    }
    std::string captured() { return testutil::read_all(file); }
    threadinfo* rec = nullptr;
    FILE* olddbf = nullptr;
    FILE* oldlog = nullptr;
    FILE* file = nullptr;
};

using rt_exception_test = CapturedStreams;

// Returns a copy of the caught exception so that its fields can be checked after the handler ends.
// If nothing is thrown, the failure is recorded without aborting and the caller goes on with a
// default-built exception; an exception of another type passes through.
template <class F> rt_exception catch_rt(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e;
    }
    ADD_FAILURE() << "nothing thrown";
    return rt_exception();
}

TEST_F(rt_exception_test, raisers_give_code_text_and_traceback)
{
    // The guard must live for the whole loop: its name is the first traceback line expected from
    // each raiser.
    TraceGuard tg("test::raisers");
    struct Row
    {
        const char* name;
        void (*raise)();
        int code;
        const char* msg;
        const char* logged;
    } rows[] = {
        {"uncle", [] { rt_exception::raise_uncle("broken"); }, 1, "broken", "UNCLE: broken\n"},
        {"trap", [] { rt_exception::raise_trap("bad use"); }, 1, "bad use", "TRAP: bad use\n"},
        {"length", [] { rt_exception::raise_length_error(3, 4, "dvector::dot"); }, 1,
         "Length Error 3:4 in dvector::dot", "TRAP: Length Error 3:4 in dvector::dot\n"},
        {"halt", [] { Thrower::run_halted("no way on"); }, 1, "Error: \nno way on\nRun Halted.",
         "Error: \nno way on\nRun Halted.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one file, so each one writes from the start again. The tail of a longer
        // earlier text can remain, which is why the log is searched for the expected text and not
        // compared whole.
        std::rewind(file);
        rt_exception e = catch_rt(r.raise);
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.errmsg, r.msg);
        // rfind with position 0 can match only at the start, so this is a prefix test; deeper
        // frames may follow.
        EXPECT_EQ(e.tracelist.rfind("-----Called from test::raisers\n", 0), 0u) << e.tracelist;
        EXPECT_NE(captured().find(r.logged), std::string::npos);
    }
}

TEST_F(rt_exception_test, constructor_logs_message_and_traceback)
{
    TraceGuard tg("test::logged");
    rt_exception e("something", 1);
    EXPECT_EQ(captured(), "RT_Exception something\n-----Called from test::logged\n\n");
}

TEST_F(rt_exception_test, system_error_has_two_lines)
{
    // errno is set right before the constructor because code 2 takes the system error from it:
    // syserr keeps the number and its strerror text becomes the second line.
    errno = ENOENT;
    rt_exception e("Open: /no/such/file", 2);
    EXPECT_EQ(e.syserr, ENOENT);
    EXPECT_EQ(e.errmsg, std::string("Open: /no/such/file\n") + std::strerror(ENOENT));

    errno = EACCES;
    rt_exception s = catch_rt([] { rt_exception::raise_system("Create", "/x/y"); });
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.errmsg, std::string("Create: /x/y\n") + std::strerror(EACCES));
}

// Each stop checked on its own: the two codes swapped once passed a test that
// accepted either code from either raiser.
TEST_F(rt_exception_test, stops_carry_their_own_code_and_neither_message_nor_traceback)
{
    // With a named frame active, an empty tracelist shows that the stop leaves the traceback out,
    // not that there was none to record.
    TraceGuard tg("test::stops");
    struct Row
    {
        const char* name;
        void (*raise)();
        int code;
    } rows[] = {{"quiet stop", &Thrower::throw_stop, 101},
                {"stopped by the user", &Thrower::throw_interrupt, 107}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rt_exception e = catch_rt(r.raise);
        EXPECT_EQ(e.code, r.code);
        EXPECT_TRUE(e.errmsg.empty());
        EXPECT_TRUE(e.tracelist.empty());
        EXPECT_FALSE(e.location.has_value());
    }
    // The numbers are pinned here as well, so changing a constant together with its raiser still
    // fails.
    EXPECT_EQ(rt_exception::quiet_stop, 101);
    EXPECT_EQ(rt_exception::user_stop, 107);
    EXPECT_EQ(captured(), "");
}

TEST_F(rt_exception_test, parse_error_appends_extras_but_logs_only_the_text)
{
    Thrower at(nullptr, 7, 12);
    rt_exception e = catch_rt([&] { at.parse_error("Unknown name ", "abc", "def"); });
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.errmsg, "Unknown name abcdef");
    ASSERT_TRUE(e.location.has_value());
    EXPECT_EQ(e.location->line, 12);
    EXPECT_EQ(e.location->col, 7);
    // The logged text ends in the space of "Unknown name " because "abc" and "def" reach errmsg
    // alone.
    EXPECT_EQ(captured(), "***** Line 12 Col 7:\nUnknown name \n");
}

TEST_F(rt_exception_test, parse_error_noloc_reports_line_and_column_zero)
{
    // A null extra is skipped and does not end the list: "lost", null, "!" gives "lost!".
    rt_exception e = catch_rt([] { Thrower::parse_error_noloc("lost", nullptr, "!"); });
    EXPECT_EQ(e.errmsg, "lost!");
    EXPECT_EQ(captured(), "***** Line 0 Col 0:\nlost\n");
}

TEST_F(rt_exception_test, short_internal_error_carries_the_notice_lines)
{
    TraceGuard tg("test::internal");
    testing::internal::CaptureStdout();
    rt_exception e = catch_rt([] { Thrower::internal_error("Bad tree"); });
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string want = "Error: Bad tree\n"
                             "An internal processing error has occurred.\n"
                             "Please send the script and this message to the Tolvane developers.";
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.errmsg, want);
    EXPECT_EQ(e.tracelist.rfind("-----Called from test::internal\n", 0), 0u) << e.tracelist;
    // The printed and the logged copy both end in a newline that errmsg itself does not have.
    EXPECT_EQ(printed, want + "\n");
    EXPECT_EQ(captured(), want + "\n");
}

TEST_F(rt_exception_test, internal_error_is_cut_and_names_the_notice)
{
    std::string big(2000, 'q');
    rt_exception e = catch_rt([&] { Thrower::internal_error(big.c_str()); });
    EXPECT_EQ(e.code, 1);
    // 2000 characters go in and at most 511 come out; the prefix check below shows that the start
    // of the text survives the cut.
    EXPECT_LE(e.errmsg.size(), 511u);
    EXPECT_EQ(e.errmsg.rfind("Error: qqq", 0), 0u);
}

// Regression: a halt text formatted in the message buffer was overwritten by its own message.
TEST_F(rt_exception_test, run_halted_takes_a_text_from_the_message_buffer)
{
    // The argument is formatted first, so its text already sits in the buffer when run_halted
    // starts to build the longer message around it.
    rt_exception e = catch_rt([] { Thrower::run_halted(threadinfo::format("Mesh %d failed", 3)); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.errmsg, "Error: \nMesh 3 failed\nRun Halted.");
    EXPECT_EQ(captured(), "Error: \nMesh 3 failed\nRun Halted.\n");
}

TEST_F(rt_exception_test, built_without_raising)
{
    TraceGuard tg("test::builders");
    struct Row
    {
        const char* name;
        rt_exception (*build)();
        int code, syserr;
        std::string msg, trace, logged;
    } rows[] = {
        {"system error from its code",
         [] {
             // Set inside the builder, since the file calls made for each row could change errno
             // before from_code reads it.
             errno = ENOENT;
             return rt_exception::from_code(2);
         },
         2, ENOENT, std::strerror(ENOENT), "-----Called from test::builders\n", ""},
        {"quiet stop from its code", [] { return rt_exception::from_code(101); }, 101, 0, "", "",
         ""},
        {"with a traceback from elsewhere",
         [] { return rt_exception::with_traceback("worker failed", "-----Called from job\n", 1); },
         1, 0, "worker failed", "-----Called from job\n",
         "RT_Exception worker failed\n-----Called from job\n\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Exact comparison, including against an empty log, needs a file without earlier output.
        // Both stream pointers move to the new file along with the member, and TearDown closes the
        // last one.
        std::fclose(file); // a fresh capture per row
        file = rec->dbf = rec->log = std::tmpfile();
        rt_exception e = r.build();
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.syserr, r.syserr);
        EXPECT_EQ(e.errmsg, r.msg);
        // The third row expects the traceback it passed in, although test::builders is the active
        // frame.
        EXPECT_EQ(e.tracelist, r.trace);
        EXPECT_FALSE(e.location.has_value());
        EXPECT_EQ(captured(), r.logged);
    }
}

TEST(poll_interrupt, returns_codes_and_clears_only_interrupts)
{
    // A null control word is accepted and counts as nothing requested.
    EXPECT_EQ(runtime::poll_interrupt(nullptr), 0);
    std::atomic<int> word{0};
    EXPECT_EQ(runtime::poll_interrupt(&word), 0);
    // 3 and 4 are handed back and stay in the word, so a later poll would see them again.
    for (int w : {3, 4}) {
        word = w;
        EXPECT_EQ(runtime::poll_interrupt(&word), w);
        EXPECT_EQ(word.load(), w);
    }
    // 2 is raised as an error instead of returned, and the word is back at 0 by the time the
    // exception is caught.
    word = 2;
    rt_exception e = catch_rt([&] { runtime::poll_interrupt(&word); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.errmsg, "INTERRUPT");
    EXPECT_EQ(word.load(), 0);
}

TEST(poll_interrupt, pause_blocks_until_the_word_changes)
{
    std::atomic<int> word{1};
    std::thread gui([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        word = 2;
    });
    // Only the change made by the other thread can end the pause: the error
    // is the proof that the poll waited for it (no clock is read).
    rt_exception e = catch_rt([&] { runtime::poll_interrupt(&word); });
    // catch_rt has already absorbed the exception, so the join is reached; destroying a thread
    // that is still joinable would terminate the program.
    gui.join();
    EXPECT_EQ(e.errmsg, "INTERRUPT");
    EXPECT_EQ(word.load(), 0);

    // The other way out of a pause: the word goes from 1 to 0 and the poll returns 0 without
    // raising.
    word = 1;
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        word = 0;
    });
    EXPECT_EQ(runtime::poll_interrupt(&word), 0);
    resume.join();
}

TEST(poll_interrupt, pause_ending_in_quit_or_stop_returns_that_code)
{
    for (int end : {3, 4}) {
        SCOPED_TRACE(end);
        std::atomic<int> word{1};
        // The lambda refers to word and end of this iteration, so the thread has to be joined
        // before the loop body ends.
        std::thread gui([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            word = end;
        });
        const int got = runtime::poll_interrupt(&word);
        gui.join();
        EXPECT_EQ(got, end);
        EXPECT_EQ(word.load(), end); // the caller clears it, not the poll
    }
}

} // namespace
