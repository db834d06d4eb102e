/*
 * Routes the progress, plotting, polling and stop hooks of long matrix operations to the owning
 * problem, and builds a block-diagonal preconditioner from the matrix's own entries. Each hook
 * looks the owner up afresh and does nothing without one. The preconditioner build reports through
 * the same progress hooks, so it also runs on a matrix that has no owner.
 */
#include "fem/cmatrix.h"

#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"
#include "baselib/TraceGuard.h"
#include "baselib/bvector.h"
#include "baselib/dvector.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "numerics/dmatrix.h"
#include "numerics/matrixwork.h"
#include "numerics/sparsecg.h"
#include "problem/pdedat.h"

#include <cstdio>

// The token is always 0 and the other two hooks ignore it: an owner has one progress display, so a
// second start replaces the first.
std::uint32_t cmatrix::progress_start(const char* label, int total)
{
    TraceGuard tg("cmatrix::progress_start");
    if (pdedat* p = owner(); p && p->progress()) p->progress()->start(label, total, 0);
    return 0;
}

void cmatrix::progress_step(std::uint32_t, int count)
{
    TraceGuard tg("cmatrix::progress_update");
    if (pdedat* p = owner(); p && p->progress()) p->progress()->update(count);
}

void cmatrix::progress_end(std::uint32_t)
{
    TraceGuard tg("cmatrix::progress_reset");
    if (pdedat* p = owner(); p && p->progress()) p->progress()->start("", 100, 0);
}

// The point (last x + 1, value) on curve 0 of the convergence plot.
void cmatrix::show_residual(double value)
{
    TraceGuard tg("cmatrix::report_convergence");
    pdedat* p = owner();
    StatusPlot* status = p ? p->status_plot(0) : nullptr;
    if (!status) return;
    StatusPlot& plot = *status;
    if (plot.curve_count() < 1) return;
    plot.push_xy(0, plot.last_x(0) + 1, static_cast<float>(value));
    plot.sync();
}

void cmatrix::poll()
{
    if (pdedat* p = owner()) p->tick();
}

bool cmatrix::stop_requested()
{
    const pdedat* p = owner();
    // Levels up to and including finish_modes let the running operation go on; only a higher one
    // stops it.
    return p && p->stop_level.load() > pdedat::finish_modes;
}

// Here e counts the rows already covered. The block sizes must add up to at most n, as rows are
// read at e + j unchecked.
void cmatrix::diag_bip(SparseMx& target, const dvector& measures, const bvector& blocks,
                       int nblocks, bool root)
{
    TraceGuard tg("cmatrix::diag_bip");
    const int n = rows();
    target.resize(n, n);
    const std::uint32_t token = progress_start("Build Preconditioner", n);
    matrixwork* work = matrixwork::current();
    dmatrix M, R;
    int e = 0;
    for (int r = 1; r <= nblocks; ++r) {
        const int k = blocks[r];
        if (k <= 0) continue;
        if (r % 256 == 0) progress_step(token, r);
        M.Resize(k, k, 0);
        M.set_diagonal(0.0, 0.0);
        for (int j = 1; j <= k; ++j) {
            const const_row_view rw = row(e + j);
            for (int q = 1; q <= rw.length(); ++q) {
                const int c = rw.index(q);
                // Couplings outside the block are dropped. With blocks of 2 and 3, the second has
                // e = 2 and takes columns 3 to 5 as 1 to 3.
                if (c > e && c <= e + k) M(j, c - e) = rw.value(q);
            }
        }
        // A singular block is found by the inversion (the root would divide
        // by its zero eigenvalue).
        R.copy(M);
        // The inversion works on the copy, so M still holds the block for the root or for the
        // debug print.
        if (R.invert()) {
            if (root) R.inverse_root(M, 1, work);
        } else {
            if (FILE* f = threadinfo::current()->dbf) {
                std::fprintf(f, "SINGULAR DIAGONAL AT BLOCK ROW %d (%d-%d)!\n", r, e + 1, e + k);
                M.print(f, "", 10, 10);
                std::fflush(f);
            }
            sparsecg::singular_block(r);
        }
        for (int j = 1; j <= k; ++j) {
            const row_view t = target.row(e + j);
            t.resize(0, k);
            for (int i = 1; i <= k; ++i)
                t.append(e + i, R(j, i));
        }
        e += k;
    }
    // Measures count from the first row after the blocks: with 5 block rows, row 6 reads
    // measures[1]. Rows beyond the list count as measure 0.
    for (int m = 1; e + 1 <= n; ++m) {
        ++e;
        const double x = m <= measures.length() ? measures[m] : 0.0;
        // A measure of 4 gives 0.25, or 0.5 with root.
        const double v = x == 0.0 ? 1.0 : root ? 1.0 / fpmath::sqrt(x) : 1.0 / x;
        const row_view t = target.row(e);
        t.resize(0, 1);
        t.append(e, v);
    }
    progress_end(token);
}
