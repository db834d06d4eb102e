// Long random sequences of kills, moves, merges and compressions: the checks
// stay clean and every byte comes back.
#include "meshbuild.h"

#include "baselib/threadinfo.h"
#include "mesh/basistable.h"
#include "mesh/coremesh2.h"

#include <gtest/gtest.h>

#include <random>

using meshtest::recmesh;

namespace {

// Edits a mesh at random from a fixed seed and has check_mesh look it over at intervals.
// run_operations draws a live cell and an operation for each step; merges ask link_condition
// first, and mark_boundary has to run beforehand so that the nodes of the initial boundary are
// kept out of them. Both tests end the mesh's scope before they compare byte counts.
// random_live_cell draws up to 64 times, then scans from cell 1 and returns 0 when no cell is
// live; it needs ncells to be at least 1.
int random_live_cell(const coremesh& m, std::mt19937& gen)
{
    std::uniform_int_distribution<int> d(1, m.ncells);
    for (int tries = 0; tries < 64; ++tries) {
        const int c = d(gen);
        if (m.cell_live(c)) return c;
    }
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c)) return c;
    return 0;
}

// The edge a-b collapses cleanly when the nodes joined to both are exactly
// the other nodes of the cells on the edge.
bool link_condition(const coremesh& m, int a, int b)
{
    lvector na, nb, both, ring, shared;
    m.node_nabors(na, a);
    m.node_nabors(nb, b);
    // For an inside edge of a triangle mesh two cells share the edge, and ring holds the two nodes
    // opposite it. A third node joined to both ends makes this list larger than ring, and the
    // merge is refused.
    both.intersect(na, nb);
    m.common_cells(shared, a, b);
    if (shared.length() == 0) return false;
    for (int i = 1; i <= shared.length(); ++i)
        for (int j = 1; j <= m.npc; ++j) {
            const int n = m.cellnodes(shared[i], j);
            if (n != a && n != b) ring.enlist(n);
        }
    return both.same_members(ring);
}

void run_operations(recmesh& m, unsigned seed, int steps)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, 99);
    lvector cells, shared;
    for (int step = 0; step < steps && m.ncells > 8; ++step) {
        const int op = pick(gen);
        const int c = random_live_cell(m, gen);
        if (c == 0) break;
        if (op < 40) {
            m.kill_cell(c);
        } else if (op < 70) {
            // Merge the ends of an interior edge (both nodes interior).
            const int a = m.cellnodes(c, 1), b = m.cellnodes(c, 2);
            if (m.nodekind[a] == 0 && m.nodekind[b] == 0 && link_condition(m, a, b)) {
                cells.resize(0, 0);
                m.merge_nodes(a, b, cells, shared);
            }
        } else if (op < 80) {
            // Move a live cell into a free row below it, as a compression would.
            int free = 0;
            for (int k = 1; k < c && free == 0; ++k)
                if (!m.cell_live(k)) free = k;
            if (free) {
                // After the move the node lists and the neighbours still name row c, so both are
                // pointed at the new row. Slots holding 0 have no neighbour to correct. The old
                // row is cleared once these references are gone.
                m.move_cell(free, c);
                for (int j = 1; j <= m.npc; ++j)
                    m.fix_nodecell(m.cellnodes(free, j), c, free);
                for (int j = 1; j <= m.dim + 1; ++j)
                    if (m.nabors(free, j) != 0) m.fix_nabor(m.nabors(free, j), c, free);
                m.cellflags[c] = 0;
                for (int j = 1; j <= m.dim + 1; ++j)
                    m.nabors(c, j) = 0;
            }
        } else if (op < 90) {
            m.compress_cells_nomap();
        } else {
            m.compress_cells_nomap();
            m.compress_nodes_nomap();
        }
        if (step % 500 == 0) {
            m.check_mesh(m.basis, 0x1 | 0x20);
            ASSERT_TRUE(m.messages.empty()) << "step " << step << ": " << m.messages.front();
        }
    }
    m.check_mesh(m.basis, 0x1 | 0x20);
    // A failed assertion returns from this function, not from the test that called it.
    ASSERT_TRUE(m.messages.empty()) << m.messages.front();
}

void mark_boundary(coremesh& m)
{
    // Slot j holds the neighbour across the face opposite corner j, so a 0 there marks the other
    // corners as boundary nodes.
    for (int c = 1; c <= m.ncells; ++c)
        for (int j = 1; j <= m.dim + 1; ++j)
            if (m.nabors(c, j) == 0)
                for (int k = 1; k <= m.dim + 1; ++k)
                    if (k != j) m.nodekind[m.cellnodes(c, k)] = coremesh::kind_edge;
}

} // namespace

TEST(RandomEdits, TrianglesStayConsistentAndGiveBackEveryByte)
{
    // Read before the mesh exists and compared after its destructor has run, so storage that the
    // edits left behind would show as a difference.
    const auto before = threadinfo::current()->bytes.load();
    {
        recmesh m(basis::tri3, true, true);
        meshtest::square_mesh(m, 60);
        mark_boundary(m);
        run_operations(m, 17, 10000);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}

TEST(RandomEdits, TetrahedraStayConsistentAndGiveBackEveryByte)
{
    const auto before = threadinfo::current()->bytes.load();
    {
        recmesh m(basis::tet4, true, true);
        meshtest::cube_mesh(m, 10);
        mark_boundary(m);
        run_operations(m, 23, 10000);
    }
    EXPECT_EQ(threadinfo::current()->bytes.load(), before);
}
