/*
 * Turns script positions into text and failures into rt_exception objects. Positions are followed
 * outwards through textfile::origin(), whose file is null once the main script is reached. The
 * error raisers take a traceback from the thread record, write the message to the output streams
 * and then throw; the two stops throw without writing anything.
 */
#include "baselib/Thrower.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"

#include <cstring>

namespace {

const char* const contact_notice =
    "An internal processing error has occurred.\n"
    "Please send the script and this message to the Tolvane developers.";

void print_both(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
    FILE* dbf = threadinfo::current()->dbf;
    // A debug stream that is stdout itself must not get the text twice.
    if (dbf && dbf != stdout) {
        std::fprintf(dbf, "%s\n", text);
        std::fflush(dbf);
    }
}

[[noreturn]] void throw_with_message(const char* message, const std::string& traceback)
{
    rt_exception e;
    e.code = rt_exception::error;
    e.errmsg = message;
    e.tracelist = traceback;
    throw e;
}

} // namespace

std::string Thrower::place() const
{
    std::string s = "Line " + std::to_string(line) + " Col " + std::to_string(col);
    if (!file || !file->origin().file) return s;
    s += " in ";
    s += file->shown_name();
    const char* joint = " (included from ";
    Thrower at = file->origin();
    // The chain is as long as the nesting of include files at most.
    for (int k = 0; at.file && k <= textfilegroup::max_depth; ++k) {
        s += joint;
        s += at.file->shown_name();
        s += " Line " + std::to_string(at.line);
        joint = ", from ";
        at = at.file->origin();
    }
    return s + ")";
}

Thrower Thrower::in_main_script() const
{
    Thrower at = *this;
    for (int k = 0; at.file && at.file->origin().file && k <= textfilegroup::max_depth; ++k)
        at = at.file->origin();
    return at;
}

std::string Thrower::append(const char* text, const char* extra)
{
    std::string s = text ? text : "";
    if (extra) s += extra;
    return s;
}

void Thrower::parse_error(const char* text, const char* extra1, const char* extra2) const
{
    TraceGuard tg("Thrower::parse_error");
    rt_exception e;
    e.location = *this;
    // Positions in a file count from 1: the end of an empty file is line 1.
    if (file && e.location->line < 1) e.location->line = 1;
    threadinfo* rec = threadinfo::current();
    // Taken before the throw, since the TraceGuard destructors pop the names while the exception
    // unwinds.
    std::string traceback = rec->stack->traceback_n(10);
    char line[1024];
    // The place by line and column alone: positions made up by a caller may
    // name no real text file (the checker and the page add the file).
    std::snprintf(line, sizeof line, "***** Line %d Col %d:\n%s\n", e.location->line, col,
                  text ? text : "");
    for (FILE* f : {rec->dbf, rec->log}) {
        if (!f) continue;
        std::fputs(line, f);
        std::fflush(f);
        // One stream serving as both gets the message once.
        if (rec->dbf == rec->log) break;
    }
    // The exception carries the full text with both extras; the streams got the text alone, cut to
    // the buffer.
    e.errmsg = append(append(text, extra1).c_str(), extra2);
    e.tracelist = traceback;
    e.code = rt_exception::script_error;
    throw e;
}

// The default position has no file, so its line stays 0 in the message.
void Thrower::parse_error_noloc(const char* text, const char* extra1, const char* extra2)
{
    Thrower().parse_error(text, extra1, extra2);
}

void Thrower::run_halted(const char* text)
{
    threadinfo* rec = threadinfo::current();
    std::string traceback = rec->stack->traceback_n(10);
    std::string t = text ? text : ""; // the text may lie in the message buffer itself
    std::snprintf(rec->msgbuf, threadinfo::msg_capacity, "Error: \n%s\n%s", t.c_str(),
                  "Run Halted.");
    // Copied out so that printing and throwing no longer depend on the thread's message buffer.
    std::string message = rec->msgbuf;
    print_both(message.c_str());
    throw_with_message(message.c_str(), traceback);
}

void Thrower::internal_error(const char* text)
{
    threadinfo* rec = threadinfo::current();
    std::string traceback = rec->stack->traceback_n(10);
    char msg[512];
    // A local buffer leaves the thread's msgbuf untouched; snprintf cuts whatever does not fit.
    std::snprintf(msg, sizeof msg, "Error: %s\n%s", text ? text : "", contact_notice);
    print_both(msg);
    throw_with_message(msg, traceback);
}

void Thrower::throw_stop()
{
    throw rt_exception::from_code(rt_exception::quiet_stop);
}

void Thrower::throw_interrupt()
{
    throw rt_exception::from_code(rt_exception::user_stop);
}
