/*
 * Keeps a stack of function names that fills its array downward, live entries running from top to
 * capacity, and turns it into text for error reports. When a guard pops a name that is not its
 * own, leave_mismatch raises through mismatch or, during unwinding, repairs the stack with
 * drop_through and logs it. The text builders share one buffer per stack, so each result lasts
 * only until the next one is built.
 */
#include "baselib/tracestack.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"

#include <cstring>

tracestack::tracestack() : text(new char[text_capacity])
{
    text[0] = 0;
}

// A new thread slot starts with a copy of its creator's stack. Only the array is duplicated; the
// names are shared, being static texts.
tracestack::tracestack(const tracestack& other)
    : owner_slot(other.owner_slot), top(other.top), capacity(other.capacity),
      text(new char[text_capacity])
{
    text[0] = 0;
    if (capacity > 0) {
        entries = new const char*[capacity];
        std::memcpy(entries, other.entries, sizeof(const char*) * capacity);
    }
}

tracestack::~tracestack()
{
    delete[] entries;
    delete[] text;
}

// Push calls this only at top 0, when the array is full or missing. Old entries move up by 64 so
// the free room lies below them: capacity 64 becomes 128, top becomes 64 and the push fills entry
// 63.
void tracestack::grow(const char*)
{
    int newcap = capacity + grow_step;
    if (newcap > max_entries) raise_overflow();
    const char** fresh = new const char*[newcap]();
    if (capacity > 0) std::memcpy(fresh + grow_step, entries, sizeof(const char*) * capacity);
    delete[] entries;
    entries = fresh;
    capacity = newcap;
    top = grow_step; // the push stores at top - 1
}

void tracestack::raise_overflow()
{
    rt_exception::raise_uncle("TRACEBACK OVERFLOW.");
}

void tracestack::mismatch(const char* name)
{
    // Works because a pop only moves top and leaves the entry in its slot.
    --top; // put the entry back
    const char* ontop = entries[top];
    // The raise leaves the stack in step: the entries above the guard's own
    // and that entry itself go, so the guards further out (and the code that
    // catches the error) find their own names again.
    drop_through(name);
    threadinfo::format("STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s", (void*)this,
                       (const void*)name, name ? name : "", (const void*)ontop, ontop ? ontop : "");
    rt_exception::raise_uncle(threadinfo::current()->msgbuf);
}

const char* tracestack::traceback_n(int n)
{
    if (capacity == 0) return "*NO TRACEBACK DATA*";
    char line[text_capacity];
    int total = 0, lines = 0, repeat = 1;
    text[0] = 0;
    for (int i = top; i < capacity; ++i) {
        // A run of equal neighbours is printed once, at its last entry, with the count; A, A, B
        // gives a line "(  2)" for A, then B.
        if (i + 1 < capacity && entries[i] == entries[i + 1]) {
            ++repeat;
            continue;
        }
        const char* name = entries[i] ? entries[i] : "";
        int len = repeat == 1
                      ? std::snprintf(line, sizeof line, "-----Called from %s\n", name)
                      : std::snprintf(line, sizeof line, "(%3d)Called from %s\n", repeat, name);
        repeat = 1;
        // snprintf returns the full length even when it cut the line, so this test must come
        // before the copy. It also keeps room for the terminating zero.
        if (len < 0 || total + len >= text_capacity) break;
        std::memcpy(text + total, line, len + 1);
        total += len;
        if (++lines > n) break;
    }
    return text;
}

void tracestack::print_traceback_n(FILE* stream, int n)
{
    const char* t = traceback_n(n);
    if (!stream) return;
    std::fprintf(stream, "%s", t);
    std::fprintf(stream, "Table %p\n", (void*)this);
}

const char* tracestack::chain(int n)
{
    if (capacity == 0) return "*NO TRACEBACK DATA*";
    int total = 0;
    text[0] = 0;
    for (int i = top; i < capacity && i < top + n; ++i) {
        const char* name = entries[i] ? entries[i] : "";
        // The 3 counts the arrow's two characters and the trailing blank.
        int len = (int)std::strlen(name) + 3;
        if (total + len >= text_capacity) break;
        std::snprintf(text + total, text_capacity - total, "<-%s ", name);
        total += len;
    }
    return text;
}

void tracestack::print_chain(FILE* stream, int n)
{
    const char* t = chain(n);
    if (stream) std::fprintf(stream, "%s\n", t);
}

int tracestack::drop_through(const char* name)
{
    for (int i = top; i < capacity; ++i) {
        if (entries[i] != name) continue;
        // With top 60 and the name found at 62, three entries go and top becomes 63.
        const int dropped = i + 1 - top;
        top = i + 1;
        return dropped;
    }
    return -1;
}

void TraceGuard::leave_mismatch(const char* taken)
{
    if (std::uncaught_exceptions() > 0) {
        // Never throw while an exception is in flight. Something above us left
        // entries behind (or took ours): drop everything down to our own entry,
        // so that the guards further out find their names again, and log it.
        if (taken) stack->push(taken);
        // The taken entry was pushed back first, so it is searched and counted too.
        const int dropped = stack->drop_through(name);
        FILE* dbf = threadinfo::current()->dbf;
        if (dbf) {
            std::fprintf(dbf, "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s\n", (void*)stack,
                         (const void*)name, name, (const void*)taken, taken ? taken : "");
            if (dropped < 0)
                std::fprintf(dbf, "while unwinding; %s is not on the stack, nothing dropped\n",
                             name);
            else
                std::fprintf(dbf, "while unwinding; %d entries dropped down to %s\n", dropped,
                             name);
            std::fflush(dbf);
        }
        return;
    }
    // An empty stack gave up no entry, so mismatch must not step top back.
    if (!taken) rt_exception::raise_uncle("STACK ERROR LEAVING: traceback stack is empty");
    stack->mismatch(name);
}
