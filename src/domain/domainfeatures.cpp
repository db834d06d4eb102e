// Boundary features and target mesh sizes: every joint gets a target size and
// every live edge a station table (points along it with a target size at
// each), from the domain's default size, the room between boundaries, the
// curvature of curved edges, growth away from joints, the mesh-spacing
// controls, fixed points, periodic partners and the slope and bend of the
// surface of a surface domain.
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/edgegrid.h"
#include "domain/regionindex.h"
#include "problem/domaininput.h"
#include "problem/runsettings.h"
#include "trees/formulas.h"
#include "trees/trees.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const double far_length = double(1e37f); // the length taken when fewer edges meet a joint

// The controls of the feature build: the problem's, with their derived
// defaults where the script left them at 0 (or CURVATURE negative).
struct featurecontrols
{
    double gridarc = 30; // degrees
    double aspect = 2;
    double growth = 0.3;   // GROFAC (GROW3 in three dimensions)
    double curvature = 30; // degrees
    double min_feature = 0;
};

featurecontrols controls_of(const domain& d)
{
    featurecontrols c;
    const int dim = d.dimension ? d.dimension : (d.owner ? d.input()->dimension : 2);
    if (dim == 3) c.growth = 0.25;
    if (!d.owner) {
        c.curvature = c.gridarc;
        return c;
    }
    const runsettings& s = *d.input()->controls;
    if (s.gridarc > 0) c.gridarc = s.gridarc;
    if (s.aspect > 0) c.aspect = s.aspect;
    if (dim == 3) {
        if (s.grow3 > 0) c.growth = s.grow3;
    }
    if (s.grow2 > 0) c.growth = s.grow2;
    c.curvature = s.curvature > 0 ? s.curvature : c.gridarc;
    c.min_feature = s.min_feature;
    return c;
}

// The last joint of the straight run of line edge e on through its joint j:
// where a line at j runs on along e's line (a straight side drawn in
// pieces, whatever else meets it there), the run goes on along it; j
// itself where none does.
int run_end(const domain& d, int e, int j)
{
    for (int step = 0; step < d.edges.count(); ++step) {
        const edgerec& E = d.edges.edge(e);
        const jointrec& J = d.joints.joint(j);
        if (E.kind != edgekind::line) return j;
        const jointrec& a = d.joints.joint(E.start == j ? E.end : E.start);
        int next = 0, far = 0;
        for (int i = 1; i <= J.edges.length() && next == 0; ++i) {
            const int k = std::abs(J.edges[i]);
            if (k == e || k < 1 || k > d.edges.count()) continue;
            const edgerec& K = d.edges.edge(k);
            if (!K.is_alive() || K.kind != edgekind::line) continue;
            const int other = K.start == j ? K.end : K.start;
            const jointrec& b = d.joints.joint(other);
            const double ux = J.x - a.x, uy = J.y - a.y, vx = b.x - J.x, vy = b.y - J.y;
            const double cross = ux * vy - uy * vx, dot = ux * vx + uy * vy;
            if (dot > 0 && std::fabs(cross) <= 1e-9 * dot) next = k, far = other;
        }
        if (next == 0) return j;
        e = next;
        j = far;
    }
    return j;
}

// The joints of edge e and the two ends of its straight run.
std::array<int, 4> run_joints(const domain& d, int e)
{
    const edgerec& E = d.edges.edge(e);
    return {E.start, E.end, run_end(d, e, E.start), run_end(d, e, E.end)};
}

bool share_joint(const std::array<int, 4>& a, const std::array<int, 4>& b)
{
    for (int j : a)
        if (std::find(b.begin(), b.end(), j) != b.end()) return true;
    return false;
}

void tick(const domain& d)
{
    if (d.owner) d.input()->tick();
}

double dist3(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// The radius of curvature of a curved edge at a point; 0 for other kinds.
double curve_radius(const edgerec& e, const dpoint& p)
{
    switch (e.kind) {
    case edgekind::arc:
        return std::fabs(e.arc.rx);
    case edgekind::erc:
        return edges::erc_rad(e, p);
    case edgekind::cubic:
        return e.cubic.curvature_radius(p);
    default:
        return 0.0;
    }
}

// The joints of a domain filed by the square cells of a grid over them (at
// most 1024 a side): those within a distance of a joint lie in the cells
// that the square of that distance around it meets.
class jointcells
{
public:
    jointcells(const jointvec& joints, double cell) : all(joints.count())
    {
        double xmin = 1e300, ymin = 1e300, xmax = -1e300, ymax = -1e300;
        for (int j = 1; j <= joints.count(); ++j) {
            xmin = std::min(xmin, joints[j]->x), xmax = std::max(xmax, joints[j]->x);
            ymin = std::min(ymin, joints[j]->y), ymax = std::max(ymax, joints[j]->y);
        }
        if (!(xmin <= xmax && ymin <= ymax)) return;
        const double extent = std::max(xmax - xmin, ymax - ymin);
        size = std::max(cell, extent / 1024);
        if (!(size > 0) || !std::isfinite(size)) size = extent > 0 ? extent : 1.0;
        x0 = xmin, y0 = ymin;
        nx = std::min(1024, static_cast<int>((xmax - xmin) / size) + 1);
        ny = std::min(1024, static_cast<int>((ymax - ymin) / size) + 1);
        cells.resize(static_cast<std::size_t>(nx) * ny);
        for (int j = 1; j <= joints.count(); ++j)
            cells[static_cast<std::size_t>(index(joints[j]->y, y0, ny)) * nx +
                  index(joints[j]->x, x0, nx)]
                .push_back(j);
    }
    // The joints in the cells within r of p (each once).
    const std::vector<int>& around(const jointrec& p, double r) const
    {
        found.clear();
        if (nx == 0) return found;
        if (!(r < size * 1024)) { // farther than the grid: every joint
            for (int j = 1; j <= all; ++j)
                found.push_back(j);
            return found;
        }
        const int i0 = index(p.x - r, x0, nx), i1 = index(p.x + r, x0, nx);
        const int j0 = index(p.y - r, y0, ny), j1 = index(p.y + r, y0, ny);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                const std::vector<int>& c = cells[static_cast<std::size_t>(j) * nx + i];
                found.insert(found.end(), c.begin(), c.end());
            }
        return found;
    }

private:
    int index(double v, double origin, int n) const
    {
        const double f = std::floor((v - origin) / size);
        return f < 0 ? 0 : f >= n ? n - 1 : static_cast<int>(f);
    }

    int all;
    double x0 = 0, y0 = 0, size = 1;
    int nx = 0, ny = 0;
    std::vector<std::vector<int>> cells;
    mutable std::vector<int> found;
};

void resize_stations(edgerec& e, int n)
{
    const int cap = std::max(n, e.station_dist.capacity());
    e.station_points.resize(n, cap);
    e.station_values.resize(n, cap);
    e.station_dist.resize(n, cap);
}

// Inserts a station after station k with the averages of k and k + 1; the
// arrays grow by 16 entries when full.
void insert_station(edgerec& e, int k)
{
    const int n = e.station_dist.length();
    if (n + 1 > e.station_dist.capacity()) {
        e.station_points.resize(n, n + 16);
        e.station_values.resize(n, n + 16);
        e.station_dist.resize(n, n + 16);
    }
    resize_stations(e, n + 1);
    for (int i = n; i > k; --i) {
        e.station_points[i + 1] = e.station_points[i];
        e.station_values[i + 1] = e.station_values[i];
        e.station_dist[i + 1] = e.station_dist[i];
    }
    const dpoint3 &a = e.station_points[k], &b = e.station_points[k + 2];
    e.station_points[k + 1] = {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
    e.station_values[k + 1] = 0.5 * (e.station_values[k] + e.station_values[k + 2]);
    e.station_dist[k + 1] = 0.5 * (e.station_dist[k] + e.station_dist[k + 2]);
}

// Joint sizes from the boundaries nearby: only edges nearer than the
// default size over the aspect can lower them (and a joint too close to
// an edge is nearer still). The region tests of the sizes go through an
// index of the regions' edges by height: a scan of every edge per test
// made the sizes quadratic in the number of boundary vertices.
void sizes_from_boundaries(domain& dm, edgegrid& grid, const regionindex& lookup, int dim)
{
    jointvec& joints = dm.joints;
    const edgevec& edges = dm.edges;
    const bounds& bnds = dm.bnds;
    const double aspect = dm.aspect;
    const double q = bnds.quantum;
    std::vector<int> near;
    for (int j = 1; j <= joints.count(); ++j) {
        jointrec& J = *joints[j];
        double size = dm.default_size;
        if (dim > 1) {
            const double R =
                aspect > 0 ? std::max(size / aspect, std::max(bnds.sx, bnds.sy)) : 1e300;
            grid.candidates(box3{J.x - R, J.y - R, 0, J.x + R, J.y + R, 0}, near);
            for (const int e : near) {
                const edgerec& s = *edges[e];
                if (!s.is_alive() || s.start == j || s.end == j) continue;
                dpoint foot;
                const double d = edges::edge_distance(s, joints, J.xy(), foot, q);
                if (std::fabs(J.x - foot.x) <= bnds.sx && std::fabs(J.y - foot.y) <= bnds.sy) {
                    char where[160];
                    std::snprintf(where, sizeof where, "(%g, %g, %g)", J.x, J.y, J.z);
                    J.location.parse_error("A Boundary Joint is too close to a Boundary", where,
                                           "\nClick 'Domain'");
                }
                if (d * aspect < size && lookup.find_region({0.01 * foot.x + 0.99 * J.x,
                                                             0.01 * foot.y + 0.99 * J.y}) > 0)
                    size = d * aspect;
            }
        }
        J.size = size;
        dm.smallest_size = std::min(dm.smallest_size, size);
    }
}

// Joint sizes from the other joints. Joints at one place (not merged)
// are one point here: a size of 0 would stop the mesher. Only joints
// nearer than the size over the aspect can lower it: the cells around
// each joint offer them (the smallest of their values does not depend
// on the order in which they are met).
void sizes_from_joints(domain& dm, const regionindex& lookup)
{
    jointvec& joints = dm.joints;
    const double aspect = dm.aspect;
    const double q = dm.bnds.quantum;
    const jointcells nearby(joints, dm.default_size / aspect);
    for (int j = 1; j <= joints.count(); ++j) {
        jointrec& J = *joints[j];
        for (const int k : nearby.around(J, J.size / aspect)) {
            if (k == j) continue;
            const jointrec& K = *joints[k];
            const double d = dist3(J.xyz(), K.xyz());
            if (d < q) continue;
            if (J.size > d * aspect &&
                lookup.find_region({0.99 * J.x + 0.01 * K.x, 0.99 * J.y + 0.01 * K.y}) > 0)
                J.size = d * aspect;
        }
        dm.smallest_size = std::min(dm.smallest_size, J.size);
        if ((j & 255) == 0) tick(dm);
    }
}

// Joint sizes from the lengths of the edges at each joint.
void sizes_from_edge_lengths(domain& dm)
{
    jointvec& joints = dm.joints;
    const edgevec& edges = dm.edges;
    const double aspect = dm.aspect;
    for (int j = 1; j <= joints.count(); ++j) {
        jointrec& J = *joints[j];
        double s1 = far_length, s2 = far_length;
        for (int i = 1; i <= J.edges.length(); ++i) {
            const double L = edges.edge(J.edges[i]).length;
            if (L < s1) {
                s2 = s1;
                s1 = L;
            } else if (L < s2) {
                s2 = L;
            }
        }
        const double h = J.edges.length() == 1 ? 0.5 * edges.edge(J.edges[1]).length : far_length;
        J.size = std::min({J.size, h, fpmath::sqrt(s1 * s2), std::min(s1, s2) * aspect});
    }
}

// The ends of each edge: its length, the spacing controls of its regions
// and the curvature of a curved edge, with A the arc angle in radians.
void sizes_at_edge_ends(domain& dm, double A)
{
    jointvec& joints = dm.joints;
    const edgevec& edges = dm.edges;
    const double aspect = dm.aspect;
    for (int e = 1; e <= edges.count(); ++e) {
        const edgerec& s = *edges[e];
        jointrec& S = joints.joint(s.start);
        jointrec& E = joints.joint(s.end);
        double gS = S.size, gE = E.size;
        if (s.length != 0.0) {
            gS = std::min(gS, s.length * aspect);
            gE = std::min(gE, s.length * aspect);
        }
        for (int i = 1; i <= s.regions.length(); ++i) {
            gS = std::min(gS, dm.user_feature(S.xyz(), s.regions[i], e));
            gE = std::min(gE, dm.user_feature(E.xyz(), s.regions[i], e));
        }
        if (s.kind == edgekind::arc || s.kind == edgekind::erc || s.kind == edgekind::cubic) {
            const double u = curve_radius(s, S.xy()) * A, t = curve_radius(s, E.xy()) * A;
            gS = std::min(gS, u);
            gE = std::min(gE, t);
            dm.smallest_size = std::min({dm.smallest_size, u, t});
        }
        S.size = gS;
        E.size = gE;
    }
}

// Smoothing passes: the stations' sizes limited by the neighbouring
// boundaries, until a pass changes none.
void smooth_stations(domain& dm, const featurecontrols& c, edgegrid& grid,
                     const regionindex& lookup)
{
    edgevec& edges = dm.edges;
    for (int pass = 1; pass <= dm.feature_induction; pass += 2) {
        dm.progress_start("Features", edges.count());
        int changes = 0;
        for (int e = 1; e <= edges.count(); ++e) {
            dm.progress_update(e);
            edgerec& s = *edges[e];
            for (int m = 1; m <= s.station_dist.length(); ++m) {
                const double o = dm.bdry_feature(s.station_points[m], e, s.station_values[m],
                                                 c.growth, &grid, &lookup);
                if (o < s.station_values[m]) {
                    s.station_values[m] = o;
                    ++changes;
                }
            }
            tick(dm);
        }
        dm.mix_periodics();
        if (changes == 0) break;
    }
}

} // namespace

void domain::build_features(int ngrid)
{
    TraceGuard tg("domain::build_features");
    const domaineval::scope evaluation(*this);
    const featurecontrols c = controls_of(*this);
    arc_angle = c.gridarc;
    aspect = c.aspect;
    smallest_size = bnds.smallest;
    default_size = bnds.largest / (ngrid > 0 ? ngrid : 1);
    const double A = std::min(numconst::pi / 2, arc_angle * numconst::pi / 180);
    const int dim = dimension ? dimension : (owner ? input()->dimension : 2);

    edgegrid grid(edges, 0.0);
    const regionindex lookup(*this);
    sizes_from_boundaries(*this, grid, lookup, dim);
    sizes_from_joints(*this, lookup);
    // Periodic partners share the smaller size.
    for (int j = 1; j <= joints.count(); ++j) {
        jointrec& J = *joints[j];
        if (J.pimage <= 0) continue;
        jointrec& P = joints.joint(J.pimage);
        J.size = P.size = std::min(J.size, P.size);
    }
    sizes_from_edge_lengths(*this);
    sizes_at_edge_ends(*this, A);
    tick(*this);
    resolve_features();
    mix_periodics();
    smooth_stations(*this, c, grid, lookup);
    // The floor of MIN_FEATURE.
    for (int j = 1; j <= joints.count(); ++j)
        joints[j]->size = std::max(joints[j]->size, c.min_feature);
    for (int e = 1; e <= edges.count(); ++e) {
        dvector& v = edges[e]->station_values;
        for (int m = 1; m <= v.length(); ++m)
            v[m] = std::max(v[m], c.min_feature);
    }
}

namespace {

const char near_miss[] = "A near-miss boundary proximity at (%g, %g)\n"
                         "Demands extremely dense meshing\n"
                         "and may cause mesh generation failure.\n\n"
                         "You can use the MERGEDIST selector to control\n"
                         "the merging of nearby points.";

// The surface height tree of a region at (x, y, 0): for a tree Z - f(x, y),
// -f. 0 where the domain has no surface trees.
double height_at(const domain& d, int region, double x, double y, bool& failed)
{
    if (region < 1 || region > d.surface_trees.count() || !d.surface_trees[region]) return 0.0;
    return domaineval::scalar_at(d, d.surface_trees[region], {x, y, 0.0}, region, failed);
}

// The bend of the surface across the edge at station k (three dimensions):
// the smallest size that the CURVATURE angle allows there, 0 for none.
double bend_limit(const domain& d, const edgerec& e, int k, double C)
{
    const int n = e.station_dist.length();
    const double D = 0.001 * e.length;
    if (D <= 0.0) return 0.0;
    const dpoint3& p = e.station_points[k];
    dpoint qp;
    edges::move_dist(e, d.joints, e.station_dist[k] + (k == n ? -D : D), qp);
    const double tx = qp.x - p.x, ty = qp.y - p.y;
    double limit = 0.0;
    const dpoint sides[2] = {{p.x + ty, p.y - tx}, {p.x - ty, p.y + tx}};
    for (const dpoint& p1 : sides) {
        const int r = d.find_region(p1);
        if (r <= 0) continue;
        const dpoint p2{2 * p1.x - p.x, 2 * p1.y - p.y};
        const dpoint p3{2 * p2.x - p1.x, 2 * p2.y - p1.y};
        bool failed = false;
        const double f1 = height_at(d, r, p1.x, p1.y, failed);
        const double f2 = height_at(d, r, p2.x, p2.y, failed);
        const double f3 = height_at(d, r, p3.x, p3.y, failed);
        dpoint3 g{0, 0, 0};
        if (r <= d.surface_gradients.count() && d.surface_gradients[r])
            g = domaineval::vector_at(d, d.surface_gradients[r], {p1.x, p1.y, 0.0}, r, failed);
        if (failed) continue;
        const double s = (f3 - f1) * 0.5 / D;
        const double kappa = std::fabs(f1 - 2 * f2 + f3) / (D * D) /
                             fpmath::sqrt((1 + s * s) * (1 + s * s) * (1 + s * s));
        const double w = g.y * tx - g.x * ty;
        const double H = fpmath::sqrt(tx * tx + ty * ty + w * w) /
                         (fpmath::sqrt(g.x * g.x + g.y * g.y + 1) * D) * kappa;
        if (H > 0.0) {
            const double l = C / H;
            if (limit == 0.0 || l < limit) limit = l;
        }
    }
    return limit;
}

} // namespace

std::vector<std::pair<double, int>> domain::joints_by_x() const
{
    std::vector<std::pair<double, int>> by_x;
    for (int j = 1; j <= joints.count(); ++j)
        by_x.emplace_back(joints[j]->x, j);
    std::sort(by_x.begin(), by_x.end());
    return by_x;
}

double domain::joint_clearance(const edgerec& e, const std::vector<std::pair<double, int>>& by_x,
                               std::vector<int>& near) const
{
    const double L = e.length;
    double d = L / 15;
    near.clear();
    if (e.kind == edgekind::cubic) { // spline pieces may leave their box
        for (int j = 1; j <= joints.count(); ++j)
            near.push_back(j);
    } else {
        const box3& b = e.box;
        auto at = std::lower_bound(by_x.begin(), by_x.end(), std::make_pair(b.xmin - d, 0));
        for (; at != by_x.end() && at->first <= b.xmax + d; ++at) {
            const double y = joints[at->second]->y;
            if (y >= b.ymin - d && y <= b.ymax + d) near.push_back(at->second);
        }
        std::sort(near.begin(), near.end());
    }
    for (const int j : near) {
        if (j == e.start || j == e.end) continue;
        dpoint foot;
        const double u = edges::edge_distance(e, joints, joints[j]->xy(), foot, bnds.quantum);
        if (u < d) {
            d = u;
            if (u < 1e-4 * L) warn_near_miss(foot);
        }
    }
    return d;
}

void domain::check_near_misses() const
{
    TraceGuard tg("domain::check_near_misses");
    const std::vector<std::pair<double, int>> by_x = joints_by_x();
    std::vector<int> near;
    for (int ei = 1; ei <= edges.count(); ++ei) {
        const edgerec& e = *edges[ei];
        const int o = e.merged_region > 0 ? e.merged_region : std::max(e.left, e.right);
        if (e.is_alive() && o != 0) joint_clearance(e, by_x, near);
    }
}

void domain::resolve_features()
{
    TraceGuard tg("domain::resolve_features");
    const featurecontrols fc = controls_of(*this);
    const double e_rad = arc_angle * numconst::pi / 180;
    const double C = fc.curvature * numconst::pi / 180;
    const int dim = dimension ? dimension : (owner ? input()->dimension : 2);
    const std::vector<std::pair<double, int>> by_x = joints_by_x();
    std::vector<int> near, fixed;
    for (int j = 1; j <= joints.count(); ++j)
        if (joints[j]->kind == jointrec::fixpoint) fixed.push_back(j);
    progress_start("Breakup", edges.count());
    for (int ei = 1; ei <= edges.count(); ++ei) {
        progress_update(ei);
        edgerec& e = *edges[ei];
        double g = default_size;
        if (e.kind == edgekind::arc) g = std::min(g, std::fabs(e.arc.rx) * e_rad);
        if (!e.is_alive()) continue;
        const int o = e.merged_region > 0 ? e.merged_region : std::max(e.left, e.right);
        if (o == 0) {
            e.flags &= ~std::uint32_t(edgerec::alive);
            continue;
        }
        const double L = e.length;
        const double d = joint_clearance(e, by_x, near);
        // Station count: L / d + 1, at least 16 and at most 2000.
        const double count = d > 0.0 ? std::trunc(L / d) + 1 : 2000.0;
        const int n = static_cast<int>(std::clamp(count, 16.0, 2000.0));
        const double spacing = L / (n - 1);
        resize_stations(e, n);
        for (int k = 1; k < n; ++k)
            e.station_dist[k] = (k - 1) * spacing;
        e.station_dist[n] = L - 0.001 * spacing;
        const double gS = joints.joint(e.start).size, gE = joints.joint(e.end).size;
        const bool surface_3d = dim == 3 && !(o <= table_flags.length() && table_flags[o] != 0);
        for (int inserted = 1; inserted > 0;) {
            inserted = 0;
            const int m = e.station_dist.length();
            for (int k = 1; k <= m; ++k) {
                const double pos = e.station_dist[k];
                dpoint pt;
                edges::move_dist(e, joints, pos, pt);
                bool failed = false;
                const double z = -height_at(*this, o, pt.x, pt.y, failed);
                e.station_points[k] = {pt.x, pt.y, z};
                double G = std::min(gS + fc.growth * pos, gE + fc.growth * (L - pos));
                G = std::min(G, g);
                if (e.kind == edgekind::erc || e.kind == edgekind::cubic)
                    G = std::min(G, curve_radius(e, pt) * e_rad);
                for (int i = 1; i <= e.regions.length(); ++i)
                    G = std::min(G, user_feature(e.station_points[k], e.regions[i], ei));
                for (const int j : fixed)
                    G = std::min(G, fpmath::hypot(joints[j]->x - pt.x, joints[j]->y - pt.y));
                e.station_values[k] = G;
            }
            if (surface_3d)
                for (int k = 1; k <= m; ++k) {
                    const double l = bend_limit(*this, e, k, C);
                    if (l > 0.0 && e.station_values[k] > l) e.station_values[k] = l;
                }
            // A turn of more than 60 degrees halves the size at the station.
            for (int k = 2; k < m; ++k) {
                const dpoint3 &a = e.station_points[k - 1], &b = e.station_points[k],
                              &cpt = e.station_points[k + 1];
                const dpoint3 u{b.x - a.x, b.y - a.y, b.z - a.z},
                    v{cpt.x - b.x, cpt.y - b.y, cpt.z - b.z};
                const double uv = u.x * v.x + u.y * v.y + u.z * v.z;
                const double lu = fpmath::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
                const double lv = fpmath::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                if (uv < 0.5 * lu * lv) e.station_values[k] *= 0.5;
            }
            // Refinement: stations closer than a tenth of the local size.
            const int r1 = e.regions.length() > 0 ? e.regions[1] : 0;
            for (int k = 1; k < e.station_dist.length(); ++k) {
                const dpoint3 &a = e.station_points[k], &b = e.station_points[k + 1];
                if (dist3(a, b) <= 0.5 * smallest_size) continue;
                const dpoint3 mid{0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
                const double K = threed_feature(mid, {b.x - a.x, b.y - a.y, b.z - a.z}, r1);
                const double ratio = (e.station_dist[k + 1] - e.station_dist[k]) /
                                     (0.5 * (e.station_values[k] + e.station_values[k + 1]) * K);
                if (ratio > 0.1 && e.station_dist.length() < 2000) {
                    insert_station(e, k);
                    ++inserted;
                }
            }
            tick(*this);
        }
    }
}

// The warning the user may pass over; a silent run logs it and stops.
void domain::warn_near_miss(const dpoint& at) const
{
    TraceGuard tg("domain::warn_near_miss");
    char text[400];
    std::snprintf(text, sizeof text, near_miss, at.x, at.y);
    if (owner)
        input()->pause_quit(text, false);
    else if (FILE* log = threadinfo::current()->log)
        std::fprintf(log, "%s\n", text);
}

double domain::bdry_feature(const dpoint3& p, int n, double x, double a, edgegrid* grid,
                            const regionindex* lookup) const
{
    TraceGuard tg("domain::bdry_feature");
    int S = -1, E = -1;
    if (n >= 1) {
        S = edges.edge(n).start;
        E = edges.edge(n).end;
    }
    const dpoint pt{p.x, p.y};
    // An edge farther than x / a cannot lower the size (each edge's value is
    // at least its distance times a): the grid offers the edges within that
    // reach, and the minimum is the scan's.
    std::vector<int> near;
    const bool reach = grid && a > 0 && x < 1e300;
    if (reach) {
        const double R = x / a;
        grid->candidates(box3{p.x - R, p.y - R, 0, p.x + R, p.y + R, 0}, near);
    }
    const int count = reach ? static_cast<int>(near.size()) : edges.count();
    // On the surfaces of an extrusion, edges meeting at the ends of each
    // other's straight runs count as adjacent: a straight side drawn in
    // pieces sizes its neighbours as the whole side does.
    const bool runs = n >= 1 && surface_number > 0;
    std::array<int, 4> own{S, E, S, E};
    bool own_known = !runs;
    for (int k = 1; k <= count; ++k) {
        const int i = reach ? near[k - 1] : k;
        if (i == n) continue;
        const edgerec& s = *edges[i];
        if (!s.is_alive()) continue;
        bool adjacent = n >= 1 && (s.start == S || s.start == E || s.end == S || s.end == E);
        dpoint c;
        const double d = edges::edge_distance(s, joints, pt, c, bnds.quantum);
        double e = d * a;
        if (x > e) {
            std::array<int, 4> theirs{s.start, s.end, s.start, s.end};
            if (runs && !adjacent) {
                if (!own_known) own = run_joints(*this, n), own_known = true;
                theirs = run_joints(*this, i);
                adjacent = share_joint(own, theirs);
            }
            // A station on edge i itself (a shared joint) takes i's size there:
            // the region test of a point on an excluded region's boundary would
            // leave a size of 0. So does a station whose nearest point of an
            // adjacent edge i is their shared joint: the path to it runs along
            // the boundary, where the region test says nothing, and the joint's
            // own size already limits the station.
            bool at_joint = false;
            if (adjacent)
                for (int j : theirs)
                    if (std::find(own.begin(), own.end(), j) != own.end() &&
                        std::fabs(joints[j]->x - c.x) <= bnds.quantum &&
                        std::fabs(joints[j]->y - c.y) <= bnds.quantum)
                        at_joint = true;
            const dpoint probe{0.01 * c.x + 0.99 * p.x, 0.01 * c.y + 0.99 * p.y};
            const bool through = d <= bnds.quantum || at_joint ||
                                 (lookup ? lookup->find_region(probe) : find_region(probe)) > 0;
            // An adjacent edge seen across the outside (the two sides of a
            // reflex corner) says nothing the shared joint's size does not:
            // its distance shrinks to 0 at the joint and would shrink the
            // stations with it.
            if (adjacent && !through) continue;
            if (through) e += edges::feature_at(s, joints, c);
            if (!adjacent) e = std::min(e, d * aspect);
            x = std::min(x, e);
        }
    }
    return x;
}

double domain::user_feature(const dpoint3& p, int region, int edge) const
{
    TraceGuard tg("domain::user_feature");
    const formulas* f = owner ? formulation : nullptr;
    if (!f) return 1e300;
    const treevector& trees = f->mesh_controls;
    double best = 1e300;
    const auto apply = [&](int control) {
        if (control < 1 || control > trees.count() || !trees[control]) return;
        bool failed = false;
        const double v = domaineval::scalar_at(*this, trees[control], p, region, failed);
        if (failed) return; // a control that reads the solution has no value before it
        if (v < 1e-6 * default_size)
            trees::node_error(trees[control], "Mesh Control Size is too small!");
        best = std::min(best, v);
    };
    if (edge > 0) {
        const nvector& sp = edges.edge(edge).spaces;
        for (int i = 1; i <= sp.length(); ++i)
            apply(sp[i]);
    }
    if (global_spacing > 0) apply(global_spacing);
    if (region >= 1 && region <= regions.count()) {
        const nvector& sp = regions.region(region).spaces;
        for (int i = 1; i <= sp.length(); ++i)
            apply(sp[i]);
    }
    return best;
}

double domain::threed_feature(const dpoint3& p, const dpoint3& dir, int region) const
{
    TraceGuard tg("domain::threed_feature");
    if (region <= 0) return 1.0;
    if (region > surface_gradients.count() || !surface_gradients[region]) return 1.0;
    const tree* grad = surface_gradients[region];
    const dpoint3 shift{0.1 * dir.y, -0.1 * dir.x, 0.0};
    const dpoint3 tries[3] = {
        {p.x, p.y, 0.0}, {p.x + shift.x, p.y + shift.y, 0.0}, {p.x - shift.x, p.y - shift.y, 0.0}};
    dpoint3 g{0, 0, 0};
    bool done = false;
    for (const dpoint3& t : tries) {
        bool failed = false;
        g = domaineval::vector_at(*this, grad, t, region, failed);
        if (!failed) {
            done = true;
            break;
        }
    }
    if (!done) {
        char where[128];
        std::snprintf(where, sizeof where, "\nat (%g,%g)", p.x, p.y);
        const tree* at = region <= surface_trees.count() ? surface_trees[region] : nullptr;
        trees::node_error(at, "Surface function is not computable", where);
    }
    const double f = dir.y * g.y + dir.x * g.x;
    const double len2 = dir.x * dir.x + dir.y * dir.y + dir.z * dir.z;
    const double factor = 1.0 / fpmath::sqrt((len2 > 0.0 ? f * f / len2 : 0.0) + 1.0);
    return std::max(factor, 0.01);
}

void domain::mix_periodics()
{
    TraceGuard tg("domain::mix_periodics");
    for (int m = 1; m <= periodics.count(); ++m) {
        const periodicrec& p = periodics.map(m);
        if (p.cls != 0) continue;
        for (int j = 1; j <= p.to_edges.length() && j <= p.image_edges.length(); ++j) {
            if (p.to_edges[j] == 0 || p.image_edges[j] == 0) continue;
            edgerec& T = edges.edge(p.to_edges[j]);
            edgerec& F = edges.edge(p.image_edges[j]);
            for (int k = 1; k <= T.station_dist.length(); ++k) {
                dpoint3 img;
                p.forward.apply(img, T.station_points[k]);
                T.station_values[k] =
                    std::min(T.station_values[k], edges::feature_at(F, joints, {img.x, img.y}));
            }
            for (int k = 1; k <= F.station_dist.length(); ++k) {
                dpoint3 img;
                p.inverse.apply(img, F.station_points[k]);
                F.station_values[k] =
                    std::min(F.station_values[k], edges::feature_at(T, joints, {img.x, img.y}));
            }
        }
    }
}
