// treeval: ARRAY and MATRIX values -- the element lookups of `arrayix` and
// `matrixix`, which lock a definition on first use, and the evaluation of
// array- and matrix-valued trees into dense vectors and matrices.
#include "trees/treeval.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "reader/paramtable.h"
#include "trees/formulas.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <atomic>
#include <cstdint>

namespace {

template <class T> T acquire(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

// A definition that differs between regions, evaluated in region r > 0.
bool per_region(const paramrec* rec, int region)
{
    return region > 0 && rec->compartmental != 0;
}

} // namespace

// The record of ARRAY or MATRIX parameter `number`, locked for the region (a
// region-dependent definition up to that region, a global one once). Locking
// runs under the formulation's lock with a second look at the flags, so that
// workers meeting the same parameter expand it once.
paramrec* treeval::locked_param(const tree* t, int number, int region, bool matrix)
{
    if (!params || number < 1 || number > params->count()) illegal_operator(t);
    paramrec* rec = (*params)[number];
    const bool regional = per_region(rec, region);
    const bool ready = regional ? acquire(rec->lockedregions) >= region : acquire(rec->locked) != 0;
    if (ready) return rec;
    lock_param(number, matrix);
    return rec;
}

void treeval::lock_param(int number, bool matrix)
{
    TraceGuard tg("treeval::lock_param");
    if (!formulation) Thrower::internal_error("ARRAY without a formulation");
    MutexGuard g(&formulation->lock_mutex, "formulas::lock_array_param");
    paramrec* rec = (*params)[number];
    const int region = cell ? cell->region : 0;
    if (per_region(rec, region) ? rec->lockedregions >= region : rec->locked != 0) return;
    if (matrix) formulation->lock_matrix_param(number);
    else formulation->lock_array_param(number);
}

double treeval::array_element(const tree* t, double x)
{
    const int region = cell ? cell->region : 0;
    const paramrec* rec = locked_param(t, t->index, region, false);
    const treevector* list = &rec->items;
    if (per_region(rec, region)) {
        if (region > rec->compitems.count()) index_range(t);
        list = &rec->compitems[region];
    } else if (list->count() == 0) {
        return 0.0;
    }
    const int k = static_cast<int>(x);
    if (k < 1 || k > list->count()) index_range(t);
    return eval_scalar((*list)[k]);
}

double treeval::matrix_element(const tree* t, double a, double b)
{
    const int region = cell ? cell->region : 0;
    const paramrec* rec = locked_param(t, t->index, region, true);
    const treevector2* rows = &rec->rows;
    if (per_region(rec, region)) {
        if (region > rec->comprows.count()) index_range(t);
        rows = &rec->comprows[region];
    }
    const int i = static_cast<int>(a), j = static_cast<int>(b);
    if (i < 1 || i > rows->count()) index_range(t);
    const treevector& row = (*rows)[i];
    if (j < 1 || j > row.count()) index_range(t);
    return eval_scalar(row[j]);
}

void treeval::index_range(const tree* t)
{
    TraceGuard tg("treeval::index_range");
    trees::node_error(t, "Index out of range");
}

void treeval::eval_array(dvector&, const tree* t)
{
    illegal_operator(t);
}

void treeval::eval_matrix(dmatrix&, const tree* t)
{
    illegal_operator(t);
}
