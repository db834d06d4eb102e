/*
 * Builds, reports and throws the program's errors. The UNCLE and TRAP raisers print their text and
 * then throw through the message constructor, which adds the thread's traceback and logs the whole
 * to the debug stream. System errors carry errno, so it is saved before other calls can change it.
 * The poll at the end turns a thread's run-control word into a wait, an exception or a returned
 * value.
 */
#include "baselib/rt_exception.h"

#include "baselib/threadinfo.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

namespace {

std::string traceback_text()
{
    return threadinfo::current()->stack->traceback_n(10);
}

void log_exception(const rt_exception& e)
{
    FILE* dbf = threadinfo::current()->dbf;
    if (!dbf) return;
    std::fprintf(dbf, "RT_Exception %s\n%s\n", e.errmsg.c_str(), e.tracelist.c_str());
    std::fflush(dbf);
}

void print_kind(const char* kind, const char* text)
{
    std::printf("%s: %s\n", kind, text);
    std::fflush(stdout);
    FILE* dbf = threadinfo::current()->dbf;
    // A debug stream that is standard output itself would otherwise get the line twice.
    if (dbf && dbf != stdout) {
        std::fprintf(dbf, "%s: %s\n", kind, text);
        std::fflush(dbf);
    }
}

} // namespace

rt_exception::rt_exception(const char* message, int c) : code(c)
{
    // Taken first, because the string and traceback work below may change errno.
    int err = errno;
    if (c == system_error) {
        syserr = err;
        errmsg = message ? message : "";
        errmsg += '\n';
        errmsg += std::strerror(err);
    } else {
        errmsg = message ? message : "";
    }
    tracelist = traceback_text();
    log_exception(*this);
}

rt_exception rt_exception::from_code(int c)
{
    int err = errno;
    rt_exception e;
    e.code = c;
    if (c == system_error) {
        e.syserr = err;
        e.errmsg = std::strerror(err);
        e.tracelist = traceback_text();
    }
    return e;
}

// Logs here because the default constructor, unlike the one with a message, does not.
rt_exception rt_exception::with_traceback(const char* message, const char* traceback, int c)
{
    rt_exception e;
    e.code = c;
    e.errmsg = message ? message : "";
    e.tracelist = traceback ? traceback : "";
    log_exception(e);
    return e;
}

void rt_exception::raise_uncle(const char* text)
{
    std::string t = text ? text : ""; // the text may live in the message buffer
    print_kind("UNCLE", t.c_str());
    throw rt_exception(t.c_str(), error);
}

void rt_exception::raise_trap(const char* text)
{
    std::string t = text ? text : "";
    print_kind("TRAP", t.c_str());
    throw rt_exception(t.c_str(), error);
}

void rt_exception::raise_length_error(int a, int b, const char* operation)
{
    raise_trap(threadinfo::format("Length Error %d:%d in %s", a, b, operation ? operation : ""));
}

// The text is cut to the size of the thread's buffer; raise_uncle copies it before anything else
// can reuse that buffer.
void rt_exception::raise_uncle_fmt(const char* fmt, ...)
{
    threadinfo* rec = threadinfo::current();
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(rec->msgbuf, threadinfo::msg_capacity, fmt, ap);
    va_end(ap);
    raise_uncle(rec->msgbuf);
}

void rt_exception::raise_trap_fmt(const char* fmt, ...)
{
    threadinfo* rec = threadinfo::current();
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(rec->msgbuf, threadinfo::msg_capacity, fmt, ap);
    va_end(ap);
    raise_trap(rec->msgbuf);
}

void rt_exception::raise_system(const char* operation, const char* path)
{
    int err = errno;
    const char* msg = threadinfo::format("%s: %s", operation ? operation : "", path ? path : "");
    // The constructor reads errno again, so the value from the failed operation is put back after
    // the formatting.
    errno = err;
    throw rt_exception(msg, system_error);
}

// Returns 0 to go on, or the word's value when the caller has to end its work. A pause blocks
// here, looking again every 200 ms until the word changes.
int runtime::poll_interrupt(std::atomic<int>* word)
{
    if (!word) return 0;
    int w = word->load(std::memory_order_relaxed);
    if (w == 0) return 0;
    while (w == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        w = word->load(std::memory_order_relaxed);
    }
    if (w == 2) {
        // Reset before the throw, so one interrupt raises one exception; other values, such as 3
        // or 4, stay set and are returned again by the next poll.
        word->store(0, std::memory_order_relaxed);
        throw rt_exception("INTERRUPT", rt_exception::error);
    }
    return w;
}
