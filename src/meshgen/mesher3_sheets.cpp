// mesher3: three optional treatments of the surfaces of an extrusion. With
// REGULAR_MESH every surface becomes a table on one common grid; with
// ALIGN_MESH the first surface mesh is refined where the surfaces bend
// strongly against the layer thickness and hands its edge nodes to the
// others; with PROXIMITY the surface meshes are refined where two of them
// come close, and the edges they share are realigned by splitting.
#include "meshgen/mesher3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "mesh/gridinput.h"
#include "numerics/tableinterp.h"
#include "problem/runlink.h"
#include "trees/formulas.h"
#include "trees/modifier.h"
#include "trees/tables.h"
#include "trees/tree.h"
#include "trees/treeclas.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// ---- tabulated sheets

// Lines of one axis: the ends, the table values strictly between them, then
// gaps wider than 1.2 step divided evenly, then lines closer than a tenth of
// a step to the last kept passed over.
struct axislines
{
    // Kept ascending: add inserts at the sorted place and refine and thin rebuild the list from
    // front to back. The constructor's two ends must therefore be given in ascending order, and
    // they stay the first and last line throughout.
    std::vector<double> v;

    axislines(double lo, double hi) : v{lo, hi} {}
    void add(double a)
    {
        // A value outside the range or equal to an end is dropped. Writing the test as a negation
        // also drops NaN, for which both comparisons are false and which would otherwise break the
        // ordering that lower_bound needs.
        if (!(a > v.front() && a < v.back())) return;
        const auto at = std::lower_bound(v.begin(), v.end(), a);
        // Exact duplicates are refused, so tables that share an axis value add one line. Values
        // that differ by rounding both get in and are left to thin.
        if (at != v.end() && *at == a) return;
        v.insert(at, a);
    }
    void refine(double step)
    {
        if (!(step > 0)) return;
        std::vector<double> out{v.front()};
        for (size_t i = 1; i < v.size(); ++i) {
            const double w = v[i] - v[i - 1];
            // A gap wider than 1.2 step gets k inner lines and so k + 1 equal parts. With step 1,
            // a gap of 3 gives k = floor(2.5) = 2 and lines at 1 and 2; a gap of 1.3 gives k = 1
            // and two parts of 0.65.
            const int k = static_cast<int>(std::floor(w / (1.2 * step)));
            // The second condition matters at the limit: a gap of exactly 1.2 step can give k = 1
            // and yet is left whole.
            for (int j = 1; j <= k && w > 1.2 * step; ++j)
                out.push_back(v[i - 1] + j * w / (k + 1));
            out.push_back(v[i]);
        }
        v.swap(out);
    }
    void thin(double step)
    {
        std::vector<double> out{v.front()};
        for (size_t i = 1; i + 1 < v.size(); ++i)
            if (v[i + 1] > out.back() + 0.1 * step) out.push_back(v[i]);
        // The upper end is appended whatever its distance from the last kept line, so the grid
        // still spans the full range.
        out.push_back(v.back());
        v.swap(out);
    }
    // The gap at line i (to the next, the last to the one before).
    double gap(size_t i) const { return i + 1 < v.size() ? v[i + 1] - v[i] : v[i] - v[i - 1]; }
};

// Collects the table leaves of a tree.
void table_leaves(const tree* t, std::vector<int>& out)
{
    if (!t) return;
    // The leaf's index is a number in the problem's table set. A table used in several places is
    // listed several times, which does no harm because axislines::add refuses repeats.
    if (t->op == ops::tableval) out.push_back(t->index);
    for (int k = 1; k <= 3; ++k)
        table_leaves(t->child(k), out);
}

// Converts from the 0-based vectors used here to the 1-based axes and data of the interpolator.
// Rows run along y and columns along x on both sides, so values[j - 1][i - 1] becomes data2[j][i].
void fill_grid(tableinterp& g, const axislines& xs, const axislines& ys,
               const std::vector<std::vector<double>>& values)
{
    const int nx = static_cast<int>(xs.v.size()), ny = static_cast<int>(ys.v.size());
    g.dimensionality = 2;
    g.xaxis.resize(nx, nx);
    g.yaxis.resize(ny, ny);
    for (int i = 1; i <= nx; ++i)
        g.xaxis[i] = xs.v[static_cast<size_t>(i - 1)];
    for (int j = 1; j <= ny; ++j)
        g.yaxis[j] = ys.v[static_cast<size_t>(j - 1)];
    g.allocate(nx, ny, 0);
    for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
            g.data2[j][i] = values[static_cast<size_t>(j - 1)][static_cast<size_t>(i - 1)];
}

// ---- refinement helpers

// Splits a cell of a surface mesh; a side on the boundary gives an edge node.
int split_surface_cell(compmesh& m, int c)
{
    // Success is read from the growth of the cell count, so a refused split returns 0 and callers
    // that loop until nothing splits can come to an end.
    const int before = m.ncells;
    // The flag is a setting of the mesh, not an argument of the split, so it is raised for this
    // one call and lowered again before any other code uses the mesh.
    m.bisect_on_boundary = 1;
    corerefine::split_cell(m, c);
    m.bisect_on_boundary = 0;
    return m.ncells > before ? 1 : 0;
}

// A node made by a split goes onto the surface: an edge node onto its edge's
// curve and height, an interior node onto the height of its cell's region.
void lift_node(mesher3::extrusion& x, compmesh& m, int i)
{
    domain& d = *m.dom;
    if (!m.node_live(i)) return;
    // Joint nodes match neither kind below, so region stays 0 and they keep their position, height
    // included.
    dpoint3& p = m.xyz[i];
    int region = 0;
    if (m.nodekind[i] == coremesh::kind_edge) {
        const int k = m.nodeentity[i];
        if (k < 1 || k > d.edges.count()) return;
        const edgerec& e = d.edges.edge(k);
        dpoint q{p.x, p.y};
        // The middle of a chord lies off a curved edge. The point is moved onto the curve before
        // the height is taken, since the height has to belong to the final x and y.
        if (e.kind != edgekind::line) edges::push_to_bdry(e, d.joints, q);
        p.x = q.x, p.y = q.y;
        region = mesher3::height_region(d, e);
    } else if (m.nodekind[i] == coremesh::kind_interior) {
        // The region comes from the node's first cell, or from the recorded entity when it has no
        // cells. It is written back to nodeentity because proximity_pass and settle_surface look
        // up an interior node's region there.
        region = m.nodecells[i].length() > 0 ? m.region[m.nodecells[i][1]] : m.nodeentity[i];
        m.nodeentity[i] = region;
    }
    if (region >= 1 && region <= d.regions.count())
        p.z = x.description.sheet_height(d, region, p.x, p.y);
}

// Every node made after `first`.
void lift_new_nodes(mesher3::extrusion& x, compmesh& m, int first)
{
    // Heights are evaluated from the domain's expressions, so the evaluation scope is opened once
    // around the whole loop. A caller that uses lift_node directly, as align_edges_split does, has
    // to hold such a scope itself.
    const domaineval::scope evaluation(*m.dom);
    for (int i = first + 1; i <= m.nnodes; ++i)
        lift_node(x, m, i);
}

// Whether the base region is pinched in layer L (no layer, no region: no).
bool pinched_base(const mesher3::extrusion& x, int L, int base)
{
    // Layer L lies between surfaces L and L + 1, so valid layers run from 1 to n - 1. Callers may
    // ask for the layer below the first surface or above the last and get false.
    if (L < 1 || L >= x.n) return false;
    const domain& ld = x.description.layer_domains.get(L);
    const int r = domainspec::match_region(ld, base);
    return r > 0 && ld.regions.region(r).kind == regionrec::pinchedreg;
}

// The nearest live node of a mesh to a point: the nodes by x, searched
// outward until the x distance alone exceeds the best.
class nearfinder
{
public:
    explicit nearfinder(const compmesh& m) : mesh(m)
    {
        // The x values are copied here, so the mesh must not gain, lose or shift nodes in x while
        // the finder is in use. Heights are read from the mesh at each query.
        for (int i = 1; i <= m.nnodes; ++i)
            if (m.node_live(i)) by_x.emplace_back(m.xyz[i].x, i);
        std::sort(by_x.begin(), by_x.end());
    }
    int nearest(const dpoint3& p, double& best) const
    {
        best = 1e300;
        int found = 0;
        // Node numbers start at 1, so the pair (p.x, 0) sorts before every node at exactly p.x,
        // and those nodes fall to the forward walk.
        const auto start = std::lower_bound(by_x.begin(), by_x.end(), std::make_pair(p.x, 0));
        // The x distance is a lower bound of the true distance and grows along the walk, so once
        // it reaches the best found, no later node can be nearer. The backward walk stops by the
        // same rule, starting from the best of this one.
        for (auto at = start; at != by_x.end() && at->first - p.x < best; ++at)
            take(p, at->second, best, found);
        for (auto at = start; at != by_x.begin();) {
            --at;
            if (p.x - at->first >= best) break;
            take(p, at->second, best, found);
        }
        // With no live node the result is 0 and best stays 1e300, so the caller must test the
        // number before using the distance.
        return found;
    }

private:
    void take(const dpoint3& p, int i, double& best, int& found) const
    {
        const double d = mesher3::distance(p, mesh.xyz[i]);
        // The comparison is strict, so among equally near nodes the first one met is kept.
        if (d < best) best = d, found = i;
    }
    const compmesh& mesh;
    std::vector<std::pair<double, int>> by_x;
};

} // namespace

// ---------------------------------------------------------------- tables

void mesher3::table_sheets(extrusion& x)
{
    TraceGuard tg("mesher3::table_sheets");
    domainspec& description = x.description;
    const gridinput* p = x.input;
    formulas* f = p ? p->formulation : nullptr;
    if (!f) Thrower::internal_error("Tabulated surfaces need the problem's table set");
    Tablevec& set = f->params.tables;
    const bounds& b = description.bnds;
    const int nx0 = std::max(x.ctl.ngrid, p->ngridx), ny0 = std::max(x.ctl.ngrid, p->ngridy);
    // The step is the box divided by the larger of the two requested cell counts. The floor of 1
    // avoids a division by zero when neither asks for a grid.
    const double dx = (b.xmax - b.xmin) / std::max(nx0, 1),
                 dy = (b.ymax - b.ymin) / std::max(ny0, 1);
    axislines xs(b.xmin, b.xmax), ys(b.ymin, b.ymax);
    bool warned = false;
    for (int s = 1; s <= x.n; ++s) {
        const domain& sd = description.surface_domains.get(s);
        std::vector<int> used;
        for (int r = 1; r <= sd.regions.count() && r <= sd.surface_trees.count(); ++r)
            if (r <= sd.table_flags.length() && sd.table_flags[r])
                table_leaves(sd.surface_trees[r], used);
        for (int k : used) {
            if (k < 1 || k > set.count()) continue;
            const tablerec& rec = *set[k];
            // Lines are taken from tables on a rectangular grid of kind 0. Others are left out of
            // the common grid with a single warning for the whole call, and their surfaces are
            // still sampled below.
            if (rec.kind != 0 || !rec.grid || rec.grid->triangulated) {
                if (!warned) description.warn("NOT A LINEAR TABLE!");
                warned = true;
                continue;
            }
            const dvector* axes[3] = {&rec.grid->xaxis, &rec.grid->yaxis, &rec.grid->zaxis};
            for (int a = 0; a < 3 && a < rec.grid->dimensionality; ++a) {
                // A table axis is assigned by the argument it stands for, not by its position: a
                // table of (y, x) sends its first axis to ys and its second to xs. Axes over other
                // arguments add no lines.
                axislines* lines = rec.args[a] == 1 ? &xs : rec.args[a] == 2 ? &ys : nullptr;
                if (!lines) continue;
                for (int i = 1; i <= axes[a]->length(); ++i)
                    lines->add((*axes[a])[i]);
            }
        }
    }
    // Refining comes first so that the table values stay as lines and the wide gaps between them
    // are filled; thinning then works on the complete list.
    xs.refine(dx);
    ys.refine(dy);
    xs.thin(dx);
    ys.thin(dy);
    const size_t nx = xs.v.size(), ny = ys.v.size();
    // The heights of every surface at the grid points, then thin layers flat.
    std::vector<std::vector<std::vector<double>>> values(static_cast<size_t>(x.n) + 1);
    for (int s = 1; s <= x.n; ++s) {
        const domain& sd = description.surface_domains.get(s);
        const domaineval::scope evaluation(sd);
        auto& v = values[static_cast<size_t>(s)];
        v.assign(ny, std::vector<double>(nx, 0.0));
        for (size_t j = 0; j < ny; ++j)
            for (size_t i = 0; i < nx; ++i) {
                const dpoint q{xs.v[i], ys.v[j]};
                // The region search gets a tolerance of a hundredth of the local grid gap in each
                // direction, so a grid point on or just beside a region's boundary can still find
                // that region.
                const int r = sd.find_region(q, 0.01 * xs.gap(i), 0.01 * ys.gap(j));
                if (r > 0) {
                    v[j][i] = description.sheet_height(sd, r, q.x, q.y);
                } else if (sd.definition) {
                    bool failed = false;
                    const double h =
                        domaineval::scalar_at(sd, sd.definition, {q.x, q.y, 0}, 0, failed);
                    // A surface expression has the form z minus height, as the replacement trees
                    // below show, so its value at z = 0 is the negative height. Outside all
                    // regions a failed evaluation gives 0 instead.
                    v[j][i] = failed ? 0.0 : -h;
                }
            }
    }
    // Surfaces are taken from the bottom up, so each is compared with the already flattened one
    // below. With step 0.1 and heights 0, 0.06 and 0.12, the second drops to 0; the third is then
    // 0.12 above it and stays, though it was only 0.06 above the second before.
    for (int s = 2; s <= x.n; ++s)
        for (size_t j = 0; j < ny; ++j)
            for (size_t i = 0; i < nx; ++i) {
                double& h = values[static_cast<size_t>(s)][j][i];
                const double below = values[static_cast<size_t>(s - 1)][j][i];
                // The difference is signed, so a surface that dips below its lower neighbour is
                // raised onto it as well, and the tabulated heights never decrease from one
                // surface to the next.
                if (h - below < b.step) h = below;
            }
    modifier m(p->owner, p->formulation, 0, p->stage);
    for (int s = 1; s <= x.n; ++s) {
        domain& sd = description.surface_domains.get(s);
        const auto& v = values[static_cast<size_t>(s)];
        sd.regular = 1;
        // The grid is stored twice: in the domain, where grid_edges tests it to lay edges out
        // along the table, and in a new table record that the surface expressions refer to.
        fill_grid(sd.table_grid, xs, ys, v);
        auto* rec = new tablerec;
        rec->name = threadinfo::format("%s_sheet%d.tbl", p->title, s);
        rec->dimension = 2;
        rec->args[0] = 1;
        rec->args[1] = 2;
        rec->kind = 0;
        rec->grid = new tableinterp;
        fill_grid(*rec->grid, xs, ys, v);
        // The number returned by the set goes into the leaves below, the same kind of index that
        // table_leaves reads.
        const int k = set.add(rec);
        for (int r = 1; r <= sd.regions.count() && r <= sd.surface_trees.count(); ++r) {
            // Each region gets its own tree for z minus table, although all refer to one table.
            // The trees are deleted one by one, so a shared tree would be deleted more than once.
            tree* leaf = trees::new_node(new tree, ops::tableval, k);
            tree* t = trees::pair_node(ops::subop, trees::coord_node(new tree, 3), leaf);
            treeclas::classify_value(m, t);
            trees::delete_tree(sd.surface_trees[r]);
            sd.surface_trees[r] = t;
            if (r <= sd.table_flags.length()) sd.table_flags[r] = 1;
        }
        // The joints take the table's heights, as every node will.
        const domaineval::scope evaluation(sd);
        for (int j = 1; j <= sd.joints.count(); ++j) {
            jointrec& J = sd.joints.joint(j);
            // The merged region has priority; otherwise the first nonzero region in the joint's
            // list supplies the height. A joint left without a region keeps its old height.
            int r = J.merge_region;
            for (int i = 1; i <= J.regions.length() && r == 0; ++i)
                r = J.regions[i];
            if (!J.live || r <= 0 || r > sd.regions.count()) continue;
            J.z = description.sheet_height(sd, r, J.x, J.y);
        }
    }
}

// ---------------------------------------------------------------- bend adaptation

namespace {

// Bisects the cells of the first surface M whose bend ratio passes the
// BEND_FRACTION control until none does or M has twice its start nodes;
// sheets: the surface domains by number. True when a cell was split.
bool split_bent_cells(mesher3::extrusion& x, compmesh& M, const std::vector<const domain*>& sheets,
                      int start)
{
    domainspec& description = x.description;
    const domain& d1 = *M.dom;
    const int n = x.n;
    const auto height = [&](int k, int base, double px, double py, bool& ok) {
        const domain& sd = *sheets[static_cast<size_t>(k)];
        // Regions are numbered separately in each surface domain and are matched through their
        // base number. If one surface lacks the region, ok turns false and the cell's bend counts
        // as 0.
        const int r = domainspec::match_region(sd, base);
        if (r == 0) {
            ok = false;
            return 0.0;
        }
        return description.sheet_height(sd, r, px, py);
    };
    // The bend ratio of a cell: how far any surface departs from the plane
    // of its corners against the thickness of the layers beside it.
    const auto bend = [&](int c) {
        const dpoint3 &a = M.xyz[M.cellnodes(c, 1)], &b = M.xyz[M.cellnodes(c, 2)],
                      &e = M.xyz[M.cellnodes(c, 3)];
        const double cx = (a.x + b.x + e.x) / 3, cy = (a.y + b.y + e.y) / 3;
        const int base = d1.regions.region(M.region[c]).base;
        // For each surface, mean is the height of the plane through the cell's corners at the
        // centroid, and mid is the surface's own height there.
        std::vector<double> mean(static_cast<size_t>(n) + 1), mid(static_cast<size_t>(n) + 1);
        bool ok = true;
        for (int k = 1; k <= n; ++k) {
            mean[static_cast<size_t>(k)] =
                (height(k, base, a.x, a.y, ok) + height(k, base, b.x, b.y, ok) +
                 height(k, base, e.x, e.y, ok)) /
                3;
            mid[static_cast<size_t>(k)] = height(k, base, cx, cy, ok);
        }
        if (!ok) return 0.0;
        double A = 0;
        for (int k = 1; k < n; ++k) {
            const size_t i = static_cast<size_t>(k);
            // The thickness runs from the corner plane of the lower surface to the upper surface
            // itself at the centroid. Where it is zero or negative, as in a pinched layer, the
            // ratio has no meaning and the layer is passed over.
            const double T = mid[i + 1] - mean[i];
            if (!(T > 0)) continue;
            // Only bends into the layer count: the lower surface rising above its plane or the
            // upper one sagging below its own. With the lower surface flat at 0, the upper corners
            // at 1 and its centre at 0.8, T is 0.8 and the ratio is 0.2 / 0.8 = 0.25.
            A = std::max({A, (mid[i] - mean[i]) / T, (mean[i + 1] - mid[i + 1]) / T});
        }
        return A;
    };
    bool any = false;
    for (bool split = true; split && M.nnodes < 2 * start;) {
        split = false;
        // The cell count is read afresh each time, so cells appended by a split are examined in
        // the same pass. The bend is computed from x and y alone, so their new nodes need no
        // height yet.
        for (int c = 1; c <= M.ncells; ++c) {
            if (!M.cell_live(c) || bend(c) <= x.ctl.bend_fraction) continue;
            M.bisect_on_boundary = 1;
            if (corerefine::split2(M, c, true) > 0) split = any = true;
            M.bisect_on_boundary = 0;
            if (M.nnodes >= 2 * start) break;
        }
        // Lifting starts from the node count at the outset, so nodes of earlier passes are placed
        // again along with the new ones.
        lift_new_nodes(x, M, start);
    }
    return any;
}

// Spacing no coarser than the mesh around each node, then smoothed.
void spacing_from_mesh(const mesher3::extrusion& x, compmesh& M)
{
    lvector around;
    for (int i = 1; i <= M.nnodes; ++i) {
        if (!M.node_live(i)) continue;
        M.node_nabors(around, i);
        double sum = 0;
        for (int k = 1; k <= around.length(); ++k) {
            const double g = mesher3::distance(M.xyz[i], M.xyz[around[k]]);
            // The target is the root mean square distance to the neighbours: distances 3 and 4
            // give sqrt((9 + 16) / 2), about 3.54. It can lower a node's spacing but not raise it.
            sum += g * g;
        }
        if (around.length() > 0)
            M.scale[i] = std::min(M.scale[i], fpmath::sqrt(sum / around.length()));
    }
    for (int pass = 0; pass < 100; ++pass) {
        double change = 0;
        int count = 0;
        for (int i = 1; i <= M.nnodes; ++i) {
            if (!M.node_live(i)) continue;
            M.node_nabors(around, i);
            const double was = M.scale[i];
            // A node's spacing may exceed a neighbour's by at most grofac times the distance
            // between them. Values change in place, so a small spacing can travel several nodes in
            // one pass.
            for (int k = 1; k <= around.length(); ++k)
                M.scale[i] = std::min(M.scale[i],
                                      x.ctl.grofac * mesher3::distance(M.xyz[i], M.xyz[around[k]]) +
                                          M.scale[around[k]]);
            if (was > 0) change += ((was - M.scale[i]) / was) * ((was - M.scale[i]) / was);
            ++count;
        }
        // Smoothing ends when the root mean square of the relative changes is 1 percent or less,
        // or after 100 passes.
        if (count == 0 || fpmath::sqrt(change / count) <= 0.01) break;
    }
}

// Splits the cells of M with an edge longer than the spacing at its ends
// allows, until none is left or M has twice its start nodes.
void split_long_edges(mesher3::extrusion& x, compmesh& M, int start)
{
    // The limit uses the node count from before the bend splitting, so both steps share one
    // allowance. If the first has already doubled the mesh, nothing is split here.
    for (bool split = true; split && M.nnodes < 2 * start;) {
        split = false;
        for (int c = 1; c <= M.ncells && M.nnodes < 2 * start; ++c) {
            if (!M.cell_live(c)) continue;
            for (int j = 1; j <= 3; ++j) {
                // Side j lies opposite corner j: j = 1 gives corners 2 and 3, j = 2 gives 3 and 1,
                // and j = 3 gives 1 and 2.
                const int p = M.cellnodes(c, j % 3 + 1), q = M.cellnodes(c, (j + 1) % 3 + 1);
                // The limit is 1.5 times the mean spacing of the two ends: with a spacing of 1 at
                // both, a side longer than 1.5 causes a split.
                if (mesher3::distance(M.xyz[p], M.xyz[q]) > 0.75 * (M.scale[p] + M.scale[q])) {
                    if (split_surface_cell(M, c)) split = true;
                    // One split per visit: after it the corner numbers of cell c may have changed,
                    // so its other sides wait for the next pass.
                    break;
                }
            }
        }
        lift_new_nodes(x, M, start);
    }
}

// Surface i takes the edge nodes of the first surface M, at its own heights,
// in place of its own.
void take_edge_nodes(mesher3::extrusion& x, const compmesh& M, int i)
{
    domainspec& description = x.description;
    const domain& d1 = *M.dom;
    compmesh& S = x.surface(i);
    domain& sd = *S.dom;
    const domaineval::scope evaluation(sd);
    for (int j = 1; j <= sd.edges.count() && j <= S.blist.length(); ++j) {
        const edgerec& e = sd.edges.edge(j);
        if (!e.is_alive()) continue;
        const int j1 = description.match_edge(d1, sd, j);
        if (j1 == 0 || j1 > M.blist.length()) continue;
        const lvector& from = M.blist[j1];
        const int c = from.length();
        // The two surfaces may store the edge in opposite directions. The list is read backwards
        // when the joint of this surface found at the first node's place is not the edge's start.
        const bool reverse =
            c > 0 && M.nodekind[from[1]] == coremesh::kind_joint &&
            description.match_joint(sd, M.xyz[from[1]].x, M.xyz[from[1]].y) != e.start;
        lvector& to = S.blist[j];
        for (int k = 1; k <= to.length(); ++k)
            if (S.nodekind[to[k]] == coremesh::kind_edge) S.kill_node(to[k]);
        to.resize(0, std::max(c, 2));
        for (int k = 1; k <= c; ++k) {
            const int q = from[reverse ? c + 1 - k : k];
            if (k == 1 || k == c) {
                // The ends are this surface's own joint nodes, which keep their places and take
                // over just the spacing. New nodes are made for the inner places alone.
                const int v = S.jointnode[k == 1 ? e.start : e.end];
                to.append(v);
                S.scale[v] = M.scale[q];
                continue;
            }
            // The height region is the one matching a cell that touches the node on the first
            // surface. If there is no such cell or no match here, the edge's own height region is
            // used.
            const int cell = M.nodecells[q].length() > 0 ? M.nodecells[q][1] : 0;
            const int base = cell > 0 ? d1.regions.region(M.region[cell]).base : 0;
            int r = domainspec::match_region(sd, base);
            if (r == 0) r = mesher3::height_region(sd, e);
            const dpoint3 p{M.xyz[q].x, M.xyz[q].y,
                            description.sheet_height(sd, r, M.xyz[q].x, M.xyz[q].y)};
            // Room is made before the node is requested; the extra 64 lets the storage grow even
            // from a capacity of zero.
            if (S.nnodes + 1 > S.node_capacity) S.resize_nodes(S.nnodes, 2 * S.node_capacity + 64);
            const int v = S.new_node(p, j);
            S.nodekind[v] = coremesh::kind_edge;
            S.scale[v] = M.scale[q];
            to.append(v);
        }
    }
}

} // namespace

void mesher3::broken_sheets(extrusion& x)
{
    TraceGuard tg("mesher3::broken_sheets");
    domainspec& description = x.description;
    compmesh& M = x.surface(1);
    const int n = x.n, start = M.nnodes;
    if (n < 2) return;
    // The bend ratio evaluates the heights of all surfaces for each cell, so their evaluation
    // scopes are opened together and held until the function returns.
    std::vector<const domain*> sheets(static_cast<size_t>(n) + 1);
    std::vector<std::unique_ptr<domaineval::scope>> scopes;
    for (int k = 1; k <= n; ++k) {
        sheets[static_cast<size_t>(k)] = &description.surface_domains.get(k);
        scopes.push_back(std::make_unique<domaineval::scope>(*sheets[static_cast<size_t>(k)]));
    }
    // When nothing bends strongly enough, the other surfaces keep the edge nodes they have.
    if (!split_bent_cells(x, M, sheets, start)) return;
    spacing_from_mesh(x, M);
    split_long_edges(x, M, start);
    // This must come before the hand-over: settle_surface rebuilds the first surface's edge lists
    // and orders them along each edge, and take_edge_nodes walks those lists.
    settle_surface(x, 1);
    // The other surfaces take the edge nodes of the first.
    for (int i = 2; i <= n; ++i) {
        if (x.meshable[static_cast<size_t>(i)] == 0) continue;
        take_edge_nodes(x, M, i);
    }
    if (x.input && (x.input->run_mode == 1 || x.input->debug_domain)) {
        if (FILE* dbf = threadinfo::current()->dbf)
            std::fprintf(dbf, "BROKEN_SHEETS Domainonly=%d db=%d\n", x.input->run_mode,
                         x.input->debug_domain != 0);
        x.run()->pause_quit("Bend-Adapted Mesh", true);
    }
}

// ---------------------------------------------------------------- proximity

void mesher3::proximity(extrusion& x, double rate)
{
    TraceGuard tg("mesher3::proximity");
    if (x.n < 2) return;
    // Each round can split a cell that was already there once, so a strongly narrowing gap takes
    // several. Five rounds bound the work, and a round without splits ends it sooner.
    for (int repeat = 1; repeat <= 5; ++repeat) {
        int split = 0;
        for (int s = 1; s < x.n; ++s) {
            if (x.meshable[static_cast<size_t>(s)] == 0 ||
                x.meshable[static_cast<size_t>(s + 1)] == 0)
                continue;
            compmesh& B = x.surface(s);
            compmesh& T = x.surface(s + 1);
            // The counts are taken before the pass so that the nodes it adds to either mesh can be
            // told apart and lifted afterwards.
            const int nb = B.nnodes, nt = T.nnodes;
            split += proximity_pass(x, rate, s);
            lift_new_nodes(x, B, nb);
            lift_new_nodes(x, T, nt);
        }
        if (split == 0) break;
    }
    // Splits on the boundary add edge nodes that the existing lists do not hold, so the lists and
    // the exact interior heights are renewed for each meshed surface.
    for (int s = 1; s <= x.n; ++s)
        if (x.meshable[static_cast<size_t>(s)] > 0) settle_surface(x, s);
}

int mesher3::proximity_pass(extrusion& x, double rate, int s)
{
    TraceGuard tg("mesher3::proximity_pass");
    domainspec& description = x.description;
    const double fuzz = description.bnds.quantum;
    int count = 0;
    // The two surfaces of layer s are treated in turn: side 0 refines surface s against s + 1, and
    // side 1 refines s + 1 against s.
    for (int side = 0; side < 2; ++side) {
        compmesh& A = x.surface(side == 0 ? s : s + 1);
        const compmesh& O = x.surface(side == 0 ? s + 1 : s);
        const domain& own = *A.dom;
        const domain& other = *O.dom;
        const domain& ld = description.layer_domains.get(s);
        const domaineval::scope own_forms(own), other_forms(other);
        const nearfinder near(O);
        for (int i = 1; i <= A.nnodes; ++i) {
            if (!A.node_live(i) || A.nodekind[i] != coremesh::kind_interior) continue;
            const int r = A.nodeentity[i];
            if (r < 1 || r > own.regions.count()) continue;
            dpoint3& p = A.xyz[i];
            p.z = description.sheet_height(own, r, p.x, p.y);
            const int ro = other.find_region({p.x, p.y});
            if (ro <= 0) continue;
            const double h = description.sheet_height(other, ro, p.x, p.y);
            // The sign is chosen so that dz is the layer's thickness at the node from either side,
            // negative where the surfaces have crossed.
            const double dz = side == 0 ? h - p.z : p.z - h;
            if (dz < -fuzz) {
                const int lr = ld.find_region({p.x, p.y});
                const int kind = lr > 0 ? ld.regions.region(lr).kind : -1;
                // Crossing is reported only inside a region of the layer that is not pinched;
                // elsewhere the layer has no volume to lose at this point.
                if (lr > 0 && kind != regionrec::pinchedreg) {
                    if (FILE* dbf = threadinfo::current()->dbf) {
                        std::fprintf(dbf, "NODE %d (%g,%g,%g) Z2=%g DZ=%g\n", i, p.x, p.y, p.z, h,
                                     dz);
                        std::fprintf(dbf, "%s.REG=%d DLAYER.REG=%d DLAYER.KIND=%d\n",
                                     side == 0 ? "D1" : "D2", r, lr, kind);
                        std::fprintf(dbf, "FUZZ=%g\n", fuzz);
                    }
                    description.cross_layers(s, {p.x, p.y, side == 0 ? p.z : h}, dz, "are crossed",
                                             nullptr);
                }
            }
            double gap = 0;
            const int q = near.nearest(p, gap);
            // The spacing is limited by the partner's and grows with the distance to it: with rate
            // 1, a gap of 0.2 and a partner spacing of 0.1 allow 0.3 here.
            if (q > 0) A.scale[i] = std::min(A.scale[i], rate * gap + O.scale[q]);
        }
        // The count is fixed before the loop, so cells appended by this pass are not examined
        // again until the next round, when their new nodes have heights.
        const int cells = A.ncells;
        for (int c = 1; c <= cells; ++c) {
            if (!A.cell_live(c)) continue;
            const int base = own.regions.region(A.region[c]).base;
            // The surface being refined is s + side, so these are the layers just below and just
            // above it. Cells beside a pinched layer are left alone, as the vanishing gap there is
            // intended.
            if (pinched_base(x, s - 1 + side, base) || pinched_base(x, s + side, base)) continue;
            const dpoint3 &a = A.xyz[A.cellnodes(c, 1)], &b = A.xyz[A.cellnodes(c, 2)],
                          &e = A.xyz[A.cellnodes(c, 3)];
            const dpoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{e.x - a.x, e.y - a.y, e.z - a.z};
            const dpoint3 n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
            const double area = 0.5 * fpmath::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            const double m = (A.scale[A.cellnodes(c, 1)] + A.scale[A.cellnodes(c, 2)] +
                              A.scale[A.cellnodes(c, 3)]) /
                             3;
            // An equilateral triangle of side m has the area 0.433 m squared, so a cell is split
            // at more than twice the area its mean spacing asks for. The area is measured in
            // space, so a steep cell counts larger than its plan.
            if (area > 0.866 * m * m) count += split_surface_cell(A, c);
        }
    }
    if (x.run()) x.run()->tick();
    return count;
}

void mesher3::align_edges_split(extrusion& x, int s)
{
    TraceGuard tg("mesher3::align_edges_split");
    if (x.meshable[static_cast<size_t>(s)] == 0 || x.meshable[static_cast<size_t>(s + 1)] == 0)
        return;
    const domainspec& description = x.description;
    compmesh& B = x.surface(s);
    compmesh& T = x.surface(s + 1);
    const domain& lower = *B.dom;
    const domain& upper = *T.dom;
    const lvector& lmap = description.edge_map[s];
    const lvector& umap = description.edge_map[s + 1];
    // Both scopes stay open for the whole walk because the bisections below lift their new nodes
    // on either surface.
    const domaineval::scope lower_forms(lower), upper_forms(upper);
    for (int l = 1; l <= lower.edges.count() && l <= lmap.length() && l <= B.blist.length(); ++l) {
        if (!lower.edges.edge(l).is_alive()) continue;
        for (int k = 1; k <= upper.edges.count() && k <= umap.length() && k <= T.blist.length();
             ++k) {
            if (!upper.edges.edge(k).is_alive() || umap[k] != lmap[l]) continue;
            lvector& L = B.blist[l];
            lvector& D = T.blist[k];
            if (L.length() < 2 || D.length() < 2) continue;
            // The nearer end of the upper list is taken as the common start. The reversal is done
            // in the stored list itself, which keeps that order afterwards.
            if (mesher3::distance(B.xyz[L[1]], T.xyz[D[1]]) >
                mesher3::distance(B.xyz[L[1]], T.xyz[D[D.length()]])) {
                // Walked from the same end: the upper list is read reversed.
                for (int i = 1, j = D.length(); i < j; ++i, --j)
                    std::swap(D[i], D[j]);
            }
            // A side o'o (t't) of a boundary cell is split in its middle; a
            // new node near its partner moves onto it.
            const auto bisect = [&x](compmesh& m, lvector& list, int i) {
                const int a = list[i - 1], b = list[i];
                const int c = m.common_cell(a, b);
                if (c == 0) return 0;
                const int side = m.tri_edge(c, a, b);
                if (side <= 0) return 0;
                m.bisect_on_boundary = 1;
                const int v = corerefine::bisect_tri3(m, c, side, 0, 0);
                m.bisect_on_boundary = 0;
                if (v > 0) {
                    // The new node goes between the two ends of the split side, so position i now
                    // holds it and the next comparison in the walk starts there.
                    list.insert_at(i, v);
                    lift_node(x, m, v);
                }
                return v;
            };
            const int cap = 4 * (L.length() + D.length()) + 64;
            // The walk starts at the second node of each list, the first ones being taken as
            // partners already. Everything before i and j has been matched.
            int i = 2, j = 2, splits = 0;
            while (i <= L.length() && j <= D.length()) {
                if (splits >= cap) {
                    // Where the splits do not converge the lists stay as they
                    // are; the log says where.
                    if (FILE* dbf = threadinfo::current()->dbf)
                        std::fprintf(dbf,
                                     "ALIGN_EDGES: %d splits on edge %d of surface %d left it "
                                     "unaligned at (%g,%g,%g)\n",
                                     splits, l, s, B.xyz[L[i]].x, B.xyz[L[i]].y, B.xyz[L[i]].z);
                    break;
                }
                const int o = L[i], t = D[j];
                const double w = mesher3::distance(B.xyz[o], T.xyz[t]);
                const double Dl = mesher3::distance(B.xyz[o], B.xyz[L[i - 1]]);
                const double J = mesher3::distance(T.xyz[t], T.xyz[D[j - 1]]);
                const double mu = std::max(Dl, J);
                // Nodes closer than a hundredth of the longer preceding side count as one place,
                // and both lists advance together.
                if (w < 0.01 * mu) {
                    ++i, ++j;
                    continue;
                }
                ++splits;
                // The longer side is halved, and sides of nearly equal length go to the upper
                // surface. With lower nodes at 0 and 1 and upper ones at 0, 0.5 and 1, the lower
                // side is split at 0.5, the new node matches, and then the nodes at 1 match.
                if (0.99 * Dl > J) {
                    const int v = bisect(B, L, i);
                    // A side that cannot be split ends the walk for this pair of edges; the nodes
                    // matched so far keep their places.
                    if (v == 0) break;
                    // Copying the partner's coordinates makes the distance exactly zero, so the
                    // next turn of the loop accepts the pair and moves on.
                    if (mesher3::distance(B.xyz[v], T.xyz[t]) < 0.1 * mu) B.xyz[v] = T.xyz[t];
                } else {
                    const int v = bisect(T, D, j);
                    if (v == 0) break;
                    if (mesher3::distance(T.xyz[v], B.xyz[o]) < 0.1 * mu) T.xyz[v] = B.xyz[o];
                }
            }
        }
    }
}
