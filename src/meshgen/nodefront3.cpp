// nodefront3: the front's tables, the size field with its border boxes, the
// driver with its passes, the merging of nodes between passes and the
// closing of the last small cavities.
#include "meshgen/nodefront3.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "domain/domain.h"
#include "mesh/compmesh2.h"
#include "mesh/compmesh3.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/meshlog.h"
#include "numerics/geom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

namespace {

double f3_gap(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// The flood of the border boxes from one region node (see build_boxes):
// the grid of boxes with a frame of one box around it, whose marks no stamp
// passes, so that every box reads its neighbours by fixed index offsets.
class border_flood
{
public:
    // A box to visit (its index in the framed grid and coordinates) and the
    // step (1 + di + 3 dj + 9 dk; 13 for none) from the box that listed it.
    struct visit
    {
        int b, i, j, k, from;
    };

    border_flood(int nx, int ny, int nz, const std::vector<double>& U)
        : nx(nx), ny(ny), nz(nz), px(nx + 2), pxy(static_cast<std::ptrdiff_t>(nx + 2) * (ny + 2)),
          bound(static_cast<size_t>(pxy) * (nz + 2), 0.0)
    {
        for (int k = 1; k <= nz; ++k)
            for (int j = 1; j <= ny; ++j)
                for (int i = 1; i <= nx; ++i)
                    bound[static_cast<size_t>(at(i, j, k))] =
                        U[static_cast<size_t>(((k - 1) * ny + (j - 1)) * nx + (i - 1))];
        // The box that listed a box marked all its own neighbours: of the new
        // box's neighbours, only those a step further along one of that
        // step's axes can be unmarked. Per step, their index offsets and
        // steps; all 26 for a node's own box.
        for (int from = 0; from < 27; ++from) {
            const int si = from % 3 - 1, sj = from / 3 % 3 - 1, sk = from / 9 - 1;
            for (int t = 0; t < 27; ++t) {
                const int ti = t % 3 - 1, tj = t / 3 % 3 - 1, tk = t / 9 - 1;
                if ((si != 0 && ti == si) || (sj != 0 && tj == sj) || (sk != 0 && tk == sk) ||
                    (from == 13 && t != 13)) {
                    const size_t q = static_cast<size_t>(26 * from + count[from]++);
                    offset[q] = ti + tj * px + tk * pxy;
                    to[q] = {ti, tj, tk, t};
                }
            }
        }
    }

    // The marks of a new flood: none in the grid, the frame's never passed.
    std::vector<std::uint32_t> marks() const
    {
        std::vector<std::uint32_t> mark(bound.size(), std::numeric_limits<std::uint32_t>::max());
        for (int k = 1; k <= nz; ++k)
            for (int j = 1; j <= ny; ++j)
                std::fill_n(mark.begin() + at(1, j, k), nx, 0u);
        return mark;
    }

    // out[i], i = 1..n: the squared gap between v and the centre of box i
    // along one axis (origin o, box size c), less half a box, or none.
    static void squared_gaps(double v, double o, double c, int n, double* out)
    {
        const double half = c / 2;
        for (int i = 1; i <= n; ++i) {
            const double g = std::fabs(v - (o + (i - 0.5) * c)) - half;
            const double gap = g > 0 ? g : 0.0;
            out[i] = gap * gap;
        }
    }

    // Floods from box (i, j, k) with a mark that no earlier flood set: a box
    // within reach (size + G times its distance) of its bound is listed
    // (unframed index, x fastest) into listed, one within the bound plus the
    // slack lists its unmarked neighbours for a visit. todo and listed hold
    // a box each of the grid. Returns the count listed. Out of line, with no
    // cleanup in its frame, so that its values stay in registers.
    [[gnu::noinline]] int run(int i, int j, int k, std::uint32_t stamp, double size, double G,
                              double slack, const double* gx, const double* gy, const double* gz,
                              std::uint32_t* mark, visit* todo, int* listed) const
    {
        const double* const U = bound.data();
        int top = 0, found = 0;
        todo[top++] = {at(i, j, k), i, j, k, 13};
        mark[todo[0].b] = stamp;
        while (top > 0) {
            const visit v = todo[--top];
            const double d = fpmath::sqrt(gx[v.i] + gy[v.j] + gz[v.k]);
            const double reach = size + G * d, u = U[v.b];
            if (reach <= u) listed[found++] = ((v.k - 1) * ny + (v.j - 1)) * nx + (v.i - 1);
            if (reach > u + slack) continue;
            const size_t row = static_cast<size_t>(26 * v.from);
            const std::ptrdiff_t* const off = offset.data() + row;
            std::uint32_t* const here = mark + v.b;
            const int n = count[static_cast<size_t>(v.from)];
            for (int q = 0; q < n; ++q) {
                // Marks of earlier floods are lower, the frame's higher.
                std::uint32_t& seen = here[off[q]];
                if (seen >= stamp) continue;
                seen = stamp;
                const step& t = to[row + static_cast<size_t>(q)];
                todo[top++] = {v.b + static_cast<int>(off[q]), v.i + t.di, v.j + t.dj, v.k + t.dk,
                               t.from};
            }
        }
        return found;
    }

    // The largest bound over the grid.
    double largest_bound() const
    {
        double u = 0;
        for (const double b : bound)
            u = std::max(u, b);
        return u;
    }

    // The boxes that run lists, found without the flood where the node's
    // reach is short: a listed box is within its bound, so size plus G times
    // its distance is at most umax (the largest bound), and it lies in the
    // block of boxes whose gaps along each axis are within that distance
    // (with a margin for the rounding of the distance and the sums). Each
    // box of the block within its bound is listed when the boxes of a path
    // from the node's box to it, stepping each axis towards it at once, are
    // all within their bound plus the slack: the flood passes each of them,
    // so it meets the box. Every box the flood lists is then found, and no
    // other, with the same sums as run. Returns -1 where the block is
    // larger than `most` boxes or a path fails (run decides then); pass
    // holds a box each of the block.
    [[gnu::noinline]] int near(int i, int j, int k, double size, double G, double slack,
                               double umax, const double* gx, const double* gy, const double* gz,
                               int most, unsigned char* pass, int* listed) const
    {
        if (!(G > 0) || !(G < 1e300) || !(size >= 0 && size < 1e300) || !(umax < 1e300)) return -1;
        const double far = (std::max(0.0, umax - size) + 1e-15 * std::fabs(umax)) / G;
        const double limit = far * far * (1 + 1e-9);
        int lo[3], hi[3];
        const int home[3] = {i, j, k}, n[3] = {nx, ny, nz};
        const double* const g[3] = {gx, gy, gz};
        for (int a = 0; a < 3; ++a) {
            lo[a] = home[a], hi[a] = home[a];
            bool any = false;
            for (int q = 1; q <= n[a]; ++q)
                if (g[a][q] <= limit) {
                    lo[a] = std::min(lo[a], q), hi[a] = std::max(hi[a], q);
                    any = true;
                }
            if (!any) return 0; // no box within reach
        }
        const int wx = hi[0] - lo[0] + 1, wy = hi[1] - lo[1] + 1, wz = hi[2] - lo[2] + 1;
        if (wx * wy * wz > most) return -1;
        const double* const U = bound.data();
        int found = 0;
        for (int c = lo[2]; c <= hi[2]; ++c)
            for (int b = lo[1]; b <= hi[1]; ++b)
                for (int a = lo[0]; a <= hi[0]; ++a) {
                    const double d = fpmath::sqrt(gx[a] + gy[b] + gz[c]);
                    const double reach = size + G * d, u = U[at(a, b, c)];
                    // Passed: a flood that meets the box goes on from it.
                    const int cell = ((c - lo[2]) * wy + (b - lo[1])) * wx + (a - lo[0]);
                    pass[cell] = reach > u + slack ? 0 : 1;
                    if (reach <= u) listed[found++] = cell;
                }
        // The paths, and the listed boxes by their index in the grid.
        for (int q = 0; q < found; ++q) {
            const int cell = listed[q];
            const int a = lo[0] + cell % wx, b = lo[1] + cell / wx % wy, c = lo[2] + cell / wx / wy;
            int x = i, y = j, z = k;
            while (x != a || y != b || z != c) {
                if (!pass[((z - lo[2]) * wy + (y - lo[1])) * wx + (x - lo[0])]) return -1;
                x += (a > x) - (a < x), y += (b > y) - (b < y), z += (c > z) - (c < z);
            }
            listed[q] = ((c - 1) * ny + (b - 1)) * nx + (a - 1);
        }
        return found;
    }

private:
    int nx, ny, nz, px;
    std::ptrdiff_t pxy;
    std::vector<double> bound; // U over the framed grid
    std::array<std::ptrdiff_t, 27 * 26> offset{};
    // A neighbour's step from its box, as coordinates and as a visit's step.
    struct step
    {
        int di, dj, dk, from;
    };
    std::array<step, 27 * 26> to{};
    std::array<int, 27> count{};
    int at(int i, int j, int k) const
    {
        return static_cast<int>(i + j * static_cast<std::ptrdiff_t>(px) + k * pxy);
    }
};

} // namespace

nodefront3::nodefront3(const gridinput* p, compmesh& t, domain* d, double size, double asp)
    : nodefront(p, t, d, basis::tri3, size, asp)
{
    TraceGuard tg("nodefront3::construct");
    // Slot 0 of every table is unused: nodes and triangles count from 1.
    pos.resize(1);
    targets.resize(1);
    scale.resize(1);
    spacing.resize(1);
    cells.resize(1);
    direction.resize(1);
    ideal.resize(1);
    solid.resize(1);
    ideal_dist.resize(1);
    pending.resize(1);
    bucket.resize(1);
    tri.resize(1);
    tri_mark.resize(1);
    faceid.resize(1);
    live_tri.resize(1);
    taco_angle.resize(1);
    taco_key.resize(1);
    stamp.resize(1);
    if (p) {
        grow = p->grow3 > 0 ? p->grow3 : 0.25;
        exclusion = p->excluderange;
    }
    if (d && d->bnds.largest > 0) embed_reach = 1.4 * d->bnds.largest;
}

nodefront3::~nodefront3()
{
    node_grid.release();
    border_boxes.release();
}

int nodefront3::new_working_node(const dpoint3& where, int target_node, double s)
{
    // A copy: the position may be another node's, which the first growth of
    // the tables moves.
    const dpoint3 p = where;
    pos.push_back(p);
    targets.push_back(target_node);
    scale.push_back(s);
    spacing.push_back(0);
    cells.emplace_back();
    direction.emplace_back();
    ideal.push_back(p);
    solid.push_back(1);
    ideal_dist.push_back(0);
    pending.push_back(0);
    bucket.emplace_back();
    const int v = nodes();
    on_target[target_node].push_back(v);
    if (node_grid.nx > 0) bucket[static_cast<size_t>(v)] = node_grid.insert(v, p);
    return v;
}

int nodefront3::add_tri(int a, int b, int c, int id)
{
    tri.emplace_back(a, b, c);
    tri_mark.push_back(0);
    faceid.push_back(id);
    live_tri.push_back(1);
    taco_angle.push_back({7.0, 7.0, 7.0});
    taco_key.emplace_back();
    stamp.push_back(0);
    const int t = triangles();
    for (int v : {a, b, c})
        cells[static_cast<size_t>(v)].push_back(t);
    face_data(t);
    return t;
}

void nodefront3::drop_dead_nodes()
{
    if (node_grid.nx == 0) return;
    std::vector<int> keep(static_cast<size_t>(nodes()) + 1, 0);
    for (int v = 1; v <= nodes(); ++v)
        if (node_live(v)) keep[static_cast<size_t>(v)] = v;
    node_grid.renumber(keep);
}

void nodefront3::kill_tri(int t)
{
    if (!tri_live(t)) return;
    live_tri[static_cast<size_t>(t)] = 0;
    ++stamp[static_cast<size_t>(t)];
    for (int v : tri[static_cast<size_t>(t)]) {
        auto& list = cells[static_cast<size_t>(v)];
        list.remove(t);
    }
}

double nodefront3::shell_volume() const
{
    // The triangles face into the region: the divergence theorem with the
    // sign turned.
    double v = 0;
    for (int t = 1; t <= triangles(); ++t) {
        if (!tri_live(t)) continue;
        const corners& k = tri[static_cast<size_t>(t)];
        const dpoint3 &a = pos[static_cast<size_t>(k[0])], &b = pos[static_cast<size_t>(k[1])],
                      &c = pos[static_cast<size_t>(k[2])];
        v -= geom::dot(a, geom::cross(b, c)) / 6;
    }
    return v;
}

int nodefront3::live_triangles() const
{
    int n = 0;
    for (int t = 1; t <= triangles(); ++t)
        n += tri_live(t);
    return n;
}

int nodefront3::twin_of(int a, int b, int c) const
{
    const int A = targets[static_cast<size_t>(a)], B = targets[static_cast<size_t>(b)],
              C = targets[static_cast<size_t>(c)];
    // Every working node on A may carry the twin; nodes of one target are
    // few, and a node's own list is searched first.
    auto search = [&](int v) {
        for (int t : cells[static_cast<size_t>(v)]) {
            const corners& k = tri[static_cast<size_t>(t)];
            for (int r = 0; r < 3; ++r) {
                const int x = targets[static_cast<size_t>(k[r])],
                          y = targets[static_cast<size_t>(k[(r + 1) % 3])],
                          z = targets[static_cast<size_t>(k[(r + 2) % 3])];
                if (x == A && y == C && z == B) return t;
            }
        }
        return 0;
    };
    if (const int t = search(a)) return t;
    const auto at = on_target.find(A);
    if (at != on_target.end())
        for (int v : at->second)
            if (v != a && targets[static_cast<size_t>(v)] == A && node_live(v))
                if (const int t = search(v)) return t;
    return 0;
}

int nodefront3::add_or_cancel(int a, int b, int c, int id)
{
    if (const int t = twin_of(a, b, c)) {
        const int other = faceid[static_cast<size_t>(t)];
        kill_tri(t);
        if (id > 0 && other > 0 && id != other) target.node_pairs.enlist(id, other);
        return other;
    }
    add_tri(a, b, c, id);
    return -1;
}

int nodefront3::new_tet(int a, int b, int c, int d, int id4)
{
    return new_target_tet(targets[static_cast<size_t>(a)], targets[static_cast<size_t>(b)],
                          targets[static_cast<size_t>(c)], targets[static_cast<size_t>(d)], id4);
}

void nodefront3::reserve_target(int nodes, int cells)
{
    if (target.nnodes + nodes > target.node_capacity)
        target.resize_nodes(target.nnodes, target.nnodes + nodes + target.nnodes / 2 + 1024);
    if (target.ncells + cells > target.cell_capacity)
        target.resize_cells(target.ncells, target.ncells + cells + target.ncells / 2 + 1024);
}

int nodefront3::new_target_tet(int A, int B, int C, int D, int id4)
{
    reserve_target(0, 1);
    const int t = coremesh3::new_tet(target, A, B, C, D, region);
    if (id4 > 0) compmesh2::set_face_bdid(target, t, 4, id4);
    ++tets_made;
    const double v =
        coremesh2::tet_volume(target.xyz[A], target.xyz[B], target.xyz[C], target.xyz[D]);
    filled += v;
    target.measure_total += v;
    return t;
}

// ---------------------------------------------------------------- size field

double nodefront3::bspace_feature(const dpoint3& x)
{
    double size = default_size;
    const double G = grow;
    auto visit = [&](int i) {
        const double s = region_size[static_cast<size_t>(i)];
        if (!(s < size)) return; // the term is at least s: no smaller
        const dpoint3& p = target.xyz[region_list[static_cast<size_t>(i)]];
        if (G > 0) {
            // Far nodes are dropped on the squared gap: with this margin the
            // term is well above size, whatever the rounding of the root.
            const double dx = x.x - p.x, dy = x.y - p.y, dz = x.z - p.z;
            const double reach = (size - s) / G;
            if (dx * dx + dy * dy + dz * dz > 1.000001 * reach * reach) return;
        }
        size = std::min(size, G * f3_gap(x, p) + s);
    };
    const region_cells& sc = scan_cells;
    if (border_boxes.nx > 0) {
        // The boxes are laid without reach: the box of x is its query.
        if (border_boxes.reach != 0) Thrower::internal_error("Too Many Border Boxes");
        for (int i : border_boxes.bucket_at(x))
            visit(i);
    } else if (sc.cell > 0 && G > 0) {
        // The cells in rings about the cell of x, until no node of a ring
        // can set a smaller size: a node r rings out lies (r - 1) cells away
        // or more, and its size is at least the floor. The size is the least
        // of the terms, whatever order they come in.
        int c[3];
        const double v[3] = {x.x, x.y, x.z}, o[3] = {sc.origin.x, sc.origin.y, sc.origin.z};
        int rings = 0;
        for (int a = 0; a < 3; ++a) {
            const double q = std::floor((v[a] - o[a]) / sc.cell);
            c[a] = !(q > 0) ? 0 : (q >= sc.n[a] - 1 ? sc.n[a] - 1 : static_cast<int>(q));
            rings = std::max({rings, c[a], sc.n[a] - 1 - c[a]});
        }
        auto cell_items = [&](int i, int j, int k) {
            const size_t b = (static_cast<size_t>(k) * sc.n[1] + j) * sc.n[0] + i;
            for (int e = sc.start[b]; e < sc.start[b + 1]; ++e)
                visit(sc.items[static_cast<size_t>(e)]);
        };
        for (int r = 0; r <= rings; ++r) {
            if (r > 0) {
                const double gap = std::max(0.0, (r - 1.001) * sc.cell);
                if (G * gap + sc.floor > size * (1 + 1e-9)) break;
            }
            for (int k = std::max(0, c[2] - r); k <= std::min(sc.n[2] - 1, c[2] + r); ++k)
                for (int j = std::max(0, c[1] - r); j <= std::min(sc.n[1] - 1, c[1] + r); ++j) {
                    const bool side = std::abs(k - c[2]) == r || std::abs(j - c[1]) == r;
                    const int step = side || r == 0 ? 1 : 2 * r;
                    for (int i = c[0] - r; i <= c[0] + r; i += step)
                        if (i >= 0 && i < sc.n[0]) cell_items(i, j, k);
                }
        }
    } else {
        for (size_t i = 0; i < region_list.size(); ++i)
            visit(static_cast<int>(i));
    }
    if (dom && spacing_controls && spacing_controls->length() > 0)
        size = std::min(size, dom->user_feature(x, region, 0));
    return size;
}

void nodefront3::build_scales()
{
    TraceGuard tg("nodefront3::build_scales");
    border_boxes.release();
    border_boxes.nx = 0;
    build_scan_cells();
    for (int sweep = 0; sweep < 3; ++sweep)
        for (size_t i = 0; i < region_list.size(); ++i) {
            region_size[i] = std::min(region_size[i], bspace_feature(target.xyz[region_list[i]]));
            scan_cells.floor = std::min(scan_cells.floor, region_size[i]);
        }
    for (int v = 1; v <= nodes(); ++v)
        if (node_live(v))
            scale[static_cast<size_t>(v)] = bspace_feature(pos[static_cast<size_t>(v)]);
    scan_cells = region_cells{};
}

void nodefront3::build_scan_cells()
{
    region_cells& sc = scan_cells;
    sc = region_cells{};
    const size_t R = region_list.size();
    if (R == 0) return;
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    sc.floor = 1e300;
    for (size_t m = 0; m < R; ++m) {
        const dpoint3& p = target.xyz[region_list[m]];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        sc.floor = std::min(sc.floor, region_size[m]);
    }
    // The nodes lie on the region's border, a surface: cells of about the
    // spacing that the box's surface and the node count give.
    const double a = hi.x - lo.x, b = hi.y - lo.y, c = hi.z - lo.z;
    const double area = 2 * (a * b + b * c + c * a);
    double cell = fpmath::sqrt(area / static_cast<double>(R));
    cell = std::max(cell, std::max({a, b, c}) / 256);
    if (!(cell > 0) || !std::isfinite(cell) || !(sc.floor > -1e300)) return;
    const double span[3] = {a, b, c};
    size_t cells = 0;
    // At most a few cells per node: the empty ones cost a scan too.
    for (;;) {
        cells = 1;
        for (int k = 0; k < 3; ++k) {
            sc.n[k] = std::max(1, static_cast<int>(std::floor(span[k] / cell)) + 1);
            cells *= static_cast<size_t>(sc.n[k]);
        }
        if (cells <= 8 * R + 64) break;
        cell *= 1.25;
    }
    sc.origin = lo;
    sc.start.assign(cells + 1, 0);
    std::vector<size_t> home(R);
    for (size_t m = 0; m < R; ++m) {
        const dpoint3& p = target.xyz[region_list[m]];
        const double v[3] = {p.x - lo.x, p.y - lo.y, p.z - lo.z};
        int q[3];
        for (int k = 0; k < 3; ++k)
            q[k] = std::clamp(static_cast<int>(std::floor(v[k] / cell)), 0, sc.n[k] - 1);
        home[m] = (static_cast<size_t>(q[2]) * sc.n[1] + q[1]) * sc.n[0] + q[0];
        ++sc.start[home[m] + 1];
    }
    for (size_t b = 0; b < cells; ++b)
        sc.start[b + 1] += sc.start[b];
    sc.items.resize(R);
    std::vector<int> fill(sc.start.begin(), sc.start.end() - 1);
    for (size_t m = 0; m < R; ++m)
        sc.items[static_cast<size_t>(fill[home[m]]++)] = static_cast<int>(m);
    sc.cell = cell;
}

void nodefront3::build_boxes()
{
    TraceGuard tg("nodefront3::build_boxes");
    const std::uint32_t start = timer::elapsed_ms(0);
    dpoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    double h = 0;
    for (int v = 1; v <= nodes(); ++v) {
        if (!node_live(v)) continue;
        const dpoint3& p = pos[static_cast<size_t>(v)];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        h = std::max(h, scale[static_cast<size_t>(v)]);
    }
    if (!(h > 0) || lo.x > hi.x) return;
    border_boxes.release();
    border_boxes.nx = 0;
    const double c = border_boxes.setup(lo, hi, h, 0);
    // U: a bound of the size field over each box. The controls give one at
    // its centre (Lipschitz with G beyond it), a region node one over its
    // own box, and the field grows by at most G per unit of distance, so a
    // box is bounded by its neighbour's bound plus G times the step between
    // their centres (a shortest-path sweep over the boxes).
    const int nx = border_boxes.nx, ny = border_boxes.ny, nz = border_boxes.nz;
    const size_t nb = static_cast<size_t>(nx) * ny * nz;
    auto index = [&](int i, int j, int k) {
        return static_cast<size_t>(((k - 1) * ny + (j - 1)) * nx + (i - 1));
    };
    auto centre = [&](int i, int j, int k) {
        return dpoint3{border_boxes.origin.x + (i - 0.5) * c, border_boxes.origin.y + (j - 0.5) * c,
                       border_boxes.origin.z + (k - 0.5) * c};
    };
    const double diag = 0.8661 * c; // half the box diagonal
    std::vector<double> U(nb, 1e300);
    for (int k = 1; k <= nz; ++k)
        for (int j = 1; j <= ny; ++j)
            for (int i = 1; i <= nx; ++i) {
                double s = default_size;
                if (dom && spacing_controls && spacing_controls->length() > 0)
                    s = std::min(s, dom->user_feature(centre(i, j, k), region, 0));
                U[index(i, j, k)] = std::min(1e300, s + grow * diag);
            }
    auto box_of = [&](const dpoint3& p, int& i, int& j, int& k) {
        auto along = [&](double v, double o, int n) {
            const double q = std::floor((v - o) / c) + 1;
            return q < 1 ? 1 : (q > n ? n : static_cast<int>(q));
        };
        i = along(p.x, border_boxes.origin.x, nx);
        j = along(p.y, border_boxes.origin.y, ny);
        k = along(p.z, border_boxes.origin.z, nz);
    };
    for (size_t m = 0; m < region_list.size(); ++m) {
        int i, j, k;
        box_of(target.xyz[region_list[m]], i, j, k);
        double& u = U[index(i, j, k)];
        u = std::min(u, region_size[m] + grow * 2 * diag);
    }
    using entry = std::pair<double, size_t>;
    std::vector<entry> heap;
    for (size_t b = 0; b < nb; ++b)
        if (U[b] < 1e300) heap.emplace_back(U[b], b);
    std::make_heap(heap.begin(), heap.end(), std::greater<entry>());
    // The steps to the 26 neighbours have 3 lengths (root[q] for q axes).
    const double root[4] = {0.0, fpmath::sqrt(1.0), fpmath::sqrt(2.0), fpmath::sqrt(3.0)};
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<entry>());
        const auto [u, b] = heap.back();
        heap.pop_back();
        if (u > U[b]) continue;
        const int i = static_cast<int>(b % nx) + 1, j = static_cast<int>(b / nx % ny) + 1,
                  k = static_cast<int>(b / nx / ny) + 1;
        for (int dk = -1; dk <= 1; ++dk)
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int a = i + di, e = j + dj, g = k + dk;
                    if (a < 1 || a > nx || e < 1 || e > ny || g < 1 || g > nz) continue;
                    const double step = c * root[di * di + dj * dj + dk * dk];
                    const size_t n = index(a, e, g);
                    if (u + grow * step < U[n]) {
                        U[n] = u + grow * step;
                        heap.emplace_back(U[n], n);
                        std::push_heap(heap.begin(), heap.end(), std::greater<entry>());
                    }
                }
    }
    // A region node is listed in every box where it may set the size: its
    // size plus G times its distance to the box within the box's bound. The
    // boxes are flooded from the node's own, with some slack to pass boxes
    // whose bound is tight. Which boxes a node reaches does not depend on
    // the order of the visits, and each box lists the nodes in their order.
    const border_flood flood(nx, ny, nz, U);
    std::vector<std::uint32_t> mark = flood.marks();
    std::vector<border_flood::visit> todo(nb);
    std::vector<int> listed(nb);
    std::vector<double> gaps(static_cast<size_t>(nx + ny + nz) + 3);
    const double G = grow, slack = grow * 4 * c;
    // Most nodes reach a few boxes about their own: those are found in a
    // block of at most this many boxes, and the flood runs for the others.
    constexpr int block = 512;
    std::vector<unsigned char> pass(block);
    const double umax = flood.largest_bound();
    for (size_t m = 0; m < region_list.size(); ++m) {
        const dpoint3 p = target.xyz[region_list[m]];
        // The squared gaps of the boxes' centres along each axis, less half
        // a box (or none), as the node's distance to a box adds them.
        double* const gx = gaps.data();
        double* const gy = gx + nx + 1;
        double* const gz = gy + ny + 1;
        const dpoint3& o = border_boxes.origin;
        border_flood::squared_gaps(p.x, o.x, c, nx, gx);
        border_flood::squared_gaps(p.y, o.y, c, ny, gy);
        border_flood::squared_gaps(p.z, o.z, c, nz, gz);
        int ia, ja, ka;
        box_of(p, ia, ja, ka);
        int count = flood.near(ia, ja, ka, region_size[m], G, slack, umax, gx, gy, gz, block,
                               pass.data(), listed.data());
        if (count < 0)
            count = flood.run(ia, ja, ka, static_cast<std::uint32_t>(m) + 1, region_size[m], G,
                              slack, gx, gy, gz, mark.data(), todo.data(), listed.data());
        for (int q = 0; q < count; ++q) {
            const int b = listed[static_cast<size_t>(q)];
            border_boxes.append({static_cast<std::uint8_t>(b % nx + 1),
                                 static_cast<std::uint8_t>(b / nx % ny + 1),
                                 static_cast<std::uint8_t>(b / nx / ny + 1)},
                                static_cast<int>(m));
        }
    }
    node_grid.release();
    node_grid.setup(lo, hi, c, 2);
    for (int v = 1; v <= nodes(); ++v)
        bucket[static_cast<size_t>(v)] = node_grid.insert(v, pos[static_cast<size_t>(v)]);
    if (input && input->debug_grid3) {
        meshlog::line(" %d BORDERNODES\n", static_cast<int>(region_list.size()));
        meshlog::line("BORDERBOX TIME = %d MS\n", static_cast<int>(timer::elapsed_ms(start)));
    }
}

// ---------------------------------------------------------------- driver

bool nodefront3::growfront3(int r, int L, int tag)
{
    TraceGuard tg("nodefront3::growfront3");
    region = r;
    layer = L;
    region_tag = tag;
    approach = 1;
    if (dom && r >= 1 && r <= dom->regions.count())
        spacing_controls = &dom->regions.region(r).spaces;
    build_scales();
    build_boxes();
    measure_spacing();
    if (live_triangles() > 0) {
        if (input) exclusion = input->excluderange;
        if (!input || input->sheetlinks) sheet_links();
        for (;;) {
            linkup();
            // Sharp tacos blocked by a front edge close once it is split.
            if (live_nodes > 0 && chopup() > 0) linkup();
            if (live_nodes > 0) {
                merge();
                // The front nodes are pulled back into their cells and the
                // region's interior smoothed, opening the narrow gaps left,
                // until the nodes move by a five-hundredth of their spacing
                // (root mean square): the relaxation of the repair evens out
                // what is left.
                const std::uint32_t start = timer::elapsed_ms(0);
                pull_apart();
                stretch_region(0.002);
                pull_apart();
                if (input && input->debug_grid3)
                    meshlog::line("PULL_APART/STRETCH TIME = %d MS\n",
                                  static_cast<int>(timer::elapsed_ms(start)));
                linkup();
            }
            exclusion -= 0.1;
            approach *= 0.5;
            if (live_nodes == 0) break;
            if (exclusion > 0.11) continue;
            close_cavities();
            live_nodes = 0;
            for (int v = 1; v <= nodes(); ++v)
                live_nodes += node_live(v);
            if (live_nodes > 0) {
                // The place: the first node of the front left.
                int at = 1;
                while (!node_live(at))
                    ++at;
                const dpoint3& x = pos[static_cast<size_t>(at)];
                hole_place = x;
                holes = threadinfo::format(
                    "Mesh Construction Has Failed\nin Layer %d Region %d!\n(this will leave holes "
                    "in the mesh)\nThe front was left with %d faces near (%g, %g, %g).",
                    layer, region_tag, live_triangles(), x.x, x.y, x.z);
                if (!holes_kept) show_defect(holes.c_str());
                node_grid.release();
                return false;
            }
            break;
        }
    }
    if (run()) run()->tick();
    node_grid.release();
    return !run() || run()->stop_level == 0;
}

void nodefront3::merge()
{
    TraceGuard tg("nodefront3::merge");
    for (int i = 1; i < nodes(); ++i) {
        if (!node_live(i)) continue;
        // The first later node on the same target node joins i.
        int k = 0;
        for (int w : on_target[targets[static_cast<size_t>(i)]])
            if (w > i && targets[static_cast<size_t>(w)] == targets[static_cast<size_t>(i)] &&
                (k == 0 || w < k))
                k = w;
        if (k == 0) continue;
        std::vector<int> moving = cells[static_cast<size_t>(k)].copy();
        for (int t : moving) {
            for (int& x : tri[static_cast<size_t>(t)])
                if (x == k) x = i;
            ++move_count;
            cells[static_cast<size_t>(i)].push_back(t);
            for (int x : tri[static_cast<size_t>(t)])
                cells[static_cast<size_t>(x)].touch();
        }
        cells[static_cast<size_t>(k)].clear();
        // Coincident opposite triangles at i cancel.
        bool again = true;
        while (again) {
            again = false;
            const std::vector<int> list = cells[static_cast<size_t>(i)].copy();
            for (int t : list) {
                if (!tri_live(t)) continue;
                const corners c = tri[static_cast<size_t>(t)];
                const int u = twin_of(c[0], c[1], c[2]);
                if (u > 0 && u != t) {
                    if (faceid[static_cast<size_t>(t)] > 0 && faceid[static_cast<size_t>(u)] > 0)
                        target.node_pairs.enlist(faceid[static_cast<size_t>(t)],
                                                 faceid[static_cast<size_t>(u)]);
                    kill_tri(t);
                    kill_tri(u);
                    again = true;
                    break;
                }
            }
        }
    }
    for (int v = 1; v <= nodes(); ++v)
        if (node_live(v)) split_fans(v);
}

void nodefront3::build_chains(std::vector<std::vector<int>>& nodesets,
                              std::vector<std::vector<int>>& trisets)
{
    TraceGuard tg("nodefront3::build_chains");
    nodesets.clear();
    trisets.clear();
    std::vector<char> visited(static_cast<size_t>(nodes()) + 1, 0);
    std::vector<char> taken(static_cast<size_t>(triangles()) + 1, 0);
    for (int j = 1; j <= nodes(); ++j) {
        if ((j & 4095) == 0) target.test_interrupt();
        if (!node_live(j) || visited[static_cast<size_t>(j)]) continue;
        std::vector<int> ns{j}, ts;
        visited[static_cast<size_t>(j)] = 1;
        for (size_t q = 0; q < ns.size(); ++q) {
            for (int t : cells[static_cast<size_t>(ns[q])]) {
                if (!taken[static_cast<size_t>(t)]) {
                    taken[static_cast<size_t>(t)] = 1;
                    ts.push_back(t);
                }
                for (int w : tri[static_cast<size_t>(t)])
                    if (!visited[static_cast<size_t>(w)]) {
                        visited[static_cast<size_t>(w)] = 1;
                        ns.push_back(w);
                    }
            }
        }
        nodesets.push_back(std::move(ns));
        trisets.push_back(std::move(ts));
    }
}

int nodefront3::close_cavities()
{
    TraceGuard tg("nodefront3::close_cavities");
    std::vector<std::vector<int>> ns, ts;
    build_chains(ns, ts);
    int closed = 0;
    for (const std::vector<int>& chain : ns)
        closed += close_cavity(chain);
    return closed;
}

// ---------------------------------------------------------------- moving nodes

double nodefront3::cell_volume(int c) const
{
    return coremesh2::tet_volume(
        target.xyz[target.cellnodes(c, 1)], target.xyz[target.cellnodes(c, 2)],
        target.xyz[target.cellnodes(c, 3)], target.xyz[target.cellnodes(c, 4)]);
}

bool nodefront3::cells_sound(int T, const std::vector<double>& before) const
{
    for (int c : target.nodecells[T])
        if (target.cell_live(c) && !cell_sound(c, before)) return false;
    return true;
}

bool nodefront3::cell_sound(int c, const std::vector<double>& before) const
{
    const bool spaced = target.scale.length() >= target.nnodes;
    double h = 0;
    for (int k = 1; k <= 4; ++k)
        h += spaced ? 0.25 * target.scale[target.cellnodes(c, k)] : 0.0;
    const double floor = 1e-3 * 0.11785 * h * h * h;
    const double was = static_cast<size_t>(c) < before.size() ? before[static_cast<size_t>(c)] : 0;
    return !(cell_volume(c) < 0.5 * std::min(was, floor));
}

void nodefront3::keep_behind(int T, const dpoint3& from)
{
    dpoint3 n{0, 0, 0};
    for (int w : on_target[T])
        if (targets[static_cast<size_t>(w)] == T)
            for (int t : cells[static_cast<size_t>(w)])
                if (tri[static_cast<size_t>(t)].plane.valid)
                    n = geom::add_scaled(n, 1.0, tri[static_cast<size_t>(t)].plane.n);
    if (geom::normalize(n) == 0) return;
    dpoint3& x = target.xyz[T];
    const double ahead = geom::dot(geom::sub(x, from), n);
    if (ahead > 0) x = geom::add_scaled(x, -ahead, n);
}

void nodefront3::follow_target(int v)
{
    const size_t sv = static_cast<size_t>(v);
    pos[sv] = target.xyz[targets[sv]];
    note_move(v);
    if (node_grid.nx > 0) bucket[sv] = node_grid.move(v, bucket[sv], pos[sv]);
}

int nodefront3::pull_apart()
{
    TraceGuard tg("nodefront3::pull_apart");
    lvector around;
    std::vector<double> before(static_cast<size_t>(target.ncells) + 1, 0.0);
    int moved = 0;
    for (int v = 1; v <= nodes(); ++v) {
        if (!node_live(v)) continue;
        const int T = targets[static_cast<size_t>(v)];
        if (target.nodekind[T] != coremesh::kind_interior) continue;
        target.edge_nabors(around, T);
        if (around.length() == 0) continue;
        dpoint3 mean{0, 0, 0};
        for (int a = 1; a <= around.length(); ++a)
            mean = geom::add_scaled(mean, 1.0 / around.length(), target.xyz[around[a]]);
        for (int c : target.nodecells[T])
            if (target.cell_live(c)) before[static_cast<size_t>(c)] = cell_volume(c);
        const dpoint3 x = target.xyz[T];
        target.xyz[T] = {0.5 * (x.x + mean.x), 0.5 * (x.y + mean.y), 0.5 * (x.z + mean.z)};
        keep_behind(T, x);
        bool sound = cells_sound(T, before);
        for (int w : on_target[T])
            if (sound && targets[static_cast<size_t>(w)] == T && node_live(w))
                sound = move_keeps_front(w, target.xyz[T]);
        if (!sound) {
            target.xyz[T] = x;
            continue;
        }
        for (int w : on_target[T])
            if (targets[static_cast<size_t>(w)] == T && node_live(w)) follow_target(w);
        ++moved;
    }
    return moved;
}

bool nodefront3::move_keeps_front(int v, const dpoint3& to)
{
    std::vector<int> fan, ring;
    if (!order_fan(v, fan, ring) || ring.size() < 3) return false;
    const size_t sv = static_cast<size_t>(v);
    const dpoint3 from = pos[sv];
    // The space each of v's triangles sweeps, oriented: no front node in it.
    tetra_work.clear();
    for (int t : fan) {
        const corners& k = tri[static_cast<size_t>(t)];
        tetra c{{pos[static_cast<size_t>(k[0])], pos[static_cast<size_t>(k[1])],
                 pos[static_cast<size_t>(k[2])], to},
                {targets[static_cast<size_t>(k[0])], targets[static_cast<size_t>(k[1])],
                 targets[static_cast<size_t>(k[2])], -1}};
        const double V = coremesh2::tet_volume(c.x[0], c.x[1], c.x[2], c.x[3]);
        if (!(V != 0)) continue;
        if (V < 0) {
            std::swap(c.x[1], c.x[2]);
            std::swap(c.targets[1], c.targets[2]);
        }
        tetra_work.push_back(c);
    }
    node_grid.neighbourhood(to, true);
    node_grid.neighbourhood(from, false);
    next_mark();
    const std::span<const int> near = query_triangles();
    if (nodes_inside(tetra_work.data(), tetra_work.size())) return false;
    // Tested with v in its new place: its own edges then end at the apex
    // of the faces tested, and its triangles (on its target) are skipped.
    pos[sv] = to;
    const int Tv = targets[sv];
    ray_work.clear();
    ray_work.push_back({from, Tv, -1});
    for (int a : ring)
        ray_work.push_back({pos[static_cast<size_t>(a)], targets[static_cast<size_t>(a)], Tv});
    const bool cut =
        rays_blocked(ray_work.data(), ray_work.size(), to, near) || ring_faces_cut(ring, to, 0);
    pos[sv] = from;
    return !cut;
}

bool nodefront3::front_crossed_at(int v)
{
    std::vector<int> fan, ring;
    if (!order_fan(v, fan, ring) || ring.size() < 3) return true;
    const size_t sv = static_cast<size_t>(v);
    const dpoint3 x = pos[sv];
    const int Tv = targets[sv];
    node_grid.neighbourhood(x, true);
    for (int a : ring)
        node_grid.neighbourhood(pos[static_cast<size_t>(a)], false);
    next_mark();
    const std::span<const int> near = query_triangles();
    ray_work.clear();
    for (int a : ring)
        ray_work.push_back({pos[static_cast<size_t>(a)], targets[static_cast<size_t>(a)], Tv});
    return rays_blocked(ray_work.data(), ray_work.size(), x, near) || ring_faces_cut(ring, x, 0);
}

void nodefront3::stretch_region(double factor)
{
    TraceGuard tg("nodefront3::stretch_region");
    std::vector<int> moving;
    std::vector<char> mobile(static_cast<size_t>(target.nnodes) + 1, 0);
    std::vector<dpoint3> from(static_cast<size_t>(target.nnodes) + 1);
    for (int j = 1; j <= target.nnodes; ++j)
        if (target.node_live(j) && target.nodekind[j] == coremesh::kind_interior &&
            target.nodeentity[j] == region) {
            moving.push_back(j);
            mobile[static_cast<size_t>(j)] = 1;
            from[static_cast<size_t>(j)] = target.xyz[j];
        }
    if (moving.empty()) return;
    std::vector<double> before(static_cast<size_t>(target.ncells) + 1, 0.0);
    for (int c = 1; c <= target.ncells; ++c)
        if (target.cell_live(c)) before[static_cast<size_t>(c)] = cell_volume(c);
    compmesh3::stretch_scaled(target, factor, region);
    for (int v = 1; v <= nodes(); ++v)
        if (node_live(v)) {
            const int T = targets[static_cast<size_t>(v)];
            if (mobile[static_cast<size_t>(T)]) keep_behind(T, from[static_cast<size_t>(T)]);
        }
    // Every node of a cell the stretch flattened goes back, until none is.
    // A cell is measured once while its nodes stay (sound: 1 unknown, 2
    // sound, 3 flattened), and again after one of them went back.
    std::vector<char> back(static_cast<size_t>(target.nnodes) + 1, 0);
    std::vector<std::uint8_t> sound(static_cast<size_t>(target.ncells) + 1, 1);
    const auto node_sound = [&](int j) {
        for (int c : target.nodecells[j]) {
            if (!target.cell_live(c)) continue;
            std::uint8_t& known = sound[static_cast<size_t>(c)];
            if (known == 1) known = cell_sound(c, before) ? 2 : 3;
            if (known == 3) return false;
        }
        return true;
    };
    for (bool again = true; again;) {
        again = false;
        for (int j : moving) {
            if (node_sound(j)) continue;
            for (int c : target.nodecells[j])
                for (int k = 1; k <= 4; ++k) {
                    const int n = target.cellnodes(c, k);
                    if (mobile[static_cast<size_t>(n)] && !back[static_cast<size_t>(n)]) {
                        target.xyz[n] = from[static_cast<size_t>(n)];
                        back[static_cast<size_t>(n)] = 1;
                        again = true;
                        for (int e : target.nodecells[n])
                            sound[static_cast<size_t>(e)] = 1;
                    }
                }
        }
        if (again) continue;
        // Then every front node whose triangles or edges the stretch made
        // cross the front goes back with its target node.
        for (int v = 1; v <= nodes(); ++v)
            if (node_live(v)) follow_target(v);
        for (int v = 1; v <= nodes(); ++v) {
            if (!node_live(v)) continue;
            const int T = targets[static_cast<size_t>(v)];
            if (!mobile[static_cast<size_t>(T)] || back[static_cast<size_t>(T)] ||
                !front_crossed_at(v))
                continue;
            target.xyz[T] = from[static_cast<size_t>(T)];
            back[static_cast<size_t>(T)] = 1;
            again = true;
            for (int e : target.nodecells[T])
                sound[static_cast<size_t>(e)] = 1;
            for (int w : on_target[T])
                if (targets[static_cast<size_t>(w)] == T && node_live(w)) follow_target(w);
        }
    }
    for (int v = 1; v <= nodes(); ++v)
        if (node_live(v)) follow_target(v);
}
