// forloops: the stack of REPEAT loops open while the script reader reads a loop
// body, innermost on top (the highest index). The stack owns its records
// (growth step 32); records are charged to the calling thread's byte counter.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "problem/recordvector.h"

// One open loop: the reader resumes at `body` for each further pass.
struct looprec
{
    bstring name; // owned: the loop variable's name
    double value; // current value, the start value when pushed
    double start;
    double step;
    double end;
    Thrower body; // position of the loop body

    looprec(const bstring& var, double from, double by, double to, const Thrower& where);
    ~looprec();
    looprec(const looprec&) = delete;
    looprec& operator=(const looprec&) = delete;
};

class forloops : public recordvector<looprec, 32>
{
public:
    // Pushes a loop at its start value; returns the new depth.
    int new_forloop(const bstring& name, double start, double step, double end,
                    const Thrower& body);
    void pop(); // releases the innermost loop
    int depth() const { return count(); }
};
