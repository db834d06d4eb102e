// dvectorpool: the pool of work dvectors of a solver or an evaluator (workpool).
// A borrowed vector stays the borrower's until it is given back by return_work;
// the borrower never releases it. Contents are not cleared between borrowers.
#pragma once

#include "baselib/dvector.h"
#include "baselib/dvectorv.h"
#include "baselib/workpool.h"

class dvectorpool : public workpool<dvectorpool, dvector, dvectorv>
{
    using base = workpool<dvectorpool, dvector, dvectorv>;
    friend base;

public:
    static constexpr const char* lock_label = "dvectorpool::get_work";
    static constexpr const char* grow_name = "dvectorpool::grow";

    // A free vector of length n and capacity at least max(n, m); borrowed.
    dvector* get_work(int n, int m);
    void return_work(const dvector* v);

private:
    static bool is_free(const dvector& v) { return v.length() == 0; }
    static void fit(dvector& v, int n, int m);
    static void set_free(dvector& v) { v.resize(0, -1); }
};

extern template class workpool<dvectorpool, dvector, dvectorv>;
