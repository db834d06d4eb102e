// nodecellstore: the node-cell lists and their build from the cells.
#include "mesh/nodecellstore.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "mesh/coremesh.h"

void nodecellstore::drop()
{
    TraceGuard tg("nodecellstore::drop");
    std::lock_guard<std::mutex> hold(building);
    lists.release_all();
    present.store(false, std::memory_order_release);
}

void nodecellstore::assign_all(const nodecellstore& other)
{
    TraceGuard tg("nodecellstore::assign_all");
    if (&other == this) return;
    if (!other.ready()) {
        drop();
        return;
    }
    lists.assign_all(other.lists);
    present.store(true, std::memory_order_release);
}

void nodecellstore::release_all()
{
    TraceGuard tg("nodecellstore::release_all");
    std::lock_guard<std::mutex> hold(building);
    lists.release_all();
    // Marked present though empty, so the next access does not rebuild from the cells.
    present.store(true, std::memory_order_release);
}

// Every live cell joins the list of each node in its row, once.
void nodecellstore::rebuild() const
{
    TraceGuard tg("nodecellstore::rebuild");
    std::lock_guard<std::mutex> hold(building);
    // Several threads may have found the lists absent; the first to get the lock builds, the
    // others return here.
    if (present.load(std::memory_order_relaxed)) return;
    const coremesh& m = *mesh;
    lvector rooms;
    rooms.resize(m.nnodes, m.nnodes);
    rooms.fill(0);
    auto each = [&m](auto visit) {
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            const std::int32_t* row = m.cellnodes.row(c);
            for (int j = 1; j <= m.npc; ++j) {
                const int n = row[j];
                // Numbers outside 1..nnodes count as seen and are skipped; a row 7, 7, 9, 12
                // visits 7 once.
                bool seen = n <= 0 || n > m.nnodes;
                for (int k = 1; k < j && !seen; ++k)
                    seen = row[k] == n;
                if (!seen) visit(n, c);
            }
        }
    };
    // Counting first lets lay_out size each node's room; the second pass makes the same visits and
    // fills it.
    each([&rooms](int n, int) { ++rooms[n]; });
    lists.lay_out(rooms);
    // Appends to lists directly: going through pool() while present is false would re-enter
    // rebuild and lock the held mutex again.
    each([this](int n, int c) { lists.append(n, c); });
    // Stored last with release, so a reader whose acquire load sees true also sees the finished
    // lists.
    present.store(true, std::memory_order_release);
}
