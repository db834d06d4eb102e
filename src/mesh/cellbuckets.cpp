/*
 * Sorts live cells into a regular grid by their widened boxes, then finds the cell holding a point
 * by trying the cells of one bucket. make computes the boxes, sizes the grid from them and packs
 * the bucket lists into one array, where bucket b owns the entries first[b] up to first[b + 1].
 * find picks its bucket with the same bucket_of that make used, so both round and clamp alike. It
 * rejects by box first and runs the evaluator just on the cells left. Before make, or after clear,
 * find returns 0.
 */
#include "mesh/cellbuckets.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "mesh/coremesh.h"
#include "mesh/element.h"

#include <algorithm>
#include <cmath>

void cellbuckets::clear()
{
    TraceGuard tg("cellbuckets::clear");
    nx = ny = nz = 0;
    first.clear();
    cells.clear();
    boxes.clear();
}

void cellbuckets::make(const coremesh& mesh, double pad)
{
    TraceGuard tg("cellbuckets::make");
    const int n = mesh.ncells;
    // Cells count from 1, so the six floats of row 0 are unused. A dead cell keeps zeros, which
    // are not read because both passes skip it.
    boxes.assign(static_cast<std::size_t>(6) * (n + 1), 0.0f);
    double box_lo[3] = {1e300, 1e300, 1e300}, box_hi[3] = {-1e300, -1e300, -1e300};
    int live = 0;
    for (int c = 1; c <= n; ++c) {
        if (!mesh.cell_live(c)) continue;
        ++live;
        double a[3] = {1e300, 1e300, 1e300}, b[3] = {-1e300, -1e300, -1e300};
        for (int k = 1; k <= mesh.npc; ++k) {
            const int node = mesh.cellnodes(c, k);
            if (node <= 0) continue;
            const dpoint3& x = mesh.xyz[node];
            const double v[3] = {x.x, x.y, x.z};
            for (int j = 0; j < 3; ++j)
                a[j] = std::min(a[j], v[j]), b[j] = std::max(b[j], v[j]);
        }
        for (int j = 0; j < 3; ++j) {
            // The relative part covers the boxes' rounding to float.
            const double wide = pad * (b[j] - a[j]) + 1e-6 * (std::fabs(a[j]) + std::fabs(b[j]));
            a[j] -= wide, b[j] += wide;
            box_lo[j] = std::min(box_lo[j], a[j]), box_hi[j] = std::max(box_hi[j], b[j]);
            boxes[6 * c + j] = static_cast<float>(a[j]);
            boxes[6 * c + 3 + j] = static_cast<float>(b[j]);
        }
    }
    // About one cell per bucket at pad 0.1, the buckets as square as the box
    // allows; wider boxes take wider buckets, so that a cell stays in a few.
    const int dim = std::clamp(mesh.dim, 1, 3);
    double extent[3];
    for (int j = 0; j < 3; ++j)
        extent[j] = live > 0 ? std::max(box_hi[j] - box_lo[j], 0.0) : 0.0;
    double volume = 1;
    int axes = 0;
    for (int j = 0; j < dim; ++j)
        if (extent[j] > 0) volume *= extent[j], ++axes;
    // side is the edge of a square bucket holding one cell's share of the volume. A 7 by 5 box
    // with 4 live cells at pad 0.1 gives sqrt(35 / 4), about 2.96, hence 2 by 1 buckets with steps
    // 3.5 and 5. At pad 0.4 the factor is 1.5.
    const double widen = (1 + 2 * pad) / 1.2;
    const double side =
        axes > 0 ? widen * fpmath::pow(volume / std::max(live, 1), 1.0 / axes) : 1.0;
    int counts[3];
    for (int j = 0; j < 3; ++j) {
        counts[j] = j < dim && extent[j] > 0 && side > 0
                        ? static_cast<int>(std::clamp(extent[j] / side, 1.0, 4096.0))
                        : 1;
        lo[j] = live > 0 ? box_lo[j] : 0;
        step[j] = extent[j] > 0 ? extent[j] / counts[j] : 1.0;
    }
    nx = counts[0], ny = counts[1], nz = counts[2];
    const std::size_t total = static_cast<std::size_t>(nx) * ny * nz;
    // Counts are stored one entry up, so that the running sum turns them into starts: counts 2, 0,
    // 3 are held as 0, 2, 0, 3 and become 0, 2, 2, 5.
    first.assign(total + 1, 0);
    // Two passes: the count of each bucket, then its cells.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::int32_t> fill;
        if (pass == 1) {
            for (std::size_t b = 1; b <= total; ++b)
                first[b] += first[b - 1];
            cells.assign(static_cast<std::size_t>(first[total]), 0);
            // fill holds the next free entry of each bucket and advances, while first keeps the
            // starts. Cells arrive in rising number, which is why find meets the lowest number
            // first.
            fill.assign(first.begin(), first.end() - 1);
        }
        for (int c = 1; c <= n; ++c) {
            if (!mesh.cell_live(c)) continue;
            double a[3], b[3];
            for (int j = 0; j < 3; ++j)
                a[j] = boxes[6 * c + j], b[j] = boxes[6 * c + 3 + j];
            const int i0 = bucket_of(a, 0), i1 = bucket_of(b, 0);
            const int j0 = bucket_of(a, 1), j1 = bucket_of(b, 1);
            const int k0 = bucket_of(a, 2), k1 = bucket_of(b, 2);
            for (int k = k0; k <= k1; ++k)
                for (int j = j0; j <= j1; ++j)
                    for (int i = i0; i <= i1; ++i) {
                        const std::size_t at = (static_cast<std::size_t>(k) * ny + j) * nx + i;
                        if (pass == 0)
                            ++first[at + 1];
                        else
                            cells[static_cast<std::size_t>(fill[at]++)] = c;
                    }
        }
    }
}

int cellbuckets::bucket_of(const double x[3], int axis) const
{
    const int n = axis == 0 ? nx : axis == 1 ? ny : nz;
    const double t = (x[axis] - lo[axis]) / step[axis];
    // The negated test also sends NaN to bucket 0. The upper limit is compared before the cast,
    // since a huge t would not fit an int.
    if (!(t > 0)) return 0;
    return t >= n ? n - 1 : static_cast<int>(t);
}

int cellbuckets::find(coremesh& mesh, const dpoint3& p, double tol, locrec& ev) const
{
    TraceGuard tg("cellbuckets::find");
    if (nx == 0) return 0;
    const double x[3] = {p.x, p.y, p.z};
    for (int j = 0; j < 3; ++j) {
        const int n = j == 0 ? nx : j == 1 ? ny : nz;
        // A point up to one bucket width outside the grid goes on and is clamped to an edge
        // bucket; a farther one ends here.
        if (x[j] < lo[j] - step[j] || x[j] > lo[j] + step[j] * (n + 1)) return 0;
    }
    const std::size_t at =
        (static_cast<std::size_t>(bucket_of(x, 2)) * ny + bucket_of(x, 1)) * nx + bucket_of(x, 0);
    for (std::int32_t k = first[at]; k < first[at + 1]; ++k) {
        const int c = cells[static_cast<std::size_t>(k)];
        bool inside = true;
        for (int j = 0; j < mesh.dim && inside; ++j) {
            const double a = boxes[6 * c + j], b = boxes[6 * c + 3 + j];
            const double pad = tol * (b - a);
            inside = x[j] >= a - pad && x[j] <= b + pad;
        }
        if (!inside) continue;
        // locate works in the cell held by the evaluator's workspace, so the load must come first.
        mesh.load_cell_slot(*ev.ws, c);
        ev.locate(p);
        double least = ev.point.L[0];
        for (int d = 1; d <= mesh.dim; ++d)
            least = std::min(least, ev.point.L[d]);
        // The smallest barycentric coordinate decides: with tol 0.01, a least value of -0.004 is
        // accepted and -0.02 is not.
        if (least > -tol) return c;
    }
    return 0;
}
