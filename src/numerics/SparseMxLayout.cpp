// SparseMx structure: the layout of the equation rows from the linked mesh
// nodes, and the bandwidth-reducing renumbering of the node adjacency matrix.
#include "numerics/SparseMx.h"

#include "baselib/bmatrix.h"
#include "baselib/bvector.h"
#include "baselib/lvector2.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/TraceGuard.h"

#include <cmath>

namespace {

constexpr int poll_interval = 4096;

[[noreturn]] void count_mismatch()
{
    throw rt_exception("COUNT MISMATCH", rt_exception::error);
}

// Old node number of new node i: from the inverse permutation, or i itself.
int old_node(const lvector& inverse, int i)
{
    return inverse.length() > 0 ? inverse[i] : i;
}

// Writes the columns of node i's rows: for each linked node j the columns
// start(j)+1 .. start(j)+k(j), all values 0; returns the count written.
int write_columns(ldvector& rw, const ldvector& links, const lvector& start, const bvector& counts)
{
    TraceGuard tg("SparseMx::write_columns");
    int pos = 0;
    for (int q = 1; q <= links.length(); ++q) {
        const int j = links.index(q);
        for (int e = 1; e <= counts[j]; ++e) {
            ++pos;
            rw.index(pos) = start[j] + e;
            rw.value(pos) = 0.0;
        }
    }
    return pos;
}

} // namespace

void SparseMx::map_nodes(lvector2& eqmap, bvector& counts_out, const SparseMx& adjacency,
                         const lvector& inverse, const bmatrix& vartable, const bvector& counts,
                         int extra)
{
    TraceGuard tg("SparseMx::map_nodes");
    const int nn = adjacency.rows();
    if (inverse.length() > 0 && inverse.length() < nn)
        rt_exception::raise_uncle_fmt("Inverse permutation of %d for %d nodes", inverse.length(),
                                      nn);
    if (extra < 0) extra = 0;
    counts_out.resize(nn, -1);
    lvector start;
    start.resize(nn + 1, -1);
    start[1] = 0;
    for (int i = 1; i <= nn; ++i) {
        const int o = old_node(inverse, i);
        if (o < 1 || o > counts.length())
            rt_exception::raise_uncle_fmt("Node %d has no variable count", o);
        counts_out[i] = counts[o];
        start[i + 1] = start[i] + counts[o];
    }
    const int node_rows = start[nn + 1];
    resize(node_rows + extra, node_rows + extra);
    for (int i = 1; i <= nn; ++i) {
        const int o = old_node(inverse, i);
        const ldvector& links = adjacency.row(i);
        long long w = 0;
        for (int q = 1; q <= links.length(); ++q) {
            const int j = links.index(q);
            if (j < 1 || j > nn) count_mismatch();
            w += counts_out[j];
        }
        if (counts_out[i] > vartable.cols())
            rt_exception::raise_uncle_fmt("Node %d has %d variables in a table of %d", o,
                                          counts_out[i], vartable.cols());
        for (int e = 1; e <= counts_out[i]; ++e) {
            const int v = vartable(o, e);
            if (v < 1 || v > eqmap.length())
                rt_exception::raise_uncle_fmt("Variable %d beyond the equation map", v);
            lvector& vmap = eqmap[v];
            if (vmap.length() < nn) vmap.resize(nn, -1);
            const int r = start[i] + e;
            vmap[o] = r;
            ldvector& rw = row(r);
            rw.resize(static_cast<int>(w), static_cast<int>(w) + extra);
            if (write_columns(rw, links, start, counts_out) != w) count_mismatch();
        }
        if (i % poll_interval == 0) poll();
    }
    for (int r = node_rows + 1; r <= nrows; ++r)
        row(r).resize(0, 0);
}

// New row m becomes old row order[m], moving headers along the cycles of the
// permutation; then every column c becomes pos[c].
void SparseMx::permute_rows(const lvector& order, const lvector& pos)
{
    TraceGuard tg("SparseMx::permute_rows");
    const int n = nrows;
    lvector placed;
    placed.resize(n, -1);
    placed.fill(0);
    for (int m = 1; m <= n; ++m) {
        if (placed[m]) continue;
        ldvector held;
        held.swap_header(rowarray[m]);
        int j = m;
        for (;;) {
            placed[j] = 1;
            const int from = order[j];
            if (from == m) break;
            rowarray[j].swap_header(rowarray[from]);
            j = from;
        }
        rowarray[j].swap_header(held);
    }
    for (int i = 1; i <= n; ++i) {
        ldvector& rw = rowarray[i];
        std::int32_t* idx = rw.indices();
        for (int k = 1; k <= rw.length(); ++k)
            idx[k] = pos[idx[k]];
    }
}

void SparseMx::renumber(lvector& perm, lvector& inverse, bool weighted)
{
    TraceGuard tg("SparseMx::renumber");
    const int n = nrows;
    perm.resize(n, n);
    inverse.resize(n, n);
    for (int i = 1; i <= n; ++i)
        perm[i] = inverse[i] = i;
    const int limit = weighted ? 50 : 20;
    double previous = 1e300;
    dvector mean;
    mean.resize(n, n);
    lvector order, pos, before;
    pos.resize(n, n);
    before.resize(n, n);
    for (int pass = 1;; ++pass) {
        double displacement = 0.0;
        for (int k = 1; k <= n; ++k) {
            const ldvector& rw = rowarray[k];
            if (rw.length() == 0) rt_exception::raise_uncle("UNLINKED NODE");
            double sw = 0.0, swc = 0.0;
            for (int q = 1; q <= rw.length(); ++q) {
                const int c = rw.index(q);
                const double w = (!weighted || c == k) ? 1.0 : 1.0 / std::abs(k - c);
                sw += w;
                swc += w * c;
            }
            mean[k] = swc / sw;
            displacement += std::fabs(mean[k] - k);
            if (k % poll_interval == 0) poll();
        }
        mean.sort_index(order);
        for (int m = 1; m <= n; ++m)
            pos[order[m]] = m;
        permute_rows(order, pos);
        for (int o = 1; o <= n; ++o)
            perm[o] = pos[perm[o]];
        for (int m = 1; m <= n; ++m)
            before[m] = inverse[m];
        for (int m = 1; m <= n; ++m)
            inverse[m] = before[order[m]];
        poll();
        if (pass > limit && displacement >= 0.99 * previous) break;
        previous = displacement;
    }
    for (int k = 1; k <= n; ++k)
        rowarray[k].sort();
}
