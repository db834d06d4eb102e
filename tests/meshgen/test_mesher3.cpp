// The 3D mesher up to the volume mesh, on extruded scripts: surface meshes on
// their surfaces, shared edges, pinched layer regions, the copy into the 3D
// mesh, vertical edges and sidewall meshes, tabulated surfaces.
#include "extrudetest.h"

#include "baselib/rt_exception.h"
#include "domain/domain.h"
#include "domain/domainspec.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/corerefine.h"
#include "meshgen/mesher3.h"
#include "meshinput.h"
#include "trees/formulas.h"
#include "trees/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace extrudetest;

namespace {

// A script's 3D domain meshed up to a stage: 1 the surfaces meshed, 2 also
// collapsed, treated and copied into the 3D mesh, 3 also every layer's
// vertical edges and sidewalls.
class meshed
{
public:
    meshed(const std::string& extrusion, const std::string& boundaries,
           const char* script_head = head)
        : script(extrusion, boundaries, script_head)
    {
    }

    bool run(int stage)
    {
        if (!script.build()) {
            error = script.error;
            return false;
        }
        try {
            x = extrude();
            mesher3::mesh_surfaces(*x);
            if (stage >= 2) mesher3::finish_surfaces(*x);
            if (stage >= 3)
                for (int L = 1; L < x->n; ++L)
                    mesher3::layer_walls(*x, L);
            return true;
        } catch (const rt_exception& e) {
            error = e.errmsg;
            trace = e.tracelist;
            return false;
        }
    }
    // The rest after run(1).
    bool finish()
    {
        try {
            mesher3::finish_surfaces(*x);
            for (int L = 1; L < x->n; ++L)
                mesher3::layer_walls(*x, L);
            return true;
        } catch (const rt_exception& e) {
            error = e.errmsg;
            trace = e.tracelist;
            return false;
        }
    }

    domainspec& spec() { return script.spec(); }
    domain& d3() { return script.d3(); }
    // The extrusion with the input of the description's problem.
    std::unique_ptr<mesher3::extrusion> extrude()
    {
        input = std::make_unique<meshtest::meshinput>(spec().owner);
        return std::make_unique<mesher3::extrusion>(spec(), volume, input->get());
    }

    extruded script;
    compmesh volume{&script.problem, basis::tet4, true, true};
    std::unique_ptr<meshtest::meshinput> input;
    std::unique_ptr<mesher3::extrusion> x;
    std::string error;
    std::string trace; // of the error
};

double dist(const dpoint3& a, const dpoint3& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

int live_nodes(const compmesh& m)
{
    int n = 0;
    for (int i = 1; i <= m.nnodes; ++i)
        n += m.node_live(i);
    return n;
}

int live_cells(const compmesh& m)
{
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c)
        n += m.cell_live(c);
    return n;
}

// The plane area of the live cells of a surface mesh (of region r, 0 all).
double plane_area(const compmesh& m, int r = 0)
{
    double a = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c) || (r > 0 && m.region[c] != r)) continue;
        const dpoint3 &p = m.xyz[m.cellnodes(c, 1)], &q = m.xyz[m.cellnodes(c, 2)],
                      &s = m.xyz[m.cellnodes(c, 3)];
        a += 0.5 * ((q.x - p.x) * (s.y - p.y) - (s.x - p.x) * (q.y - p.y));
    }
    return a;
}

// Every surface edge shared by two surfaces carries the same nodes on both.
void expect_shared_edges_match(const mesher3::extrusion& x)
{
    for (int s = 1; s < x.n; ++s) {
        if (!x.meshable[s] || !x.meshable[s + 1]) continue;
        const compmesh &B = x.surface(s), &T = x.surface(s + 1);
        const lvector &lmap = x.description.edge_map[s], &umap = x.description.edge_map[s + 1];
        for (int l = 1; l <= B.dom->edges.count(); ++l) {
            if (!B.dom->edges.edge(l).is_alive()) continue;
            for (int k = 1; k <= T.dom->edges.count(); ++k) {
                if (!T.dom->edges.edge(k).is_alive() || umap[k] != lmap[l]) continue;
                SCOPED_TRACE("surfaces " + std::to_string(s) + "/" + std::to_string(s + 1) +
                             " edges " + std::to_string(l) + "/" + std::to_string(k));
                const lvector &L = B.blist[l], &D = T.blist[k];
                ASSERT_EQ(L.length(), D.length());
                const bool back = dist(B.xyz[L[1]], T.xyz[D[1]]) > 1e-9;
                for (int i = 1; i <= L.length(); ++i)
                    EXPECT_LT(dist(B.xyz[L[i]], T.xyz[D[back ? D.length() + 1 - i : i]]), 1e-12)
                        << "node " << i;
            }
        }
    }
}

// Every node of a surface edge is a node of its 3D edge, and the 3D edge has
// no other: the lists agree through the node map, in order.
void expect_volume_edges_hold_surface_nodes(const mesher3::extrusion& x)
{
    for (int s = 1; s <= x.n; ++s) {
        if (!x.meshable[s]) continue;
        const compmesh& M = x.surface(s);
        for (int k = 1; k <= M.dom->edges.count(); ++k) {
            if (!M.dom->edges.edge(k).is_alive()) continue;
            const int g = x.description.edge_map[s][k];
            const lvector &from = M.blist[k], &to = x.volume.blist[g];
            std::vector<int> mapped, held(to.begin(), to.end());
            for (int i = 1; i <= from.length(); ++i)
                mapped.push_back(x.node_map[s][from[i]]);
            if (mapped.size() > 1 && mapped.front() != held.front())
                std::reverse(mapped.begin(), mapped.end());
            EXPECT_EQ(mapped, held) << "surface " << s << " edge " << k;
        }
    }
}

using key3 = std::array<long long, 3>;
key3 key_of(const dpoint3& p)
{
    return {std::llround(p.x * 1e9), std::llround(p.y * 1e9), std::llround(p.z * 1e9)};
}

// Every alive sidewall has a mesh whose boundary is its loop of 3D edge nodes
// side by side, with no side missing or extra, triangles turned so that their
// normal is the face's (away from its left brick), and for a plane wall of
// the given length the area of the wall.
void expect_walls_conform(const mesher3::extrusion& x)
{
    const domain& d = x.d3;
    for (int f = 1; f <= d.faces.count(); ++f) {
        const facerec& F = d.faces.face(f);
        if (F.kind != facerec::sidewall_face || !F.alive) continue;
        SCOPED_TRACE("face " + std::to_string(f));
        const compmesh* W = x.wall(f);
        ASSERT_NE(W, nullptr);
        // The sides of the loop: consecutive nodes of each 3D edge.
        std::multiset<std::pair<key3, key3>> expected, found;
        const lvector& loop = d.loops.loop(F.loops[1]).edges;
        for (int i = 1; i <= loop.length(); ++i) {
            const lvector& list = x.volume.blist[std::abs(loop[i])];
            for (int k = 1; k < list.length(); ++k) {
                key3 a = key_of(x.volume.xyz[list[k]]), b = key_of(x.volume.xyz[list[k + 1]]);
                if (b < a) std::swap(a, b);
                expected.insert({a, b});
            }
        }
        double area = 0;
        int wrong_way = 0;
        for (int c = 1; c <= W->ncells; ++c) {
            if (!W->cell_live(c)) continue;
            const dpoint3 &p = W->xyz[W->cellnodes(c, 1)], &q = W->xyz[W->cellnodes(c, 2)],
                          &r = W->xyz[W->cellnodes(c, 3)];
            const dpoint3 u{q.x - p.x, q.y - p.y, q.z - p.z}, v{r.x - p.x, r.y - p.y, r.z - p.z};
            const dpoint3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
            area += 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            // The wall's normal at the cell: to the right of its layer edge.
            const int e = std::abs(loop[1]);
            const edgerec& E = d.edges.edge(e);
            const jointrec &a = d.joints.joint(loop[1] > 0 ? E.start : E.end),
                           &b = d.joints.joint(loop[1] > 0 ? E.end : E.start);
            if (E.kind == edgekind::line && n.x * (b.y - a.y) - n.y * (b.x - a.x) <= 0) ++wrong_way;
            for (int j = 1; j <= 3; ++j) {
                if (W->nabors(c, j) != 0) continue;
                key3 s = key_of(W->xyz[W->cellnodes(c, j % 3 + 1)]);
                key3 t = key_of(W->xyz[W->cellnodes(c, (j + 1) % 3 + 1)]);
                if (t < s) std::swap(s, t);
                found.insert({s, t});
            }
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(wrong_way, 0);
        EXPECT_GT(area, 0);
    }
}

// The 3D mesh has one node per place.
int duplicate_volume_nodes(const compmesh& V)
{
    std::set<key3> seen;
    int twice = 0;
    for (int i = 1; i <= V.nnodes; ++i)
        if (V.node_live(i) && !seen.insert(key_of(V.xyz[i])).second) ++twice;
    return twice;
}

} // namespace

TEST(mesher3, surface_nodes_lie_on_their_surfaces)
{
    struct row
    {
        const char* name;
        const char* extrusion;
        std::function<double(double, double)> top;
        double volume; // of the layer; 0: not checked
        bool planar;   // the top is a plane
    };
    const row rows[] = {
        {"plane", "EXTRUSION Z = 0, PLANE((0,0,1), (1,0,2), (0,1,3))",
         [](double x, double y) { return 1 + x + 2 * y; }, 2.5, true},
        {"sphere", "EXTRUSION Z = 0, SPHERE((0.5,0.5,-1), 3)",
         [](double x, double y) {
             return -1 + std::sqrt(9 - (x - 0.5) * (x - 0.5) - (y - 0.5) * (y - 0.5));
         },
         0, false},
        {"cylinder", "EXTRUSION Z = 0, CYLINDER((0,0,0), (1,0,0), 2)",
         [](double, double y) { return std::sqrt(4 - y * y); }, 0, false},
        {"formula", "EXTRUSION Z = 0, 1 + 0.3*x*y - 0.2*y^2",
         [](double x, double y) { return 1 + 0.3 * x * y - 0.2 * y * y; }, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meshed m(r.extrusion, unit_square);
        ASSERT_TRUE(m.run(3)) << m.error << m.trace;
        const mesher3::extrusion& x = *m.x;
        for (int s = 1; s <= 2; ++s) {
            const compmesh& M = x.surface(s);
            EXPECT_GT(live_cells(M), 8);
            EXPECT_NEAR(plane_area(M), 1.0, 1e-12);
            int off = 0;
            for (int i = 1; i <= M.nnodes; ++i) {
                if (!M.node_live(i)) continue;
                const dpoint3& p = M.xyz[i];
                const double h = s == 1 ? 0.0 : r.top(p.x, p.y);
                if (std::fabs(p.z - h) > 1e-12) ++off;
            }
            EXPECT_EQ(off, 0) << "surface " << s;
        }
        // The bottom z = 0 is a plane; the top as the row says.
        EXPECT_EQ(m.spec().surface_domains.get(1).planar_sheets[1], 1);
        EXPECT_EQ(m.spec().surface_domains.get(2).planar_sheets[1], r.planar ? 1 : 0);
        if (r.volume > 0) {
            EXPECT_NEAR(x.layer_volume, r.volume, 1e-12);
        }
        expect_volume_edges_hold_surface_nodes(x);
        expect_walls_conform(x);
        EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
        // Every 3D node stands for a part of the 3D domain.
        int lost = 0;
        for (int i = 1; i <= m.volume.nnodes; ++i)
            lost += m.volume.nodekind[i] == coremesh::kind_interior || m.volume.nodeentity[i] <= 0;
        EXPECT_EQ(lost, 0);
    }
}

namespace {

using tri = std::array<key3, 3>;

// The triangles of region r of a surface mesh by the places of their corners.
std::multiset<tri> triangles(const compmesh& m, int r)
{
    std::multiset<tri> out;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c) || m.region[c] != r) continue;
        tri t{key_of(m.xyz[m.cellnodes(c, 1)]), key_of(m.xyz[m.cellnodes(c, 2)]),
              key_of(m.xyz[m.cellnodes(c, 3)])};
        // Rotated to start at the least corner: the turn of the cell stays.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.insert(t);
    }
    return out;
}

const std::string two_regions =
    "REGION 1 LAYER 2 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n";

} // namespace

TEST(mesher3, shared_edges_and_pinched_layers)
{
    struct row
    {
        const char* name;
        const char* extrusion;
        std::string boundaries;
        int layer;                // the layer looked at
        std::vector<int> pinched; // base regions pinched in it
        std::vector<int> thick;   // base regions not pinched in it
        std::vector<int> merged;  // base regions MERGEd in it: no mesh on its top
    };
    const row rows[] = {
        {"coinciding surfaces", "EXTRUSION Z = 0, 1, 1", unit_square, 2, {1}, {}, {}},
        {"a merged layer",
         "EXTRUSION Z = 0, 1, 2",
         "REGION 1 LAYER 2 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
         2,
         {},
         {},
         {1}},
        {"a layer merged in one of two regions",
         "EXTRUSION Z = 0, 1, 2",
         two_regions,
         2,
         {},
         {2},
         {1}},
        {"a layer meeting its floor along an edge",
         "EXTRUSION Z = 0, x",
         unit_square,
         1,
         {},
         {1},
         {}},
        // Proximity refines the floor where the finer roof comes close, and
        // the edge they share is split to match on both.
        {"a fine roof meeting its floor along an edge",
         "EXTRUSION Z = 0, x",
         "SURFACE 2 MESH_SPACING = 0.04\n" + std::string(unit_square),
         1,
         {},
         {1},
         {}},
        {"a thin layer, thicker inside than the merge distance",
         "EXTRUSION Z = 0, 1, 1 + 0.2*x*(1-x)*y*(1-y)",
         unit_square,
         2,
         {},
         {1},
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meshed m(r.extrusion, r.boundaries);
        ASSERT_TRUE(m.run(3)) << m.error << m.trace;
        const mesher3::extrusion& x = *m.x;
        expect_shared_edges_match(x);
        expect_volume_edges_hold_surface_nodes(x);
        expect_walls_conform(x);
        EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
        const domain& ld = m.spec().layer_domains.get(r.layer);
        const compmesh &B = x.surface(r.layer), &T = x.surface(r.layer + 1);
        for (int base : r.pinched) {
            SCOPED_TRACE("pinched region " + std::to_string(base));
            const int i = domainspec::match_region(ld, base);
            ASSERT_GT(i, 0);
            EXPECT_EQ(ld.regions.region(i).kind, regionrec::pinchedreg);
            const int O = domainspec::match_region(*B.dom, base);
            const int P = domainspec::match_region(*T.dom, base);
            // The top mesh of the region is the bottom one, and so is its face.
            EXPECT_EQ(triangles(T, P), triangles(B, O));
            EXPECT_GT(triangles(B, O).size(), 8u);
            const int Fb = m.spec().face_map[r.layer][O];
            EXPECT_EQ(m.spec().face_map[r.layer + 1][P], Fb);
            // The top face it had records the bottom face it became.
            int merged_into = 0;
            for (int f = 1; f <= m.d3().faces.count(); ++f) {
                const facerec& F = m.d3().faces.face(f);
                if (F.kind == facerec::surface_face && F.surface_or_layer == r.layer + 1 &&
                    F.surface_region == P)
                    merged_into = F.merge;
            }
            EXPECT_EQ(merged_into, Fb);
            // Its nodes are those of the surface below in the 3D mesh.
            int own = 0;
            for (int k = 1; k <= T.nnodes; ++k)
                if (T.node_live(k) && T.nodekind[k] == coremesh::kind_interior &&
                    T.nodeentity[k] == P) {
                    const int v = x.node_map[r.layer + 1][k];
                    own +=
                        m.volume.nodekind[v] != coremesh::kind_face || m.volume.nodeentity[v] != Fb;
                }
            EXPECT_EQ(own, 0);
        }
        for (int base : r.thick) {
            SCOPED_TRACE("region " + std::to_string(base));
            const int i = domainspec::match_region(ld, base);
            ASSERT_GT(i, 0);
            EXPECT_EQ(ld.regions.region(i).kind, regionrec::includereg);
            EXPECT_GT(triangles(T, domainspec::match_region(*T.dom, base)).size(), 8u);
        }
        for (int base : r.merged) {
            SCOPED_TRACE("merged region " + std::to_string(base));
            // A MERGE region's top bounds no solid layer: it is not meshed.
            const int P = domainspec::match_region(*T.dom, base);
            ASSERT_GT(P, 0);
            EXPECT_EQ(T.dom->regions.region(P).kind, regionrec::voidreg);
            EXPECT_EQ(triangles(T, P).size(), 0u);
        }
    }
}

TEST(mesher3, close_boundary_pairs_of_a_pinched_region_snap_and_far_ones_are_reported)
{
    struct row
    {
        const char* name;
        double shift; // of one top boundary node along its edge, in its spacing
        const char* error;
    };
    const row rows[] = {
        {"a pair 0.03 of the spacing apart snaps", 0.03, nullptr},
        {"a pair 0.1 of the spacing apart is reported", 0.1,
         "Boundary Node Pinchout Mismatch\nin Layer 2\nat (%g,%g,%g)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meshed m("EXTRUSION Z = 0, 1, 1", unit_square);
        ASSERT_TRUE(m.run(1)) << m.error;
        // The top edge node nearest (0.5, 0) moves along the edge y = 0, as a
        // mesher that placed it apart from the surface below would leave it.
        compmesh& T = m.x->surface(3);
        int moved = 0;
        for (int i = 1; i <= T.nnodes; ++i)
            if (T.node_live(i) && T.nodekind[i] == coremesh::kind_edge && T.xyz[i].y == 0 &&
                (moved == 0 || std::fabs(T.xyz[i].x - 0.5) < std::fabs(T.xyz[moved].x - 0.5)))
                moved = i;
        ASSERT_GT(moved, 0);
        const dpoint3 was = T.xyz[moved];
        T.xyz[moved].x += r.shift * T.scale[moved];
        const bool done = m.finish();
        if (r.error) {
            // The report names the bottom node of the pair.
            char text[160];
            std::snprintf(text, sizeof text, r.error, was.x, was.y, was.z);
            EXPECT_FALSE(done);
            EXPECT_EQ(m.error, text);
            continue;
        }
        ASSERT_TRUE(done) << m.error << m.trace;
        const domain& ld = m.spec().layer_domains.get(2);
        EXPECT_EQ(ld.regions.region(1).kind, regionrec::pinchedreg);
        // The node is back on its partner below, and one node of the 3D mesh.
        bool found = false;
        for (int i = 1; i <= T.nnodes; ++i)
            found = found || (T.node_live(i) && dist(T.xyz[i], was) == 0);
        EXPECT_TRUE(found);
        EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
    }
}

TEST(mesher3, a_surface_between_void_layers_gets_no_mesh)
{
    meshed m("EXTRUSION Z = 0, 1, 2, 3",
             "REGION 1 LAYER 2 VOID LAYER 3 VOID START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO "
             "CLOSE\n");
    ASSERT_TRUE(m.run(3)) << m.error << m.trace;
    const mesher3::extrusion& x = *m.x;
    EXPECT_GT(x.meshable[1], 0);
    EXPECT_GT(x.meshable[2], 0);
    EXPECT_EQ(x.meshable[3], 0);
    EXPECT_EQ(x.meshable[4], 0);
    for (int s : {3, 4}) {
        EXPECT_EQ(x.surface(s).nnodes, 0) << "surface " << s;
        EXPECT_EQ(x.surface(s).ncells, 0) << "surface " << s;
    }
    // The 3D mesh holds the two surfaces of the one solid layer.
    EXPECT_EQ(
        m.volume.nnodes -
            [&] {
                int n = 0;
                for (int i = 1; i <= m.volume.nnodes; ++i)
                    n += m.volume.nodekind[i] == coremesh::kind_edge &&
                         m.d3().edges.edge(m.volume.nodeentity[i]).kind == edgekind::vline;
                return n;
            }(),
        live_nodes(x.surface(1)) + live_nodes(x.surface(2)));
    expect_walls_conform(x);
    for (int f = 1; f <= m.d3().faces.count(); ++f) {
        const facerec& F = m.d3().faces.face(f);
        if (F.kind == facerec::sidewall_face && F.surface_or_layer > 1) {
            EXPECT_EQ(x.wall(f), nullptr) << "face " << f;
        }
    }
}

TEST(mesher3, regular_meshes_lie_on_one_table_grid)
{
    const char* regular_head = "SELECT REGULAR_MESH NGRID=4\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
                               "EQUATIONS div(grad(u)) = 0\n";
    meshed m("EXTRUSION Z = 0, 1 + 0.5*x^2, 2 + 0.5*x^2 - y", unit_square, regular_head);
    ASSERT_TRUE(m.run(3)) << m.error << m.trace;
    const mesher3::extrusion& x = *m.x;
    // The box corners refined to steps of at most 1.2 of a quarter.
    const std::vector<double> lines{0, 0.25, 0.5, 0.75, 1};
    for (int s = 1; s <= 3; ++s) {
        SCOPED_TRACE("surface " + std::to_string(s));
        const domain& sd = m.spec().surface_domains.get(s);
        ASSERT_EQ(sd.table_grid.dimensionality, 2);
        EXPECT_EQ(std::vector<double>(sd.table_grid.xaxis.begin(), sd.table_grid.xaxis.end()),
                  lines);
        EXPECT_EQ(std::vector<double>(sd.table_grid.yaxis.begin(), sd.table_grid.yaxis.end()),
                  lines);
        const compmesh& M = x.surface(s);
        // Two triangles per grid square, every node at the table's height.
        EXPECT_EQ(live_cells(M), 32);
        EXPECT_EQ(live_nodes(M), 25);
        EXPECT_NEAR(plane_area(M), 1.0, 1e-12);
        for (int i = 1; i <= M.nnodes; ++i) {
            if (!M.node_live(i)) continue;
            const dpoint3& p = M.xyz[i];
            const double h = s == 1 ? 0 : s == 2 ? 1 + 0.5 * p.x * p.x : 2 + 0.5 * p.x * p.x - p.y;
            EXPECT_NEAR(p.z, h, 1e-12) << "node " << i;
        }
    }
    // The tables are the problem's, named after it and the surface.
    const Tablevec& set = m.script.problem.formulation->params.tables;
    ASSERT_GE(set.count(), 3);
    EXPECT_EQ(std::string(set[set.count()]->name.c_str()),
              std::string(m.script.problem.title()) + "_sheet3.tbl");
    expect_shared_edges_match(x);
    expect_volume_edges_hold_surface_nodes(x);
    expect_walls_conform(x);
    EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
    // The walls are columns over the grid lines, zipped by strips: every node
    // stands over a node of the wall's bottom.
    const domain& d = m.d3();
    int walls = 0;
    for (int f = 1; f <= d.faces.count(); ++f) {
        const facerec& F = d.faces.face(f);
        if (F.kind != facerec::sidewall_face || !F.alive) continue;
        ++walls;
        const compmesh& W = *x.wall(f);
        std::set<std::pair<double, double>> columns, over;
        for (int i = 1; i <= W.nnodes; ++i) {
            over.insert({W.xyz[i].x, W.xyz[i].y});
            if (W.nodekind[i] != coremesh::kind_interior) columns.insert({W.xyz[i].x, W.xyz[i].y});
        }
        EXPECT_EQ(over, columns) << "face " << f;
        EXPECT_EQ(columns.size(), 5u) << "face " << f;
    }
    // Layer 2 has no height along y = 1: no wall there.
    EXPECT_EQ(walls, 7);
}

TEST(mesher3, vertical_edges_are_spaced_along_their_height)
{
    struct row
    {
        const char* name;
        const char* extrusion;
        int least, most; // nodes on each vertical edge
    };
    const row rows[] = {
        // The boundary spacing (a tenth of the largest extent) up a wall of
        // three: about thirty cells, growing from the ends.
        {"a tall layer", "EXTRUSION Z = 0, 3", 8, 40},
        // A wall far lower than its spacing still has one cell.
        {"a thin layer", "EXTRUSION Z = 0, 0.01", 2, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meshed m(r.extrusion, unit_square);
        ASSERT_TRUE(m.run(3)) << m.error << m.trace;
        const domain& d = m.d3();
        int verticals = 0;
        for (int e = 1; e <= d.edges.count(); ++e) {
            const edgerec& E = d.edges.edge(e);
            if (E.kind != edgekind::vline) continue;
            ++verticals;
            const lvector& list = m.volume.blist[e];
            EXPECT_GE(list.length(), r.least);
            EXPECT_LE(list.length(), r.most);
            // From the bottom joint up, on the column.
            EXPECT_EQ(list[1], m.volume.jointnode[E.start]);
            EXPECT_EQ(list[list.length()], m.volume.jointnode[E.end]);
            for (int k = 2; k <= list.length(); ++k) {
                EXPECT_GT(m.volume.xyz[list[k]].z, m.volume.xyz[list[k - 1]].z);
                EXPECT_EQ(m.volume.xyz[list[k]].x, m.volume.xyz[list[1]].x);
                EXPECT_EQ(m.volume.xyz[list[k]].y, m.volume.xyz[list[1]].y);
            }
        }
        EXPECT_EQ(verticals, 4);
        expect_walls_conform(*m.x);
    }
}

namespace {

// The triangles of region r of a surface mesh by the plane places of their
// corners.
std::multiset<tri> plane_triangles(const compmesh& m, int r)
{
    std::multiset<tri> out;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c) || m.region[c] != r) continue;
        tri t;
        for (int k = 0; k < 3; ++k) {
            const dpoint3& p = m.xyz[m.cellnodes(c, k + 1)];
            t[static_cast<size_t>(k)] = key_of({p.x, p.y, 0});
        }
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        out.insert(t);
    }
    return out;
}

} // namespace

TEST(mesher3, an_edge_lowers_the_spacing_of_another_as_every_sample_pair_does)
{
    // The samples of the lowering edge are searched by runs, not pair by
    // pair (the pairs of two tall vertical edges took minutes): the spacing
    // must be the smallest cone over every sample, to the last bit. Edges of
    // uneven samples: beside each other, crossing, and far apart (no change).
    struct row
    {
        const char* name;
        dpoint3 a0, a1, b0, b1;
        int na, nb;
    };
    const row rows[] = {
        {"two columns", {0, 0, 0}, {0, 0, 1}, {1e-3, 0, 0}, {1e-3, 0, 1}, 3000, 2000},
        {"crossing", {0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 1}, 500, 700},
        {"far apart", {0, 0, 0}, {0, 0, 1}, {50, 0, 0}, {50, 0, 1}, 40, 40},
    };
    std::uint32_t seed = 12345;
    const auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) * (1.0 / 16777216.0);
    };
    const auto fill = [&](edgerec& e, const dpoint3& p, const dpoint3& q, int n, double low) {
        e.station_points.resize(n, n);
        e.station_values.resize(n, n);
        e.station_dist.resize(n, n);
        for (int i = 1; i <= n; ++i) {
            const double t = (i - 1.0) / (n - 1);
            e.station_points[i] = {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y),
                                   p.z + t * (q.z - p.z)};
            e.station_dist[i] = t;
            e.station_values[i] = low * (1 + 20 * uniform());
        }
    };
    const jointvec joints;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        edgerec a, b;
        fill(a, r.a0, r.a1, r.na, 0.05);
        fill(b, r.b0, r.b1, r.nb, 1e-4);
        std::vector<double> expected(static_cast<size_t>(r.na) + 1);
        int lowered = 0;
        for (int p = 1; p <= r.na; ++p) {
            double s = a.station_values[p];
            for (int q = 1; q <= r.nb; ++q)
                s = std::min(s, 0.3 * mesher3::distance(a.station_points[p], b.station_points[q]) +
                                    b.station_values[q]);
            expected[static_cast<size_t>(p)] = s;
            lowered += s < a.station_values[p];
        }
        mesher3::infer_edge_scale(a, b, joints, 0.3);
        for (int p = 1; p <= r.na; ++p)
            ASSERT_EQ(a.station_values[p], expected[static_cast<size_t>(p)]) << p;
        if (r.b0.x < 10)
            EXPECT_GT(lowered, r.na / 2);
        else
            EXPECT_EQ(lowered, 0);
    }
}

TEST(mesher3, aligned_regions_take_the_mesh_below)
{
    struct row
    {
        const char* name;
        const char* head;
        std::string boundaries;
        std::vector<int> aligned, own; // base regions aligned or meshed on their own in layer 1
    };
    const char* align_all = "SELECT ALIGN_MESH\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
                            "EQUATIONS div(grad(u)) = 0\n";
    const row rows[] = {
        {"every region", align_all, unit_square, {1}, {}},
        // Regression: an aligned region was paired with the sheet below along
        // every edge of its sheet, and the other region's edges, laid out on a
        // curved surface apart from the sheet below, made a "Boundary Mismatch".
        {"one region of two",
         head,
         "REGION 1 LAYER 1 ALIGN_MESH START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
         "REGION 2 START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n",
         {1},
         {2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meshed m("EXTRUSION Z = 0, 1 + 0.4*sin(3*x)*y", r.boundaries, r.head);
        ASSERT_TRUE(m.run(3)) << m.error << m.trace;
        const mesher3::extrusion& x = *m.x;
        const compmesh &B = x.surface(1), &T = x.surface(2);
        for (int base : r.aligned) {
            const int O = domainspec::match_region(*B.dom, base);
            const int P = domainspec::match_region(*T.dom, base);
            EXPECT_GT(triangles(B, O).size(), 8u);
            EXPECT_EQ(plane_triangles(T, P), plane_triangles(B, O)) << "region " << base;
        }
        for (int base : r.own) {
            const int P = domainspec::match_region(*T.dom, base);
            EXPECT_GT(triangles(T, P).size(), 8u);
        }
        for (int i = 1; i <= T.nnodes; ++i) {
            if (!T.node_live(i)) continue;
            const dpoint3& p = T.xyz[i];
            EXPECT_NEAR(p.z, 1 + 0.4 * std::sin(3 * p.x) * p.y, 1e-12) << "node " << i;
        }
        expect_volume_edges_hold_surface_nodes(x);
        expect_walls_conform(x);
        EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
    }
}

TEST(mesher3, an_edge_without_a_partner_below_is_not_aligned)
{
    const char* align_all = "SELECT ALIGN_MESH\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
                            "EQUATIONS div(grad(u)) = 0\n";
    meshed m("EXTRUSION Z = 0, 1, 2",
             std::string(unit_square) +
                 "LIMITED REGION 2 SURFACE 2 START(0.25,0.25) LINE TO (0.75,0.25) TO (0.75,0.75) "
                 "TO (0.25,0.75) TO CLOSE\n",
             align_all);
    EXPECT_FALSE(m.run(1));
    EXPECT_EQ(m.error.rfind("Can't Align Edge ", 0), 0u) << m.error;
    EXPECT_NE(m.error.find(" in Layer 1\n(0.25,0.25) to ("), std::string::npos) << m.error;
    EXPECT_NE(m.error.find("\nClick 'Domain' to examine boundaries."), std::string::npos);
}

TEST(mesher3, a_merged_layer_between_solid_ones)
{
    meshed m("EXTRUSION Z = 0, 1, 2, 3",
             "REGION 1 LAYER 2 MERGE START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n");
    ASSERT_TRUE(m.run(3)) << m.error << m.trace;
    const mesher3::extrusion& x = *m.x;
    // The floor of layer 3 lies on the roof of layer 1: one mesh in both places.
    EXPECT_EQ(plane_triangles(x.surface(3), 1), plane_triangles(x.surface(2), 1));
    EXPECT_EQ(triangles(x.surface(3), 1), triangles(x.surface(2), 1));
    expect_shared_edges_match(x);
    expect_volume_edges_hold_surface_nodes(x);
    expect_walls_conform(x);
    EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
}

TEST(mesher3, shared_edges_take_the_longer_list_and_the_winning_side)
{
    // Laid-out edges of two surfaces that are one 3D edge, one of them with
    // fewer nodes or moved nodes (as differently spaced surfaces would lay
    // them out): after alignment both carry the same nodes.
    struct row
    {
        const char* name;
        int trim_upper, trim_lower; // inner nodes taken off each list
        bool move_upper;            // an inner upper node moved along the edge
        bool upward;
        bool lower_wins;
    };
    const row rows[] = {
        {"the upper list shorter", 3, 0, false, true, true},
        {"the lower list shorter", 0, 3, false, true, false},
        {"equal lists, upward: the lower places win", 0, 0, true, true, true},
        {"equal lists, downward: the upper places win", 0, 0, true, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        meshed m("EXTRUSION Z = 0, 1, 1", unit_square);
        ASSERT_TRUE(m.script.build()) << m.script.error;
        m.x = m.extrude();
        mesher3::extrusion& x = *m.x;
        mesher3::lay_out_surfaces(x);
        compmesh &B = x.surface(2), &T = x.surface(3);
        // The edge along y = 0 on both surfaces.
        const auto along_y0 = [](const compmesh& M) {
            for (int k = 1; k <= M.dom->edges.count(); ++k) {
                const edgerec& e = M.dom->edges.edge(k);
                if (M.dom->joints.joint(e.start).y == 0 && M.dom->joints.joint(e.end).y == 0)
                    return k;
            }
            return 0;
        };
        const int l = along_y0(B), k = along_y0(T);
        ASSERT_GT(l, 0);
        ASSERT_EQ(x.description.edge_map[2][l], x.description.edge_map[3][k]);
        lvector &L = B.blist[l], &D = T.blist[k];
        ASSERT_GE(L.length(), 7);
        const auto trim = [](compmesh& M, lvector& list, int n) {
            for (int i = 0; i < n; ++i) {
                M.kill_node(list[2]);
                list.remove_at(2);
            }
        };
        trim(T, D, r.trim_upper);
        trim(B, L, r.trim_lower);
        if (r.move_upper) T.xyz[D[3]].x += 0.2 * (T.xyz[D[4]].x - T.xyz[D[3]].x);
        std::vector<dpoint3> lower, upper;
        for (int i = 1; i <= L.length(); ++i)
            lower.push_back(B.xyz[L[i]]);
        for (int i = 1; i <= D.length(); ++i)
            upper.push_back(T.xyz[D[i]]);
        mesher3::align_edges(x, 2, r.upward);
        ASSERT_EQ(L.length(), D.length());
        ASSERT_EQ(L.length(), static_cast<int>(std::max(lower.size(), upper.size())));
        const std::vector<dpoint3>& winner = r.lower_wins ? lower : upper;
        for (int i = 1; i <= L.length(); ++i) {
            EXPECT_EQ(key_of(B.xyz[L[i]]), key_of(T.xyz[D[i]])) << "node " << i;
            EXPECT_EQ(key_of(B.xyz[L[i]]), key_of(winner[static_cast<size_t>(i - 1)]))
                << "node " << i;
        }
        // The added nodes are edge nodes of their own surface's edge.
        for (int i = 1; i <= D.length(); ++i)
            if (i > 1 && i < D.length()) {
                EXPECT_EQ(T.nodekind[D[i]], coremesh::kind_edge);
                EXPECT_EQ(T.nodeentity[D[i]], k);
            }
    }
}

TEST(mesher3, a_periodic_wall_is_its_partners_mesh_moved_across)
{
    meshed m("EXTRUSION Z = 0, 1",
             "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) PERIODIC(x+1) LINE TO CLOSE\n");
    ASSERT_TRUE(m.run(3)) << m.error << m.trace;
    const mesher3::extrusion& x = *m.x;
    const domain& d = m.d3();
    int mirrored = 0;
    for (int f = 1; f <= d.faces.count(); ++f) {
        const facerec& F = d.faces.face(f);
        if (F.kind != facerec::sidewall_face || F.pimage == 0) continue;
        ++mirrored;
        const compmesh *W = x.wall(f), *G = x.wall(F.pimage);
        ASSERT_NE(W, nullptr);
        ASSERT_NE(G, nullptr);
        ASSERT_EQ(live_cells(*W), live_cells(*G));
        // Node by node one unit of x apart.
        for (int i = 1; i <= W->nnodes; ++i) {
            EXPECT_NEAR(std::fabs(W->xyz[i].x - G->xyz[i].x), 1.0, 1e-12);
            EXPECT_EQ(W->xyz[i].y, G->xyz[i].y);
            EXPECT_EQ(W->xyz[i].z, G->xyz[i].z);
        }
    }
    EXPECT_EQ(mirrored, 1);
    expect_walls_conform(x);
}

TEST(mesher3, a_periodic_partners_spacing_is_looked_up_as_a_walk_along_it_finds_it)
{
    // Each sample of a periodic vertical edge looked its partner's spacing up
    // by walking the partner's samples (quadratic on a narrow column). The
    // search must give the walk's value and point to the last bit: at every
    // sample, between samples, before the first and beyond the last.
    meshed m("EXTRUSION Z = 0, 1", "REGION 1 START(0,0) LINE TO (0.02,0) TO (0.02,0.02) "
                                   "TO (0,0.02) PERIODIC(x+0.02) LINE TO CLOSE\n");
    ASSERT_TRUE(m.run(3)) << m.error << m.trace;
    const domain& d = m.d3();
    const auto walk = [](const edgerec& e, double t, dpoint3& out) {
        const int k = e.station_dist.length();
        for (int i = 1; i < k; ++i) {
            const double d0 = e.station_dist[i], d1 = e.station_dist[i + 1];
            if (d0 <= t && t <= d1) {
                const double f = d1 > d0 ? (t - d0) / (d1 - d0) : 0.0;
                const dpoint3 &p0 = e.station_points[i], &p1 = e.station_points[i + 1];
                out = {(1 - f) * p0.x + f * p1.x, (1 - f) * p0.y + f * p1.y,
                       (1 - f) * p0.z + f * p1.z};
                return (1 - f) * e.station_values[i] + f * e.station_values[i + 1];
            }
        }
        out = e.station_points[k];
        return e.station_values[k];
    };
    int partners = 0, lines = 0;
    for (int v = 1; v <= d.edges.count(); ++v) {
        const edgerec& E = d.edges.edge(v);
        const int k = E.station_dist.length();
        if (!E.is_alive() || k < 2) continue;
        std::vector<double> at{-1.0, E.station_dist[k] + 1.0};
        for (int i = 1; i <= k; ++i) {
            at.push_back(E.station_dist[i]);
            if (i < k) at.push_back(0.5 * (E.station_dist[i] + E.station_dist[i + 1]));
        }
        for (const int r : {E.pimage, E.rimage}) {
            if (r <= 0) continue;
            ++partners;
            const dvector& theirs = d.edges.edge(r).station_dist;
            for (int i = 1; i <= theirs.length(); ++i)
                at.push_back(theirs[i]);
        }
        for (const double t : at) {
            dpoint3 expected;
            const double value = walk(E, t, expected);
            ASSERT_EQ(edges::interp_feature(E, t), value) << "edge " << v << " at " << t;
        }
        if (E.kind != edgekind::line) continue;
        ++lines;
        // By point: the distance from the first sample in the plane.
        const dpoint3& p1 = E.station_points[1];
        for (int i = 1; i <= k; ++i) {
            const dpoint3& q = E.station_points[i];
            dpoint3 out, expected;
            const double value = walk(E, std::hypot(q.x - p1.x, q.y - p1.y), expected);
            ASSERT_EQ(edges::interp_feature(E, d.joints, {q.x, q.y}, out), value) << v;
            EXPECT_EQ(out.x, expected.x);
            EXPECT_EQ(out.y, expected.y);
            EXPECT_EQ(out.z, expected.z);
        }
    }
    EXPECT_GE(partners, 2);
    EXPECT_GT(lines, 0);
}

TEST(mesher3, faces_with_a_boundary_condition_rank_first)
{
    meshed m("EXTRUSION Z = 0, 1", "SURFACE 2 VALUE(u) = 0\n" + std::string(unit_square));
    ASSERT_TRUE(m.run(2)) << m.error << m.trace;
    const domain& d = m.d3();
    const int top = m.spec().face_map[2][1];
    for (int f = 1; f <= d.faces.count(); ++f)
        EXPECT_EQ(d.faces.face(f).rank, f == top ? 1 : 0) << "face " << f;
}

TEST(mesher3, aligned_surfaces_are_refined_where_they_bend_against_the_layer)
{
    // A layer of thickness 0.02 bent with curvature 6: across a cell of a
    // tenth, each surface leaves the plane of the cell's corners by about a
    // third of the thickness.
    const auto run = [](double fraction, int& nodes) {
        char head_text[200];
        std::snprintf(head_text, sizeof head_text,
                      "SELECT ALIGN_MESH BEND_FRACTION=%g\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
                      "EQUATIONS div(grad(u)) = 0\n",
                      fraction);
        meshed m("EXTRUSION Z = 3*(x-0.5)^2, 0.02 + 3*(x-0.5)^2", unit_square, head_text);
        ASSERT_TRUE(m.run(3)) << m.error << m.trace;
        const mesher3::extrusion& x = *m.x;
        nodes = live_nodes(x.surface(1));
        // Both surfaces have one mesh in the plane, on their own heights.
        EXPECT_EQ(plane_triangles(x.surface(2), 1), plane_triangles(x.surface(1), 1));
        for (int s = 1; s <= 2; ++s) {
            const compmesh& M = x.surface(s);
            for (int i = 1; i <= M.nnodes; ++i) {
                if (!M.node_live(i)) continue;
                const dpoint3& p = M.xyz[i];
                EXPECT_NEAR(p.z, (s - 1) * 0.02 + 3 * (p.x - 0.5) * (p.x - 0.5), 1e-12);
            }
        }
        expect_volume_edges_hold_surface_nodes(x);
        expect_walls_conform(x);
        EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
    };
    int plain = 0, adapted = 0;
    run(100, plain);
    run(0.25, adapted);
    // Refined, by at most twice the nodes the front made.
    EXPECT_GT(adapted, plain);
    EXPECT_LE(adapted, 2 * plain + 10);
}

TEST(mesher3, close_surfaces_pass_their_spacing_across)
{
    // A fine top over a thin layer: with PROXIMITY the bottom is refined to
    // match; without it the bottom keeps its own spacing.
    const auto bottom_nodes = [](const char* option) {
        const std::string head_text = std::string("SELECT PROXIMITY=") + option +
                                      "\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
                                      "EQUATIONS div(grad(u)) = 0\n";
        meshed m("EXTRUSION Z = 0, 0.02",
                 "SURFACE 2 MESH_SPACING = 0.04\n" + std::string(unit_square), head_text.c_str());
        EXPECT_TRUE(m.run(3)) << m.error << m.trace;
        if (!m.x) return 0;
        expect_volume_edges_hold_surface_nodes(*m.x);
        expect_walls_conform(*m.x);
        EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
        return live_nodes(m.x->surface(1));
    };
    const int apart = bottom_nodes("OFF"), close = bottom_nodes("ON");
    EXPECT_GT(close, apart);
}

TEST(mesher3, a_shared_edge_split_on_one_surface_is_split_on_the_other)
{
    // The floor and the roof meet along x = 0. A side of the roof's edge is
    // split (as the proximity refinement splits cells of one surface); the
    // splitting alignment splits the floor's side there too.
    meshed m("EXTRUSION Z = 0, x", unit_square);
    ASSERT_TRUE(m.run(1)) << m.error << m.trace;
    mesher3::extrusion& x = *m.x;
    compmesh &B = x.surface(1), &T = x.surface(2);
    int l = 0, k = 0;
    for (int i = 1; i <= B.dom->edges.count() && l == 0; ++i)
        for (int j = 1; j <= T.dom->edges.count() && l == 0; ++j)
            if (B.dom->edges.edge(i).is_alive() && T.dom->edges.edge(j).is_alive() &&
                x.description.edge_map[1][i] == x.description.edge_map[2][j])
                l = i, k = j;
    ASSERT_GT(l, 0);
    const int before = B.blist[l].length();
    ASSERT_EQ(T.blist[k].length(), before);
    {
        const int a = T.blist[k][2], b = T.blist[k][3];
        const int c = T.common_cell(a, b);
        ASSERT_GT(c, 0);
        T.bisect_on_boundary = 1;
        corerefine::bisect_tri3(T, c, T.tri_edge(c, a, b), 0, 0);
        T.bisect_on_boundary = 0;
        mesher3::settle_surface(x, 2);
    }
    ASSERT_EQ(T.blist[k].length(), before + 1);
    mesher3::align_edges_split(x, 1);
    ASSERT_EQ(B.blist[l].length(), before + 1);
    expect_shared_edges_match(x);
    // The floor's new node is a corner of its cells, as the roof's is.
    const lvector& L = B.blist[l];
    for (int i = 1; i <= L.length(); ++i)
        EXPECT_GT(B.nodecells[L[i]].length(), 0) << "node " << i;
    ASSERT_TRUE(m.finish()) << m.error << m.trace;
    expect_volume_edges_hold_surface_nodes(x);
    expect_walls_conform(x);
}

TEST(mesher3, curved_walls_of_a_cylinder_with_a_hole)
{
    meshed m("EXTRUSION Z = -0.2*x^2, 1 + 0.1*y, SPHERE((0,0,0), 3)",
             "REGION 1 START(1,0) ARC(CENTER=0,0) ANGLE=360\n"
             "EXCLUDE START(0.25,0) ARC(CENTER=0,0) ANGLE=360\n");
    ASSERT_TRUE(m.run(3)) << m.error << m.trace;
    const mesher3::extrusion& x = *m.x;
    const domain& d = m.d3();
    expect_volume_edges_hold_surface_nodes(x);
    expect_walls_conform(x);
    EXPECT_EQ(duplicate_volume_nodes(m.volume), 0);
    // Every wall node lies on its circle, inner wall or outer.
    int walls = 0, off = 0;
    for (int f = 1; f <= d.faces.count(); ++f) {
        const facerec& F = d.faces.face(f);
        if (F.kind != facerec::sidewall_face || !F.alive) continue;
        ++walls;
        const compmesh& W = *x.wall(f);
        const double r0 = std::hypot(W.xyz[1].x, W.xyz[1].y);
        const double R = r0 > 0.6 ? 1.0 : 0.25;
        for (int i = 1; i <= W.nnodes; ++i)
            if (W.node_live(i) && std::fabs(std::hypot(W.xyz[i].x, W.xyz[i].y) - R) > 1e-12) ++off;
        // Each wall reaches from the surface below to the one above.
        EXPECT_GT(live_cells(W), 4) << "face " << f;
    }
    EXPECT_EQ(walls, 16);
    EXPECT_EQ(off, 0);
    // The volume between the surfaces over the annulus (8.7264), short by
    // the segments the surface meshes cut off the outer circle (their plane
    // area falls short in the same proportion).
    const double share = plane_area(x.surface(2)) / (M_PI * (1 - 0.0625));
    EXPECT_GT(share, 0.97);
    EXPECT_NEAR(x.layer_volume, share * 8.7264, 0.002 * 8.7264);
}

// A regular wall is zipped upward column by column: where the two columns of
// a strip have a node at the same height the new column goes first, so each
// square of a wall whose columns stand at equal heights is cut by the
// diagonal that rises along the layer edge (from the lower node of the
// earlier column to the upper node of the later one).
TEST(mesher3, regular_walls_of_equal_columns_are_cut_rising_along_their_edge)
{
    const char* regular_head = "SELECT REGULAR_MESH NGRID=4\nCOORDINATES CARTESIAN3\nVARIABLES u\n"
                               "EQUATIONS div(grad(u)) = 0\n";
    meshed m("EXTRUSION Z = 0, 1", unit_square, regular_head);
    ASSERT_TRUE(m.run(3)) << m.error << m.trace;
    const mesher3::extrusion& x = *m.x;
    const domain& ld = m.spec().layer_domains.get(1);
    int walls = 0;
    for (int e = 1; e <= ld.edges.count() && e <= ld.edge_map.length(); ++e) {
        const int f = ld.edge_map[e];
        if (f <= 0 || !x.wall(f)) continue;
        SCOPED_TRACE("face " + std::to_string(f));
        ++walls;
        const compmesh& W = *x.wall(f);
        const edgerec& E = ld.edges.edge(e);
        const dpoint3 a = ld.joints.joint(E.start).xyz(), b = ld.joints.joint(E.end).xyz();
        const auto along = [&](const dpoint3& p) {
            return (p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y);
        };
        // Every column holds nodes at the same heights.
        std::map<long, std::set<long>> columns;
        for (int i = 1; i <= W.nnodes; ++i)
            if (W.node_live(i))
                columns[std::lround(1e6 * along(W.xyz[i]))].insert(std::lround(1e6 * W.xyz[i].z));
        ASSERT_EQ(columns.size(), 5u);
        for (const auto& [s, heights] : columns)
            ASSERT_EQ(heights, columns.begin()->second) << "column at " << s;
        int diagonals = 0;
        for (int c = 1; c <= W.ncells; ++c) {
            if (!W.cell_live(c)) continue;
            for (int j = 1; j <= 3; ++j) {
                const dpoint3 &p = W.xyz[W.cellnodes(c, j)], &q = W.xyz[W.cellnodes(c, j % 3 + 1)];
                const double ds = along(q) - along(p), dz = q.z - p.z;
                if (std::fabs(ds) < 1e-9 || std::fabs(dz) < 1e-9) continue;
                ++diagonals;
                EXPECT_GT(ds * dz, 0) << "cell " << c;
            }
        }
        // One diagonal in each square, seen from its two triangles.
        EXPECT_EQ(diagonals, W.ncells);
    }
    EXPECT_EQ(walls, 4);
}
