// Operating-system layer: trap translation, fault injection, folders and file
// status, clocks and calendar records, the heap report, program-wide constants,
// and the headless dialogs and progress box.
#include "baselib/BThread.h"
#include "baselib/Dialog.h"
#include "baselib/Progress.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/heap.h"
#include "baselib/numconst.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "baselib/timerec.h"

#include <gtest/gtest.h>

#include "streams.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testutil::read_all;

// Operands the compiler cannot fold, so each operation runs on the processor.
volatile double v_one = 1.0;
// The operands are chosen by range: 1e300 squared exceeds the largest double, about 1.8e308, and
// 1e-300 squared is below the smallest subnormal, about 4.9e-324.
volatile double v_zero = 0.0;
volatile double v_huge = 1e300;
volatile double v_tiny = 1e-300;
// The store to a volatile keeps each operation from being dropped as unused, and lets a test look
// at the result when no trap came.
volatile double v_sink = 0.0;

volatile int v_int_one = 1;
volatile int v_int_zero = 0;
volatile int v_int_sink = 0;

// The sanitizer's own check would catch the division before the processor does.
__attribute__((no_sanitize("integer-divide-by-zero"))) void int_divide_by_zero()
{
    v_int_sink = v_int_one / v_int_zero;
}

struct trap_case
{
    // The operation is a plain function pointer, which the lambdas below convert to because they
    // capture nothing.
    const char* name;
    void (*op)();
    const char* text;
};

// Entry 0 also serves other tests as their sample trap. They expect a floating-point division by
// zero, which gives infinity when masked, so it must stay first.
const trap_case trap_cases[] = {
    {"divide by zero", [] { v_sink = v_one / v_zero; }, "Floating-Point Divide by Zero"},
    {"zero by zero", [] { v_sink = v_zero / v_zero; }, "Invalid Floating-Point Operation"},
    {"square root of -1", [] { v_sink = std::sqrt(-v_one); }, "Invalid Floating-Point Operation"},
    {"overflow", [] { v_sink = v_huge * v_huge; }, "Floating-Point Overflow"},
    {"integer divide by zero", int_divide_by_zero, "Integer Divide by Zero"},
};

// Runs op and returns the rt_exception it raised, or nothing.
std::optional<rt_exception> run_op(void (*op)())
{
    // Only rt_exception is turned into a result; any other exception leaves the function and fails
    // the calling test.
    try {
        op();
    } catch (const rt_exception& e) {
        return e;
    }
    return std::nullopt;
}

// Arms the traps in the test thread and puts the default state back afterwards.
class PlatformTraps : public ::testing::Test
{
protected:
    // The traps belong to the thread that arms them, and the tests of this fixture run in the same
    // thread as SetUp().
    void SetUp() override { platform::thread_fp_setup(); }
    // Runs even when an ASSERT ended the test early, so armed traps do not leak into tests that
    // expect masked arithmetic.
    void TearDown() override { platform::fp_reset(); }
};

// A fresh directory under the temporary folder, removed with its contents.
class scratch_dir
{
public:
    scratch_dir()
    {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char tmpl[] = "/tmp/tolv_platform_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~scratch_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

// Sets or removes environment variables and restores them on destruction.
class env_override
{
public:
    void set(const char* name, const char* value)
    {
        // The old value is copied into a string before the change, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        const char* old = std::getenv(name);
        saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~env_override()
    {
        // Undone last to first. If a variable was set twice, the second entry holds the first
        // override and the first entry holds the original, which therefore has to be restored
        // last.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Swaps the calling thread's run log for a temporary file.
class captured_log
{
public:
    // Members are initialised in the order of their declaration, so rec must stay declared before
    // old, which reads the log through it.
    captured_log() : file(std::tmpfile()), rec(threadinfo::current()), old(rec->log)
    {
        rec->log = file;
    }
    ~captured_log()
    {
        // The thread gets its own log back before the file is closed, so it is not left with a
        // closed stream.
        rec->log = old;
        std::fclose(file);
    }
    std::string text() { return read_all(file); }
    // Owned here and closed by the destructor; the thread record only borrows it.
    FILE* file;

private:
    threadinfo* rec;
    FILE* old;
};

} // namespace

// ---------------------------------------------------------------------------
// Floating-point traps

TEST_F(PlatformTraps, EachTrapRaisesItsTextTwiceInARow)
{
    for (const trap_case& c : trap_cases) {
        SCOPED_TRACE(c.name);
        // The depth is taken before the operation so that guards left behind by an exception
        // thrown out of the handler would show as a difference.
        int depth = threadinfo::current()->stack->depth();
        // The second round shows that the first trap left the thread able to trap again: the
        // exception skips the handler's normal return, which would otherwise restore the signal
        // mask and the floating-point state.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            auto e = run_op(c.op);
            // Asserted, not expected, because the lines below read through e.
            ASSERT_TRUE(e.has_value()) << "no trap";
            EXPECT_EQ(e->code, rt_exception::error);
            EXPECT_EQ(e->errmsg, c.text);
            EXPECT_FALSE(e->tracelist.empty());
            // The guards of the handler were popped while unwinding.
            EXPECT_EQ(threadinfo::current()->stack->depth(), depth);
        }
    }
}

// Regression: a SIGFPE sent from outside (kill -FPE) was translated like a
// trap, throwing from whatever instruction the thread happened to be at.
TEST_F(PlatformTraps, SignalSentFromOutsideIsNotATrap)
{
    // Three ways for a process to send itself the signal. Each directs it to the calling thread,
    // so the handler has run by the time the call returns and its message is in the captured
    // output.
    struct
    {
        const char* name;
        int (*send)();
    } senders[] = {
        {"raise", [] { return raise(SIGFPE); }},
        {"pthread_kill", [] { return pthread_kill(pthread_self(), SIGFPE); }},
        {"sigqueue to this thread",
         [] {
             // The accompanying value is zero and plays no part in the check.
             union sigval v {
             };
             return pthread_sigqueue(pthread_self(), SIGFPE, v);
         }},
    };
    const int depth = threadinfo::current()->stack->depth();
    for (const auto& s : senders) {
        SCOPED_TRACE(s.name);
        testing::internal::CaptureStderr();
        try {
            EXPECT_EQ(s.send(), 0);
        } catch (const rt_exception& e) {
            ADD_FAILURE() << "translated: " << e.errmsg;
        }
        const std::string said = testing::internal::GetCapturedStderr();
        // The whole output is compared: one line that names the sender, here this process itself,
        // and no traceback.
        EXPECT_EQ(said, "SIGFPE sent by process " + std::to_string(getpid()) +
                            " ignored: not a floating-point trap\n");
        EXPECT_EQ(threadinfo::current()->stack->depth(), depth);
        // The traps themselves still arrive.
        EXPECT_TRUE(run_op(trap_cases[0].op).has_value());
    }
}

TEST_F(PlatformTraps, MaskedConditionsDoNotTrap)
{
    // The first result, 1e-600, rounds to zero; the second, 1e-310, lies below the smallest normal
    // double of about 2.2e-308; 1/3 has no finite binary form. Ordinary arithmetic meets such
    // results constantly, so they must pass without an exception.
    struct
    {
        const char* name;
        void (*op)();
    } cases[] = {
        {"underflow to zero", [] { v_sink = v_tiny * v_tiny; }},
        {"underflow to a denormal", [] { v_sink = v_tiny / 1e10; }},
        {"inexact", [] { v_sink = v_one / 3.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(run_op(c.op).has_value());
    }
}

TEST(PlatformFloatingPoint, ResetMasksTheTrapsAgain)
{
    platform::thread_fp_setup();
    // Asserted first: without proof that the traps were armed, the missing trap after fp_reset()
    // would show nothing.
    ASSERT_TRUE(run_op(trap_cases[0].op).has_value());
    platform::fp_reset();
    EXPECT_FALSE(run_op(trap_cases[0].op).has_value());
    // The masked division completes and stores the IEEE result, infinity for 1/0.
    EXPECT_TRUE(std::isinf(v_sink));
}

TEST(PlatformFloatingPoint, TrapsBelongToTheThreadThatArmedThem)
{
    struct trapping_thread : BThread
    {
        trapping_thread() : BThread(stdout, stdout) {}
        std::vector<std::string> seen; // the texts caught, one per attempt
        // Arms nothing itself, so the traps it meets must have been set up by the thread class
        // before xrun() was called. The second attempt shows that they outlast the first
        // exception.
        void xrun() override
        {
            for (int i = 0; i < 2; ++i) {
                auto e = run_op(trap_cases[0].op);
                seen.push_back(e ? e->errmsg : "no trap");
            }
        }
    } t;
    platform::fp_reset(); // this thread's traps stay masked whatever ran before
    t.start();
    // The list is filled by the other thread without a lock; only after wait() may this thread
    // read it.
    t.wait();
    EXPECT_EQ(t.seen, (std::vector<std::string>{"Floating-Point Divide by Zero",
                                                "Floating-Point Divide by Zero"}));
    // This thread never armed its traps: the same division gives infinity.
    EXPECT_FALSE(run_op(trap_cases[0].op).has_value());
}

TEST(PlatformFloatingPoint, DoublePrecisionKeepsDoubleArithmeticExact)
{
    // Volatile, so that the division runs under the precision set on the next line and is not
    // computed while compiling.
    volatile long double one = 1.0L, three = 3.0L;
    platform::fp_double_precision();
    volatile long double third = one / three;
    platform::fp_reset();
    // With 53-bit precision the extended division rounds like a double one.
    EXPECT_EQ(static_cast<double>(third), 1.0 / 3.0);
    // This is the stricter check. The cast above rounds to double, so it would also hold for a
    // quotient of full extended precision; here the extra bits of such a quotient would make the
    // two sides differ.
    EXPECT_EQ(third, static_cast<long double>(1.0 / 3.0));
}

// ---------------------------------------------------------------------------
// Trap texts and the translator

TEST(PlatformSEHmapper, CodeTexts)
{
    // The last three codes have no text of their own and get the hexadecimal form, which has no
    // leading zeros: code 0 gives "(0)".
    struct
    {
        unsigned code;
        const char* text;
    } cases[] = {
        {0xC0000005, "Memory Protection Fault"},
        {0xC000008D, "Denormalized Floating-Point Operand"},
        {0xC000008E, "Floating-Point Divide by Zero"},
        {0xC000008F, "Inexact Floating-Point Result"},
        {0xC0000090, "Invalid Floating-Point Operation"},
        {0xC0000091, "Floating-Point Overflow"},
        {0xC0000092, "Floating-Point Stack Check"},
        {0xC0000093, "Floating-Point Underflow"},
        {0xC0000094, "Integer Divide by Zero"},
        {0xC0000095, "Integer Overflow"},
        {0xC00000FD, "Stack Overflow"},
        {0xC0000096, "Unknown Error Trap(c0000096)"},
        {0x1234abcd, "Unknown Error Trap(1234abcd)"},
        {0, "Unknown Error Trap(0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Room for the text of an unknown code, which takes at most 29 bytes with its NUL for
        // eight hexadecimal digits.
        char buf[48];
        EXPECT_STREQ(SEHmapper::text(c.code, buf, sizeof buf), c.text);
        // translate() has to leave by an exception, so reaching the line after it is a failure.
        try {
            SEHmapper::translate(c.code);
            ADD_FAILURE() << "translate returned";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_EQ(e.errmsg, c.text);
        }
    }
}

TEST(PlatformSEHmapper, TranslationPrintsCodeSlotTextAndTraceback)
{
    testing::internal::CaptureStdout();
    try {
        SEHmapper::translate(SEHmapper::fp_overflow);
    } catch (const rt_exception&) {
    }
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix. Only the beginning is fixed, since the traceback
    // may go on with whatever guards the thread holds.
    EXPECT_EQ(out.rfind("SEHmapper(c0000091) in thread 0\nFloating-Point Overflow\n"
                        "-----Called from SEHmapper::translate\n",
                        0),
              0u)
        << out;
}

// ---------------------------------------------------------------------------
// Fault injection

TEST(PlatformInjectFault, LevelSetsTheShareOfFailingCalls)
{
    // The level is a share of 256: 128 fails about half the calls, 0 and negative levels none, 256
    // and above all of them. The bounds 400 and 600 leave wide room around the expected 500.
    struct
    {
        int level;
        int low, high; // failures out of 1000 calls
    } cases[] = {{0, 0, 0}, {-5, 0, 0}, {256, 1000, 1000}, {1000, 1000, 1000}, {128, 400, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // A fixed seed for each level makes the draws, and so the counts, repeat from run to run.
        std::srand(12345);
        int failures = 0, memory = 0, invalid = 0;
        // What the injected faults print is caught and dropped, as there can be a thousand of them
        // for one level.
        testing::internal::CaptureStdout();
        for (int i = 0; i < 1000; ++i) {
            try {
                platform::inject_fault(c.level);
            } catch (const rt_exception& e) {
                ++failures;
                EXPECT_EQ(e.code, rt_exception::error);
                if (e.errmsg == "Memory Protection Fault")
                    ++memory;
                else if (e.errmsg == "Invalid Floating-Point Operation")
                    ++invalid;
                else
                    ADD_FAILURE() << e.errmsg;
            }
        }
        testing::internal::GetCapturedStdout();
        EXPECT_GE(failures, c.low);
        EXPECT_LE(failures, c.high);
        // Odd draws give the memory fault and even ones the invalid operation.
        if (failures == 1000) {
            // Only a level at which each call fails gives enough draws to compare the two kinds;
            // each should be near 500.
            EXPECT_GT(memory, 400);
            EXPECT_GT(invalid, 400);
        }
    }
}

// ---------------------------------------------------------------------------
// Faults that end the process

namespace {

void write_read_only_page()
{
    long page = sysconf(_SC_PAGESIZE);
    // The page is mapped but readable only, so the write that follows breaks its protection. That
    // store is volatile because nothing reads it back and it could otherwise be left out.
    void* p = mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(p) = 1;
}

volatile int recursion_limit = INT_MAX; // never reached: the stack runs out first

// Uses up the stack by at least 4 KB a call, so that a stack of 8 MB is gone after about 2000
// calls.
int recurse(int n)
{
    if (n >= recursion_limit) return n;
    volatile char frame[4096];
    frame[0] = static_cast<char>(n);
    // Adding after the call keeps this frame in use until the call returns; a call in tail
    // position could be turned into a loop that needs no stack.
    return recurse(n + 1) + frame[0];
}

} // namespace

TEST(PlatformDeathTest, MemoryFaultIsReportedAndEndsTheProcess)
{
    // In this style the child starts the test program anew and runs only this test, instead of
    // going on from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression matched against the child's error output, hence the
    // escaped parentheses. The child must also end; a statement that merely returned would fail
    // the test. The guard gives the traceback a known first entry.
    EXPECT_DEATH(
        {
            platform::thread_fp_setup();
            TraceGuard tg("platform_test::write_read_only_page");
            write_read_only_page();
        },
        "SEHmapper\\(c0000005\\) in thread 0\nMemory Protection Fault\n"
        "-----Called from platform_test::write_read_only_page");
}

TEST(PlatformDeathTest, StackOverflowIsReportedAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The report can only appear if the handler runs on a stack of its own, since the thread's
    // stack has no room left when the signal comes.
    EXPECT_DEATH(
        {
            platform::thread_fp_setup();
            recurse(0);
        },
        "SEHmapper\\(c00000fd\\) in thread 0\nStack Overflow\n");
}

// ---------------------------------------------------------------------------
// Errors of the run-time library

TEST(PlatformErrors, LastErrnoAndText)
{
    errno = ENOENT;
    EXPECT_EQ(platform::last_errno(), ENOENT);
    // Set again because the calls made by the check above may have changed errno.
    errno = ENOENT;
    EXPECT_STREQ(platform::last_error_text(), std::strerror(ENOENT));
}

// ---------------------------------------------------------------------------
// Folders and file status

TEST(PlatformFolders, TempDirComesFromTmpdir)
{
    // The result ends in exactly one slash whether or not the variable does, and an empty variable
    // counts as unset.
    struct
    {
        const char* tmpdir; // nullptr: unset
        const char* expected;
    } cases[] = {
        {"/var/scratch", "/var/scratch/"},
        {"/var/scratch/", "/var/scratch/"},
        {"", "/tmp/"},
        {nullptr, "/tmp/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        // Declared inside the loop so that each row starts from the original environment.
        env_override env;
        env.set("TMPDIR", c.tmpdir);
        char buf[PATH_MAX];
        EXPECT_TRUE(platform::temp_dir(buf, sizeof buf));
        EXPECT_STREQ(buf, c.expected);
    }
}

TEST(PlatformFolders, DocumentsDirOrder)
{
    scratch_dir home_with_docs, home_plain, xdg_parent;
    ASSERT_EQ(mkdir((home_with_docs.path + "/Documents").c_str(), 0755), 0);
    std::string xdg_existing = home_plain.path;
    // Not created here: the row that uses it expects documents_dir() to make the folder, and the
    // stat at the end confirms that it did.
    std::string xdg_new = xdg_parent.path + "/docs";
    // The rows follow the order of preference: the XDG folder, then Documents under HOME if it
    // exists, then HOME itself. The first two also offer a HOME with Documents, to show that the
    // XDG folder wins.
    struct
    {
        const char* name;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"xdg folder", xdg_existing.c_str(), home_with_docs.path.c_str(), xdg_existing + "/"},
        {"xdg folder made when missing", xdg_new.c_str(), home_with_docs.path.c_str(),
         xdg_new + "/"},
        {"home with Documents", nullptr, home_with_docs.path.c_str(),
         home_with_docs.path + "/Documents/"},
        {"empty xdg is unset", "", home_with_docs.path.c_str(),
         home_with_docs.path + "/Documents/"},
        {"home without Documents", nullptr, home_plain.path.c_str(), home_plain.path + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_override env;
        env.set("XDG_DOCUMENTS_DIR", c.xdg);
        env.set("HOME", c.home);
        char buf[PATH_MAX];
        EXPECT_TRUE(platform::documents_dir(buf, sizeof buf));
        EXPECT_EQ(std::string(buf), c.expected);
    }
    struct stat st;
    EXPECT_EQ(stat(xdg_new.c_str(), &st), 0);
}

// Regression: without HOME the per-user folder went to the shared temporary
// folder, where anyone could have planted it first.
TEST(PlatformFolders, DocumentsDirWithoutHomeTakesThePasswordDatabasesHome)
{
    env_override env;
    env.set("XDG_DOCUMENTS_DIR", nullptr);
    env.set("HOME", nullptr);
    // Set to a known place so that a fall back to the temporary folder would give a path different
    // from the expected one.
    env.set("TMPDIR", "/var/scratch");
    struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    std::string home = pw->pw_dir;
    // Trailing slashes are dropped so that exactly one can be added later. The size test keeps a
    // home of "/" from becoming empty.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    struct stat st;
    // For a home of "/" the separator is already there: the result is "/Documents", not
    // "//Documents".
    std::string docs = home + (home == "/" ? "Documents" : "/Documents");
    // What to expect depends on the account running the test. A plain file called Documents does
    // not count, so both existence and type are checked.
    std::string expected = stat(docs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                               ? docs + "/"
                               : home + (home == "/" ? "" : "/");
    char buf[PATH_MAX];
    EXPECT_TRUE(platform::documents_dir(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), expected);
}

// A per-user folder that belongs to another user is refused: the logs written
// there would be that user's to read and replace.
TEST(PlatformFolders, MakeHomeDirRefusesAFolderOfAnotherUser)
{
    scratch_dir home;
    const std::string folder = home.path + "/tolvane6user";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The group argument of -1 leaves the group as it is. Changing the owner usually takes a
    // privileged account, so without that right the test is skipped, not failed.
    if (chown(folder.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "giving a folder away needs the right to do so";
    env_override env;
    env.set("XDG_DOCUMENTS_DIR", nullptr);
    env.set("HOME", home.path.c_str());
    char buf[PATH_MAX];
    try {
        platform::make_home_dir(buf, "tolvane6user", sizeof buf);
        ADD_FAILURE() << "a folder of another user was taken";
    } catch (const rt_exception& e) {
        // The message names the folder without the trailing slash that a successful call puts in
        // the buffer.
        EXPECT_EQ(e.errmsg, "Home Dir " + folder + " belongs to another user");
    }
}

// Logs of the user's own are never opened through a link, and a new one is
// private; an existing one is appended to or started again as asked.
TEST(PlatformFiles, OwnFilesFollowNoLinkAndAreMadePrivate)
{
    scratch_dir dir;
    const std::string victim = dir.path + "/victim";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the link is tried.
    std::ofstream(victim) << "another user's";
    const std::string link = dir.path + "/planted.dbg";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // Both modes are tried because each would do its own damage through the link: one would add to
    // the target, the other would empty it.
    for (bool append : {true, false}) {
        SCOPED_TRACE(append ? "append" : "from the start");
        EXPECT_EQ(platform::open_own_file(link.c_str(), append), nullptr);
    }
    std::ifstream in(victim);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "another user's");

    const std::string log = dir.path + "/own.dbg";
    // The first round creates the file and the second finds it there; both lines survive only if
    // the second open appends.
    for (const char* text : {"first\n", "second\n"}) {
        FILE* f = platform::open_own_file(log.c_str(), true);
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    // Only the owner may read and write. The mask keeps the nine permission bits and drops the
    // file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream again(log);
    std::string both((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(both, "first\nsecond\n");
    // Opened and closed without writing, so the size of 0 found afterwards comes from the open
    // itself.
    FILE* f = platform::open_own_file(log.c_str(), false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST(PlatformFolders, PathThatDoesNotFitLeavesTheBufferEmpty)
{
    env_override env;
    env.set("TMPDIR", "/var/scratch");
    char buf[16];
    // Filled with a known character so that the checks can tell which bytes the call wrote.
    std::memset(buf, 'x', sizeof buf);
    // "/var/scratch/" and its NUL need 14 bytes.
    EXPECT_FALSE(platform::temp_dir(buf, 13));
    EXPECT_STREQ(buf, "");
    // The failed call wrote the terminating NUL and left the next byte alone, so no part of the
    // path was copied.
    EXPECT_EQ(buf[1], 'x');
    EXPECT_TRUE(platform::temp_dir(buf, 14));
    EXPECT_STREQ(buf, "/var/scratch/");
}

TEST(PlatformFolders, MakeHomeDirCreatesOnceAndRefusesAMissingParent)
{
    scratch_dir home;
    env_override env;
    env.set("XDG_DOCUMENTS_DIR", nullptr);
    env.set("HOME", home.path.c_str());
    char buf[PATH_MAX];
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round); // the second call finds the folder already there
        platform::make_home_dir(buf, "tolvane6user", sizeof buf);
        EXPECT_EQ(std::string(buf), home.path + "/tolvane6user/");
        struct stat st;
        // The path in buf ends in a slash, so this stat succeeds only if the name leads to a
        // folder.
        ASSERT_EQ(stat(buf, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }

    // Two ways for the creation to fail: the level above does not exist, and only the last level
    // is made; or the name is taken by a plain file, which must not pass for an existing folder.
    struct
    {
        const char* name;
        std::string home;
    } failing[] = {
        {"parent missing", home.path + "/missing/deeper"},
        {"a file in the way", home.path + "/blocked"},
    };
    ASSERT_EQ(mkdir((home.path + "/blocked").c_str(), 0755), 0);
    FILE* f = std::fopen((home.path + "/blocked/tolvane6user").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    for (const auto& c : failing) {
        SCOPED_TRACE(c.name);
        env.set("HOME", c.home.c_str());
        testing::internal::CaptureStdout();
        try {
            platform::make_home_dir(buf, "tolvane6user", sizeof buf);
            ADD_FAILURE() << "no error";
        } catch (const rt_exception& e) {
            EXPECT_EQ(e.code, rt_exception::error);
            EXPECT_EQ(e.errmsg, "Can't create Home Dir");
        }
        testing::internal::GetCapturedStdout();
    }
}

TEST(PlatformFolders, ProgramAndCurrentDir)
{
    char buf[PATH_MAX];
    ASSERT_TRUE(platform::program_dir(buf, sizeof buf));
    char exe[PATH_MAX];
    // /proc/self/exe is the kernel's link to the running program, an independent source for the
    // folder that program_dir() reports.
    ASSERT_NE(realpath("/proc/self/exe", exe), nullptr);
    std::string dir = buf;
    ASSERT_EQ(dir.back(), '/');
    // What remains after the folder must be the bare file name: not empty, and without a further
    // slash. If the folder is no prefix at all, rest is empty and the next check fails.
    std::string rest = std::string(exe).substr(0, dir.size()) == dir ? exe + dir.size() : "";
    EXPECT_FALSE(rest.empty());
    EXPECT_EQ(rest.find('/'), std::string::npos);

    scratch_dir here;
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(here.path.c_str()), 0);
    // The result is only stored here, so that the old working directory is back before any check
    // on it. The scratch folder is removed at the end and must not be the current one then.
    bool ok = platform::current_dir(buf, sizeof buf);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(buf), here.path + "/");
}

TEST(PlatformFolders, FileExistsOnlyForEntriesThatAreNotFolders)
{
    scratch_dir d;
    std::string file = d.path + "/a.pde";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Anything that is not an existing non-folder entry gives false, a null pointer included.
    struct
    {
        const char* name;
        const char* path;
        bool expected;
    } cases[] = {
        {"regular file", file.c_str(), true},
        {"directory", d.path.c_str(), false},
        {"directory with slash", "/tmp/", false},
        {"missing", "/no/such/file.pde", false},
        {"empty path", "", false},
        {"no path", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::file_exists(c.path), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Clocks

TEST(PlatformTimer, ElapsedMillisecondsFromAStartValue)
{
    // With a start of 0 the difference is the clock value itself, which is how a start value is
    // obtained.
    std::uint32_t start = timer::elapsed_ms(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(timer::elapsed_ms(start), 30u);
    // A start value past the clock (as after a wrap) still gives the 32-bit difference.
    std::uint32_t ahead = timer::elapsed_ms(0) + 100;
    // The start lies 100 ms ahead, so the unsigned difference is 2^32 - 100 = 0xFFFFFF9C plus the
    // time passed between the two readings. The check holds while they are less than 100 ms apart.
    EXPECT_GE(timer::elapsed_ms(ahead), 0xFFFFFF9Cu);
}

namespace {

timerec utc(int year, int mon, int mday, int hour, int min, int sec)
{
    std::tm f{};
    // std::tm counts years from 1900 and months from 0, while the arguments are calendar values:
    // June 2024 becomes 124 and 5.
    f.tm_year = year - 1900;
    f.tm_mon = mon - 1;
    f.tm_mday = mday;
    f.tm_hour = hour;
    f.tm_min = min;
    f.tm_sec = sec;
    timerec r;
    // timegm takes the fields as UTC, so the records do not depend on the time zone of the
    // machine.
    r.time = static_cast<std::int64_t>(timegm(&f));
    r.split(1);
    return r;
}

} // namespace

TEST(PlatformTimerec, SplitAndFormat)
{
    timerec r;
    r.time = 1709622489; // 2024-03-05 07:08:09 UTC, a Tuesday
    r.split(1);
    EXPECT_EQ(r.gmt, 1);
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.mon, 3);
    EXPECT_EQ(r.mday, 5);
    EXPECT_EQ(r.hour, 7);
    EXPECT_EQ(r.min, 8);
    EXPECT_EQ(r.sec, 9);
    // Weekdays count from Sunday as 0, as in std::tm.
    EXPECT_EQ(r.wday, 2);
    // The day of the year counts from 1: 31 + 29 + 5 = 65, where std::tm would have 64. The month
    // is counted from 1 too.
    EXPECT_EQ(r.yday, 65);
    bstring s;
    r.format(s);
    // The time has two digits in each part, but month and day are not padded and the year shows
    // its last two digits.
    EXPECT_STREQ(s.c_str(), "07:08:09 3/5/24");
}

TEST(PlatformTimerec, NowIsTheCurrentTime)
{
    // Read before the record is made, so it is a lower bound. The five seconds above it allow for
    // a slow machine.
    std::int64_t before = std::time(nullptr);
    timerec r(1);
    EXPECT_GE(r.time, before);
    EXPECT_LE(r.time, before + 5);
    EXPECT_EQ(r.gmt, 1);
    EXPECT_GE(r.year, 2024);
}

TEST(PlatformTimerec, SubtractGivesTheElapsedTime)
{
    // Hours are not carried into days, so three days less an hour read 71:00:00. From 31 January
    // to 2 March 2024 is 31 days, and with the extra hour 745 hours. A negative span has one sign
    // in front of the whole.
    struct
    {
        const char* name;
        timerec later, earlier;
        const char* elapsed;
    } cases[] = {
        {"across midnight", utc(2024, 6, 11, 0, 0, 10), utc(2024, 6, 10, 23, 59, 50), "00:00:20"},
        {"same day", utc(2024, 6, 10, 10, 30, 0), utc(2024, 6, 10, 9, 15, 30), "01:14:30"},
        {"several days", utc(2024, 5, 10, 8, 0, 0), utc(2024, 5, 7, 9, 0, 0), "71:00:00"},
        {"across a month end", utc(2024, 5, 1, 6, 0, 0), utc(2024, 4, 30, 18, 0, 0), "12:00:00"},
        {"across 29 February", utc(2024, 3, 1, 0, 0, 0), utc(2024, 2, 28, 12, 0, 0), "36:00:00"},
        {"February of a common year", utc(2023, 3, 1, 0, 0, 0), utc(2023, 2, 28, 12, 0, 0),
         "12:00:00"},
        {"across a leap year's end", utc(2025, 1, 1, 0, 0, 5), utc(2024, 12, 31, 23, 59, 59),
         "00:00:06"},
        // Regression: spans of a month or more came out as "-24:00:10" and the like.
        {"thirty days", utc(2024, 7, 10, 0, 0, 10), utc(2024, 6, 10, 0, 0, 0), "720:00:10"},
        {"a month and a day", utc(2024, 3, 2, 1, 0, 0), utc(2024, 1, 31, 0, 0, 0), "745:00:00"},
        {"a whole year", utc(2025, 3, 5, 7, 8, 9), utc(2024, 3, 5, 7, 8, 9), "8760:00:00"},
        {"no time", utc(2024, 3, 5, 7, 8, 9), utc(2024, 3, 5, 7, 8, 9), "00:00:00"},
        {"backwards", utc(2024, 6, 10, 9, 15, 30), utc(2024, 6, 10, 10, 30, 0), "-01:14:30"},
    };
    // Not const: subtract() replaces the later record by the difference, and the checks read it
    // from there.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.later.subtract(c.earlier);
        bstring s;
        c.later.format_elapsed(s);
        EXPECT_STREQ(s.c_str(), c.elapsed);
        // After the subtraction the record is a span, not a date: year and month are zero, and
        // both day fields hold the same number of days.
        EXPECT_EQ(c.later.year, 0);
        EXPECT_EQ(c.later.mon, 0);
        EXPECT_EQ(c.later.yday, c.later.mday);
    }
}

// ---------------------------------------------------------------------------
// Heap report

TEST(PlatformHeap, CheckWritesTheTotalsLine)
{
    FILE* f = std::tmpfile();
    EXPECT_TRUE(heap::check(f, "after setup"));
    std::string text = read_all(f);
    std::fclose(f);
    // The figures differ from run to run, so only their form is checked; regex_match demands that
    // nothing else stands before or after the two lines.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("HEAPEND after setup: Heap OK\\.\nUsed=[0-9]+K Free=[0-9]+K "
                         "Thread=[0-9]+K\n")))
        << text;
}

TEST(PlatformHeap, DumpWritesHeaderTotalAndOnRequestTheStatus)
{
    const char* header = "\n=======================================================\n"
                         "======= MS heapdump\n"
                         "=======================================================\n\n"
                         "TOTAL USED SPACE = ";
    for (bool with_free : {false, true}) {
        SCOPED_TRACE(with_free);
        FILE* f = std::tmpfile();
        heap::dump(f, with_free);
        std::string text = read_all(f);
        std::fclose(f);
        EXPECT_EQ(text.rfind(header, 0), 0u) << text;
        unsigned long long hex = 0;
        long long dec = -1;
        // The total is printed twice, in hexadecimal and then in decimal, and both must be the
        // same number. Both conversions must succeed before the values are compared.
        ASSERT_EQ(std::sscanf(text.c_str() + std::strlen(header), "%llx (%lld)", &hex, &dec), 2);
        EXPECT_EQ(static_cast<long long>(hex), dec);
        // Which of the two closing lines appears depends on the state of the heap; either shows
        // that the status was written.
        bool has_status = text.find("OK - end of heap\n") != std::string::npos ||
                          text.find("OK - heap is empty\n") != std::string::npos;
        EXPECT_EQ(has_status, with_free);
    }
}

// ---------------------------------------------------------------------------
// Program-wide constants

TEST(PlatformConstants, ValuesSetBeforeMain)
{
    struct
    {
        const char* name;
        double value, expected;
    } cases[] = {
        {"pi", numconst::pi, M_PI},
        {"pi/2", numconst::half_pi, M_PI_2},
        {"2 pi", numconst::two_pi, 2.0 * M_PI},
        {"ln 10", numconst::ln10, M_LN10},
        {"pi/180", numconst::degree, M_PI / 180.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.value, c.expected);
    }
}

// ---------------------------------------------------------------------------
// Dialogs and the progress box

TEST(PlatformDialog, HeadlessCallsWriteTheirLineToTheRunLog)
{
    // With no handler installed, the calls write to the log instead of showing boxes. A handler
    // left over from another test would make the rest meaningless, so this ends the test.
    ASSERT_EQ(Dialog::handler(), nullptr);
    captured_log log;
    Dialog::errormsg("Error", "BAD Matrix Reference (3,4)");
    Dialog::infomsg(nullptr, "TBTable error in classify_value!");
    Dialog::continue_edit("Warning", "Mesh is coarse"); // returns: headless means continue
    // A missing title or text is written as empty, so both missing still leave the separator and
    // the line end.
    Dialog::errormsg(nullptr, nullptr);
    EXPECT_EQ(log.text(), "Error: BAD Matrix Reference (3,4)\n"
                          ": TBTable error in classify_value!\n"
                          "Warning: Mesh is coarse\n"
                          ": \n");
}

TEST(PlatformDialog, LineGoesToTheCallingThreadsLog)
{
    FILE* thread_log = std::tmpfile();
    struct dialog_thread : BThread
    {
        explicit dialog_thread(FILE* log) : BThread(stdout, log) {}
        void xrun() override { Dialog::errormsg("Error", "from a worker"); }
    } t(thread_log);
    // This thread gets a log of its own, so a line written to the wrong thread's log would be seen
    // here. The worker's file is read only after wait().
    captured_log own;
    t.start();
    t.wait();
    EXPECT_EQ(read_all(thread_log), "Error: from a worker\n");
    EXPECT_EQ(own.text(), "");
    std::fclose(thread_log);
}

namespace {

// Keeps copies of the strings, so a recorded box can be checked after the call that passed them
// has ended.
struct recorded_box
{
    Dialog::Kind kind;
    std::string title, text;
};
std::vector<recorded_box> boxes;
// Outlives a single test, so a test that needs a certain answer sets it before the call.
Dialog::Answer next_answer = Dialog::answer_ok;

// Stands in for a user: notes the box and gives the prepared answer. Building the strings needs
// non-null pointers, which Dialog provides even when the caller passes no title.
Dialog::Answer record_box(Dialog::Kind kind, const char* title, const char* text)
{
    boxes.push_back({kind, title, text});
    return next_answer;
}

struct handler_installed
{
    handler_installed()
    {
        boxes.clear();
        Dialog::set_handler(record_box);
    }
    // Without a handler the dialogs are headless again, which the log tests require whatever order
    // the tests run in.
    ~handler_installed() { Dialog::set_handler(nullptr); }
};

} // namespace

TEST(PlatformDialog, HandlerShowsTheBoxes)
{
    handler_installed h;
    captured_log log;
    Dialog::errormsg("Error", "bad");
    Dialog::infomsg(nullptr, "note");
    // The answer that lets continue_edit() return; with the Edit answer it would throw.
    next_answer = Dialog::answer_continue;
    Dialog::continue_edit("Question", "go on?");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].kind, Dialog::error_box);
    EXPECT_EQ(boxes[1].kind, Dialog::info_box);
    EXPECT_EQ(boxes[1].title, ""); // a missing title shows empty
    EXPECT_EQ(boxes[2].kind, Dialog::continue_edit_box);
    EXPECT_EQ(boxes[2].text, "go on?");
    // The error box is also logged; the others only show the box.
    EXPECT_EQ(log.text(), "Error: bad\n");
}

TEST(PlatformDialog, EditAnswerThrowsCode255WithoutMessage)
{
    handler_installed h;
    next_answer = Dialog::answer_edit;
    try {
        Dialog::continue_edit("Question", "edit?");
        ADD_FAILURE() << "continue_edit returned after Edit";
    } catch (const rt_exception& e) {
        // The answer travels as an exception, which unwinds the work in progress. Message and
        // traceback stay empty, so a caller has to recognise it by the code.
        EXPECT_EQ(e.code, rt_exception::user_edit);
        EXPECT_EQ(e.errmsg, "");
        EXPECT_EQ(e.tracelist, "");
    }
    next_answer = Dialog::answer_ok;
}

TEST(PlatformProgress, StartUpdateIncrement)
{
    Progress p;
    // Without a total nothing moves.
    p.update(5);
    p.increment(5);
    // Asking for a snapshot also clears its changed flag, so each report of a change is delivered
    // once.
    EXPECT_FALSE(p.snapshot().changed);
    EXPECT_EQ(p.snapshot().value, 0);

    p.start("Analyze Equations", 10, 0);
    Progress::status s = p.snapshot();
    EXPECT_EQ(s.title, "Analyze Equations");
    EXPECT_EQ(s.total, 10);
    EXPECT_EQ(s.value, 0);
    EXPECT_TRUE(s.active);
    EXPECT_TRUE(s.changed);
    EXPECT_FALSE(p.snapshot().changed); // the display took the change

    // The steps act on one object in this order, and each expected value builds on the row before:
    // 3, 3, 3, 3, 5, then 0 after the restart. A step that leaves the value alone, negative
    // increments included, must not report a change.
    struct
    {
        const char* name;
        std::function<void()> step;
        int value;
        bool changed;
    } steps[] = {
        {"update to 3", [&] { p.update(3); }, 3, true},
        {"update to the same value", [&] { p.update(3); }, 3, false},
        {"increment by 0", [&] { p.increment(0); }, 3, false},
        {"increment by -2", [&] { p.increment(-2); }, 3, false},
        {"increment by 2", [&] { p.increment(2); }, 5, true},
        {"restart", [&] { p.start("Analyze Plots", 4, 0); }, 0, true},
    };
    for (const auto& c : steps) {
        SCOPED_TRACE(c.name);
        c.step();
        // Taking the snapshot after each step also resets the flag for the next row.
        s = p.snapshot();
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.changed, c.changed);
    }
}

TEST(PlatformProgress, ConcurrentIncrementsAreAllCounted)
{
    struct counting_thread : BThread
    {
        explicit counting_thread(Progress* p) : BThread(stdout, stdout), box(p) {}
        Progress* box; // borrowed
        void xrun() override
        {
            // Four threads with 2000 increments make 8000, far below the total of 1000000, so the
            // limit cannot hide a lost or doubled count.
            for (int k = 0; k < 2000; ++k)
                box->increment(1);
        }
    };
    Progress p;
    p.start("Assembly", 1000000, 0);
    // Held by pointer so that the thread objects stay where they are when the vector grows.
    std::vector<std::unique_ptr<counting_thread>> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(std::make_unique<counting_thread>(&p));
    // All are started before the first wait, so that their increments can overlap; waiting inside
    // this loop would run them one after another.
    for (auto& t : threads)
        t->start();
    for (auto& t : threads)
        t->wait();
    EXPECT_EQ(p.snapshot().value, 8000);
}
