#include "mesh/corelinear.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/lmatrix.h"
#include "baselib/lvector.h"
#include "baselib/tracestack.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/coremesh.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/element.h"
#include "mesh/finder.h"
#include "mesh/meshlog.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {

// The local nodes of face j of a cell of basis b, as bits (bit k: local node k).
std::uint32_t face_members(int b, int j)
{
    const auto bit = [](int k) { return k > 0 ? 1u << k : 0u; };
    std::uint32_t mask = 0;
    switch (basis_dimension[b]) {
    case 1:
        return bit(3 - j);
    case 2:
        mask = bit(triangle_edges[j][0]) | bit(triangle_edges[j][1]);
        return mask | bit(edge_node(b, j, 1)) | bit(edge_node(b, j, 2));
    default:
        for (int k = 0; k < 3; ++k)
            mask |= bit(tetra_faces[j][k]);
        for (int e = 1; e <= 6; ++e)
            if ((mask & bit(tetra_edges[e][0])) && (mask & bit(tetra_edges[e][1])))
                mask |= bit(edge_node(b, e, 1)) | bit(edge_node(b, e, 2));
        return mask | bit(face_node(b, j));
    }
}

// The inner octahedron of a quadratic tetrahedron is cut along its shortest
// diagonal (N5-N8, N6-N9 or N7-N10, the last on a tie); the four inner cells
// of each cut.
constexpr std::uint8_t tet10_inner[3][16] = {{5, 6, 7, 8, 7, 5, 8, 9, 9, 10, 5, 8, 5, 6, 8, 10},
                                             {6, 7, 5, 9, 5, 6, 9, 10, 10, 8, 6, 9, 6, 7, 9, 8},
                                             {7, 5, 6, 10, 6, 7, 10, 8, 8, 9, 7, 10, 7, 5, 10, 9}};

// The four inner octahedra of a cubic tetrahedron (its last sixteen
// sub-cells) are each cut along their shortest diagonal (the diagonals of
// tet20_diagonals, the last on a tie); the four cells of each cut. The
// faces of a cell are split alike whichever cut is taken, so neighbours meet
// on the same triangles.
constexpr std::uint8_t tet20_diagonals[4][3][2] = {{{14, 20}, {19, 12}, {18, 7}},
                                                   {{19, 5}, {15, 20}, {17, 13}},
                                                   {{18, 11}, {17, 6}, {16, 20}},
                                                   {{8, 17}, {9, 18}, {10, 19}}};
constexpr std::uint8_t tet20_inner[4][3][16] = {
    {{14, 20, 7, 12, 14, 20, 12, 18, 14, 20, 18, 19, 14, 20, 19, 7},
     {19, 12, 7, 14, 19, 12, 14, 18, 19, 12, 18, 20, 19, 12, 20, 7},
     {7, 18, 12, 14, 7, 18, 14, 19, 7, 18, 19, 20, 7, 18, 20, 12}},
    {{19, 5, 13, 20, 19, 5, 20, 17, 19, 5, 17, 15, 19, 5, 15, 13},
     {15, 20, 13, 19, 15, 20, 19, 17, 15, 20, 17, 5, 15, 20, 5, 13},
     {13, 17, 20, 19, 13, 17, 19, 15, 13, 17, 15, 5, 13, 17, 5, 20}},
    {{18, 11, 20, 6, 18, 11, 6, 16, 18, 11, 16, 17, 18, 11, 17, 20},
     {17, 6, 20, 18, 17, 6, 18, 16, 17, 6, 16, 11, 17, 6, 11, 20},
     {20, 16, 6, 18, 20, 16, 18, 17, 20, 16, 17, 11, 20, 16, 11, 6}},
    {{8, 17, 19, 18, 8, 17, 18, 10, 8, 17, 10, 9, 8, 17, 9, 19},
     {9, 18, 19, 8, 9, 18, 8, 10, 9, 18, 10, 17, 9, 18, 17, 19},
     {19, 10, 18, 8, 19, 10, 8, 9, 19, 10, 9, 17, 19, 10, 17, 18}}};

double node_gap(const coremesh& m, int c, int i, int j)
{
    const dpoint3 &p = m.xyz[m.cellnodes(c, i)], &q = m.xyz[m.cellnodes(c, j)];
    return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
}

// The sub-cells of cell c in local node numbers (ns rows of nv), from the
// table of its basis, the inner octahedra of the tetrahedra cut along their
// shortest diagonals.
void cell_subcells(const coremesh& m, int c, std::uint8_t* out)
{
    const int b = m.basis, nv = m.dim + 1, ns = basis_subcells[b];
    const std::uint8_t* sub = subcell_nodes[b] + 1;
    for (int k = 0; k < ns * nv; ++k)
        out[k] = sub[k];
    if (b == basis::tet10) {
        const double d1 = node_gap(m, c, 5, 8), d2 = node_gap(m, c, 6, 9),
                     d3 = node_gap(m, c, 7, 10);
        const int cut = d1 < d2 && d1 < d3 ? 0 : (d2 < d3 ? 1 : 2);
        for (int k = 0; k < 16; ++k)
            out[16 + k] = tet10_inner[cut][k];
    } else if (b == basis::tet20) {
        for (int o = 0; o < 4; ++o) {
            const auto& d = tet20_diagonals[o];
            const double d1 = node_gap(m, c, d[0][0], d[0][1]),
                         d2 = node_gap(m, c, d[1][0], d[1][1]),
                         d3 = node_gap(m, c, d[2][0], d[2][1]);
            const int cut = d1 < d2 && d1 < d3 ? 0 : (d2 < d3 ? 1 : 2);
            for (int k = 0; k < 16; ++k)
                out[(11 + 4 * o) * 4 + k] = tet20_inner[o][cut][k];
        }
    }
}

// The cells of the linear mesh, built aside before they replace the old ones.
struct linear_cells
{
    lmatrix nodes, faceids;
    lvector region, material, flags, parents;
};

// The sub-cells of every cell in cell order; centre: a cubic triangle's
// centre node by cell (none for other bases).
void make_cells(coremesh& m, const lvector& centre, linear_cells& out)
{
    TraceGuard tg("corelinear::make_cells");
    const int b = m.basis, nv = m.dim + 1, ns = basis_subcells[b];
    std::uint8_t sub[27 * 4]; // the most sub-cells (tet20) of four nodes
    const int C = m.ncells, n = C * ns;
    out.nodes.Create(n, nv, n);
    out.faceids.Create(n, nv, n);
    out.region.resize(n, n);
    out.material.resize(n, n);
    out.flags.resize(n, n);
    out.parents.resize(n, n);
    std::uint32_t faces[5] = {};
    for (int j = 1; j <= nv; ++j)
        faces[j] = face_members(b, j);
    for (int c = 1; c <= C; ++c) {
        cell_subcells(m, c, sub);
        for (int s = 1; s <= ns; ++s) {
            const int k = (c - 1) * ns + s;
            const std::uint8_t* local = sub + (s - 1) * nv; // local[0..nv-1]
            std::uint32_t all = 0;
            for (int i = 0; i < nv; ++i) {
                const int l = local[i];
                out.nodes(k, i + 1) = l > m.npc ? centre[c] : m.cellnodes(c, l);
                all |= 1u << l;
            }
            for (int f = 1; f <= nv; ++f) {
                const std::uint32_t side = all & ~(1u << local[f - 1]);
                int id = 0;
                for (int j = 1; j <= nv && id == 0; ++j)
                    if ((side & faces[j]) == side) id = m.faceids(c, j);
                out.faceids(k, f) = id;
            }
            out.region[k] = m.region[c];
            out.material[k] = m.material[c];
            out.flags[k] = m.cellflags[c];
            out.parents[k] = c;
        }
    }
}

// Line cells: the sub-cells of a cell follow one another from its first
// vertex to its second, and a link to another cell (negative across a
// periodic end) goes to that cell's sub-cell at the shared end.
void link_lines(coremesh& m, const lmatrix& old_nabors, int ns)
{
    TraceGuard tg("corelinear::link_lines");
    const int C = old_nabors.rows();
    // Face 1 of a line lies at its second vertex, face 2 at its first.
    const auto sub_at = [ns](int cell, int face) {
        return face == 1 ? cell * ns : (cell - 1) * ns + 1;
    };
    for (int c = 1; c <= C; ++c) {
        for (int s = 1; s < ns; ++s) {
            const int k = (c - 1) * ns + s;
            m.nabors(k, 1) = k + 1;
            m.nabors(k + 1, 2) = k;
        }
        for (int j = 1; j <= 2; ++j) {
            const int g = old_nabors(c, j);
            int link = 0;
            if (g != 0) {
                const int cell = g > 0 ? g : -g, back = g > 0 ? c : -c;
                int face = 0;
                for (int f = 1; f <= 2; ++f)
                    if (old_nabors(cell, f) == back) face = f;
                if (face > 0) link = g > 0 ? sub_at(cell, face) : -sub_at(cell, face);
            }
            m.nabors(sub_at(c, j), j) = link;
        }
    }
}

} // namespace

void corelinear::linearize(coremesh& m)
{
    TraceGuard tg("corelinear::linearize");
    const int order = basis_order[m.basis];
    if (order == 1) return;
    if (order != 2 && order != 3) Thrower::internal_error("BAD ORDER");
    using clock = std::chrono::steady_clock;
    const clock::time_point start = clock::now();
    bool dead = false;
    for (int c = 1; c <= m.ncells && !dead; ++c)
        dead = !m.cell_live(c);
    if (dead) m.compress_cells_nomap();
    const clock::time_point compressed = clock::now();
    const int b = m.basis, ns = basis_subcells[b];
    lvector centre;
    if (b == basis::tri9) {
        element ws(b);
        centre.resize(m.ncells, m.ncells);
        for (int c = 1; c <= m.ncells; ++c) {
            m.load_cell(ws, c, b, m.xyz);
            dpoint3 x;
            ws.map_point(x, basis_centres[2]);
            centre[c] = m.new_node(x, m.region[c]);
        }
    }
    linear_cells cells;
    make_cells(m, centre, cells);
    const clock::time_point split = clock::now();
    lmatrix old_nabors;
    if (m.dim == 1) old_nabors.assign(m.nabors);
    const int n = cells.parents.length();
    m.set_basis(basis_linear[b]);
    m.resize_cells(n, n);
    const int nv = m.dim + 1;
    for (int k = 1; k <= n; ++k) {
        for (int i = 1; i <= nv; ++i) {
            m.cellnodes(k, i) = cells.nodes(k, i);
            m.faceids(k, i) = cells.faceids(k, i);
            m.nabors(k, i) = 0;
        }
        m.region[k] = cells.region[k];
        m.material[k] = cells.material[k];
        m.cellflags[k] = static_cast<std::uint16_t>(cells.flags[k]);
        m.cellbasis[k] = m.basis;
    }
    m.nodecells.drop();
    m.locator->built = false;
    m.cells_linearized(cells.parents);
    if (m.dim == 1)
        link_lines(m, old_nabors, ns);
    else if (m.dim == 2)
        coremesh2::resolve_nabors2(m);
    else
        coremesh3::resolve_nabors3(m, 0);
    if ((b == basis::tri6 || b == basis::tet10 || b == basis::tet20) && m.problem &&
        m.problem->ctl.debug[dbg::GRID]) {
        const auto ms = [](clock::time_point from, clock::time_point to) {
            return int(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
        };
        meshlog::line("LINEARIZE TIME: COMPRESS %d, SPLIT %d, FIXUP %d\n", ms(start, compressed),
                      ms(compressed, split), ms(split, clock::now()));
    }
}
