// Splitting tetrahedra by edge rings and merging the splits back: a closed
// ring and an open fan around one edge, several fans, the split of a given
// edge, the edge choice with subsidiary splits, a long chain of them, node
// insertion, random splits of a cube in every tetrahedron basis with the
// merges that undo them, and the split of an edge on a periodic face
// together with its image.
#include "meshbuild.h"

#include "domain/domain.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/comprefine3.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/corerefine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using meshtest::recmesh;

namespace {
constexpr int tet_full_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;
constexpr double tet_pi = 3.141592653589793;

double tet_field(const dpoint3& p)
{
    return 2.0 * p.x - 3.0 * p.y + 0.5 * p.z + 1.0;
}

// A tetrahedron of the four nodes, turned positive.
int tet_of(coremesh& m, int a, int b, int c, int d)
{
    if (coremesh2::node_tet_volume(m, a, b, c, d) < 0) std::swap(a, b);
    const int t = coremesh3::new_tet(m, a, b, c, d, 1);
    m.material[t] = 1;
    return t;
}

std::array<int, 3> face_nodes(const coremesh& m, int c, int j)
{
    return {m.cellnodes(c, tetra_faces[j][0]), m.cellnodes(c, tetra_faces[j][1]),
            m.cellnodes(c, tetra_faces[j][2])};
}

dpoint3 centre(const coremesh& m, std::initializer_list<int> nodes)
{
    dpoint3 p;
    for (const int n : nodes)
        p.x += m.xyz[n].x, p.y += m.xyz[n].y, p.z += m.xyz[n].z;
    const double w = 1.0 / static_cast<double>(nodes.size());
    return {p.x * w, p.y * w, p.z * w};
}

// Neighbours, boundary ids (by the face's centre), boundary kinds of the
// vertices and the higher-order nodes of the mesh basis, shared between the
// cells: every node on a boundary face is a face node of the smallest id
// among its boundary faces.
void complete(compmesh& m, const std::function<int(const dpoint3&)>& id_of)
{
    coremesh3::resolve_nabors3(m, 0);
    std::map<std::array<int, 3>, int> faces;
    std::map<std::pair<int, int>, int> edges;
    auto lower = [](int& slot, int id) { slot = slot == 0 ? id : std::min(slot, id); };
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= 4; ++j) {
            if (m.nabors(c, j) != 0) continue;
            auto v = face_nodes(m, c, j);
            const int id = id_of(centre(m, {v[0], v[1], v[2]}));
            m.faceids(c, j) = id;
            std::sort(v.begin(), v.end());
            faces[v] = id;
            for (int q = 0; q < 3; ++q) {
                m.nodekind[v[q]] = coremesh::kind_face;
                lower(m.nodeentity[v[q]], id);
            }
            lower(edges[{v[0], v[1]}], id);
            lower(edges[{v[0], v[2]}], id);
            lower(edges[{v[1], v[2]}], id);
        }
    if (m.basis == basis::tet4) return;
    auto node_at = [&m](const dpoint3& p, int id) {
        const int n = m.new_node_xyz(p.x, p.y, p.z, id);
        if (id > 0) m.nodekind[n] = coremesh::kind_face;
        return n;
    };
    const bool cubic = m.basis == basis::tet20;
    std::map<std::pair<int, int>, std::pair<int, int>> made;
    std::map<std::array<int, 3>, int> centres;
    for (int c = 1; c <= m.ncells; ++c) {
        for (int e = 1; e <= 6; ++e) {
            const int a = m.cellnodes(c, tetra_edges[e][0]), b = m.cellnodes(c, tetra_edges[e][1]);
            const std::pair<int, int> key{std::min(a, b), std::max(a, b)};
            auto it = made.find(key);
            if (it == made.end()) {
                const auto found = edges.find(key);
                const int id = found == edges.end() ? 0 : found->second;
                const dpoint3 &P = m.xyz[key.first], &Q = m.xyz[key.second];
                auto at = [&](double f) {
                    return dpoint3{P.x + f * (Q.x - P.x), P.y + f * (Q.y - P.y),
                                   P.z + f * (Q.z - P.z)};
                };
                const int n1 = node_at(at(cubic ? 1.0 / 3.0 : 0.5), id);
                const int n2 = cubic ? node_at(at(2.0 / 3.0), id) : 0;
                it = made.emplace(key, std::make_pair(n1, n2)).first;
            }
            const bool forward = a == key.first;
            const int near_a = forward ? it->second.first : it->second.second;
            const int near_b = forward ? it->second.second : it->second.first;
            m.cellnodes(c, 4 + e) = cubic ? near_a : it->second.first;
            if (cubic) m.cellnodes(c, 10 + e) = near_b;
        }
        if (cubic)
            for (int j = 1; j <= 4; ++j) {
                auto v = face_nodes(m, c, j);
                const dpoint3 p = centre(m, {v[0], v[1], v[2]});
                std::sort(v.begin(), v.end());
                int& n = centres[v];
                if (n == 0) {
                    const auto found = faces.find(v);
                    n = node_at(p, found == faces.end() ? 0 : found->second);
                }
                m.cellnodes(c, 16 + j) = n;
            }
        for (int j = 5; j <= m.npc; ++j)
            m.add_nodecell(m.cellnodes(c, j), c);
    }
}

// The field at every node, attached to the mesh.
void attach(compmesh& m, dvector& u)
{
    u.resize(m.nnodes, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n)
        u[n] = tet_field(m.xyz[n]);
    m.ulist.append(&u);
}

double field_error(const compmesh& m, const dvector& u)
{
    double worst = 0.0;
    for (int n = 1; n <= m.nnodes; ++n)
        if (m.node_live(n)) worst = std::max(worst, std::abs(u[n] - tet_field(m.xyz[n])));
    return worst;
}

int live_cells(const coremesh& m)
{
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c)) ++n;
    return n;
}

int live_nodes(const coremesh& m)
{
    int n = 0;
    for (int k = 1; k <= m.nnodes; ++k)
        if (m.node_live(k)) ++n;
    return n;
}

// Live cells of non-positive volume.
int inverted(const coremesh& m)
{
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c) &&
            !(coremesh2::node_tet_volume(m, m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3),
                                         m.cellnodes(c, 4)) > 0.0))
            ++n;
    return n;
}

double total_volume(const coremesh& m)
{
    double v = 0.0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c))
            v += coremesh2::node_tet_volume(m, m.cellnodes(c, 1), m.cellnodes(c, 2),
                                            m.cellnodes(c, 3), m.cellnodes(c, 4));
    return v;
}

// The largest distance of a tet20 face node from the centre of its face.
double face_node_error(const coremesh& m)
{
    double worst = 0.0;
    if (m.basis != basis::tet20) return worst;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int j = 1; j <= 4; ++j) {
            const auto v = face_nodes(m, c, j);
            const dpoint3 p = centre(m, {v[0], v[1], v[2]});
            const dpoint3& q = m.xyz[m.cellnodes(c, 16 + j)];
            worst =
                std::max({worst, std::abs(p.x - q.x), std::abs(p.y - q.y), std::abs(p.z - q.z)});
        }
    }
    return worst;
}

void expect_checked(recmesh& m)
{
    m.find_bounds();
    m.check_mesh(m.basis, tet_full_check);
    EXPECT_TRUE(m.messages.empty()) << m.messages.front();
    EXPECT_EQ(inverted(m), 0);
}

// Cells (k, r, p_i, p_i+1) around the edge k = (0,0,-1) -> r = (0,0,1), for
// the listed i of n points p_i on the unit circle; nodes 1 and 2 are k and r.
void edge_fan(recmesh& m, int n, const std::vector<int>& slots)
{
    basisfun::node_coords();
    m.new_node_xyz(0, 0, -1, 0);
    m.new_node_xyz(0, 0, 1, 0);
    for (int i = 0; i < n; ++i)
        m.new_node_xyz(std::cos(2 * tet_pi * i / n), std::sin(2 * tet_pi * i / n), 0, 0);
    for (const int i : slots)
        tet_of(m, 1, 2, 3 + i, 3 + (i + 1) % n);
}

int id_one(const dpoint3&)
{
    return 1;
}
} // namespace

TEST(TetSplit, AnInteriorEdgeOfARingOfSixGivesTwelvePositiveCells)
{
    // Nodes the split adds: tet4 the vertex; tet10 the middles of k-M, M-r
    // and six spokes; tet20 M, the points at 1/6 and 5/6, six cut-face
    // centres and three nodes per spoke.
    const struct
    {
        std::uint8_t basis;
        int added;
        double tol;
    } rows[] = {{basis::tet4, 1, 1e-12}, {basis::tet10, 8, 1e-12}, {basis::tet20, 27, 1e-6}};
    for (const auto& row : rows) {
        SCOPED_TRACE(basis_name[row.basis]);
        recmesh m(row.basis);
        edge_fan(m, 6, {0, 1, 2, 3, 4, 5});
        complete(m, id_one);
        m.keep_history = 1;
        dvector u;
        attach(m, u);
        const int nodes = m.nnodes;
        ASSERT_EQ(corerefine::edge_ring(m, m.ring_cells, m.ring_codes, 1, 2), 1);
        const int M = corerefine::split3(m, 1);
        EXPECT_EQ(live_cells(m), 12);
        EXPECT_EQ(m.nnodes, nodes + row.added);
        EXPECT_EQ(m.nodecells[M].length(), 12);
        EXPECT_NEAR(m.xyz[M].z, 0.0, 1e-15);
        EXPECT_EQ(m.nodekind[M], coremesh::kind_interior);
        expect_checked(m);
        EXPECT_NEAR(total_volume(m), 6 * std::sqrt(3.0) / 6, 1e-14);
        EXPECT_LT(face_node_error(m), 1e-14);
        EXPECT_LT(field_error(m, u), row.tol);
        // The parents keep k at the position of their code's high half, and
        // hold M at its low half; the new cells start at r and M.
        for (int c = 1; c <= 6; ++c) {
            const listview h = m.cell_history(c);
            ASSERT_EQ(h.length(), 1);
            EXPECT_EQ(m.cellnodes(c, h[1] >> 4), 1);
            EXPECT_EQ(m.cellnodes(c, h[1] & 15), M);
            const int n = m.nabors(c, h[1] >> 4);
            EXPECT_EQ(m.cellnodes(n, 1), 2);
            EXPECT_EQ(m.cellnodes(n, 2), M);
            EXPECT_EQ(m.cell_history(n)[1], 0x12);
        }
    }
}

TEST(TetSplit, ABoundaryEdgeKeepsItsFaceIdsOnBothHalvesAndCutFacesGetNone)
{
    for (std::uint8_t b : {basis::tet4, basis::tet10, basis::tet20}) {
        SCOPED_TRACE(basis_name[b]);
        recmesh m(b);
        // A fan of three cells from the face (k, r, p0) to the face (k, r, p3).
        edge_fan(m, 6, {0, 1, 2});
        const dpoint3 p0 = m.xyz[3], p3 = m.xyz[6];
        complete(m, [p0, p3](const dpoint3& c) {
            // Faces through the z axis: their centre lies on the line to p0 or p3.
            const double along0 = c.x * p0.y - c.y * p0.x, along3 = c.x * p3.y - c.y * p3.x;
            if (std::abs(along0) < 1e-12 && c.x * p0.x + c.y * p0.y > 0) return 7;
            if (std::abs(along3) < 1e-12 && c.x * p3.x + c.y * p3.y > 0) return 9;
            return 3;
        });
        ASSERT_EQ(corerefine::edge_ring(m, m.ring_cells, m.ring_codes, 1, 2), 0);
        const int M = corerefine::split3(m, 1);
        ASSERT_EQ(live_cells(m), 6);
        expect_checked(m);
        int halves7 = 0, halves9 = 0, cut = 0, outer_ends = 0;
        for (int c = 1; c <= m.ncells; ++c)
            for (int j = 1; j <= 4; ++j) {
                const auto v = face_nodes(m, c, j);
                const bool hasM = v[0] == M || v[1] == M || v[2] == M;
                const bool axis =
                    std::count_if(v.begin(), v.end(), [](int n) { return n <= 2; }) > 0;
                if (!hasM) continue;
                if (axis && m.faceids(c, j) == 7) ++halves7;
                if (axis && m.faceids(c, j) == 9) ++halves9;
                if (!axis) {
                    ++cut;
                    EXPECT_EQ(m.faceids(c, j), 0);
                }
                if (axis && m.nabors(c, j) == 0) ++outer_ends;
            }
        EXPECT_EQ(halves7, 2);
        EXPECT_EQ(halves9, 2);
        EXPECT_EQ(cut, 6);
        // Only the halves of the two end faces lie outside the fan.
        EXPECT_EQ(outer_ends, 4);
        // The centre of a boundary face lies on the domain face of its id.
        for (int c = 1; b == basis::tet20 && c <= m.ncells; ++c)
            for (int j = 1; j <= 4; ++j) {
                const int n = m.cellnodes(c, 16 + j), id = m.faceids(c, j);
                EXPECT_EQ(m.nodekind[n], id > 0 ? coremesh::kind_face : coremesh::kind_interior);
                if (id > 0) {
                    EXPECT_EQ(m.nodeentity[n], id);
                }
            }
    }
}

TEST(TetSplit, ASingleEdgeSplitsThroughoutItsRing)
{
    recmesh m(basis::tet4);
    edge_fan(m, 6, {0, 1, 2});
    complete(m, id_one);
    EXPECT_EQ(corerefine::split_edge3(m, 3, 5), 0); // no cell has this edge
    const int M = corerefine::split_edge3(m, 2, 1);
    EXPECT_EQ(m.xyz[M].z, 0.0);
    EXPECT_EQ(live_cells(m), 6);
    // The new cells hold the half at the far end, node 1.
    for (int c = 4; c <= 6; ++c)
        EXPECT_EQ(m.cellnodes(c, 1), 1);
    expect_checked(m);
}

TEST(TetSplit, TwoFansSplitAsTwoChainsAndThreeAreAnHourglass)
{
    {
        SCOPED_TRACE("two fans");
        recmesh m(basis::tet4);
        edge_fan(m, 8, {0, 1, 4, 5});
        complete(m, id_one);
        ASSERT_EQ(corerefine::edge_ring(m, m.ring_cells, m.ring_codes, 1, 2), -1);
        EXPECT_EQ(m.ring_cells.length(), 5);
        EXPECT_EQ(m.ring_cells[3], 0);
        corerefine::split3(m, 1);
        EXPECT_EQ(live_cells(m), 8);
        expect_checked(m);
    }
    for (const bool core : {true, false}) {
        SCOPED_TRACE(core ? "three fans, core split" : "three fans, subdivision");
        recmesh m(basis::tet4);
        edge_fan(m, 9, {0, 3, 6});
        complete(m, id_one);
        EXPECT_EQ(corerefine::edge_ring(m, m.ring_cells, m.ring_codes, 1, 2), -2);
        const std::string message = meshtest::raised([&] {
            if (core)
                corerefine::split3(m, 1);
            else
                comprefine3::subdivide3(m, 1);
        });
        EXPECT_TRUE(meshtest::holds(message, "Mesh Refinement Error (Hourglass links)")) << message;
        EXPECT_EQ(live_cells(m), 3);
        EXPECT_EQ(m.nnodes, 11);
    }
}

TEST(TetSplit, ARingCellSplitsItsOwnLongestEdgeFirstBelowFourFifths)
{
    // Cell A (k, r, s, a) has k-r as its longest edge (length 1); cell B
    // (k, r, s, b) across the face (k, r, s) has r-b of length 1 / ratio.
    const struct
    {
        double ratio;
        bool subsplits;
        int cells;
    } rows[] = {{0.81, true, 4}, {0.79, true, 5}, {0.79, false, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.ratio) + (row.subsplits ? " on" : " off"));
        recmesh m(basis::tet4);
        basisfun::node_coords();
        const double L = 1.0 / row.ratio;
        const int k = m.new_node_xyz(0, 0, 0, 0), r = m.new_node_xyz(1, 0, 0, 0);
        const int s = m.new_node_xyz(0.5, 0.3, 0, 0), a = m.new_node_xyz(0.5, 0.1, -0.3, 0);
        const int b = m.new_node_xyz(1 - 0.5 * L, 0, 0.5 * std::sqrt(3.0) * L, 0);
        const int A = tet_of(m, k, r, s, a), B = tet_of(m, k, r, s, b);
        complete(m, id_one);
        m.subsplits = row.subsplits ? 1 : 0;
        const int kr = corerefine::tet_edge_code(m.cell_node_slot(B, k), m.cell_node_slot(B, r));
        EXPECT_EQ(corerefine::choose_edge3(m, B, k, r) == kr, row.ratio > 0.8);
        EXPECT_EQ(corerefine::choose_edge3(m, A, 0, 0),
                  corerefine::tet_edge_code(m.cell_node_slot(A, k), m.cell_node_slot(A, r)));
        corerefine::split3(m, A);
        EXPECT_EQ(live_cells(m), row.cells);
        // B's own edge r-b is split exactly when it went first.
        EXPECT_EQ(m.common_cell(r, b) == 0, row.cells == 5);
        expect_checked(m);
    }
}

TEST(TetSplit, ALongChainOfSubsidiarySplitsRunsWithoutRecursion)
{
    // Thin cells (O, p_i, p_i+1, A) around the z axis, |p_i| = 1.26^i: the
    // longest edge of each is shared with the next, whose own longest edge
    // is 1.26 times longer, so the first split waits for all the others
    // (500 levels keep the squared areas of the far cells within range).
    recmesh m(basis::tet4);
    basisfun::node_coords();
    const int n = 500;
    const int O = m.new_node_xyz(0, 0, 0, 0), A = m.new_node_xyz(0, 0, 0.01, 0);
    for (int i = 0; i <= n; ++i) {
        const double rad = std::pow(1.26, i), t = 1e-3 * i;
        m.new_node_xyz(rad * std::cos(t), rad * std::sin(t), 0, 0);
    }
    for (int i = 1; i <= n; ++i)
        tet_of(m, O, 2 + i, 3 + i, A);
    complete(m, id_one);
    comprefine3::subdivide3(m, 1);
    EXPECT_GE(live_cells(m), 2 * n);
    m.check_mesh(basis::tet4, 1 | 4 | 0x20);
    EXPECT_TRUE(m.messages.empty()) << m.messages.front();
    EXPECT_EQ(inverted(m), 0);
}

TEST(TetSplit, ANodeInsideCutsTheCellIntoFourThatKeepItsBoundaryIds)
{
    recmesh m(basis::tet4);
    m.new_node_xyz(0, 0, 0, 0);
    m.new_node_xyz(1, 0, 0, 0);
    m.new_node_xyz(0, 1, 0, 0);
    m.new_node_xyz(0, 0, 1, 0);
    tet_of(m, 1, 2, 3, 4);
    complete(m, [](const dpoint3& c) {
        return c.x < 1e-12 ? 2 : c.y < 1e-12 ? 3 : c.z < 1e-12 ? 4 : 1;
    });
    const int n = m.new_node_xyz(0.25, 0.25, 0.25, 0);
    corerefine::split_tet_at_node(m, 1, n);
    EXPECT_EQ(live_cells(m), 4);
    EXPECT_EQ(m.nodecells[n].length(), 4);
    expect_checked(m);
    std::multiset<int> ids;
    for (int c = 1; c <= 4; ++c)
        for (int j = 1; j <= 4; ++j)
            if (m.faceids(c, j) != 0) ids.insert(m.faceids(c, j));
    EXPECT_EQ(ids, (std::multiset<int>{1, 2, 3, 4}));
}

TEST(TetMerge, TheSurvivorsTakeBothErrorsAndGiveUpOneHistoryCode)
{
    for (std::uint8_t b : {basis::tet10, basis::tet20}) {
        for (const bool from_new_cell : {false, true}) {
            SCOPED_TRACE(std::string(basis_name[b]) +
                         (from_new_cell ? " from a new cell" : " from a parent"));
            recmesh m(b);
            edge_fan(m, 6, {0, 1, 2, 3, 4, 5});
            complete(m, id_one);
            m.keep_history = 1;
            for (int c = 1; c <= m.ncells; ++c)
                m.set_cellerr(c, 8.0);
            const int nodes = live_nodes(m);
            EXPECT_EQ(comprefine3::merge3(m, 1, 100.0), 0); // never split
            comprefine3::subdivide3(m, 1);
            ASSERT_EQ(live_cells(m), 12);
            EXPECT_EQ(m.cellerr[1], 2.0);
            EXPECT_EQ(m.cellerr[12], 2.0);
            const int start = from_new_cell ? 12 : 3;
            // Split in this pass: not yet.
            EXPECT_EQ(comprefine3::merge3(m, start, 100.0), 0);
            for (int c = 1; c <= m.ncells; ++c)
                m.cellflags[c] &= static_cast<std::uint16_t>(~coremesh::cell_split);
            EXPECT_EQ(comprefine3::merge3(m, start, 1.99), 0);
            EXPECT_EQ(comprefine3::merge3(m, start, 2.0), 6);
            EXPECT_EQ(live_cells(m), 6);
            EXPECT_EQ(live_nodes(m), nodes);
            for (int c = 1; c <= 6; ++c) {
                EXPECT_EQ(m.cellerr[c], 4.0);
                EXPECT_EQ(m.cell_history(c).length(), 0);
                EXPECT_TRUE(m.cellflags[c] & coremesh::cell_merged);
            }
            expect_checked(m);
        }
    }
}

TEST(TetMerge, FourNodeTetrahedraAreNeverMerged)
{
    recmesh m(basis::tet4);
    edge_fan(m, 6, {0, 1, 2, 3, 4, 5});
    complete(m, id_one);
    m.keep_history = 1;
    comprefine3::subdivide3(m, 1);
    for (int c = 1; c <= m.ncells; ++c)
        m.cellflags[c] = coremesh::cell_active;
    for (int c = 1; c <= m.ncells; ++c)
        EXPECT_EQ(comprefine3::merge3(m, c, 1e300), 0);
    EXPECT_EQ(live_cells(m), 12);
}

namespace {
// n^3 cubes of six tetrahedra on [0,1]^3 with the interior nodes moved at
// random by up to 0.15 of a cube.
void jittered_cube(recmesh& m, int n, std::uint32_t seed)
{
    basisfun::node_coords();
    meshtest::cube_mesh(m, n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> move(-0.15 / n, 0.15 / n);
    for (int k = 1; k <= m.nnodes; ++k) {
        dpoint3& p = m.xyz[k];
        auto inside = [](double v) { return v > 1e-12 && v < 1 - 1e-12; };
        if (inside(p.x) && inside(p.y) && inside(p.z))
            p.x += move(gen), p.y += move(gen), p.z += move(gen);
    }
    for (int c = 1; c <= m.ncells; ++c)
        m.material[c] = 1;
}

// The rows of cells, neighbours and boundary ids of the first cells.
struct snapshot
{
    std::vector<std::vector<int>> rows;
    explicit snapshot(const coremesh& m)
    {
        for (int c = 1; c <= m.ncells; ++c) {
            std::vector<int> r;
            for (int j = 1; j <= m.npc; ++j)
                r.push_back(m.cellnodes(c, j));
            for (int j = 1; j <= 4; ++j)
                r.push_back(m.nabors(c, j)), r.push_back(m.faceids(c, j));
            rows.push_back(r);
        }
    }
};

// Merges with every live cell until nothing more merges; the pairs merged.
int merge_all(compmesh& m)
{
    for (int c = 1; c <= m.ncells; ++c)
        m.cellflags[c] &= static_cast<std::uint16_t>(~coremesh::cell_split);
    int total = 0;
    for (int pass = 0, merged = 1; merged > 0 && pass < 10000; ++pass) {
        merged = 0;
        for (int c = 1; c <= m.ncells; ++c)
            if (m.cell_live(c)) merged += comprefine3::merge3(m, c, 1e300);
        total += merged;
    }
    return total;
}
} // namespace

class TetRandomSplit : public testing::TestWithParam<std::uint8_t>
{
};

// Random ring splits of a cube keep the mesh checked, the cells positive,
// the volume, the edge and face nodes at their fractions and a linear field
// exact at the new nodes; merging every split back gives the cube again.
TEST_P(TetRandomSplit, KeepsTheMeshCheckedAndMergesBack)
{
    const std::uint8_t b = GetParam();
    recmesh m(b);
    jittered_cube(m, 3, 5);
    complete(m, id_one);
    m.keep_history = 1;
    for (int c = 1; c <= m.ncells; ++c)
        m.set_cellerr(c, 1.0);
    dvector u;
    attach(m, u);
    const snapshot before(m);
    const int cells = live_cells(m), nodes = live_nodes(m);
    std::mt19937 gen(23);
    for (int k = 0; k < 150; ++k)
        comprefine3::subdivide3(m, std::uniform_int_distribution<int>(1, m.ncells)(gen));
    EXPECT_GT(live_cells(m), 3 * cells);
    expect_checked(m);
    EXPECT_NEAR(total_volume(m), 1.0, 1e-12);
    EXPECT_LT(face_node_error(m), 1e-12);
    EXPECT_LT(field_error(m, u), b == basis::tet20 ? 1e-6 : 1e-12);

    const int merged = merge_all(m);
    if (b == basis::tet4) {
        EXPECT_EQ(merged, 0);
        return;
    }
    EXPECT_GT(merged, 0);
    EXPECT_EQ(live_cells(m), cells);
    EXPECT_EQ(live_nodes(m), nodes);
    const snapshot after(m);
    for (int c = 0; c < cells; ++c)
        EXPECT_EQ(after.rows[c], before.rows[c]) << "cell " << c + 1;
    expect_checked(m);
}
INSTANTIATE_TEST_SUITE_P(Bases, TetRandomSplit,
                         testing::Values(basis::tet4, basis::tet10, basis::tet20),
                         [](const testing::TestParamInfo<std::uint8_t>& info) {
                             return std::string(basis_name[info.param]);
                         });

namespace {
// A cube whose face x = 0 (id 1) is carried by (1, 0, 0) onto x = 1 (id 2);
// the other faces have id 3. Nodes on both faces are each other's images and
// the cells across them are linked.
struct periodic_cube
{
    std::unique_ptr<domain> dom;
    recmesh m;

    explicit periodic_cube(std::uint8_t b)
        : dom(std::make_unique<domain>(nullptr)), m(b, true, true)
    {
        dom->dimension = 3;
        dom->regions.new_region(regionrec::includereg, 1, 0);
        for (int f = 1; f <= 3; ++f) {
            dom->faces.new_face(facerec::surface_face);
            dom->faces.face(f).alive = 1;
            dom->faces.face(f).region1 = 1;
        }
        dom->faces.face(1).pimage = 2;
        dom->faces.face(1).periodic = 1;
        dom->faces.face(2).rimage = 1;
        m.dom = dom.get();
        m.periodic_refine = 1;
        jittered_cube(m, 2, 9);
        complete(m, [](const dpoint3& c) { return c.x < 1e-12 ? 1 : c.x > 1 - 1e-12 ? 2 : 3; });
        for (int a = 1; a <= m.nnodes; ++a) {
            if (std::abs(m.xyz[a].x) > 1e-12) continue;
            for (int b2 = 1; b2 <= m.nnodes; ++b2)
                if (std::abs(m.xyz[b2].x - 1) < 1e-12 &&
                    std::abs(m.xyz[b2].y - m.xyz[a].y) < 1e-12 &&
                    std::abs(m.xyz[b2].z - m.xyz[a].z) < 1e-12) {
                    m.image[a] = b2;
                    m.image[b2] = a;
                }
        }
        for (int a = 1; a <= m.nnodes; ++a)
            if (m.image[a] > 0 && m.xyz[a].x < 0.5) m.pair_periodic_cells(a, m.image[a]);
    }
};

// Pairs whose positions are not one period apart, and nodes on either face
// without a partner.
int bad_images(const compmesh& m)
{
    int bad = 0;
    for (int a = 1; a <= m.nnodes; ++a) {
        if (!m.node_live(a)) continue;
        const double x = m.xyz[a].x;
        const bool on_face = std::abs(x) < 1e-12 || std::abs(x - 1) < 1e-12;
        const int b = m.image[a];
        if (b == 0) {
            if (on_face) ++bad;
            continue;
        }
        const dpoint3 &p = m.xyz[a], &q = m.xyz[b];
        if (std::abs(std::abs(p.x - q.x) - 1) > 1e-12 || std::abs(p.y - q.y) > 1e-12 ||
            std::abs(p.z - q.z) > 1e-12)
            ++bad;
    }
    return bad;
}

int periodic_links(const coremesh& m)
{
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; m.cell_live(c) && j <= 4; ++j)
            if (m.nabors(c, j) < 0) ++n;
    return n;
}
} // namespace

TEST(TetSplit, EdgesOnAPeriodicFaceSplitWithTheirImages)
{
    for (std::uint8_t b : {basis::tet4, basis::tet10, basis::tet20}) {
        SCOPED_TRACE(basis_name[b]);
        periodic_cube pc(b);
        recmesh& m = pc.m;
        m.keep_history = 1;
        m.check_periodics();
        ASSERT_TRUE(m.messages.empty()) << m.messages.front();
        const int links = periodic_links(m);
        ASSERT_EQ(links, 16);
        const snapshot before(m);
        const int cells = live_cells(m), nodes = live_nodes(m);
        std::mt19937 gen(31);
        for (int k = 0; k < 120; ++k)
            comprefine3::subdivide3(m, std::uniform_int_distribution<int>(1, m.ncells)(gen));
        expect_checked(m);
        m.check_periodics();
        EXPECT_TRUE(m.messages.empty()) << m.messages.front();
        EXPECT_EQ(bad_images(m), 0);
        EXPECT_GT(periodic_links(m), links);
        if (b == basis::tet4) continue;
        merge_all(m);
        EXPECT_EQ(live_cells(m), cells);
        EXPECT_EQ(live_nodes(m), nodes);
        const snapshot after(m);
        for (int c = 0; c < cells; ++c)
            EXPECT_EQ(after.rows[c], before.rows[c]) << "cell " << c + 1;
        m.check_periodics();
        EXPECT_TRUE(m.messages.empty()) << m.messages.front();
    }
}
