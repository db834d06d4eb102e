// coremesh: the consistency check, its reporters and the grid report.
#include "mesh/coremesh.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "baselib/tracestack.h"
#include "mesh/basistable.h"
#include "mesh/meshlog.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Prints the grid report and checks a mesh for defects, using the same row printers for both.
// print lists nodes, then cells, and the rows gather dead counts and measure statistics in members
// as they go. check_mesh compares links, node lists, face identifiers and measures; for most
// defects a reporter logs a message and the grid through report_common, then passes the place to
// report_tangle. During a check report_tangle just counts and keeps the first place, and
// check_mesh shows one summary at its end. Outside a check a located tangle is shown at once and
// turns the reporters off.
void put(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void put(FILE* f, const char* fmt, ...)
{
    // A null stream drops the text, so the printers can pass on their file or the log stream
    // without testing it.
    if (!f) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
}

void dashes(FILE* f, int n)
{
    if (!f) return;
    for (int i = 0; i < n; ++i)
        std::fputc('-', f);
    std::fputc('\n', f);
}

char kind_letter(int kind)
{
    static const char letters[] = "ijefxp";
    return kind >= 0 && kind < 6 ? letters[kind] : '?';
}

} // namespace

// ---------------------------------------------------------------- grid report

void coremesh::print_node(FILE* f, int node)
{
    TraceGuard tg("coremesh::print_node");
    print_node_row(f, node);
}

// A dead node prints nothing and adds to dead_nodes, which print sets to zero beforehand; other
// callers add to whatever the member holds.
void coremesh::print_node_row(FILE* f, int node)
{
    if (!node_live(node)) {
        ++dead_nodes;
        return;
    }
    bstring s;
    const dpoint3& p = xyz[node];
    put(f, "%6d |", node);
    put(f, " %10s ", s.set_real(p.x));
    if (coord_dim >= 2) put(f, "%10s ", s.set_real(p.y));
    if (coord_dim >= 3) put(f, "%10s ", s.set_real(p.z));
    put(f, "| %c%3d ", kind_letter(nodekind[node]), nodeentity[node]);
    const int extra = print_node_extra(f, node);
    const listview list = nodecells[node];
    put(f, "| (%2d)", list.length());
    // Finds the column where a wrapped cell list goes on: 8 characters for the node number, 12 for
    // the first coordinate and 11 for each further one, the extra columns, then 7 and 6 for the
    // kind and count fields. In three dimensions without extras that is 42 + 13 = 55. A changed
    // row format needs changed numbers here.
    static const int base[4] = {20, 20, 31, 42};
    const int indent = base[std::clamp(coord_dim, 0, 3)] + extra + 13;
    for (int i = 1; i <= list.length(); ++i) {
        put(f, "%7d", list[i]);
        if (i % 10 == 0 && i < list.length()) put(f, "\n%*s", indent, "");
    }
    put(f, "\n");
}

void coremesh::print(FILE* f, const char* title, int reg)
{
    TraceGuard tg("coremesh::print");
    FILE* log = meshlog::stream();
    put(f, " %s  GRID REPORT   %s (%s)\n\n %d NODES   %d CELLS\n\n", title, basis_name[basis],
        basis_name[problem_basis], nnodes, ncells);
    put(f, " node  |");
    for (int k = 0; k < coord_dim; ++k)
        put(f, "           ");
    put(f, " | bdry |    scale   | image | ( #)  cells\n");
    dashes(f, 9 + 11 * coord_dim + 57);
    // With a region, only the nodes of its cells.
    std::vector<char> wanted;
    if (reg != 0) {
        wanted.assign(static_cast<size_t>(nnodes) + 1, 0);
        for (int c = 1; c <= ncells; ++c)
            if (cell_live(c) && region[c] == reg)
                for (int j = 1; j <= npc; ++j) {
                    const int n = cellnodes(c, j);
                    // The range is tested because the report is also printed for broken meshes,
                    // where a cell may hold 0 or a number past the nodes.
                    if (n > 0 && n <= nnodes) wanted[n] = 1;
                }
    }
    dead_nodes = 0;
    for (int n = 1; n <= nnodes; ++n) {
        if ((n & 255) == 0) test_interrupt();
        if (reg != 0 && !wanted[n]) continue;
        print_node_row(f, n);
    }
    dashes(f, 9 + 11 * coord_dim + 57);
    put(log, "%6d DEAD NODES", dead_nodes);
    print_cells(f, reg);
    if (reg == 0) print_extra(f);
}

void coremesh::print_cells(FILE* f, int reg)
{
    TraceGuard tg("coremesh::print_cells");
    FILE* log = meshlog::stream();
    put(f, "\n\n %d %s CELLS\n\n", ncells, basis_name[basis]);
    put(f, " cell  |      nodes    ");
    for (int j = 3; j <= npc; ++j)
        put(f, "       ");
    put(f, "| reg mat |     bdy ");
    for (int d = 2; d <= dim; ++d)
        put(f, "    ");
    put(f, "| g  |       neighbors     ");
    if (dim == 3) put(f, "       ");
    put(f, " | area\n");
    // w is the width of a row up to and including its neighbour numbers. For four-node tetrahedra
    // it is 37 + 28 + 34 = 99, which matches the row's fields: 8 + 28 + 12 + 16 + 5 + 2 + 28. Keep
    // it in step with the formats in print_cell_row.
    const int w =
        (npc >= 3 ? 7 * npc + 9 : 23) + (dim >= 2 ? 4 * dim + 16 : 20) + (dim == 3 ? 34 : 27);
    dashes(f, w + 19);
    stat_total = 0.0;
    stat_min = 1e300;
    stat_max = -1e300;
    stat_rms = 0.0;
    stat_min_cell = stat_max_cell = 0;
    report_live = 0;
    dead_cells = 0;
    double total = 0.0;
    for (int c = 1; c <= ncells; ++c) {
        if ((c & 255) == 0) test_interrupt();
        if (reg != 0 && (!cell_live(c) || region[c] != reg)) {
            if (!cell_live(c)) ++dead_cells;
            continue;
        }
        // The row printer measures the cell that the evaluator's workspace holds, so the load must
        // come before it; a dead cell is not measured and needs no load.
        if (cell_live(c)) load_cell_slot(wsc, c);
        print_cell_row(f, c, total, evc);
    }
    stat_total = total;
    // From here stat_rms is the root itself: scaled measures 3 and 4 leave the sum 25, and sqrt(25
    // / 2) is about 3.54. With no live row it is 0, while the extremes keep their starting values.
    stat_rms = report_live > 0 ? fpmath::sqrt(stat_rms / report_live) : 0.0;
    dashes(f, w + 19);
    put(log, "%6d DEAD CELLS", dead_cells);
    bstring s;
    put(f, "%*s | %10s\n", w - 17, " ", s.set_real(total));
    put(log, "AREA MIN(%d)=%g MAX(%d)=%g RMS(%d)=%g\n", stat_min_cell, stat_min, stat_max_cell,
        stat_max, report_live, stat_rms);
    put(f, "\n\n");
}

// A row printed by itself still adds to the counters of the last full report, so print_cell and
// report_boundary_ids put such rows between save_stats and restore_stats. The values must stand in
// the order of the struct's fields. dead_nodes is not among them.
coremesh::report_stats coremesh::save_stats() const
{
    return {stat_total,    stat_min,      stat_max,    stat_rms,
            stat_min_cell, stat_max_cell, report_live, dead_cells};
}

void coremesh::restore_stats(const report_stats& k)
{
    stat_total = k.total, stat_min = k.min, stat_max = k.max, stat_rms = k.rms;
    stat_min_cell = k.min_cell, stat_max_cell = k.max_cell;
    report_live = k.live, dead_cells = k.dead;
}

// stat_rms holds the sum of squares until print_cells takes its root.
void coremesh::print_cell_row(FILE* f, int cell, double& total, locrec& ev)
{
    TraceGuard tg("coremesh::print_cell_row");
    if (cell < 1 || cell > ncells) {
        put(f, "%6d | ILLEGAL\n", cell);
        return;
    }
    if (!cell_live(cell)) {
        ++dead_cells;
        return;
    }
    put(f, "%6d |", cell);
    for (int j = 1; j <= npc; ++j)
        put(f, "%7d", cellnodes(cell, j));
    put(f, " | %3d %3d |", region[cell], material[cell]);
    for (int j = 1; j <= dim + 1; ++j)
        put(f, "%4d", faceids(cell, j));
    put(f, " | g%1d", cell_order(cell));
    put(f, " |");
    for (int j = 1; j <= dim + 1; ++j)
        put(f, "%7d", nabors(cell, j));
    const double m = ev.cell_measure(coord_dim);
    bstring s;
    put(f, " | %10s", s.set_real(m));
    print_cell_extra(f, cell);
    put(f, "\n");
    total += m;
    ++report_live;
    // The total adds the plain measure, while the extremes and the root mean square use the scaled
    // one.
    const double sm = scaled_measure(cell, m);
    if (sm < stat_min) stat_min = sm, stat_min_cell = cell;
    if (sm > stat_max) stat_max = sm, stat_max_cell = cell;
    stat_rms += sm * sm;
}

void coremesh::print_cell(FILE* f, int cell)
{
    TraceGuard tg("coremesh::print_cell");
    double total = 0.0;
    if (cell >= 1 && cell <= ncells && cell_live(cell)) load_cell_slot(wsc, cell);
    const report_stats keep = save_stats();
    print_cell_row(f, cell, total, evc);
    restore_stats(keep);
}

// ---------------------------------------------------------------- reporters

void coremesh::report_common(const char* message, const char* title, bool chain)
{
    // Must run before report_tangle, which raises defect_count: in a check the first defect then
    // still sees 0 and prints the grid, and the second sees 1 and logs its message alone. In the
    // other order no defect of a check would print the grid.
    TraceGuard tg("coremesh::report_common");
    FILE* log = meshlog::stream();
    put(log, "EEK! %s\n", message);
    if (chain) meshlog::chain(10);
    // Inside a check, one grid report serves every defect the check finds.
    if (!check_running || defect_count == 0) print(log, title, 0);
    put(log, "EEK! %s\n", message);
    if (chain) meshlog::flush();
}

void coremesh::report_tangle(const char* message, const dpoint3* point)
{
    TraceGuard tg("coremesh::report_tangle");
    if (!report_enabled) return;
    if (check_running) {
        // The check names its first tangle once it has counted every defect.
        ++defect_count;
        // The first defect with a known place is kept for the summary; one without a place is
        // counted but leaves the slot open for a later one.
        if (point && !tangle_pending) {
            tangle_pending = true;
            tangle_message = message;
            tangle_point = *point;
        }
        return;
    }
    if (!point) return;
    std::string text = compose_tangle(message, *point, 0);
    meshlog::line("%s\n", text.c_str());
    meshlog::chain(10);
    // Switched off before pause_quit, so the reporters return at their first test from here on,
    // until check_mesh switches them on again.
    report_enabled = 0;
    pause_quit(text.c_str());
}

std::string coremesh::compose_tangle(const char* message, const dpoint3& p, int defects) const
{
    char buf[160];
    if (dim == 3)
        std::snprintf(buf, sizeof buf, "\nMesh is tangled near (%g,%g,%g)!", p.x, p.y, p.z);
    else
        std::snprintf(buf, sizeof buf, "\nMesh is tangled near (%g,%g)!", p.x, p.y);
    std::string text = std::string(message) + buf;
    if (defects > 1) {
        std::snprintf(buf, sizeof buf, "\n%d defects were found in the mesh.", defects);
        text += buf;
    }
    return text;
}

namespace {
// Averages the corner nodes with valid numbers, since a reported cell may be broken: corners (4,
// 9, 0) of a triangle give the midpoint of nodes 4 and 9. With no valid corner the point is
// returned as constructed.
dpoint3 vertex_mean(const coremesh& m, int cell)
{
    dpoint3 p;
    const int nv = m.dim + 1;
    int used = 0;
    for (int j = 1; j <= nv; ++j) {
        const int n = m.cellnodes(cell, j);
        if (n <= 0 || n > m.nnodes) continue;
        p.x += m.xyz[n].x, p.y += m.xyz[n].y, p.z += m.xyz[n].z;
        ++used;
    }
    if (used > 0) p.x /= used, p.y /= used, p.z /= used;
    return p;
}
} // namespace

void coremesh::report_nabor(int cell, int nabor)
{
    TraceGuard tg("coremesh::report_nabor");
    if (!report_enabled) return;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Cell %d Nabor %d Nonreciprocal!", cell, nabor);
    report_common(msg, "BAD NABOR", true);
    const dpoint3 p = vertex_mean(*this, cell);
    report_tangle(msg, &p);
}

void coremesh::report_vertex(int cell, int node)
{
    TraceGuard tg("coremesh::report_vertex");
    if (!report_enabled) return;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Cell %d Vertex %d Nonreciprocal!", cell, node);
    report_common(msg, "BAD NODIX", true);
    // An empty or out-of-range slot has no position to show; the null point still lets a running
    // check count the defect.
    if (node > 0 && node <= nnodes)
        report_tangle(msg, &xyz[node]);
    else
        report_tangle(msg, nullptr);
}

void coremesh::report_nodecell(int node, int cell)
{
    TraceGuard tg("coremesh::report_nodecell");
    if (!report_enabled) return;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Node %d Cell %d Nonreciprocal!\n", node, cell);
    report_common(msg, "BAD NODECELL", true);
    report_tangle(msg, &xyz[node]);
}

void coremesh::report_nodecell_twice(int node, int cell)
{
    TraceGuard tg("coremesh::report_nodecell_twice");
    if (!report_enabled) return;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Node %d Cell %d Listed Twice!\n", node, cell);
    report_common(msg, "DUPLICATE NODECELL", true);
    report_tangle(msg, &xyz[node]);
}

void coremesh::report_inverted(int cell)
{
    TraceGuard tg("coremesh::report_inverted");
    if (!report_enabled) return;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Cell %d Is Inverted!", cell);
    report_common(msg, "BAD AREA", false);
    // The pointer is read once into show, so the test and the call use the same function even if
    // it is replaced meanwhile.
    if (const cell_inspector show = inspector.load(); dim == 3 && show) show(*this, cell, msg);
    const dpoint3 p = vertex_mean(*this, cell);
    report_tangle(msg, &p);
}

void coremesh::report_duplicate_node(int first, int second)
{
    TraceGuard tg("coremesh::report_duplicate_node");
    if (!report_enabled) return;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Node %d Duplicates Node %d!", first, second);
    report_common(msg, "DUPLICATE NODE", false);
    report_tangle(msg, &xyz[first]);
}

void coremesh::report_segment(int cell, int first, int second)
{
    TraceGuard tg("coremesh::report_segment");
    if (!report_enabled) return;
    char msg[96];
    std::snprintf(msg, sizeof msg, "Cell %d Node (%d,%d) Segment is Unbalanced!", cell, first,
                  second);
    report_common(msg, "SKEWED NODE", false);
    report_tangle(msg, &xyz[first]);
}

// Inconsistent identifiers are not counted as tangles and do not go through report_common. The
// message, the rows of the cells and the rows of their nodes go to the log, and a dialog follows
// unless the problem is a batch child.
void coremesh::report_boundary_ids(const lvector& cells)
{
    TraceGuard tg("coremesh::report_boundary_ids");
    if (!report_enabled) return;
    FILE* log = meshlog::stream();
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  "%d Cells have Inconsistent Boundary Identifiers!\nBoundary Conditions may be "
                  "mis-applied.",
                  cells.length());
    put(log, "%s\n", msg);
    put(threadinfo::current()->log, "%s\n", msg);
    meshlog::chain(10);
    lvector nodes;
    double total = 0.0;
    const report_stats keep = save_stats();
    for (int i = 1; i <= cells.length(); ++i) {
        const int c = cells[i];
        if (c < 1 || c > ncells) continue;
        if (cell_live(c)) load_cell_slot(wsc, c);
        print_cell_row(log, c, total, evc);
        for (int j = 1; j <= npc; ++j)
            if (cellnodes(c, j) > 0) nodes.enlist(cellnodes(c, j));
    }
    restore_stats(keep);
    for (int i = 1; i <= nodes.length(); ++i)
        if (nodes[i] <= nnodes) print_node_row(log, nodes[i]);
    if (log) std::fflush(log);
    const bool ask = !(problem && problem->batch_child);
    if (ask) Dialog::continue_edit(problem ? problem->title() : "", msg);
}

// ---------------------------------------------------------------- the check

namespace {
// The match includes the sign: a row holding -7 does not hold 7. The link checks rely on this to
// tell the two kinds of link apart.
bool holds_entry(const coremesh& m, int cell, int value)
{
    const std::int32_t* row = m.nabors.row(cell);
    for (int j = 1; j <= m.dim + 1; ++j)
        if (row[j] == value) return true;
    return false;
}
bool holds_node(const coremesh& m, int cell, int node, int count)
{
    const std::int32_t* row = m.cellnodes.row(cell);
    for (int j = 1; j <= count; ++j)
        if (row[j] == node) return true;
    return false;
}
// How many of the nodes a[1..nb] are among b[1..nb] (a tetrahedron's four
// compared at once).
int shared_nodes(const std::int32_t* a, const std::int32_t* b, int nb)
{
    int shared = 0;
    if (nb == 4) {
        const std::int32_t b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
        for (int i = 1; i <= 4; ++i)
            shared += (a[i] == b1) | (a[i] == b2) | (a[i] == b3) | (a[i] == b4);
        return shared;
    }
    for (int i = 1; i <= nb; ++i)
        for (int e = 1; e <= nb; ++e)
            if (b[e] == a[i]) {
                ++shared;
                break;
            }
    return shared;
}
// Bit j - 1 set for each j in 1..nb where row[j] is node n (nb <= 64).
std::uint64_t node_bits(const std::int32_t* row, int n, int nb)
{
    // With nodes (5, 9, 5, 2) and n = 5 the result is binary 0101: a node repeated in a broken
    // cell sets a bit for each of its slots.
    if (nb == 4)
        return static_cast<std::uint64_t>(row[1] == n) |
               static_cast<std::uint64_t>(row[2] == n) << 1 |
               static_cast<std::uint64_t>(row[3] == n) << 2 |
               static_cast<std::uint64_t>(row[4] == n) << 3;
    std::uint64_t bits = 0;
    for (int j = 1; j <= nb; ++j)
        bits |= static_cast<std::uint64_t>(row[j] == n) << (j - 1);
    return bits;
}
// The cells of the list [at, end) of a tetrahedron mesh that hold the
// nodes b and d, in list order: how many, and the first two into first
// (0 where fewer). A cell is passed over unless its signature (bit n % 64
// of each of its nodes n) has both nodes' bits; one past the cells is read
// whole. Out of line and without cleanups, so that its values stay in
// registers.
[[gnu::noinline]] int count_holding(const coremesh& m, const std::int32_t* at,
                                    const std::int32_t* end, const std::uint64_t* signature, int b,
                                    int d, int* first)
{
    // Nodes 70 and 3 give bits 6 and 3, a mask of 72. Nodes 6 and 70 share a bit, so a match
    // proves nothing yet and the row is still searched for both nodes.
    const std::uint64_t both = (std::uint64_t{1} << (b & 63)) | (std::uint64_t{1} << (d & 63));
    const int ncells = m.ncells, npc = m.npc;
    int n = 0;
    // The count goes on past two although just two cells are kept, since the caller must tell a
    // face of exactly two cells from one of three.
    first[0] = first[1] = 0;
    for (; at != end; ++at) {
        const int e = *at;
        // The order of the tests matters: signature has no entry for a number past the cells, so
        // that case must be settled before the array is read.
        if (e > 0 && (e > ncells || (signature[e] & both) == both) && holds_node(m, e, b, npc) &&
            holds_node(m, e, d, npc))
            if (n++ < 2) first[n - 1] = e;
    }
    return n;
}
} // namespace

// The bits of checks select the work: 1 for the nodes shared across a link, 4 for face
// identifiers, 8 for measures, 0x20 for links worked out from the node lists, 0x80 for coincident
// nodes and 0x100 for the spacing of edge nodes. Link reciprocity and the agreement of cells with
// node lists are tested whatever the bits. A call turns the reporters back on and starts the
// defect count anew.
void coremesh::check_mesh(int b, int checks)
{
    TraceGuard tg("coremesh::check_mesh");
    report_enabled = 1;
    check_running = true;
    defect_count = 0;
    tangle_pending = false;
    const int nb = std::min<int>(basis_nodes[b], npc);
    const int nface = basis_face_nodes[b];
    const int nf = dim + 1;

    // Per live cell, bit j - 1 set where the list of its node j (a live
    // node) holds the cell: the lists are read once here, in place of a
    // search of the node's list for every node of every cell.
    std::vector<std::uint64_t> in_list;
    if (nb <= 64) {
        in_list.assign(static_cast<size_t>(ncells) + 1, 0);
        for (int n = 1; n <= nnodes; ++n) {
            if (!node_live(n)) continue;
            for (const int k : nodecells[n]) {
                if (k < 1 || k > ncells || !cell_live(k)) continue;
                // If the cell's row lacks n, no bit is set; that mismatch is found in the later
                // pass over the lists.
                in_list[static_cast<size_t>(k)] |= node_bits(cellnodes.row(k), n, nb);
            }
        }
    }
    // Neighbour reciprocity, and the nodes of every cell.
    for (int c = 1; c <= ncells; ++c) {
        if (!cell_live(c)) continue;
        const std::int32_t* nodes = cellnodes.row(c);
        for (int j = 1; j <= nf; ++j) {
            const int w = nabors(c, j);
            if (w == 0) continue;
            const int aw = w < 0 ? -w : w;
            // A positive link wants the far cell to list c, a negative one wants -c: if cell 3
            // lists -8, cell 8 must list -3. The range and live tests come first because the far
            // cell's rows are read after them.
            bool ok = aw <= ncells && cell_live(aw) && holds_entry(*this, aw, w > 0 ? c : -c);
            // Cells joined by a positive link must share exactly the nodes of one face; more or
            // fewer count as a bad link.
            if (ok && (checks & 1) && w > 0) {
                ok = shared_nodes(nodes, cellnodes.row(w), nb) == nface;
            }
            if (!ok) report_nabor(c, w);
        }
        for (int j = 1; j <= nb; ++j) {
            const int n = nodes[j];
            if (n == 0)
                report_vertex(c, 0);
            else if (n > 0 && n <= nnodes && node_live(n) &&
                     (nb <= 64 ? !(in_list[static_cast<size_t>(c)] >> (j - 1) & 1)
                               : nodecells[n].find(c) == 0))
                report_vertex(c, n);
        }
    }
    // The lists of the nodes. A cell met earlier in the same list carries
    // the list's node as its mark; a number beyond the cells is looked for.
    std::vector<int> lister(static_cast<size_t>(ncells) + 1, 0);
    for (int n = 1; n <= nnodes; ++n) {
        if (!node_live(n)) continue;
        const listview list = nodecells[n];
        for (int i = 1; i <= list.length(); ++i) {
            const int k = list[i];
            bool twice = false;
            if (k >= 1 && k <= ncells) {
                // For node 5 with the list (12, 30, 12), the first entry marks cell 12 with 5 and
                // the third finds that mark. Node numbers rise, so marks of earlier nodes cannot
                // match and the array needs no clearing.
                twice = lister[static_cast<size_t>(k)] == n;
                lister[static_cast<size_t>(k)] = n;
            } else {
                for (int e = 1; e < i && !twice; ++e)
                    twice = list[e] == k;
            }
            if (twice)
                report_nodecell_twice(n, k);
            else if (k < 1 || k > ncells || !cell_live(k) || !holds_node(*this, k, n, nb))
                report_nodecell(n, k);
        }
    }
    // Boundary identifiers and inverted cells.
    lvector bad;
    // The loop needs a workspace of its own: reporting an inverted cell can print the grid, which
    // loads cells into wsc while the loop is under way.
    element ws;
    locrec ev;
    if (checks & 8) {
        ws.set_basis(basis);
        ev.bind(ws);
    }
    for (int c = 1; c <= ncells; ++c) {
        if (!cell_live(c)) continue;
        if (checks & 4) {
            for (int j = 1; j <= nf; ++j) {
                const int v = faceids(c, j);
                const int w = nabors(c, j);
                // A marked face must carry the same identifier in both cells that share it. Both
                // go on the list, as the comparison does not tell which one is wrong.
                if (v != 0 && w > 0 && w <= ncells) {
                    const int k = cell_nabor_slot(w, c);
                    if (k > 0 && faceids(w, k) != v) {
                        bad.enlist(c);
                        bad.enlist(w);
                    }
                } else if (v == 0) {
                    const int far = w < 0 ? -w : w;
                    // A face without an identifier is accepted between cells of one region; at a
                    // face with no neighbour, or between regions 1 and 2, the cell is listed.
                    if (w == 0 || (far <= ncells && region[far] != region[c])) bad.enlist(c);
                }
            }
        }
        if (checks & 8) {
            load_cell_slot(ws, c);
            // Written as not greater than zero, so that a measure that is not a number is reported
            // along with zero and negative ones.
            if (!(ev.cell_measure(coord_dim) > 0.0)) report_inverted(c);
        }
    }
    if (bad.length() > 0) report_boundary_ids(bad);

    if (checks & 0x20) check_nabor_lists();
    // The tolerance is a millionth of the diagonal of the stored bounds, so a box of 3 by 4 by 0
    // gives 5e-6. The bounds must be up to date by then.
    if (checks & 0x80) check_duplicates(1e-6 * corner_distance(), dup_images);
    if (checks & 0x100) check_edge_nodes(b);

    check_running = false;
    if (tangle_pending && report_enabled) {
        std::string text = compose_tangle(tangle_message.c_str(), tangle_point, defect_count);
        meshlog::line("%s\n", text.c_str());
        meshlog::chain(10);
        report_enabled = 0;
        tangle_pending = false;
        pause_quit(text.c_str());
    }
}

double coremesh::corner_distance() const
{
    const double dx = bounds[3] - bounds[0], dy = bounds[4] - bounds[1], dz = bounds[5] - bounds[2];
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz);
}

// Works out the neighbours anew from the node lists and compares them with the stored links, so it
// can find a link that is reciprocal but leads to the wrong cell. Meshes of dimension 1 are not
// compared.
void coremesh::check_nabor_lists()
{
    TraceGuard tg("coremesh::check_nabor_lists");
    // Per cell of a tetrahedron mesh, bit n % 64 of each of its nodes n: a
    // cell that holds two nodes has both their bits, so a cell without
    // them is passed over before its row is read.
    std::vector<std::uint64_t> signature;
    if (dim == 3) {
        signature.assign(static_cast<size_t>(ncells) + 1, 0);
        for (int c = 1; c <= ncells; ++c) {
            const std::int32_t* row = cellnodes.row(c);
            std::uint64_t bits = 0;
            for (int j = 1; j <= npc; ++j)
                bits |= std::uint64_t{1} << (row[j] & 63);
            signature[static_cast<size_t>(c)] = bits;
        }
    }
    // The node whose list is read first for the face (u, v, x): the
    // shortest list of the three, the earlier of equal ones.
    const auto shortest_list = [&](int u, int v, int x) {
        // The choice must agree with the swaps in the face loop below, ties included, or an answer
        // would be kept from a list other than the one the later cell reads first. Lengths 20, 6
        // and 6 give v.
        int a = u;
        if (nodecells[v].length() < nodecells[a].length()) a = v;
        if (nodecells[x].length() < nodecells[a].length()) a = x;
        return a;
    };
    // Where cell c's face (u, v, x), counted on a's list, lies in c and one
    // other later cell, that cell's face of the same three nodes counts on
    // the same list (when it reads a's list first) and finds the same two
    // cells: its answer, c, is kept by face slot and not counted again.
    std::vector<int> found;
    // Face k of cell c sits at 4 * c + k: cell 7 uses 29 to 32 and cell 8 starts at 33. The size
    // leaves room for the last slot, 4 * ncells + 4. A value of 0 means that no answer is kept.
    if (dim == 3) found.assign(4 * (static_cast<size_t>(ncells) + 2), 0);
    const auto keep_found = [&](int c, int other, int a, int u, int v, int x) {
        if (other > ncells || !cell_live(other) || u == v || u == x || v == x) return;
        const std::int32_t* row = cellnodes.row(other);
        int apart = 0, inside = 0;
        for (int j = 1; j <= 4; ++j) {
            if (row[j] == u || row[j] == v || row[j] == x)
                ++inside;
            else
                apart = j;
        }
        if (inside != 3 || apart == 0) return;
        // The face opposite apart: u, v and x only if no node is there twice
        // (a cell of a broken mesh may repeat one).
        const auto& f = tetra_faces[apart];
        if (row[f[0]] == row[f[1]] || row[f[0]] == row[f[2]] || row[f[1]] == row[f[2]]) return;
        // The later cell has the nodes in its own order, so a tie in list length may lead it to
        // another list; then nothing is kept and it counts for itself.
        if (shortest_list(row[f[0]], row[f[1]], row[f[2]]) != a) return;
        found[static_cast<size_t>(4 * other + apart)] = c;
    };
    for (int c = 1; c <= ncells; ++c) {
        if (!cell_live(c)) continue;
        if (dim == 2) {
            for (int i = 1; i <= 3; ++i) {
                // Side i lies opposite node i, between the other two: side 3 joins nodes 1 and 2.
                // If both lookups give c, no other cell was found at the side, and a positive link
                // is then wrong.
                const int p = cellnodes(c, i % 3 + 1), q = cellnodes(c, (i + 1) % 3 + 1);
                int other = common_cell(p, q);
                if (other == c) other = common_cell_last(p, q);
                const int w = nabors(c, i);
                if (other == c || other == 0) {
                    if (w > 0) report_nabor(c, i);
                } else if (w != other || !holds_entry(*this, other, c)) {
                    report_nabor(c, i);
                }
            }
        } else if (dim == 3) {
            for (int k = 1; k <= 4; ++k) {
                const int u = cellnodes(c, tetra_faces[k][0]);
                const int v = cellnodes(c, tetra_faces[k][1]);
                const int x = cellnodes(c, tetra_faces[k][2]);
                // The cells of u's list that hold v and x, in its order (as
                // common_cells3 lists them): how many, and the first two.
                // The shortest of the three lists is read first: when it
                // gives c and one other cell, so does u's in a mesh whose
                // lists agree with its cells (which the checks above report
                // otherwise), and the order does not matter.
                int n = 0, first[2] = {0, 0};
                // The cells of a's list that hold b and d: n and first.
                const auto count_cells = [&](int a, int b, int d) {
                    const listview list = nodecells[a];
                    n = count_holding(*this, list.begin(), list.end(), signature.data(), b, d,
                                      first);
                };
                const int known = found[static_cast<size_t>(4 * c + k)];
                if (known > 0) {
                    n = 2, first[0] = known, first[1] = c;
                } else if (u > 0 && v > 0 && x > 0) {
                    int a = u, b = v, d = x;
                    if (nodecells[b].length() < nodecells[a].length()) std::swap(a, b);
                    if (nodecells[d].length() < nodecells[a].length()) std::swap(a, d);
                    if (a != u) count_cells(a, b, d);
                    // The shortest list is accepted only if it gives c and exactly one other cell.
                    // Otherwise u's list decides, and a becomes 0 unless that list gives such a
                    // pair, so that no doubtful answer is kept.
                    if (a == u || n != 2 || (first[0] != c && first[1] != c)) {
                        count_cells(u, v, x);
                        if (n == 2 && (first[0] == c || first[1] == c))
                            a = u;
                        else
                            a = 0;
                    }
                    const int other = first[0] == c ? first[1] : first[0];
                    // Cells before c have already been visited, so the answer is of use only to a
                    // later one.
                    if (a > 0 && other > c) keep_found(c, other, a, u, v, x);
                }
                const int w = nabors(c, k);
                if (n == 2) {
                    const int d = first[0] == c ? first[1] : first[0];
                    // The far cell decides the sign: with c = 4 and d = 9, the link must be 9 if
                    // cell 9 lists 4, and -9 if it does not.
                    const bool ok = holds_entry(*this, d, c) ? w == d : w == -d;
                    if (!ok) report_nabor(c, k);
                } else if (w > 0) {
                    report_nabor(c, k);
                }
            }
        }
    }
}

void coremesh::check_duplicates(double tol, const lvector* images)
{
    TraceGuard tg("coremesh::check_duplicates");
    // Sorted by x, only nodes within tol in x need comparing; the pairs are
    // reported in node order, as a comparison of all pairs would give them.
    std::vector<std::pair<double, int>> order;
    for (int n = 1; n <= nnodes; ++n)
        if (node_live(n)) order.emplace_back(xyz[n].x, n);
    std::sort(order.begin(), order.end());
    std::vector<std::pair<int, int>> pairs;
    // Once the gap in x reaches tol the inner loop can stop, as later nodes lie no nearer. With
    // tol 0.1 and x at 1.00, 1.05 and 1.20, only the first two nodes are measured against each
    // other.
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t k = i + 1; k < order.size() && order[k].first - order[i].first < tol; ++k) {
            const int a = order[i].second, b = order[k].second;
            // Two nodes that name each other as images may coincide; a one-way entry does not
            // excuse the pair. The length tests keep nodes past the end of the image list from
            // being looked up.
            if (images && a <= images->length() && (*images)[a] == b && b <= images->length() &&
                (*images)[b] == a)
                continue;
            const dpoint3 &p = xyz[a], &q = xyz[b];
            const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            if (fpmath::sqrt(dx * dx + dy * dy + dz * dz) < tol)
                pairs.emplace_back(std::min(a, b), std::max(a, b));
        }
    std::sort(pairs.begin(), pairs.end());
    for (const auto& pr : pairs)
        report_duplicate_node(pr.first, pr.second);
}

void coremesh::check_edge_nodes(int b)
{
    TraceGuard tg("coremesh::check_edge_nodes");
    if (b != basis::tri6 && b != basis::tri9 && b != basis::tet10 && b != basis::tet20) return;
    const int order = basis_order[b];
    const double frac = order == 2 ? 0.5 : 1.0 / 3.0;
    const int edges = basis_dimension[b] == 2 ? 3 : 6;
    for (int c = 1; c <= ncells; ++c) {
        if (!cell_live(c)) continue;
        for (int e = 1; e <= edges; ++e) {
            // An edge of order 3 is the largest case, with four nodes and three parts, which sets
            // the sizes of along and len.
            int along[4];
            const int first = edges == 3 ? triangle_edges[e][0] : tetra_edges[e][0];
            const int last = edges == 3 ? triangle_edges[e][1] : tetra_edges[e][1];
            int count = 0;
            along[count++] = cellnodes(c, first);
            for (int k = 1; k < order; ++k)
                along[count++] = cellnodes(c, edge_node(b, e, k));
            along[count++] = cellnodes(c, last);
            double len[3], sum = 0.0;
            for (int k = 0; k + 1 < count; ++k) {
                const dpoint3 &p = xyz[along[k]], &q = xyz[along[k + 1]];
                const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
                // Lengths run from node to node, so a curved edge passes as long as its nodes are
                // evenly spread.
                len[k] = fpmath::sqrt(dx * dx + dy * dy + dz * dz);
                sum += len[k];
            }
            for (int k = 0; k + 1 < count; ++k) {
                // Parts of 0.9 and 1.1 give fractions 0.45 and 0.55, and both miss 0.5 by more
                // than 0.001. An edge of zero length gets fraction 0, which avoids the division
                // and has its parts reported.
                const double f = sum > 0.0 ? len[k] / sum : 0.0;
                if (std::abs(f - frac) > 0.001) {
                    meshlog::line("CELL %d EDGE %d PART %d NODES (%d,%d) DIST %g FRAC %g\n", c, e,
                                  k + 1, along[k], along[k + 1], len[k], f);
                    report_segment(c, along[k], along[k + 1]);
                }
            }
        }
    }
}
