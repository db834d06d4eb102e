// The pooled node-cell lists: the pool against plain lists under random
// edits, the lists a finished mesh drops and builds again on the first query,
// refinement, coarsening and compression after the drop, concurrent queries
// of a dropped store, and the refinement records kept only once written.
#include "meshbuild.h"
#include "shapemesh.h"

#include "baselib/BThread.h"
#include "mesh/basistable.h"
#include "mesh/corerefine.h"
#include "mesh/listpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

using meshtest::recmesh;
using meshtest::shape;

namespace {
// Checks the lists of cells around each node against a second copy of the truth: plain vectors for
// the pool, sets or neighbour counts for a mesh. The pool test applies one random edit to both
// sides and compares the contents after it. The mesh tests take their reference while the lists
// are in place, call fit_storage, which leaves the store not ready, and then compare what later
// queries return. The reader threads share one mesh by reference, so whichever asks first meets
// the dropped store.
constexpr int full_check = 1 | 4 | 8 | 0x20 | 0x80 | 0x100;

std::vector<int> members(const listview& v)
{
    return std::vector<int>(v.begin(), v.end());
}

// Slot 0 stays empty because nodes count from 1. A set ignores order, so lists grown by edits
// compare equal to rebuilt ones in another order; it also hides a cell listed twice.
std::vector<std::set<int>> node_sets(const coremesh& m)
{
    std::vector<std::set<int>> sets(static_cast<size_t>(m.nnodes) + 1);
    for (int n = 1; n <= m.nnodes; ++n)
        for (const int c : m.nodecells[n])
            sets[n].insert(c);
    return sets;
}

// A program thread whose body is a lambda.
class readthread : public BThread
{
public:
    explicit readthread(std::function<void()> f) : BThread(nullptr, nullptr), body(std::move(f)) {}
    // The wait has to happen here: body is destroyed right after this destructor's own code, and
    // xrun may still be calling it.
    ~readthread() override { wait(); }

protected:
    void xrun() override { body(); }

private:
    std::function<void()> body;
};
} // namespace

TEST(ListPool, MatchesPlainListsUnderRandomEdits)
{
    listpool pool;
    std::vector<std::vector<int>> plain(1);
    std::mt19937 gen(5);
    auto pick = [&gen](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    for (int step = 0; step < 20000; ++step) {
        // The mirror starts with just the unused slot 0, so the first step has to resize before
        // pick(1, items) has a valid range. Later a resize comes up about once in 201 steps, and
        // its effect is compared after the next edit.
        if (plain.size() < 2 || pick(0, 200) == 0) {
            const int n = pick(1, 60);
            pool.resize(n);
            plain.resize(static_cast<size_t>(n) + 1);
            continue;
        }
        const int items = static_cast<int>(plain.size()) - 1;
        // i and j may be equal, which also tries swapping and copying an item with itself. Values
        // from 1 to 12 repeat often, so removals and replacements meet hits, misses and
        // duplicates.
        const int i = pick(1, items), j = pick(1, items), v = pick(1, 12);
        std::vector<int>& l = plain[i];
        switch (pick(0, 9)) {
        case 0:
        case 1:
            pool.append(i, v), l.push_back(v);
            break;
        case 2:
            pool.enlist(i, v);
            if (std::find(l.begin(), l.end(), v) == l.end()) l.push_back(v);
            break;
        case 3:
            pool.remove_value(i, v);
            if (auto it = std::find(l.begin(), l.end(), v); it != l.end()) l.erase(it);
            break;
        case 4:
            // 99 lies outside the ranges that v and assign draw from, 1 to 12 and 1 to 50, so a
            // replaced entry stands out. Just the first match changes.
            if (auto it = std::find(l.begin(), l.end(), v); it != l.end()) *it = 99;
            pool.replace(i, v, 99);
            break;
        case 5:
            pool.pop(i);
            if (!l.empty()) l.pop_back();
            break;
        case 6:
            if (pick(0, 1))
                pool.clear(i);
            else
                pool.release(i);
            l.clear();
            break;
        case 7: {
            lvector values;
            for (int k = pick(0, 9); k > 0; --k)
                values.append(pick(1, 50));
            pool.assign(i, values);
            l.assign(values.begin(), values.end());
            break;
        }
        case 8:
            pool.swap_items(i, j), std::swap(plain[i], plain[j]);
            break;
        default:
            pool.copy_item(i, j), plain[i] = plain[j];
            break;
        }
        // fit runs between the edit and the comparison, so the lists have to read the same after
        // it.
        if (step % 5000 == 4999) pool.fit();
        ASSERT_EQ(pool.items(), items);
        for (int k = 1; k <= items; ++k)
            ASSERT_EQ(members(pool[k]), plain[k]) << "step " << step << " item " << k;
    }
}

TEST(NodeCells, AFinishedMeshDropsItsListsAndBuildsThemAgainOnTheFirstQuery)
{
    recmesh m(basis::tri3, true, true);
    meshtest::square_mesh(m, 8);
    const auto before = node_sets(m);
    m.fit_storage();
    EXPECT_FALSE(m.nodecells.ready());
    // No refinement records until refinement writes one.
    EXPECT_EQ(m.history.items(), 0);
    EXPECT_FALSE(m.has_cellerr());
    // length() is the query that sets off the rebuild; a query placed before the ready() check
    // above would hide whether the drop took place.
    EXPECT_EQ(m.nodecells.length(), m.nnodes);
    EXPECT_TRUE(m.nodecells.ready());
    EXPECT_EQ(node_sets(m), before);
    // The rebuilt lists run in ascending cell order.
    for (int n = 1; n <= m.nnodes; ++n) {
        const std::vector<int> l = members(m.nodecells[n]);
        EXPECT_TRUE(std::is_sorted(l.begin(), l.end())) << n;
    }
}

// Every operation that reads or changes the lists finds them built again,
// whichever comes first after the drop.
TEST(NodeCells, RefinementCoarseningAndCompressionWorkAfterTheDrop)
{
    struct row
    {
        const char* name;
        std::uint8_t basis;
        int first; // 0 split, 1 collapse (tri3 only), 2 kill and compress, 3 new node
    };
    const row rows[] = {{"tri6 split first", basis::tri6, 0},
                        {"tri3 collapse first", basis::tri3, 1},
                        {"tri6 compress first", basis::tri6, 2},
                        {"tri9 new node first", basis::tri9, 3}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        recmesh m(basis::tri3, true, true);
        meshtest::shape_mesh(m, shape::holed, 4, r.basis);
        m.keep_history = 1;
        std::mt19937 gen(23);
        bool collapsed = false; // a collapse may turn cells over: the check then skips angles
        // Round 0 runs the row's own operation, rounds 1 to 5 run 1, 2, 3, 0, 1. The lists are
        // dropped afresh in each round, and a collapse on a basis other than tri3 becomes a split.
        for (int round = 0; round < 6; ++round) {
            m.fit_storage();
            ASSERT_FALSE(m.nodecells.ready());
            int op = round == 0 ? r.first : round % 4;
            if (op == 1 && r.basis != basis::tri3) op = 0;
            if (op == 0) {
                for (int k = 0; k < 400; ++k)
                    corerefine::split2(m, std::uniform_int_distribution<int>(1, m.ncells)(gen),
                                       true);
            } else if (op == 1) {
                // Collapse interior edges: the coarsening of a refined patch.
                lvector cells, shared;
                int merged = 0;
                for (int c = 1; c <= m.ncells && merged < 10; ++c) {
                    if (!m.cell_live(c)) continue;
                    const int a = m.cellnodes(c, 1), b = m.cellnodes(c, 2);
                    if (m.nodekind[a] != coremesh::kind_interior ||
                        m.nodekind[b] != coremesh::kind_interior)
                        continue;
                    cells.resize(0, 0);
                    if (m.merge_nodes(a, b, cells, shared) > 0) ++merged;
                }
                m.compress_cells_nomap();
                m.node_compress_nomap();
                collapsed = true;
            } else if (op == 2) {
                int c = m.ncells;
                while (c > 0 && !m.cell_live(c))
                    --c;
                m.kill_cell(c);
                m.compress_cells_nomap();
                m.node_compress_nomap();
            } else {
                // The node belongs to no cell, so its list must read empty although the store was
                // just dropped. Killing it and compressing takes it out again before the check.
                const int n = m.new_node_xy(9, 9, 0);
                EXPECT_EQ(m.nodecells[n].length(), 0);
                m.kill_node(n);
                m.node_compress_nomap();
            }
            // collapsed stays set for the remaining rounds, so the reduced check applies from the
            // first collapse on.
            m.check_mesh(r.basis, collapsed ? 1 | 0x20 : full_check);
            ASSERT_TRUE(m.messages.empty()) << "round " << round << ": " << m.messages.front();
        }
    }
}

TEST(NodeCells, ThreadsQueryingADroppedStoreAllSeeTheWholeLists)
{
    recmesh m(basis::tri3);
    meshtest::square_mesh(m, 40);
    lvector work;
    std::vector<int> expected(static_cast<size_t>(m.nnodes) + 1);
    for (int n = 1; n <= m.nnodes; ++n) {
        m.node_nabors(work, n);
        expected[n] = work.length();
    }
    for (int run = 0; run < 5; ++run) {
        m.fit_storage();
        // One slot per thread, so the counters need no lock. Being declared before the threads'
        // container, the vector also outlives them.
        std::vector<int> wrong(4, 0);
        std::vector<std::unique_ptr<readthread>> pool;
        for (int t = 0; t < 4; ++t)
            pool.push_back(std::make_unique<readthread>([&m, &expected, &wrong, t] {
                lvector list;
                for (int n = 1; n <= m.nnodes; ++n) {
                    m.node_nabors(list, n);
                    if (list.length() != expected[n]) ++wrong[t];
                }
            }));
        // Starting and waiting are separate loops; a wait right after each start would run the
        // readers one after the other.
        for (auto& t : pool)
            t->start();
        for (auto& t : pool)
            t->wait();
        EXPECT_EQ(wrong, std::vector<int>(4, 0)) << "run " << run;
    }
}
