// mesher3: the meshes of an extrusion and the surface stage of the 3D driver.
#include "meshgen/mesher3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh1.h"
#include "mesh/gridinput.h"
#include "meshgen/compmesh2_newmesh.h"
#include "meshgen/mesher2.h"
#include "problem/runlink.h"
#include "problem/runsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

mesher3::controls controls_of(const gridinput* in, const domainspec& description)
{
    mesher3::controls c;
    c.align_all = description.align_all != 0;
    // Without an input the defaults of the structure stay, apart from align_all, which the
    // description may already have set.
    if (!in) return c;
    const gridinput& s = *in;
    c.ngrid = s.ngrid > 0 ? s.ngrid : runsettings::ngrid_default(3);
    c.grow3 = s.grow3 > 0 ? s.grow3 : 0.25;
    // The fallback is the grow3 value just chosen, so the order of these two lines matters. With
    // grow2 unset and grow3 = 0.4 both become 0.4; with neither set both are 0.25.
    c.grofac = s.grow2 > 0 ? s.grow2 : c.grow3;
    if (s.aspect > 0) c.aspect = s.aspect;
    if (s.gridarc > 0) c.gridarc = s.gridarc;
    c.bend_fraction = s.bend_fraction;
    c.regular = s.regular_mesh != 0;
    c.proximity = s.proximity != 0;
    c.relax = s.relax != 0;
    c.curvegrid = s.curvegrid != 0;
    // Either source can switch alignment on, and neither can switch off what the other asked for.
    c.align_all = c.align_all || s.align_mesh != 0;
    c.relax2 = s.relax2;
    c.relax3 = s.relax3;
    return c;
}

domain& domain3d_of(domainspec& description)
{
    // The extrusion constructor calls this in its initializer list, so a missing 3D domain raises
    // before the volume mesh is touched.
    if (!description.domain3d) Thrower::internal_error("The 3D domain has not been made");
    return *description.domain3d;
}

// Whether the run shows and pauses on its meshing steps.
bool reviewing(const gridinput* in)
{
    return in && (in->run_mode == 1 || in->debug_domain);
}

} // namespace

runlink* mesher3::extrusion::run() const
{
    // Null without an input, so callers test the result before they use it for progress ticks.
    return input ? input->run : nullptr;
}

pdedat* mesher3::extrusion::owner() const
{
    return input ? input->owner : nullptr;
}

mesher3::extrusion::extrusion(domainspec& s, compmesh& v, const gridinput* in)
    : description(s), d3(domain3d_of(s)), volume(v), input(in), ctl(controls_of(in, s))
{
    TraceGuard tg("mesher3::extrusion");
    n = description.surface_domains.count();
    // Slot 0 stays unused, which lets surfaces be indexed by their numbers 1 to n.
    surfaces.resize(static_cast<size_t>(n) + 1);
    meshable.assign(static_cast<size_t>(n) + 1, 0);
    node_map.Create(n, n);
    volume.dom = &d3;
    volume.set_basis(basis::tet4);
    volume.has_scale = 1;
    volume.nodes_resized();
    volume.jointnode.resize(d3.joints.count(), d3.joints.count());
    // A zero means that the 3D joint has no node yet; copy_surface_nodes relies on this to tell a
    // first visit from a later one.
    volume.jointnode.fill(0);
    volume.blist.Resize(d3.edges.count(), -1);
    volume.blist.clear_all();
}

mesher3::extrusion::~extrusion()
{
    // The description's views go before the meshes they show.
    description.surface_meshes.Release();
    // Takes back the bytes that were counted as each mesh was made. Empty slots were never
    // counted, and the meshes themselves are freed after this body, with the members.
    for (auto& m : surfaces)
        if (m) threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(compmesh)));
    for (auto& m : walls)
        if (m) threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(compmesh)));
}

compmesh& mesher3::extrusion::surface(int s) const
{
    // Asking for a surface that has no mesh is an internal error here, whereas wall answers null
    // and leaves the decision to its caller.
    if (s < 1 || s > n || !surfaces[static_cast<size_t>(s)])
        Thrower::internal_error(threadinfo::format("Surface %d has no mesh", s));
    return *surfaces[static_cast<size_t>(s)];
}

compmesh* mesher3::extrusion::wall(int f) const
{
    return f >= 1 && f < static_cast<int>(walls.size()) ? walls[static_cast<size_t>(f)].get()
                                                        : nullptr;
}

void mesher3::surface_meshes(extrusion& x)
{
    TraceGuard tg("mesher3::surface_meshes");
    mesh_surfaces(x);
    finish_surfaces(x);
}

void mesher3::lay_out_surfaces(extrusion& x)
{
    TraceGuard tg("mesher3::lay_out_surfaces");
    domainspec& description = x.description;
    const int n = x.n;
    const domaineval::scope evaluation(description);
    thin_layers(x);
    for (int s = 1; s <= n; ++s) {
        // The density result is kept for the later stages: a surface with 0 still gets a mesh
        // object and a domain, but is neither meshed nor copied into the volume.
        x.meshable[static_cast<size_t>(s)] = surface_density(x, s);
        description.surface_domains.get(s).build_features(x.ctl.ngrid);
        grade_sharp_tips(x, s);
    }
    // Runs through the layers upwards and then back down, so that a scale passed from layer to
    // layer can cross the whole stack either way. With n = 4 the calls take 1, 2, 3 and then 3, 2,
    // 1.
    for (int s = 1; s < n; ++s)
        mix_edge_scale(x, s);
    for (int s = n - 1; s >= 1; --s)
        mix_edge_scale(x, s);
    if (x.ctl.regular) table_sheets(x);
    // The surface meshes, seen by the sheet meshing through the description.
    description.surface_meshes.Release();
    description.surface_meshes.Create(n, n);
    for (int s = 1; s <= n; ++s) {
        auto m = std::make_unique<compmesh>(x.owner(), basis::tri3, true, true);
        threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(compmesh)));
        m->coord_dim = 3;
        m->curvegrid = x.ctl.curvegrid ? 1 : 0;
        // The description gets a plain pointer while x.surfaces owns the mesh, so the pointer has
        // to be taken before the move on the next line. The destructor releases these views first
        // for the same reason.
        description.surface_meshes[s] = m.get();
        x.surfaces[static_cast<size_t>(s)] = std::move(m);
    }
    // A separate loop, so that every surface's mesh exists and can be reached through the
    // description before the first one gets its domain and edge nodes.
    for (int s = 1; s <= n; ++s) {
        surface_domain(x, s);
        if (x.meshable[static_cast<size_t>(s)] > 0) {
            grid_edges(x, s);
            // What the plane mesher refuses, the surfaces refuse alike.
            mesher2::check_resolution(x.surface(s), description.surface_domains.get(s));
        }
    }
}

void mesher3::mesh_surfaces(extrusion& x)
{
    TraceGuard tg("mesher3::mesh_surfaces");
    domainspec& description = x.description;
    const int n = x.n;
    // Leaves every surface with its domain and every meshable one with its edge nodes, which the
    // alignment sweeps below start from.
    lay_out_surfaces(x);
    const domaineval::scope evaluation(description);
    for (int s = 1; s < n; ++s)
        align_edges(x, s, true);
    for (int s = n - 1; s >= 1; --s)
        align_edges(x, s, false);
    if (x.input && x.input->run_mode == 1) {
        description.show_sheets({x.d3.bnds.cx, x.d3.bnds.cy});
        x.run()->pause_quit("Domain", true);
    }
    for (int s = 1; s <= n; ++s) {
        if (x.meshable[static_cast<size_t>(s)] == 0) continue;
        compmesh& m = x.surface(s);
        if (!compmesh2::grid_surface(m, x.input, s))
            Thrower::run_halted(threadinfo::format("Surface %d could not be meshed", s));
        settle_surface(x, s);
        // Happens at most once, after surface 1 is settled and before surface 2 is meshed; it is
        // passed over when surface 1 is not meshable.
        if (s == 1 && x.ctl.align_all && x.ctl.curvegrid) broken_sheets(x);
        description.bnds.check_bounds_box(m.dom->bnds);
    }
    // The box is adjusted only after each meshed surface has added its own bounds.
    description.bnds.adjust_bounds();
    // The total starts from zero on each call and sums the n - 1 layers between surfaces; a single
    // surface leaves it at 0.
    x.layer_volume = 0;
    for (int L = 1; L < n; ++L)
        x.layer_volume += layer_volume(x, L);
}

void mesher3::finish_surfaces(extrusion& x)
{
    TraceGuard tg("mesher3::finish_surfaces");
    domainspec& description = x.description;
    const int n = x.n;
    for (int L = 1; L < n; ++L)
        check_pinchouts(x, L);
    for (int L = n - 1; L >= 1; --L)
        check_pinchouts(x, L);
    // Proximity needs at least two surfaces and is left out when all surfaces are aligned. The
    // split sweeps that follow belong to it and are left out with it.
    if (x.ctl.proximity && !x.ctl.align_all && n >= 2) {
        proximity(x, x.ctl.grow3);
        for (int s = 1; s < n; ++s)
            align_edges_split(x, s);
        for (int s = n - 1; s >= 1; --s)
            align_edges_split(x, s);
    }
    // Surfaces are copied in ascending order, and each one merges into the nodes already there.
    // Where two surfaces touch, the shared node therefore keeps the number, kind and entity from
    // the lower-numbered surface.
    for (int s = 1; s <= n; ++s) {
        if (x.meshable[static_cast<size_t>(s)] == 0) continue;
        copy_surface_nodes(x, s);
        if (x.run()) x.run()->tick();
    }
    // The ordering waits until all surfaces are copied, since several of them may add nodes to the
    // same 3D edge.
    for (int k = 1; k <= x.d3.edges.count(); ++k)
        order_edge_nodes(x, k);
    rank_faces(x);
    x.d3.bnds = description.bnds;
    // The default size follows the final box: a largest extent of 10 with ngrid = 20 gives 0.5.
    description.default_size = description.bnds.largest / x.ctl.ngrid;
    x.d3.default_size = description.default_size;
    if (reviewing(x.input)) description.show_sheets({x.d3.bnds.cx, x.d3.bnds.cy});
}

// ---------------------------------------------------------------- into the 3D mesh

namespace {

// The live nodes 1..count of a mesh ordered by x, to find the first of them
// (by number) within a box around a point.
class boxfinder
{
public:
    boxfinder(const compmesh& m, int count) : mesh(m)
    {
        // This is a snapshot: nodes added to the mesh later are not found. The pairs sort by x and
        // then by number.
        for (int i = 1; i <= count; ++i)
            if (m.node_live(i)) by_x.emplace_back(m.xyz[i].x, i);
        std::sort(by_x.begin(), by_x.end());
    }
    int find(const dpoint3& p, double tol) const
    {
        // Node numbers start at 1, so pairing the lower bound with 0 leaves out no node at that x.
        // The scan then covers only the strip of width 2 * tol around the point.
        auto at = std::lower_bound(by_x.begin(), by_x.end(), std::make_pair(p.x - tol, 0));
        int best = 0;
        for (; at != by_x.end() && at->first < p.x + tol; ++at) {
            const dpoint3& q = mesh.xyz[at->second];
            // The lowest number wins, not the nearest node: if nodes 12 and 7 both lie in the box,
            // the answer is 7 whichever comes first in x. The result is 0 when the box is empty.
            if (std::fabs(q.x - p.x) < tol && std::fabs(q.y - p.y) < tol &&
                std::fabs(q.z - p.z) < tol && (best == 0 || at->second < best))
                best = at->second;
        }
        return best;
    }

private:
    // A reference to the mesh, with coordinates read at each search, so the node arrays may grow
    // after the finder is built.
    const compmesh& mesh;
    std::vector<std::pair<double, int>> by_x;
};

int mapped_entry(const lvector& map, int k)
{
    // A number outside the map gives 0, which callers treat as having no 3D counterpart.
    return k >= 1 && k <= map.length() ? map[k] : 0;
}

} // namespace

void mesher3::copy_surface_nodes(extrusion& x, int s)
{
    TraceGuard tg("mesher3::copy_surface_nodes");
    domainspec& description = x.description;
    domain& d = x.d3;
    compmesh& M = x.surface(s);
    compmesh& V = x.volume;
    const domain& sd = *M.dom;
    const lvector& jmap = description.joint_map[s];
    const lvector& emap = description.edge_map[s];
    const lvector& fmap = description.face_map[s];
    // Only nodes of surfaces copied earlier are candidates for merging by position, so close nodes
    // of this surface are not joined to each other that way.
    const int before = V.nnodes;
    const boxfinder finder(V, before);
    // Makes room for the case in which nothing merges, plus 64 spare: 100 nodes in the volume and
    // 50 on the surface give a capacity of 214.
    if (V.nnodes + M.nnodes > V.node_capacity) V.resize_nodes(V.nnodes, V.nnodes + M.nnodes + 64);
    lvector& map = x.node_map[s];
    map.resize(M.nnodes, M.nnodes);
    // Dead surface nodes keep this 0 in the map.
    map.fill(0);
    const int nr = sd.regions.count();
    std::vector<int> fresh(static_cast<size_t>(nr) + 1, 0), merged(static_cast<size_t>(nr) + 1, 0);
    std::vector<dpoint3> where(static_cast<size_t>(nr) + 1);
    lvector around;
    for (int i = 1; i <= M.nnodes; ++i) {
        if (!M.node_live(i)) continue;
        const int kind = M.nodekind[i], k = M.nodeentity[i];
        const dpoint3& p = M.xyz[i];
        int j = 0;
        // A joint with a node already is that node, however near the two.
        const int j3 = kind == coremesh::kind_joint ? mapped_entry(jmap, k) : 0;
        if (j3 > 0 && j3 <= V.jointnode.length()) j = V.jointnode[j3];
        if (j == 0 && before > 0) {
            // The tolerance is a thousandth of the distance to the nearest neighbour, so it
            // shrinks with the local mesh: a neighbour 0.2 away gives 0.0002. A node without
            // neighbours uses its scale instead.
            M.node_nabors(around, i);
            double reach = 1e300;
            for (int a = 1; a <= around.length(); ++a)
                reach = std::min(reach, mesher3::distance(p, M.xyz[around[a]]));
            if (around.length() == 0) reach = M.scale[i];
            j = finder.find(p, 0.001 * reach);
        }
        if (j > 0) {
            map[i] = j;
            // A merged node takes the finer of the two scales and keeps its place in the volume.
            V.scale[j] = std::min(V.scale[j], M.scale[i]);
            if (kind == coremesh::kind_interior && k >= 1 && k <= nr) {
                ++merged[static_cast<size_t>(k)];
                where[static_cast<size_t>(k)] = V.xyz[j];
            }
            continue;
        }
        j = V.new_node(p, 0);
        map[i] = j;
        V.scale[j] = M.scale[i];
        switch (kind) {
        case coremesh::kind_joint: {
            V.nodekind[j] = coremesh::kind_joint;
            V.nodeentity[j] = j3;
            // Recording the node here lets a later surface with the same 3D joint reuse it
            // directly, without a search by position.
            if (j3 >= 1 && j3 <= V.jointnode.length()) V.jointnode[j3] = j;
            const lvector& at = d.joints.joint(j3).edges;
            for (int a = 1; a <= at.length(); ++a) {
                const int g = std::abs(at[a]);
                if (g <= V.blist.length() && d.edges.edge(g).is_alive()) V.blist[g].enlist(j);
            }
            break;
        }
        case coremesh::kind_edge: {
            const int g = mapped_entry(emap, k);
            V.nodekind[j] = coremesh::kind_edge;
            V.nodeentity[j] = g;
            if (g >= 1 && g <= V.blist.length()) V.blist[g].enlist(j);
            // A node on a feature edge counts as new for the region on the edge's left, just as an
            // interior node does for its own region.
            const edgerec& e = sd.edges.edge(k);
            if ((e.flags & edgerec::feature) && e.left >= 1 && e.left <= nr)
                ++fresh[static_cast<size_t>(e.left)];
            break;
        }
        default:
            // What is interior to a surface lies on a face of the volume, so both kind and entity
            // change.
            V.nodekind[j] = coremesh::kind_face;
            V.nodeentity[j] = mapped_entry(fmap, k);
            if (k >= 1 && k <= nr) ++fresh[static_cast<size_t>(k)];
            break;
        }
    }
    // A region with both new and merged nodes touches the surface below over only part of its
    // area: 30 merged and 5 new nodes are reported, while 35 of one sort are not. The last merged
    // point marks the place.
    for (int r = 1; r <= nr; ++r)
        if (fresh[static_cast<size_t>(r)] > 0 && merged[static_cast<size_t>(r)] > 0)
            description.cross_layers(
                s - 1, where[static_cast<size_t>(r)], 0, "are partially merged",
                "You should split this region into merged and unmerged subregions");
    // The edges of the surface pass their samples to their 3D edges, limited
    // by the nodes these carry now.
    for (int k = 1; k <= sd.edges.count(); ++k) {
        const edgerec& from = sd.edges.edge(k);
        const int g = mapped_entry(emap, k);
        if (!from.is_alive() || g == 0) continue;
        edgerec& to = d.edges.edge(g);
        to.station_points.assign(from.station_points);
        to.station_dist.assign(from.station_dist);
        to.station_values.assign(from.station_values);
        const lvector& list = V.blist[g];
        // Each sample is limited by every node on the edge, growing with distance at the rate
        // grow3. With grow3 = 0.25, a node of scale 0.1 at distance 0.4 caps the sample at 0.25 *
        // 0.4 + 0.1 = 0.2.
        for (int q = 1; q <= to.station_values.length(); ++q)
            for (int a = 1; a <= list.length(); ++a)
                to.station_values[q] =
                    std::min(to.station_values[q],
                             x.ctl.grow3 * mesher3::distance(to.station_points[q], V.xyz[list[a]]) +
                                 V.scale[list[a]]);
    }
    if (x.run()) x.run()->tick();
}

void mesher3::order_edge_nodes(extrusion& x, int k)
{
    TraceGuard tg("mesher3::order_edge_nodes");
    // The lists were sized from the edge count when the extrusion was constructed, so a number
    // beyond them has nothing to order.
    if (k > x.volume.blist.length()) return;
    order_nodes(x.volume, x.d3, k, x.volume.blist[k]);
}

void mesher3::rank_faces(extrusion& x)
{
    TraceGuard tg("mesher3::rank_faces");
    for (int f = 1; f <= x.d3.faces.count(); ++f) {
        facerec& F = x.d3.faces.face(f);
        // The rank is written for every face, so a value from an earlier pass does not survive;
        // only a positive bctag gives 1.
        F.rank = F.bctag > 0 ? 1 : 0;
    }
}

double mesher3::distance(const dpoint3& a, const dpoint3& b)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}
