// TraceGuard: the scope guard declared at the entry of every function of our
// own code. It pushes the function's name on the calling thread's traceback
// stack (tracestack, found through the thread record threadinfo) and pops it on
// the way out, by return or by exception. The guard borrows the stack; the
// thread record owns it.
#pragma once

#include "baselib/threadinfo.h"
#include "baselib/tracestack.h"

class TraceGuard
{
public:
    explicit TraceGuard(const char* fname) : name(fname), stack(threadinfo::current()->stack)
    {
        if (stack) stack->push(fname);
    }
    // A name other than our own on top is an internal error on a normal return;
    // while an exception unwinds, the stack is put back in step instead.
    ~TraceGuard() noexcept(false)
    {
        if (!stack) return;
        const char* taken = stack->pop();
        if (taken != name) leave_mismatch(taken);
    }
    TraceGuard(const TraceGuard&) = delete;
    TraceGuard& operator=(const TraceGuard&) = delete;

private:
    void leave_mismatch(const char* taken);
    const char* name;  // view: static text
    tracestack* stack; // borrowed: the thread's stack, or none
};
