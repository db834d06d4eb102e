// Traceback stack texts, growth, overflow and mismatch; thread records.
#include "baselib/BThread.h"
#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include "streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The stack stores the pushed pointer itself: pop() hands back the same address, and the tests
// compare addresses, not texts. A name must therefore outlive its entry, which string literals do.
const char* const caller = "test::caller";
const char* const recursive = "test::recursive";

TEST(tracestack, fresh_stack_has_no_traceback_data)
{
    tracestack st;
    EXPECT_STREQ(st.traceback(), "*NO TRACEBACK DATA*");
    EXPECT_STREQ(st.chain(5), "*NO TRACEBACK DATA*");
}

TEST(tracestack, allocated_but_empty_stack_gives_empty_text)
{
    // One push and one pop leave a stack that has held an entry but is empty again. Its texts are
    // then empty strings, while a stack that was never pushed to answers with the placeholder.
    tracestack st;
    st.push(caller);
    st.pop();
    EXPECT_STREQ(st.traceback(), "");
    EXPECT_STREQ(st.chain(5), "");
}

TEST(tracestack, repeats_of_one_name_fold_into_one_line)
{
    tracestack st;
    st.push(caller);
    // Five pushes in a row share one line, with their count in a field three wide. A single entry
    // gets five dashes instead, the same width as "(  5)", so the names line up.
    for (int i = 0; i < 5; ++i)
        st.push(recursive);
    EXPECT_STREQ(st.traceback(),
                 "(  5)Called from test::recursive\n-----Called from test::caller\n");
}

TEST(tracestack, default_traceback_shows_eleven_lines)
{
    tracestack st;
    static const char names[20][8] = {"f0",  "f1",  "f2",  "f3",  "f4",  "f5",  "f6",
                                      "f7",  "f8",  "f9",  "f10", "f11", "f12", "f13",
                                      "f14", "f15", "f16", "f17", "f18", "f19"};
    // f0 is pushed first and f19 last, so the eleven lines run from f19 down to f9.
    for (const auto& n : names)
        st.push(n);
    std::string text = st.traceback();
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 11);
    EXPECT_EQ(text.rfind("-----Called from f19\n", 0), 0u);
    // The argument is the number of lines after the first, so 2 gives three lines. The count given
    // to chain() is exact: 3 gives three names.
    EXPECT_EQ(std::string(st.traceback_n(2)),
              "-----Called from f19\n-----Called from f18\n-----Called from f17\n");
    EXPECT_STREQ(st.chain(3), "<-f19 <-f18 <-f17 ");
}

TEST(tracestack, text_never_exceeds_buffer)
{
    tracestack st;
    static std::string longname(300, 'x');
    static std::string other(300, 'y');
    // The two names alternate so that no neighbours fold into one line. Ten entries of 300
    // characters need over 3000, so both texts have to be cut to fit 1024 with their terminator.
    for (int i = 0; i < 10; ++i)
        st.push(i % 2 ? longname.c_str() : other.c_str());
    EXPECT_LT(std::string(st.traceback()).size(), 1024u);
    EXPECT_LT(std::string(st.chain(10)).size(), 1024u);
}

TEST(tracestack, growth_keeps_order_and_overflow_is_refused)
{
    tracestack st;
    static const char* const names[3] = {"a", "b", "c"};
    // Neighbouring entries always differ, so an entry lost or swapped while the storage grows
    // shows up when the pops below run backwards through the same cycle. Index 8191 leaves
    // remainder 1, so the first pop must give "b".
    for (int i = 0; i < tracestack::max_entries; ++i)
        st.push(names[i % 3]);
    EXPECT_EQ(st.depth(), 8192);
    EXPECT_EQ(st.get_capacity(), 8192);
    try {
        st.push("one too many");
        // FAIL() returns from the test at once, so the checks after the try block run only when
        // the push was refused.
        FAIL() << "no overflow";
    } catch (const rt_exception& e) {
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.errmsg, "TRACEBACK OVERFLOW.");
    }
    // The refused push must not have changed the depth, or the pops below would start at the wrong
    // entry.
    EXPECT_EQ(st.depth(), 8192);
    for (int i = tracestack::max_entries - 1; i >= 0; --i)
        ASSERT_EQ(st.pop(), names[i % 3]);
}

TEST(tracestack, copy_keeps_the_call_chain)
{
    tracestack st;
    st.push(caller);
    st.push(recursive);
    tracestack copy(st);
    EXPECT_STREQ(copy.traceback(), st.traceback());
    // Popping the copy must leave the original at two entries, so the two may not share a depth.
    EXPECT_EQ(copy.pop(), recursive);
    EXPECT_EQ(st.depth(), 2);
}

void guarded_leaf()
{
    // The guard is alive when the exception leaves, so its entry can only be removed by its
    // destructor during unwinding.
    TraceGuard tg("test::guarded_leaf");
    throw std::runtime_error("leaf");
}

TEST(TraceGuard, pops_its_entry_on_return_and_on_exception)
{
    tracestack* st = threadinfo::current()->stack;
    // The thread's stack is shared by all tests that run on this thread, so depths are measured
    // against the value found here and not against zero.
    int depth = st->depth();
    {
        TraceGuard tg("test::outer");
        EXPECT_EQ(st->depth(), depth + 1);
        EXPECT_THROW(guarded_leaf(), std::runtime_error);
        EXPECT_EQ(st->depth(), depth + 1);
    }
    EXPECT_EQ(st->depth(), depth);
}

// A function whose guard's own entry went missing and that leaves a twin of
// its name (equal text, another address) on top.
char twin_pushed[] = "test::twin";
// Two arrays are certain to have different addresses. Two equal string literals may be merged into
// one, and then there would be no mismatch to find.
char twin_popped[] = "test::twin";

void leaves_a_twin_on_top()
{
    TraceGuard tg(twin_popped);
    tracestack* st = threadinfo::current()->stack;
    st->pop(); // pretend the guard's own entry went missing
    st->push(twin_pushed);
    // leaving finds "twin_pushed" on top: a mismatch
}

// The outer guard gives the stack an entry below the twin that its own destructor can find.
// Without it the twin would stay on the thread's stack after the test and upset later ones.
void calls_through_an_outer_guard(void (*f)())
{
    TraceGuard tg("test::outer_caller");
    f();
}

TEST(TraceGuard, equal_text_at_another_address_is_a_mismatch)
{
    tracestack* st = threadinfo::current()->stack;
    const int depth = st->depth();
    bool thrown = false;
    try {
        calls_through_an_outer_guard(leaves_a_twin_on_top);
    } catch (const rt_exception& e) {
        thrown = true;
        EXPECT_EQ(e.code, 1);
        char want[256];
        // The order is the stack, the entry the guard expected, then the entry on top. Both names
        // read the same, so only the two addresses tell them apart. The casts are there because %p
        // takes a void pointer.
        std::snprintf(want, sizeof want, "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s",
                      (void*)st, (void*)twin_popped, twin_popped, (void*)twin_pushed, twin_pushed);
        EXPECT_EQ(e.errmsg, want);
    }
    EXPECT_TRUE(thrown) << "the mismatch was not raised";
    // The outer guard, unwinding, dropped the twin with its own entry.
    EXPECT_EQ(st->depth(), depth);
}

// Regression: a mismatch found while unwinding put the stray entry back and
// left the stack out of step for good, so every guard further out logged a
// mismatch of its own and the next normal return blamed an innocent function.
TEST(TraceGuard, mismatch_while_unwinding_drops_down_to_the_guard_and_logs_once)
{
    threadinfo* rec = threadinfo::current();
    tracestack* st = rec->stack;
    const int depth = st->depth();
    FILE* olddbf = rec->dbf;
    // While an exception is unwinding, a second one leaving a destructor would end the program, so
    // the mismatch is reported in this file instead. A temporary file lets the test read the
    // report back.
    rec->dbf = std::tmpfile();
    static const char stray[] = "test::stray";
    static const char* const inner = "test::unwinding";
    EXPECT_THROW(
        {
            TraceGuard outer("test::outer");
            {
                TraceGuard tg(inner);
                st->push(stray);
                st->push(stray);
                throw std::runtime_error("unwind");
            }
        },
        std::runtime_error);
    EXPECT_EQ(st->depth(), depth);
    // The stack is in step again: a normal return is no mismatch.
    EXPECT_NO_THROW({ TraceGuard after("test::after"); });
    EXPECT_EQ(st->depth(), depth);
    // The log is read before the close because a temporary file vanishes with it. The old file
    // goes back into the record before the checks, so later tests do not write to a closed one.
    const std::string logged = testutil::read_all(rec->dbf);
    std::fclose(rec->dbf);
    rec->dbf = olddbf;
    char want[256];
    // The three entries are the two strays and the guard's own. The whole log is compared, so a
    // second report from the outer guard would fail the test as well.
    std::snprintf(want, sizeof want,
                  "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s\n"
                  "while unwinding; 3 entries dropped down to %s\n",
                  (void*)st, (const void*)inner, inner, (const void*)stray, stray, inner);
    EXPECT_EQ(logged, want);
}

TEST(TraceGuard, unwinding_past_a_guard_whose_entry_is_gone_drops_nothing)
{
    threadinfo* rec = threadinfo::current();
    tracestack* st = rec->stack;
    const int depth = st->depth();
    FILE* olddbf = rec->dbf;
    rec->dbf = std::tmpfile();
    EXPECT_THROW(
        {
            TraceGuard outer("test::outer");
            {
                TraceGuard tg("test::lost");
                st->pop(); // the guard's own entry went missing
                throw std::runtime_error("unwind");
            }
        },
        std::runtime_error);
    // "test::lost" found the outer entry on top and left it for the outer guard.
    EXPECT_EQ(st->depth(), depth);
    const std::string logged = testutil::read_all(rec->dbf);
    std::fclose(rec->dbf);
    rec->dbf = olddbf;
    EXPECT_NE(logged.find("test::lost is not on the stack, nothing dropped"), std::string::npos)
        << logged;
}

// Regression: a mismatch found on a normal return put the stray entry back
// and raised with the guard's own entry still below it, so after the error was
// caught the next innocent guard to return found a stranger on top and raised.
void leaves_a_stray_on_a_normal_return()
{
    TraceGuard tg("test::leaves_a_stray");
    // The guard returns with this entry above its own. It has to remove both before it raises,
    // which the catching test sees as a depth of only its own entry.
    threadinfo::current()->stack->push("test::stray_on_return");
}

TEST(TraceGuard, mismatch_on_return_leaves_the_stack_in_step_for_the_catcher)
{
    tracestack* st = threadinfo::current()->stack;
    const int depth = st->depth();
    bool thrown = false;
    {
        // This guard stands outside the try block, so it outlives the error and its entry is the
        // one that must be on top after the catch.
        TraceGuard catcher("test::catcher");
        try {
            leaves_a_stray_on_a_normal_return();
        } catch (const rt_exception& e) {
            thrown = true;
            EXPECT_NE(e.errmsg.find("STACK ERROR LEAVING"), std::string::npos) << e.errmsg;
        }
        EXPECT_EQ(st->depth(), depth + 1);
        EXPECT_NO_THROW({ TraceGuard innocent("test::innocent"); });
    } // the catcher's own normal return: no mismatch either
    EXPECT_TRUE(thrown) << "the mismatch was not raised";
    EXPECT_EQ(st->depth(), depth);
}

TEST(tracestack, print_functions_add_the_table_line_and_newline)
{
    tracestack st;
    st.push(caller);
    st.push(recursive);
    FILE* f = std::tmpfile();
    st.print_traceback(f);
    st.print_traceback_n(f, 0);
    // The chain gets a newline but no table line. Its count of 1 gives one name, just as the 0 in
    // the call before gives one line.
    st.print_chain(f, 1);
    st.print_traceback(nullptr); // builds the text, prints nothing
    // A stream that was written to must be repositioned before it is read. This also puts the
    // reading at the start.
    std::rewind(f);
    char buf[512] = {};
    std::size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    char table[64];
    std::snprintf(table, sizeof table, "Table %p\n", (void*)&st);
    EXPECT_EQ(std::string(buf, got),
              "-----Called from test::recursive\n-----Called from test::caller\n" +
                  std::string(table) + "-----Called from test::recursive\n" + table +
                  "<-test::recursive \n");
}

TEST(threadinfo, foreign_thread_resolves_to_slot_zero)
{
    int slot = -1;
    // The slot is written by the other thread and read after join(), which orders the two, so a
    // plain int will do. It starts at -1 so that a thread that never stored a slot cannot pass.
    std::thread t([&] { slot = threadinfo::current_slot(); });
    t.join();
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(threadinfo::current_slot(), 0);
    EXPECT_TRUE(threadinfo::is_slot(thread_table.gui_slot));
    EXPECT_NO_THROW(runtime::require_gui_thread("test"));
}

// Regression: threads not started through BThread shared slot 0's record, so
// their pushes and messages raced with the GUI thread's on one stack and one
// buffer. Each now has a record of its own and still answers slot 0.
TEST(threadinfo, foreign_thread_gets_a_private_record_in_slot_zero)
{
    threadinfo* mine = threadinfo::current();
    const int depth = mine->stack->depth();
    std::strcpy(mine->msgbuf, "main's message");
    threadinfo* theirs = nullptr;
    tracestack* their_stack = nullptr;
    int their_slot = -1, their_record_slot = -1, depth_inside = -1;
    bool same_on_second_lookup = false;
    // Everything needed later is copied out while the thread runs. After the join its record and
    // stack are only compared by address and never read, since they belong to a thread that has
    // ended.
    std::thread t([&] {
        theirs = threadinfo::current();
        their_stack = theirs->stack;
        their_slot = threadinfo::current_slot();
        their_record_slot = theirs->slot;
        TraceGuard tg("test::foreign");
        depth_inside = threadinfo::current()->stack->depth();
        threadinfo::format("foreign message");
        same_on_second_lookup = threadinfo::current() == theirs;
    });
    t.join();
    EXPECT_NE(theirs, mine);
    EXPECT_NE(their_stack, mine->stack);
    EXPECT_EQ(their_slot, 0);
    EXPECT_EQ(their_record_slot, 0);
    // The foreign stack starts empty, so the guard's entry is the only one on it, whatever the
    // depth of the main thread's stack.
    EXPECT_EQ(depth_inside, 1);
    EXPECT_TRUE(same_on_second_lookup);
    EXPECT_EQ(mine->stack->depth(), depth);
    EXPECT_STREQ(mine->msgbuf, "main's message");
    EXPECT_EQ(threadinfo::record(0), mine);
}

TEST(threadinfo, first_lookup_of_an_unknown_thread_is_logged_once)
{
    FILE* old = thread_table.main_debug;
    thread_table.main_debug = std::tmpfile();
    unsigned tid = 0;
    std::thread t([&] {
        tid = static_cast<unsigned>(gettid());
        for (int i = 0; i < 3; ++i) {
            TraceGuard tg("test::looked_up");
            threadinfo::forget_current(); // the cache gone, the lookup scans again
        }
    });
    t.join();
    const std::string logged = testutil::read_all(thread_table.main_debug);
    std::fclose(thread_table.main_debug);
    thread_table.main_debug = old;
    // The whole log is compared, so a line from the second or third round would fail the test. The
    // id is the kernel's thread id from gettid(), not the std::thread::id.
    EXPECT_EQ(logged, "Thread " + std::to_string(tid) +
                          " was not started as a program thread: slot 0, own record\n");
}

TEST(threadinfo, bytes_counted_by_a_foreign_thread_join_slot_zero_when_it_ends)
{
    threadinfo* mine = threadinfo::current();
    // The counters carry on from earlier tests, so only differences are checked. The total must
    // also rise by 4096 and not 8192: the bytes may not be counted both for the thread and for
    // slot 0.
    const std::int64_t before = mine->bytes.load();
    const std::int64_t total_before = runtime::total_bytes();
    std::thread t([] { threadinfo::count_bytes(4096); });
    t.join();
    EXPECT_EQ(mine->bytes.load() - before, 4096);
    EXPECT_EQ(runtime::total_bytes() - total_before, 4096);
}

std::mutex hook_lock;
std::vector<std::thread::id> hook_threads; // guarded by hook_lock

// The hook runs on the thread that is ending, so the id it notes is that thread's. Other threads
// may end while it runs, hence the lock.
void note_hook()
{
    std::lock_guard<std::mutex> g(hook_lock);
    hook_threads.push_back(std::this_thread::get_id());
}

TEST(threadinfo, thread_exit_hooks_run_at_the_end_of_a_foreign_thread)
{
    // The hook is not taken out again, so threads of later tests may add their ids too. That is
    // why the test searches for one id and does not count the entries.
    BThread::add_exit_hook(&note_hook);
    std::thread::id id;
    std::thread t([&] {
        id = std::this_thread::get_id();
        threadinfo::current();
    });
    t.join();
    std::lock_guard<std::mutex> g(hook_lock);
    EXPECT_NE(std::find(hook_threads.begin(), hook_threads.end(), id), hook_threads.end());
}

TEST(threadinfo, format_cuts_long_messages)
{
    std::string big(5000, 'z');
    const char* m = threadinfo::format("%s", big.c_str());
    // One character of the buffer goes to the terminator, so 5000 characters come back as
    // msg_capacity - 1.
    EXPECT_EQ(std::string(m).size(), size_t(threadinfo::msg_capacity - 1));
}

TEST(threadinfo, open_debug_file_falls_back_to_stdout)
{
    // The directory does not exist, so the file cannot be created and the caller gets a usable
    // stream instead of a null pointer.
    EXPECT_EQ(runtime::open_debug_file("/nonexistent-dir/x/tolvane6.dbg"), stdout);
}

} // namespace
