// mesher3: the volume stage of the 3D driver. Layer by layer, once its
// vertical edges and sidewalls have their meshes, every include region of the
// layer is filled with tetrahedra by a 3D front loaded from the meshes of the
// faces around it; then the mesh is finished (dead nodes out, materials of
// the cells, neighbour links) and checked. grid3d is the driver of a run.
#include "meshgen/mesher3.h"

#include "baselib/Progress.h"
#include "baselib/StatusPlot.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "baselib/timer.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh3.h"
#include "mesh/coremesh3.h"
#include "mesh/gridinput.h"
#include "mesh/mesh3.h"
#include "mesh/meshlog.h"
#include "meshgen/impmesh.h"
#include "meshgen/mesher1.h"
#include "meshgen/nodefront3.h"
#include "meshgen/relaxer.h"
#include "meshgen/sliverrepair.h"
#include "numerics/geom.h"
#include "problem/runlink.h"
#include "reader/xferrec.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace {

// The radius ratio below which the last repair first works on a cell:
// above the 0.1 of a sliver, so that a cell just past it is not left at the
// edge.
constexpr double sliver_goal = 0.15;
// The radius ratio of a sliver: a cell below it that no swap or move lifts
// (between the walls of a gap much narrower than the spacing) has an edge
// split.
constexpr double sliver = 0.1;
// The radius ratio below which the last repair then works on a cell, and the
// smallest dihedral angle (27 degrees) below which it does too. Far above
// the 0.1 of a sliver: the repair passes before relax only the nodes that
// they moved and the stars they changed, which leaves the mesh a little
// less even than relaxing every node after every pass, and lifting the
// worst cells (a few in a thousand) costs less than those relaxations did.
constexpr double repair_goal = 0.5;
constexpr double repair_angle = 27 * std::numbers::pi / 180;

// The 3D nodes under the nodes of a sidewall mesh, found once per wall: a
// joint node by its joint, an edge node as the nearest node of its edge; a
// node inside the wall has none yet (the front makes it).
lvector& wall_targets(mesher3::extrusion& x, compmesh& wall)
{
    lvector& under = wall.surface_nodes;
    if (under.length() == wall.nnodes) return under;
    compmesh& V = x.volume;
    under.resize(wall.nnodes, wall.nnodes);
    for (int i = 1; i <= wall.nnodes; ++i) {
        under[i] = 0;
        if (!wall.node_live(i)) continue;
        const int k = wall.nodeentity[i];
        if (wall.nodekind[i] == coremesh::kind_joint && k >= 1 && k <= V.jointnode.length()) {
            under[i] = V.jointnode[k];
        } else if (wall.nodekind[i] == coremesh::kind_edge && k >= 1 && k <= V.blist.length()) {
            double best = 1e300;
            const lvector& list = V.blist[k];
            for (int a = 1; a <= list.length(); ++a) {
                const double d = mesher3::distance(V.xyz[list[a]], wall.xyz[i]);
                if (d < best) best = d, under[i] = list[a];
            }
        }
    }
    return under;
}

// The mesh ids of the brick's faces with no brick on their other side:
// their nodes belong to this region's cells alone, now and later.
std::vector<int> outer_faces(const domain& d, const regionrec& brick)
{
    std::vector<int> ids;
    for (int i = 1; i <= brick.faces.length(); ++i) {
        const facerec& F = d.faces.face(std::abs(brick.faces[i]));
        if (F.alive && F.periodic == 0 && (F.region1 == 0 || F.region2 == 0))
            ids.push_back(F.merge > 0 ? F.merge : F.number);
    }
    return ids;
}

// The target mesh before a region's front: its counts, its measure and
// which of its nodes were live (kept only when asked).
struct region_start
{
    region_start(const compmesh& m, bool keep)
        : nodes(m.nnodes), cells(m.ncells), measure(m.measure_total)
    {
        if (!keep) return;
        live.resize(static_cast<size_t>(nodes) + 1, 0);
        for (int i = 1; i <= nodes; ++i)
            live[static_cast<size_t>(i)] = m.node_live(i) ? 1 : 0;
    }
    // Takes back what a front made: its cells and nodes go, and the nodes
    // that lost their last cell with them live again.
    void restore(compmesh& m) const
    {
        for (int c = m.ncells; c > cells; --c)
            m.kill_cell(c);
        for (int i = nodes + 1; i <= m.nnodes; ++i)
            if (m.node_live(i)) m.kill_node(i);
        for (int i = 1; i <= nodes; ++i)
            if (live[static_cast<size_t>(i)])
                m.nodeflags[i] = static_cast<std::uint16_t>(m.nodeflags[i] | coremesh::node_active);
        m.measure_total = measure;
    }
    int nodes, cells;
    double measure;
    std::vector<char> live;
};

} // namespace

std::unique_ptr<nodefront3> mesher3::load_region(extrusion& x, int L, int B,
                                                 const std::vector<int>& walls)
{
    TraceGuard tg("mesher3::load_region");
    domain& d = x.d3;
    const regionrec& brick = d.regions.region(B);
    auto front = std::make_unique<nodefront3>(x.input, x.volume, &d, 1e36, 4.0);
    front->wall_ids = walls;
    for (int i = 1; i <= brick.faces.length(); ++i) {
        const int f = std::abs(brick.faces[i]);
        const facerec& F = d.faces.face(f);
        if (!F.alive) continue;
        const int id = F.merge > 0 ? F.merge : f;
        if (F.kind == facerec::surface_face) {
            const int s = F.surface_or_layer;
            front->activate_face(x.surface(s), x.node_map[s], F.surface_region, id, s == L + 1);
        } else {
            compmesh* wall = x.wall(f);
            if (!wall) continue;
            front->activate_face(*wall, wall_targets(x, *wall), 0, id, brick.faces[i] > 0);
        }
    }
    if (!front->bifurcate()) {
        x.volume.print(meshlog::stream(), "Incomplete Bounding Mesh", 0);
        Thrower::internal_error("Incomplete Bounding Mesh");
    }
    extra_nodes(x, *front, L, B);
    return front;
}

void mesher3::volume_region(extrusion& x, int L, int B)
{
    TraceGuard tg("mesher3::volume_region");
    domain& d = x.d3;
    const regionrec& brick = d.regions.region(B);
    meshlog::line("MESH GENERATION LAYER %d REGION %d\n", L, brick.base);
    std::unique_ptr<nodefront3> front = load_region(x, L, B, {});
    const int tag = brick.tag > 0 ? brick.tag : (brick.base > 0 ? brick.base : B);
    // Where the front may leave a thin wedge of the brick open, the target
    // mesh as it stands is kept in mind, so that the region can be filled
    // again with the wedge's walls linked.
    const bool wedged = front->embedded.empty() && !wedge_walls(x, L, B, false).empty();
    const region_start before(x.volume, wedged);
    front->holes_kept = wedged;
    front->own_cells = x.volume.ncells + 1;
    std::uint32_t start = timer::elapsed_ms(0);
    bool filled = front->growfront3(B, L, tag) && front->live_triangles() == 0;
    if (!filled && !front->holes.empty() && wedged) {
        if (front->old_cells_split || (x.run() && x.run()->stop_level.load() > 0)) {
            front->show_defect(front->holes.c_str());
        } else {
            meshlog::line("LAYER %d REGION %d FILLED AGAIN WITH ITS WEDGES LINKED\n", L,
                          brick.base);
            front.reset();
            before.restore(x.volume);
            front = load_region(x, L, B, wedge_walls(x, L, B, true));
            front->holes_kept = true;
            filled = front->growfront3(B, L, tag) && front->live_triangles() == 0;
            if (!filled && !front->holes.empty())
                front->show_defect(
                    (front->holes + thin_region_note(x, L, B, front->hole_place,
                                                     front->bspace_feature(front->hole_place)))
                        .c_str());
        }
    }
    if (filled) insert_extra_nodes(x, *front, B);
    coremesh3::resolve_nabors3(x.volume, B);
    x.front_ms += timer::elapsed_ms(start);
    if (!filled) return; // the front has reported the holes it left
    start = timer::elapsed_ms(0);
    // The region's repair passes run while the front's size field lives;
    // node numbers are kept (the surface and wall maps of the layers above
    // still point into the mesh): finish_volume compresses once at the end.
    if (x.ctl.relax) {
        mesh3::repair_hooks hooks;
        hooks.size = [&front](const dpoint3& p) { return front->bspace_feature(p); };
        // One relaxer's lists serve every relaxation of the repair: each
        // starts with nothing kept, in the room the one before left.
        relaxer work(relaxer::pass_ratio);
        // SELECT RELAX3 chooses the relaxation: 3 the relaxer, any other
        // value none.
        if (x.ctl.relax3 == 3)
            hooks.relax = [&x, &work](double tolerance, int r) {
                relaxer::relax3(x.volume, tolerance, r, work);
            };
        if (x.ctl.relax3 == 3)
            hooks.relax_nodes = [&x, &work](double tolerance, int r,
                                            const std::vector<int>& nodes) {
                relaxer::relax3(x.volume, tolerance, r, work, nodes);
            };
        hooks.compress = false;
        // The repairs link the cells they make as they make them (edge
        // removal, bisection, node merging), and those links are the ones
        // a relink of the region finds; a stopped repair leaves its cells
        // unlinked.
        mesh3::relax_hooks3(x.volume, B, hooks);
        if (x.run() && x.run()->stop_level.load() > 0) {
            coremesh3::resolve_nabors3(x.volume, B);
        } else {
            // The slivers left are swapped and moved away by their ratio
            // alone, and only then are the cells of a small ratio or angle
            // lifted: lifting an angle may bring a sliver's neighbours down
            // to just above the goal, and then no change lifts the sliver (at
            // a spike, whose cells keep its sharp angle whatever is done).
            const std::vector<int> outer = outer_faces(d, brick);
            sliverrepair::repair(x.volume, B, sliver_goal, outer, 0, sliver);
            sliverrepair::repair(x.volume, B, repair_goal, outer, repair_angle);
        }
    }
    x.repair_ms += timer::elapsed_ms(start);
    compmesh3::require_whole(x.volume, L, B, tag);
    if (x.run()) x.run()->tick();
}

void mesher3::volume_layer(extrusion& x, int L)
{
    TraceGuard tg("mesher3::volume_layer");
    const domaineval::scope evaluation(x.d3);
    const domain& ld = x.description.layer_domains.get(L);
    const lvector& bricks = x.description.brick_map[L];
    // Thin prisms whose walls are made from their own first, then the rest.
    for (bool first : {true, false})
        for (int i = 1; i <= ld.regions.count() && i <= bricks.length(); ++i) {
            const regionrec& g = ld.regions.region(i);
            const int B = bricks[i];
            if (g.kind != regionrec::includereg || B <= 0 || x.d3.regions.region(B).void_flag ||
                fills_first(ld, i) != first)
                continue;
            volume_region(x, L, B);
        }
}

// The progress bar follows the volume the fronts fill of all layers; the
// status plot of the mesh, the node and cell counts as it grows.
void mesher3::start_progress(extrusion& x)
{
    x.volume.measure_total = 0;
    x.volume.measure_expected = x.layer_volume;
    runlink* p = x.run();
    if (!p) return;
    p->mesh_shown = 0;
    if (StatusPlot* plot = p->status_plot(1)) plot->set_curves(2);
    if (Progress* box = p->progress()) box->start("Volume Mesh", 100, Progress::percent_mode);
}

void mesher3::volume_mesh(extrusion& x)
{
    TraceGuard tg("mesher3::volume_mesh");
    std::uint32_t start = timer::elapsed_ms(0);
    surface_meshes(x);
    x.surface_ms += timer::elapsed_ms(start);
    start_progress(x);
    for (int L = 1; L < x.n; ++L) {
        start = timer::elapsed_ms(0);
        layer_walls(x, L);
        x.surface_ms += timer::elapsed_ms(start);
        volume_layer(x, L);
    }
    start = timer::elapsed_ms(0);
    finish_volume(x);
    x.completion_ms += timer::elapsed_ms(start);
}

void mesher3::finish_volume(extrusion& x)
{
    TraceGuard tg("mesher3::finish_volume");
    compmesh& V = x.volume;
    // Nodes that no tetrahedron uses go.
    V.compress_cells_nomap();
    bool dead = false;
    for (int i = 1; i <= V.nnodes; ++i)
        if (V.node_live(i) && V.nodecells[i].length() == 0) {
            V.kill_node(i);
            dead = true;
        }
    if (dead) V.node_compress_nomap();
    const domain& d = x.d3;
    for (int c = 1; c <= V.ncells; ++c) {
        if (!V.cell_live(c)) continue;
        const int r = V.region[c];
        V.material[c] = r >= 1 && r <= d.material_table.length() ? d.material_table[r] : 0;
    }
    // Every region linked its own cells, and those of the regions before it
    // across the faces they share, once its repairs were done; the
    // compression renumbered the links.
    shared_face_ids(x);
    empty_cells(x);
}

void mesher3::shared_face_ids(extrusion& x)
{
    TraceGuard tg("mesher3::shared_face_ids");
    compmesh& V = x.volume;
    const llvector& pairs = V.node_pairs;
    if (pairs.length() == 0) return;
    const domain& d = x.d3;
    auto tagged = [&](int f) {
        return f >= 1 && f <= d.faces.count() && d.faces.face(f).bctag > 0;
    };
    for (int c = 1; c <= V.ncells; ++c) {
        if (!V.cell_live(c)) continue;
        for (int j = 1; j <= 4; ++j) {
            const int a = V.faceids(c, j), w = V.nabors(c, j);
            if (a <= 0 || w <= 0) continue;
            const int k = V.cell_nabor_slot(w, c);
            const int b = k > 0 ? V.faceids(w, k) : 0;
            if (k <= 0 || b == a || (pairs.find(a, b) == 0 && pairs.find(b, a) == 0)) continue;
            // Where two faces meet on one mesh face, the one with a boundary
            // condition names it on both sides.
            if (!tagged(a))
                V.faceids(c, j) = b;
            else if (!tagged(b))
                V.faceids(w, k) = a;
        }
    }
}

void mesher3::empty_cells(extrusion& x)
{
    TraceGuard tg("mesher3::empty_cells");
    compmesh& V = x.volume;
    lvector around;
    for (int i = 1; i <= V.nnodes; ++i) {
        if (!V.node_live(i)) continue;
        V.edge_nabors(around, i);
        if (around.length() == 0) continue;
        double mean = 0;
        for (int a = 1; a <= around.length(); ++a)
            mean += distance(V.xyz[i], V.xyz[around[a]]) / around.length();
        for (int a = 1; a <= around.length(); ++a)
            if (distance(V.xyz[i], V.xyz[around[a]]) < 1e-6 * mean) {
                if (x.run()) x.run()->mark_defective(runlink::mesh_defect, "EMPTY CELL");
                V.pause_quit("EMPTY CELL");
                return;
            }
    }
}

mesher3::tetquality mesher3::measure_quality(const compmesh& m)
{
    TraceGuard tg("mesher3::measure_quality");
    tetquality q;
    const double to_degrees = 180 / 3.14159265358979323846;
    // The arc cosine falls as the cosine rises: the mesh's smallest angle
    // is that of the largest cosine of any cell, taken once at the end.
    double most = -2;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        dpoint3 p[4];
        for (int j = 0; j < 4; ++j)
            p[j] = m.xyz[m.cellnodes(c, j + 1)];
        ++q.cells;
        // Face normals (outward up to sign): the dihedral angle at the edge
        // shared by faces i and j is pi less the angle between their
        // outward normals.
        dpoint3 n[4];
        double area = 0;
        for (int i = 0; i < 4; ++i) {
            const dpoint3 &a = p[(i + 1) % 4], &b = p[(i + 2) % 4], &d = p[(i + 3) % 4];
            n[i] = geom::cross(geom::sub(b, a), geom::sub(d, a));
            const double g = geom::dot(n[i], geom::sub(p[i], a));
            if (g > 0) n[i] = {-n[i].x, -n[i].y, -n[i].z};
            area += geom::normalize(n[i]) / 2;
        }
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                most = std::max(most, std::clamp(-geom::dot(n[i], n[j]), -1.0, 1.0));
        // Radius ratio 3 r / R: 1 for the regular tetrahedron.
        const dpoint3 a = geom::sub(p[1], p[0]), b = geom::sub(p[2], p[0]),
                      d = geom::sub(p[3], p[0]);
        const double V = geom::dot(a, geom::cross(b, d)) / 6;
        const dpoint3 w = geom::add_scaled(
            geom::add_scaled(geom::add_scaled({0, 0, 0}, geom::dot(a, a), geom::cross(b, d)),
                             geom::dot(b, b), geom::cross(d, a)),
            geom::dot(d, d), geom::cross(a, b));
        const double R = fpmath::sqrt(geom::dot(w, w)) / (12 * std::fabs(V));
        const double r = 3 * std::fabs(V) / area;
        const double ratio = V != 0 ? std::clamp(3 * r / R, 0.0, 1.0) : 0.0;
        ++q.histogram[std::min(9, static_cast<int>(ratio * 10))];
        if (ratio < 0.1) ++q.slivers;
        q.min_ratio = std::min(q.min_ratio, ratio);
    }
    if (most >= -1) q.min_dihedral = fpmath::acos(most) * to_degrees;
    return q;
}

void mesher3::report_quality(const compmesh& m)
{
    TraceGuard tg("mesher3::report_quality");
    const tetquality q = measure_quality(m);
    meshlog::line("\n3D MESH QUALITY: %d TETRAHEDRA, SMALLEST DIHEDRAL ANGLE %.3g DEGREES, "
                  "SMALLEST RADIUS RATIO %.3g, %d SLIVERS (RADIUS RATIO BELOW 0.1)\n",
                  q.cells, q.min_dihedral, q.min_ratio, q.slivers);
    std::string tenths;
    for (int k : q.histogram)
        tenths.append(" ").append(std::to_string(k));
    meshlog::line("RADIUS RATIO HISTOGRAM (TENTHS):%s\n", tenths.c_str());
    // The same figures in the run log, which the user keeps: the debug file
    // is gone after a run that ended well.
    runlink* run = m.run();
    if (!run) return;
    const std::string text =
        threadinfo::format("3D mesh quality: smallest dihedral angle %.3g degrees, smallest radius "
                           "ratio %.3g, %d slivers (radius ratio below 0.1); tetrahedra by radius "
                           "ratio in tenths:",
                           q.min_dihedral, q.min_ratio, q.slivers) +
        tenths + "\n";
    run->log(text.c_str(), nullptr);
}

bool mesher3::grid3d(gridinput& in)
{
    TraceGuard tg("mesher3::grid3d");
    const std::uint32_t start = timer::elapsed_ms(0);
    domainspec& description = *in.description;
    domain* d3 = in.active;
    if (!d3 || d3 != description.domain3d)
        Thrower::internal_error("The 3D domain has not been made");
    // The edge nodes of a higher basis are placed on curved faces by the
    // evaluator: one workspace serves them when the thread has none.
    const domaineval::scope evaluation(*d3);
    compmesh& m = mesher1::mesh_of(in);
    m.problem_basis = in.basis;
    const xferrec* transfer = in.transfer;
    if (transfer && transfer->mesh_mode) {
        // The mesh of an earlier run on the same domain takes the place of
        // generation, with the basis and the periodic pairs it was saved with.
        if (!impmesh::importmesh(m, *transfer, &in)) Thrower::run_halted("Mesh Generation Failed");
    } else {
        std::uint32_t phases[4] = {};
        {
            extrusion x(description, m, &in);
            volume_mesh(x);
            phases[0] = x.surface_ms, phases[1] = x.front_ms, phases[2] = x.repair_ms;
            phases[3] = x.completion_ms;
        }
        if (in.run->defect & runlink::mesh_defect) return false;
        const std::uint32_t completion = timer::elapsed_ms(0);
        // Quadratic and cubic problems get the edge (and face) nodes of their
        // basis, each cell its basis and boundary flag; periodic walls pair
        // their nodes, those of the basis too.
        const bool higher = in.basis == basis::tet10 || in.basis == basis::tet20;
        if (higher) compmesh3::midsides3(m, in.basis);
        if (d3->periodics.count() > 0) m.match_periodics();
        if (higher)
            for (int c = 1; c <= m.ncells; ++c)
                if (m.cell_live(c)) compmesh3::classify_cell3(m, c);
        m.split_jumps();
        phases[3] += timer::elapsed_ms(completion);
        meshlog::line("\n3D MESH PHASES: SURFACES %d, FRONT %d, REPAIR %d, COMPLETION %d MS\n",
                      static_cast<int>(phases[0]), static_cast<int>(phases[1]),
                      static_cast<int>(phases[2]), static_cast<int>(phases[3]));
    }
    m.check_periodics();
    m.check_mesh(m.basis, 127);
    report_quality(m);
    if (in.run_mode == 1 || in.debug_grid3) in.run->pause_quit("COMPLETED 3D MESH");
    meshlog::line("\n3D MESH GENERATION TIME %d MS\n", static_cast<int>(timer::elapsed_ms(start)));
    m.blist.Release();
    in.run->tick();
    return true;
}
