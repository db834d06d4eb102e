// The point-location tree: build, descent and queries.
#include "mesh/finder.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/tracestack.h"
#include "mesh/coremesh.h"

#include <algorithm>
#include <cmath>

namespace {

// Finds the mesh cell that holds a point. build_finder files the live cells in a tree by the mean
// of their vertices: insert goes down with descend and splits a leaf already taken, and
// fill_leaves then gives empty leaves a near cell. A query takes its start from start_cell, which
// builds the tree on first use; find_cell walks the mesh from there and turns to the buckets or a
// scan of the live cells when the walk finds nothing. The flags built and bucketed publish the two
// lazy builds, made under build_lock.
double dist2(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

// Untraced: it runs once per query and per insertion.
int finder::descend(const dpoint3& p, int t) const
{
    while (contents[t] < 0) {
        const dpoint3& c = centres[t];
        // Bit 1 is the upper half in x, 2 in y, 4 in z, the numbering split gives the children. A
        // coordinate equal to the centre's goes to the lower half. With centre (2, 2), the point
        // (3, 1) goes to child 1.
        int j = p.x > c.x ? 1 : 0;
        if (dimension >= 2 && p.y > c.y) j += 2;
        if (dimension >= 3 && p.z > c.z) j += 4;
        t = kids[(t - 1) * children + j];
    }
    return t;
}

// Turns leaf t into an inner cell with empty leaves below it. The mesh cell it held is overwritten
// by the mark -1, so insert keeps that cell and files it again.
void finder::split(int t)
{
    TraceGuard tg("finder::split");
    // Copies, not references: the push_backs below may move the vectors.
    const dpoint3 c = centres[t], s = sizes[t];
    const dpoint3 half = {s.x / 2, dimension >= 2 ? s.y / 2 : s.y, dimension >= 3 ? s.z / 2 : s.z};
    kids.resize(static_cast<std::size_t>(contents.size() - 1 + children) * children, 0);
    for (int j = 0; j < children; ++j) {
        dpoint3 at = c;
        // Half of the child's edge, a quarter of the parent's: a parent of edge 8 centred at 0 has
        // children of edge 4 centred at -2 and 2.
        at.x += (j & 1 ? 0.5 : -0.5) * half.x;
        if (dimension >= 2) at.y += (j & 2 ? 0.5 : -0.5) * half.y;
        if (dimension >= 3) at.z += (j & 4 ? 0.5 : -0.5) * half.z;
        centres.push_back(at);
        sizes.push_back(half);
        contents.push_back(0);
        kids[(t - 1) * children + j] = static_cast<std::int32_t>(contents.size() - 1);
    }
    contents[t] = -1;
}

// Needs probes filled for both the new cell and the one held. When the leaf is taken, both are
// filed again from the split leaf, and the recursion goes on until their centres fall in different
// children.
void finder::insert(coremesh& mesh, int cell, int from)
{
    TraceGuard tg("finder::insert");
    const int leaf = descend(probes[cell], from);
    const int held = contents[leaf];
    if (held == 0) {
        contents[leaf] = cell;
        return;
    }
    const dpoint3& s = sizes[leaf];
    // Centres closer than this fraction of the leaf's diagonal would take very many splits to
    // part, so the later cell is left out of the tree; the walk can still reach it from another
    // start.
    const double reach = 1e-9 * fpmath::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    if (dist2(probes[cell], probes[held]) < reach * reach) return;
    // A cell whose vertices are all among the held cell's is the same cell.
    bool same = true;
    for (int k = 1; k <= dimension + 1 && same; ++k) {
        const int v = mesh.cellnodes(cell, k);
        bool found = false;
        for (int l = 1; l <= dimension + 1 && !found; ++l)
            found = mesh.cellnodes(held, l) == v;
        same = found;
    }
    if (same) return;
    split(leaf);
    insert(mesh, held, leaf);
    insert(mesh, cell, leaf);
}

// Gives each empty leaf below t the mesh cell with the nearest centre among those of the smallest
// subtree around it that holds any. t must be split; out returns the mesh cells filed below t.
void finder::fill_leaves(int t, std::vector<std::int32_t>& out)
{
    TraceGuard tg("finder::fill_leaves");
    out.clear();
    const int first = (t - 1) * children;
    std::vector<std::int32_t> below;
    for (int j = 0; j < children; ++j) {
        const int kid = kids[first + j];
        if (contents[kid] < 0) {
            fill_leaves(kid, below);
            out.insert(out.end(), below.begin(), below.end());
        } else if (contents[kid] > 0) {
            out.push_back(contents[kid]);
        }
    }
    if (out.empty()) return;
    // A second pass, after the gathering, so that cells lent to empty leaves are not listed twice
    // for the parent.
    for (int j = 0; j < children; ++j) {
        const int kid = kids[first + j];
        if (contents[kid] != 0) continue;
        int best = out.front();
        double d = dist2(probes[best], centres[kid]);
        for (std::int32_t c : out) {
            const double e = dist2(probes[c], centres[kid]);
            if (e < d) d = e, best = c;
        }
        contents[kid] = best;
    }
}

void finder::build_finder(coremesh& mesh)
{
    TraceGuard tg("finder::build_finder");
    dimension = std::clamp(mesh.dim, 1, 3);
    children = 1 << dimension;
    // Entry 0 is a filler and entry 1 the root, still an empty leaf.
    centres.assign(2, dpoint3{});
    sizes.assign(2, dpoint3{});
    contents.assign(2, 0);
    kids.clear();
    probes.assign(static_cast<std::size_t>(mesh.ncells) + 1, dpoint3{});
    fallback = 0;
    dpoint3 lo = {1e300, 1e300, 1e300}, hi = {-1e300, -1e300, -1e300};
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        if (fallback == 0) fallback = c;
        dpoint3 centre = {0, 0, 0};
        for (int k = 1; k <= dimension + 1; ++k) {
            const dpoint3& v = mesh.xyz[mesh.cellnodes(c, k)];
            centre.x += v.x, centre.y += v.y, centre.z += v.z;
            lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
            hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
        }
        const double n = dimension + 1;
        probes[c] = {centre.x / n, centre.y / n, centre.z / n};
    }
    if (fallback != 0) {
        // The largest extent serves all axes, so the root is a cube. For a box of 10 by 2 the
        // root's centre lies 5 above the low corner in y too, and the first split parts the cells
        // in x alone.
        const double f = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
        centres[1] = {lo.x + f / 2, lo.y + f / 2, lo.z + f / 2};
        sizes[1] = {1.01 * f, 1.01 * f, 1.01 * f};
        for (int c = 1; c <= mesh.ncells; ++c)
            if (mesh.cell_live(c)) insert(mesh, c, 1);
        // A root that is still a leaf has no entries in kids to read.
        if (contents[1] < 0) {
            std::vector<std::int32_t> list;
            fill_leaves(1, list);
        }
    }
    probes.clear();
    probes.shrink_to_fit();
    // Buckets made from the former cells must not answer for the new ones; the next query that
    // needs them makes them again.
    bucketed = false;
    buckets.clear();
    built = true;
}

int finder::start_cell(coremesh& mesh, const dpoint3& p)
{
    TraceGuard tg("finder::start_cell");
    // Tested again under the lock, since another thread may have finished the build while this one
    // waited. The acquire load makes the finished tree visible to threads that skip the lock.
    if (!built.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(build_lock);
        if (!built.load(std::memory_order_acquire)) build_finder(mesh);
    }
    if (fallback == 0) return 0;
    const int held = contents[descend(p, 1)];
    // The cell filed at the build is checked against the mesh as it is now; when it is gone, the
    // walk starts from the fallback.
    return held > 0 && held <= mesh.ncells && mesh.cell_live(held) ? held : fallback;
}

int finder::find_cell(coremesh& mesh, locrec& ev, const dpoint3& p, double tol)
{
    TraceGuard tg("finder::find_cell");
    const int start = start_cell(mesh, p);
    if (start == 0) return 0;
    const int found = mesh.walk_to_point(p, start, ev, tol);
    if (found > 0) return found;
    if (tol <= bucket_tolerance) {
        if (!bucketed.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> hold(build_lock);
            if (!bucketed.load(std::memory_order_acquire)) {
                buckets.make(mesh, 0.1 + dimension * bucket_tolerance);
                bucketed.store(true, std::memory_order_release);
            }
        }
        return buckets.find(mesh, p, tol, ev);
    }
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        mesh.load_cell_slot(*ev.ws, c);
        ev.locate(p);
        double least = ev.point.L[0];
        for (int k = 1; k <= mesh.dim; ++k)
            least = std::min(least, ev.point.L[k]);
        // The smallest barycentric coordinate decides: with tol 0.01, a least of -0.005 is
        // accepted and -0.02 is not. Returning at once leaves the evaluator at p in that cell.
        if (least > -tol) return c;
    }
    return 0;
}

// The root counts as level 1, so an unsplit or released tree gives 1.
int finder::depth() const
{
    TraceGuard tg("finder::depth");
    std::vector<std::pair<int, int>> work = {{1, 1}};
    int deepest = 0;
    while (!work.empty()) {
        auto [t, d] = work.back();
        work.pop_back();
        deepest = std::max(deepest, d);
        if (t < static_cast<int>(contents.size()) && contents[t] < 0)
            for (int j = 0; j < children; ++j)
                work.push_back({kids[(t - 1) * children + j], d + 1});
    }
    return deepest;
}

void finder::release()
{
    TraceGuard tg("finder::release");
    std::lock_guard<std::mutex> hold(build_lock);
    built = false;
    bucketed = false;
    buckets.clear();
    centres.clear();
    sizes.clear();
    contents.clear();
    kids.clear();
}
