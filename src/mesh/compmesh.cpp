/*
 * Keeps the arrays by node and by cell aligned with the core mesh while its rows are added, moved,
 * dropped or renumbered. The resize hooks establish lengths and room, the added hooks then extend
 * by one row within that room, and interp_new_node fills the solutions at a new node. Compression
 * first moves rows down to their new numbers and then translates the node numbers stored in them.
 * Optional data is tested before use: has_scale and has_images for node arrays, a nonzero length
 * for error estimates, a nonzero item count for histories.
 */
#include "mesh/compmesh.h"

#include "baselib/Dialog.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/tracestack.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/meshlog.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <type_traits>

compmesh::compmesh(pdedat* prob, std::uint8_t b, bool keep_scale, bool keep_images) : coremesh(b)
{
    TraceGuard tg("compmesh::construct");
    problem = prob;
    has_scale = keep_scale ? 1 : 0;
    has_images = keep_images ? 1 : 0;
}

compmesh::~compmesh()
{
    // The solution vectors are borrowed: forget them before the slots go.
    for (int i = 1; i <= ulist.capacity(); ++i)
        ulist[i] = nullptr;
}

// ---------------------------------------------------------------- hooks

void compmesh::print_cell_extra(FILE* f, int cell)
{
    if (!f) return;
    // Codes print in hexadecimal, which separates the two parts of child * 16 + position: child 1
    // at position 3 is 19 and prints as 13.
    const listview codes = cell_history(cell);
    std::fprintf(f, " (%d)", codes.length());
    for (const int code : codes)
        std::fprintf(f, "%3x", static_cast<unsigned>(code));
}

int compmesh::print_node_extra(FILE* f, int node)
{
    // 21 is the width of the two columns, 13 for a printed spacing and 8 for the image number. A
    // null file prints nothing but still gets the width.
    if (!f) return 21;
    if (has_scale && node <= scale.length()) {
        bstring s;
        std::fprintf(f, "| %10s ", s.set_real(scale[node]));
    } else {
        std::fprintf(f, "| (null)    ");
    }
    std::fprintf(f, "| %5d ", node <= image.length() ? image[node] : 0);
    return 21;
}

void compmesh::cells_resized()
{
    TraceGuard tg("compmesh::cells_resized");
    if (has_cellerr() && (cellerr.length() != ncells || cellerr.capacity() < cell_capacity))
        cellerr.resize(ncells, cell_capacity);
    if (history.items() > 0) history.resize(ncells);
}

// Runs with ncells already counting the new cell, so the last row is the new one. It is cleared
// because a reused row may hold the error and codes of an earlier cell.
void compmesh::cell_added()
{
    if (has_cellerr()) {
        cellerr.resize(ncells, cellerr.capacity());
        cellerr[ncells] = 0.0;
    }
    if (history.items() > 0) {
        history.resize(ncells);
        history.clear(ncells);
    }
}

// Only the codes are released; the error estimate stays in its row until the row is overwritten or
// cut off. The bound matters because a mesh without codes has no history items.
void compmesh::cell_killed(int cell)
{
    if (cell <= history.items()) history.release(cell);
}

void compmesh::cell_moved(int to, int from)
{
    if (has_cellerr()) cellerr[to] = cellerr[from];
    if (history.items() > 0) history.copy_item(to, from);
}

int compmesh::cell_order(int cell)
{
    // The cell's own selector decides, not the mesh's: a tri6 cell gives 2, and an empty or error
    // basis gives 0.
    return basis_order[cellbasis[cell]];
}

// Relates a cell's measure to the target spacing s, the mean over its vertices, by dividing by s
// to the power of the dimension. For a triangle with spacings 1, 2 and 3, s is 2 and the divisor
// 4.
double compmesh::scaled_measure(int cell, double measure)
{
    if (!has_scale) return measure;
    const int a = cellnodes(cell, 1), b = cellnodes(cell, 2);
    if (a <= 0 || b <= 0) return measure;
    const int nv = dim + 1;
    double s = 0.0;
    for (int j = 1; j <= nv; ++j) {
        const int n = cellnodes(cell, j);
        if (n > 0 && n <= scale.length()) s += scale[n];
    }
    s /= nv;
    // A mean of zero or NaN cannot serve as a divisor, so the plain measure is returned.
    if (!(s > 0.0)) return measure;
    if (dim == 1) return measure / s;
    if (dim == 2) return measure * 2.3094688221709005 / (s * s);
    return measure * 8.485362749257531 / (s * s * s);
}

void compmesh::nodes_resized()
{
    TraceGuard tg("compmesh::nodes_resized");
    if (has_images && (image.length() != nnodes || image.capacity() < node_capacity))
        image.resize(nnodes, node_capacity);
    if (has_scale && (scale.length() != nnodes || scale.capacity() < node_capacity))
        scale.resize(nnodes, node_capacity);
    // The solution vectors are borrowed but resized in place, so their owners see the new length.
    // Empty slots are skipped.
    for (int i = 1; i <= ulist.length(); ++i) {
        dvector* v = ulist[i];
        if (v && (v->length() != nnodes || v->capacity() < node_capacity))
            v->resize(nnodes, node_capacity);
    }
}

void compmesh::node_added()
{
    if (has_images) {
        image.resize(nnodes, image.capacity());
        image[nnodes] = 0;
    }
    if (has_scale) {
        scale.resize(nnodes, scale.capacity());
        scale[nnodes] = 0.0; // a row reused after a compression holds an old spacing
    }
    // The solutions only gain a row here; its value is written by interp_new_node.
    for (int i = 1; i <= ulist.length(); ++i)
        if (dvector* v = ulist[i]) v->resize(nnodes, v->capacity());
}

void compmesh::interp_new_node(int node, locrec& ev)
{
    TraceGuard tg("compmesh::interp_new_node");
    if (ulist.length() == 0) return;
    // The evaluator must already hold a cell containing the node, and the node's coordinates must
    // be set. The solution there is the sum of shape values times nodal values: halfway along a
    // lin2 cell with values 2 and 4 it is 3.
    ev.locate(xyz[node]);
    dvector values;
    const int n = basisfun::shape_values(ev.point, values, ev.ws->basis);
    for (int i = 1; i <= ulist.length(); ++i) {
        dvector* v = ulist[i];
        if (!v) continue;
        // nodes_resized should have left room for every node, so a short vector means that step
        // was missed and the run stops.
        if (v->capacity() < nnodes) {
            meshlog::line("NODES = %d  ULIST[%d} LIMIT = %d\n", nnodes, i, v->capacity());
            Thrower::internal_error("Short Ulist");
        }
        v->resize(nnodes, v->capacity());
        double sum = 0.0;
        for (int j = 1; j <= n; ++j) {
            const int k = ev.ws->nodenums[j];
            // The new node may already be listed in the cell. It is left out of the sum because it
            // has no solution value yet.
            if (k > 0 && k != node) sum += values[j] * (*v)[k];
        }
        (*v)[node] = sum;
    }
}

void compmesh::cell_compress(const lvector& map)
{
    TraceGuard tg("compmesh::cell_compress");
    (void)map;
    // Rows are only cut to the new count here. The moves themselves belong to cell_moved, which is
    // why map is not needed.
    if (history.items() > ncells) history.resize(ncells);
    if (has_cellerr()) cellerr.resize(ncells, cellerr.capacity());
}

void compmesh::load_cell_slot(element& ws, int cell)
{
    load_cell(ws, cell, cellbasis[cell], xyz);
}

double compmesh::cell_measure(int cell)
{
    return cell_measure_basis(cell, cellbasis[cell]);
}

void compmesh::check_mesh(int b, int checks)
{
    TraceGuard tg("compmesh::check_mesh");
    // One pass over the duplicates: coincident partner nodes (jump
    // duplicates, periodic pairs) are not duplicates.
    dup_images = has_images ? &image : nullptr;
    coremesh::check_mesh(b, checks);
    dup_images = nullptr;
}

void compmesh::test_interrupt()
{
    if (problem) problem->test_interrupt();
}

void compmesh::fit_storage()
{
    TraceGuard tg("compmesh::fit_storage");
    coremesh::fit_storage();
    // Copies the entries into a vector without spare room and swaps the two; the old storage goes
    // when exact leaves scope. Both exist at once during the copy.
    auto fit = [](auto& v) {
        if (v.capacity() == v.length()) return;
        std::remove_reference_t<decltype(v)> exact;
        exact.resize(v.length(), v.length());
        for (int i = 1; i <= v.length(); ++i)
            exact[i] = v[i];
        v.swap_header(exact);
    };
    if (has_images) fit(image);
    if (has_scale) fit(scale);
    if (has_cellerr()) fit(cellerr);
    // A mesh without any history code keeps no history items.
    bool any = false;
    for (int c = 1; c <= history.items() && !any; ++c)
        any = history[c].length() > 0;
    if (any)
        history.fit();
    else
        history.release_all();
}

runlink* compmesh::run() const
{
    return problem;
}

void compmesh::pause_quit(const char* message)
{
    TraceGuard tg("compmesh::pause_quit");
    if (problem)
        problem->pause_quit(message);
    else
        Dialog::continue_edit("", message);
}

void compmesh::copy_cell_full(int cell, const compmesh& other, int othercell)
{
    TraceGuard tg("compmesh::copy_cell_full");
    copy_cell(cell, other, othercell);
    if (other.has_cellerr()) set_cellerr(cell, other.cellerr[othercell]);
    const int n = othercell <= other.history.items() ? other.history[othercell].length() : 0;
    // The second condition covers a source without codes: a cell that already has a history item
    // must still have its old codes replaced by the empty list.
    if (n > 0 || cell <= history.items()) {
        lvector codes;
        // The codes pass through a local list, so that resizing the history cannot disturb them if
        // both cells belong to this mesh.
        if (n > 0) other.history[othercell].copy_to(codes);
        if (history.items() < ncells) history.resize(ncells);
        history.assign(cell, codes);
    }
}

// ---------------------------------------------------------------- compression and copies

void compmesh::node_compress(lvector& map, bool check)
{
    TraceGuard tg("compmesh::node_compress");
    // The run's own mesh always checks: an unchecked compression would drop
    // periodic images silently.
    if (problem && problem->mesh == this) check = true;
    // map gives each old node its new number, or 0 for a dead one. With node 3 of 5 dead it reads
    // 1, 2, 0, 3, 4.
    compress_nodes(map);
    const int old = map.length();
    for (int i = 1; i <= old; ++i) {
        const int m = map[i];
        // Rows only move down, so a target row has already been visited and nothing unread is
        // overwritten. In the example row 4 goes to 3, then row 5 to 4.
        if (m <= 0 || m >= i) continue;
        if (has_scale && i <= scale.length()) scale[m] = scale[i];
        if (has_images && i <= image.length()) image[m] = image[i];
    }
    if (has_scale) scale.resize(nnodes, scale.capacity());
    if (has_images) image.resize(nnodes, image.capacity());
    for (int i = 1; i <= jointnode.length(); ++i)
        if (jointnode[i] > 0) jointnode[i] = jointnode[i] <= old ? map[jointnode[i]] : 0;
    if (has_images) {
        // The image rows are in place now but still hold old node numbers, so each is translated
        // through map. If old node 5 had image 4, row 4 now holds 4 and becomes 3.
        for (int n = 1; n <= nnodes; ++n) {
            const int was = image[n];
            if (was <= 0) continue;
            const int now = was <= old ? map[was] : 0;
            if (now == 0 && check) {
                meshlog::line("COMPRESSED NODE %d IMAGE WAS %d IS %d\n", n, was, now);
                Thrower::internal_error("Corrupt Periodic Image  Map");
            }
            image[n] = now;
        }
    }
    dead_nodes = 0;
}

void compmesh::node_compress(dvectorv& vectors)
{
    TraceGuard tg("compmesh::node_compress");
    lvector map;
    node_compress(map, true);
    for (int k = 1; k <= vectors.length(); ++k) {
        dvector* v = vectors[k];
        if (!v) continue;
        // A vector may be shorter than the old node count; only the rows it has are moved before
        // it takes the new length.
        const int n = std::min(v->length(), map.length());
        for (int i = 1; i <= n; ++i) {
            const int m = map[i];
            if (m > 0 && m < i) (*v)[m] = (*v)[i];
        }
        v->resize(nnodes, v->capacity());
    }
}

// The map is dropped on return, so a caller holding node numbers of its own cannot translate them
// afterwards.
void compmesh::node_compress_nomap()
{
    TraceGuard tg("compmesh::node_compress_nomap");
    lvector map;
    node_compress(map, true);
}

void compmesh::copy_mesh(const compmesh& source, int check)
{
    TraceGuard tg("compmesh::copy_mesh");
    if (&source == this) return;
    copy_core(source);
    problem_basis = source.problem_basis;
    dom = source.dom;
    image.assign(source.image);
    scale.assign(source.scale);
    history.assign_all(source.history);
    cellerr.assign(source.cellerr);
    jointnode.assign(source.jointnode);
    curvegrid = source.curvegrid;
    curveall = source.curveall;
    moving = source.moving;
    // Must be set before nodes_resized, which tests it. The vectors in ulist are not copied; that
    // call only fits them to the new node count.
    has_scale = source.has_scale;
    // The hooks' invariants: per-node and per-cell vectors hold the capacities.
    nodes_resized();
    cells_resized();
    if (check != 0) check_mesh(basis, check);
}

int compmesh::merge_nodes(int a, int b, lvector& cells, lvector& work)
{
    TraceGuard tg("compmesh::merge_nodes");
    // The second node is the one removed, so it must be interior; a boundary node in that place is
    // swapped to the front. The survivor can therefore be the caller's b, and the returned number
    // is the one to use. On 0 nothing has changed.
    if (nodekind[b] != kind_interior) {
        if (nodekind[a] != kind_interior) return 0;
        std::swap(a, b);
    }
    coremesh::merge_nodes(a, b, cells, work);
    return a;
}
