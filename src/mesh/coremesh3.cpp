#include "mesh/coremesh3.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/lvector.h"
#include "baselib/tracestack.h"
#include "mesh/basistable.h"
#include "mesh/coremesh.h"
#include "mesh/coremesh2.h"
#include "mesh/meshlog.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The cells that hold all three vertices of a face: how many, and the first two.
struct face_cells
{
    int count = 0;
    int first[2] = {0, 0};
};

// Visits the cells of the node and adds each to the faces of the cell whose
// vertices v[1..4] it holds, for each face i whose bit (1 << i) is in wanted
// (face i is the one opposite vertex i).
void gather_faces(const coremesh& mesh, const int* v, int node, unsigned wanted, face_cells* faces)
{
    const listview cells = mesh.nodecells[node];
    const int npc = mesh.npc;
    using quad = std::int32_t __attribute__((vector_size(16)));
    const quad V[4] = {{v[1], v[1], v[1], v[1]},
                       {v[2], v[2], v[2], v[2]},
                       {v[3], v[3], v[3], v[3]},
                       {v[4], v[4], v[4], v[4]}};
    // The cells lie scattered in memory: their rows are fetched ahead.
    for (int k = 1; k <= cells.length(); ++k)
        __builtin_prefetch(mesh.cellnodes.row(cells[k]) + 1);
    for (int k = 1; k <= cells.length(); ++k) {
        const int c = cells[k];
        const std::int32_t* row = mesh.cellnodes.row(c);
        unsigned held = 0;
        if (npc == 4) {
            // Without branches: which of the vertices the row holds, the
            // row's four entries compared with each vertex at once; each
            // lane gets the bits of the vertices it holds, and the lanes are
            // then joined.
            quad entries;
            std::memcpy(&entries, row + 1, sizeof entries);
            quad bits = ((entries == V[0]) & 2) | ((entries == V[1]) & 4) |
                        ((entries == V[2]) & 8) | ((entries == V[3]) & 16);
            bits |= __builtin_shufflevector(bits, bits, 2, 3, 0, 1);
            bits |= __builtin_shufflevector(bits, bits, 1, 0, 3, 2);
            held = static_cast<unsigned>(bits[0]);
        } else {
            for (int q = 1; q <= 4; ++q)
                for (int s = 1; s <= npc; ++s)
                    if (row[s] == v[q]) {
                        held |= 1u << q;
                        break;
                    }
        }
        // A face needs three of the vertices: most cells of the list hold
        // only the node itself, or one more.
        const unsigned rest = held & (held - 1);
        if ((rest & (rest - 1)) == 0) continue;
        for (int i = 1; i <= 4; ++i) {
            const unsigned want = 0x1Eu & ~(1u << i);
            if (!(wanted & (1u << i)) || (held & want) != want) continue;
            face_cells& f = faces[i];
            if (f.count < 2) f.first[f.count] = c;
            ++f.count;
        }
    }
}

// Relinks the faces of cell a except those whose bit (1 << i) is in skip.
// Each link made to a neighbour d, whose face j is the same face, is told to
// linked(d, j). A face's cells are those of any of its vertices' lists that
// hold its other two (a node's list holds exactly the live cells that use
// it), so one pass over the cells of a vertex serves the faces that hold it:
// three faces need one pass, all four two.
template <class Linked> void link_cell(coremesh& mesh, int a, unsigned skip, Linked&& linked)
{
    const int v[5] = {0, mesh.cellnodes(a, 1), mesh.cellnodes(a, 2), mesh.cellnodes(a, 3),
                      mesh.cellnodes(a, 4)};
    const unsigned wanted = 0x1Eu & ~skip;
    if (wanted == 0) return;
    face_cells faces[5];
    if (v[1] > 0 && v[2] > 0 && v[3] > 0 && v[4] > 0) {
        if (wanted == 0x1Eu) {
            gather_faces(mesh, v, v[1], 0x1Cu, faces);
            gather_faces(mesh, v, v[2], 0x02u, faces);
        } else {
            // A vertex opposite a face not wanted lies on every wanted face.
            int q = 1;
            while (wanted & (1u << q))
                ++q;
            gather_faces(mesh, v, v[q], wanted, faces);
        }
    }
    for (int i = 1; i <= 4; ++i) {
        if (!(wanted & (1u << i))) continue;
        const int u = v[tetra_faces[i][0]], vv = v[tetra_faces[i][1]], w = v[tetra_faces[i][2]];
        const face_cells& f = faces[i];
        if (f.count == 2) {
            int d = 0;
            if (f.first[0] == a)
                d = f.first[1];
            else if (f.first[1] == a)
                d = f.first[0];
            else
                Thrower::internal_error("Neighbor Failure");
            // The neighbour holds the face the other way round.
            const int j = mesh.tet_face_dir(d, u, w, vv);
            if (j == 0) Thrower::internal_error("Neighbor Failure");
            mesh.nabors(a, i) = d;
            mesh.nabors(d, j) = a;
            linked(d, j);
        } else if (f.count == 1) {
            if (f.first[0] != a) Thrower::internal_error("Neighbor Failure");
            mesh.nabors(a, i) = 0;
        } else if (f.count == 0) {
            Thrower::internal_error("Neighbor Failure");
        } else {
            char text[96];
            std::snprintf(text, sizeof text, "Too Many Neighbors for (%d,%d,%d)", u, vv, w);
            meshlog::line("%s\n", text);
            mesh.pause_quit(text);
        }
    }
}

// Relinks the cells of the list (numbered from 1). As in resolve_nabors3, a
// face linked from one cell of the list is not looked up again from a later
// one; the list is short, so the later one is found by a search.
template <class List> void link_list(coremesh& mesh, const List& list)
{
    const int n = list.length();
    unsigned char few[64];
    std::vector<unsigned char> many;
    unsigned char* linked = few;
    if (n >= 64) {
        many.assign(static_cast<size_t>(n) + 1, 0);
        linked = many.data();
    } else {
        std::fill(few, few + n + 1, static_cast<unsigned char>(0));
    }
    for (int i = 1; i <= n; ++i)
        link_cell(mesh, list[i], linked[i], [&](int d, int j) {
            for (int k = i + 1; k <= n; ++k)
                if (list[k] == d) {
                    linked[k] |= static_cast<unsigned char>(1u << j);
                    break;
                }
        });
}

} // namespace

int coremesh3::cell_nabors3(coremesh& mesh, int a, lvector& work)
{
    TraceGuard tg("coremesh3::cell_nabors3");
    (void)work;
    link_cell(mesh, a, 0u, [](int, int) {});
    return a;
}

// A face linked from the cell on one side is not looked up again from the
// other: the lookup would find the same two cells and make the same links.
void coremesh3::resolve_nabors3(coremesh& mesh, int region)
{
    TraceGuard tg("coremesh3::resolve_nabors3");
    std::vector<unsigned char> linked(static_cast<size_t>(mesh.ncells) + 1, 0);
    for (int c = 1; c <= mesh.ncells; ++c)
        if (mesh.cell_live(c) && (region == 0 || mesh.region[c] == region))
            link_cell(mesh, c, linked[static_cast<size_t>(c)], [&linked](int d, int j) {
                linked[static_cast<size_t>(d)] |= static_cast<unsigned char>(1u << j);
            });
}

void coremesh3::node_nabors3(coremesh& mesh, int node, lvector& work)
{
    TraceGuard tg("coremesh3::node_nabors3");
    (void)work;
    link_list(mesh, mesh.nodecells[node]);
}

void coremesh3::cells_nabors3(coremesh& mesh, const lvector& cells)
{
    TraceGuard tg("coremesh3::cells_nabors3");
    link_list(mesh, cells);
}

void coremesh3::renabor_node3(coremesh& mesh, int node)
{
    TraceGuard tg("coremesh3::renabor_node3");
    lvector work;
    node_nabors3(mesh, node, work);
}

int coremesh3::new_tet(coremesh& mesh, int a, int b, int c, int d, int region)
{
    TraceGuard tg("coremesh3::new_tet");
    const int t = mesh.new_cell(region);
    mesh.set_cell_nodes4(t, a, b, c, d);
    mesh.add_nodecell(a, t);
    mesh.add_nodecell(b, t);
    mesh.add_nodecell(c, t);
    mesh.add_nodecell(d, t);
    mesh.stat_total += coremesh2::node_tet_volume(mesh, a, b, c, d);
    return t;
}
