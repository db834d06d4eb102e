// lvectorpool: the pool of work lvectors of a solver or an evaluator (workpool).
// A borrowed vector stays the borrower's until it is given back by return_work;
// the borrower never releases it. Contents are not cleared between borrowers.
#pragma once

#include "baselib/lvector.h"
#include "baselib/lvectorv.h"
#include "baselib/workpool.h"

class lvectorpool : public workpool<lvectorpool, lvector, lvectorv>
{
    using base = workpool<lvectorpool, lvector, lvectorv>;
    friend base;

public:
    static constexpr const char* lock_label = "lvectorpool::get_work";
    static constexpr const char* grow_name = "lvectorpool::grow";

    // A free vector of length n and capacity at least max(n, m); borrowed.
    lvector* get_work(int n, int m);
    void return_work(const lvector* v);

private:
    static bool is_free(const lvector& v) { return v.length() == 0; }
    static void fit(lvector& v, int n, int m);
    static void set_free(lvector& v) { v.resize(0, -1); }
};

extern template class workpool<lvectorpool, lvector, lvectorv>;
