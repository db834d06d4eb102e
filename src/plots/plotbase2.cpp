/*
 * Prepares the triangle mesh of a 2D plot in the plot base, either from cells of the source mesh
 * or from the axes of a matrix. For the first, cells are selected by region, by clip box or all
 * together, then copied, and on request refined, linearised and trimmed to the box. The copy
 * remembers the source cell of each plot cell, which move_plot_grid needs to evaluate new node
 * positions, so it must run after the copying. Selections, boxes and meshes all live in the plot
 * base passed in.
 */
#include "plots/plotbase2.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bvector.h"
#include "baselib/fpmath.h"
#include "baselib/tracestack.h"
#include "evaluator/treeval.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/corelinear.h"
#include "mesh/coremesh2.h"
#include "mesh/corerefine.h"
#include "mesh/element.h"
#include "mesh/finder.h"
#include "plots/plotbases.h"
#include "plots/plotcontext.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"

#include <algorithm>
#include <cmath>

namespace {

void poll(const plotbase& b, int k)
{
    if ((k & 4095) == 0 && b.problem) b.problem->tick();
}

// Uses the three corner nodes only, as if the sides were straight, and the absolute value makes
// the node order irrelevant. Corners (0,0), (4,0), (0,3) give 0.5 * 12 = 6.
double vertex_area(const plotmesh& m, int c)
{
    const dpoint3 &a = m.xyz[m.cellnodes(c, 1)], &p = m.xyz[m.cellnodes(c, 2)],
                  &q = m.xyz[m.cellnodes(c, 3)];
    return 0.5 * std::fabs((p.x - a.x) * (q.y - a.y) - (p.y - a.y) * (q.x - a.x));
}

// Splits every cell above the area limit, pass after pass while a pass
// splits something, at most ten passes.
void refine_to_area(plotbase& b, plotmesh& m, double limit)
{
    TraceGuard tg("plotbase2::refine_to_area");
    for (int pass = 1; pass <= 10; ++pass) {
        int split = 0;
        // Fixed for the pass: cells a split numbers beyond it are measured in the next one.
        const int count = m.ncells;
        for (int c = 1; c <= count; ++c) {
            poll(b, c);
            if (m.cell_live(c) && vertex_area(m, c) > limit && corerefine::split_cell(m, c) > 0)
                ++split;
        }
        if (split == 0) break;
    }
}

} // namespace

void plotbase2::copy_2d_cells(plotbase& b)
{
    TraceGuard tg("plotbase2::copy_2d_cells");
    map_2dplot_cells(b);
    plotbases::copy_pmesh(b, false);
    plotmesh& m = *b.mesh;
    const int N = b.points[0];
    const double w = b.clip_box[2] - b.clip_box[0], h = b.clip_box[3] - b.clip_box[1];
    // A box of no area has no resolution to refine to.
    if (b.resample && N > 0 && w > 0 && h > 0) {
        const int p = basis_order[m.basis];
        // The box's mean side divided among N points, times the basis order. A 4 by 1 box with N =
        // 100 and p = 2 gives 0.04, and the area limit 0.0008 is that of a right triangle with
        // legs of 0.04.
        b.length_scale = fpmath::sqrt(h * w) * p / N;
        refine_to_area(b, m, b.length_scale * b.length_scale / 2);
        // Vector plots skip linearising and trimming and keep the cells as refined.
        if (!b.vector_plot) {
            corelinear::linearize(m);
            if (b.zoom || b.frame_smaller) m.trimbox(b.clip_box);
            if (m.dead_cells > 0) {
                m.compress_cells_nomap();
                m.compress_nodes_nomap();
            }
        }
        plotbase2::normalise_faceids(m, b.problem ? b.problem->ctl.featureplot : 255);
        m.replicate2();
    }
    if (b.problem) b.problem->tick();
}

// Rewrites positive face ids as drawing codes and leaves others alone. A face with no neighbour,
// or with another material behind it, becomes 1; one between equal materials becomes 0 when
// featureplot is 255, else 2. Neighbours and materials decide, not the ids, so the order of cells
// does not matter.
void plotbase2::normalise_faceids(plotmesh& m, int featureplot)
{
    TraceGuard tg("plotbase2::normalise_faceids");
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 3; ++k) {
            if (m.faceids(c, k) <= 0) continue;
            int id = 1;
            const int w = m.nabors(c, k);
            if (w > 0 && m.material[w] == m.material[c]) id = featureplot == 255 ? 0 : 2;
            m.faceids(c, k) = id;
        }
}

// Setting a cell or node twice does no harm, so callers may offer the same cell repeatedly.
void plotbase2::include_cell(plotbase& b, int cell)
{
    const compmesh& s = *b.source_mesh;
    b.cell_selection.set(cell);
    const std::int32_t* row = s.cellnodes.row(cell);
    for (int j = 1; j <= s.npc; ++j)
        if (row[j] > 0) b.node_selection.set(row[j]);
}

// Selects the cell found at the point, with a tolerance of 0.001, and returns its number, or 0
// with nothing selected when none is found.
int plotbase2::include_point(plotbase& b, double x, double y)
{
    TraceGuard tg("plotbase2::include_point");
    compmesh& s = *b.source_mesh;
    element ws(s.basis);
    locrec ev(ws);
    const int c = s.locator->find_cell(s, ev, dpoint3{x, y, 0.0}, 0.001);
    if (c <= 0) return 0;
    include_cell(b, c);
    return c;
}

// A region list takes precedence over the clip box, and without either all live cells are taken.
void plotbase2::map_2dplot_cells(plotbase& b)
{
    TraceGuard tg("plotbase2::map_2dplot_cells");
    compmesh& s = *b.source_mesh;
    b.cell_selection.create(s.ncells, s.ncells);
    b.node_selection.create(s.nnodes, s.nnodes);
    // Slots 1 to 4 are used, and stay 0 unless the clip box makes the selection.
    std::fill(b.corner_cells, b.corner_cells + 5, 0);
    if (b.regions.length() > 0) {
        for (int c = 1; c <= s.ncells; ++c) {
            poll(b, c);
            if (s.cell_live(c) && b.regions.find(s.region[c]) > 0) include_cell(b, c);
        }
    } else if (b.zoom || b.frame_smaller) {
        const double* k = b.clip_box;
        for (int n = 1; n <= s.nnodes; ++n) {
            poll(b, n);
            const dpoint3& p = s.xyz[n];
            if (!s.node_live(n) || p.x < k[0] || p.x > k[2] || p.y < k[1] || p.y > k[3]) continue;
            for (const int c : s.nodecells[n])
                include_cell(b, c);
        }
        // The corners, counterclockwise from the lower left, catch large cells that cover part of
        // the box without a node in it. A box lying inside one triangle is found only this way.
        b.corner_cells[1] = include_point(b, k[0], k[1]);
        b.corner_cells[2] = include_point(b, k[2], k[1]);
        b.corner_cells[3] = include_point(b, k[2], k[3]);
        b.corner_cells[4] = include_point(b, k[0], k[3]);
    } else {
        for (int c = 1; c <= s.ncells; ++c) {
            poll(b, c);
            if (s.cell_live(c)) include_cell(b, c);
        }
    }
    if (b.problem) b.problem->tick();
}

// Moves each node to the values of the two ongrid expressions at its world point; the world points
// themselves stay, so later evaluation can still use them.
void plotbase2::move_plot_grid(plotbase& b)
{
    TraceGuard tg("plotbase2::move_plot_grid");
    plotbases::reset_data_box(b);
    compmesh& s = *b.source_mesh;
    plotmesh& m = *b.mesh;
    treeval& ev = plotcontext::bind(plotbases::problem_of(b), &s);
    bvector done;
    done.resize(m.nnodes, m.nnodes);
    // A node shared by several cells is evaluated once, in the first live cell that has it.
    done.fill(0);
    double* box = b.data_box;
    for (int c = 1; c <= m.ncells; ++c) {
        poll(b, c);
        if (!m.cell_live(c)) continue;
        const int source = m.source_cells[c];
        if (source <= 0) Thrower::internal_error("Invalid Plot Cell Map");
        // The evaluator works on the loaded source cell, so this must precede the evaluations at
        // its nodes.
        s.load_cell_slot(*ev.cell, source);
        for (int j = 1; j <= m.npc; ++j) {
            const int n = m.cellnodes(c, j);
            if (n <= 0 || done[n]) continue;
            ev.point->locate(m.world[n]);
            const double x = ev.eval(b.ongrid_trees[0]);
            const double y = ev.eval(b.ongrid_trees[1]);
            m.xyz[n].x = x;
            m.xyz[n].y = y;
            done[n] = 1;
            box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
            box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
            poll(b, n);
        }
    }
    // plot_box keeps three low values and then three high ones, while the data box has four
    // numbers, hence the shift from 2 and 3 to 3 and 4.
    b.plot_box[0] = box[0], b.plot_box[1] = box[1];
    b.plot_box[3] = box[2], b.plot_box[4] = box[3];
    std::copy(box, box + 4, b.clip_box);
}

// Nodes are numbered along Y first, so the node for X[i], Y[j] is (i - 1) * ny + j. The values of
// the matrix are not read here, only its size.
bool plotbase2::build_matrixgrid(plotbase& b, int rows, int columns)
{
    TraceGuard tg("plotbase2::build_matrixgrid");
    pdedat* p = plotbases::problem_of(b);
    if (p->mesh) b.source_mesh = p->mesh;
    treeval& ev = plotcontext::bind(p, b.source_mesh);
    auto* m = new plotmesh(basis::tri3, nullptr);
    plotbases::set_mesh(b, m);
    m->problem = p;
    m->world_dim = 2;
    // An axis: the VS array, else the index 1, 2, ...
    const auto axis = [&](dvector& out, const tree* vs, int count, bstring& label,
                          const char* index) {
        if (vs) {
            ev.eval_array(out, vs);
            if (out.length() != count)
                b.position.parse_error("The VS array does not match the size of the matrix");
            return;
        }
        out.resize(count, count);
        for (int i = 1; i <= count; ++i)
            out[i] = i;
        label.assign_cstr(index);
    };
    axis(b.matrix_x, b.vs_trees[0], rows, b.labels[0], "Index 1");
    axis(b.matrix_y, b.vs_trees[1], columns, b.labels[1], "Index 2");
    const dvector &X = b.matrix_x, &Y = b.matrix_y;
    // The ranges start from the first entry so that min and max have a real value to compare with;
    // an empty axis gets 0 to 0.
    b.plot_box[0] = b.plot_box[3] = X.length() > 0 ? X[1] : 0;
    b.plot_box[1] = b.plot_box[4] = Y.length() > 0 ? Y[1] : 0;
    for (const double x : X)
        b.plot_box[0] = std::min(b.plot_box[0], x), b.plot_box[3] = std::max(b.plot_box[3], x);
    for (const double y : Y)
        b.plot_box[1] = std::min(b.plot_box[1], y), b.plot_box[4] = std::max(b.plot_box[4], y);
    b.plot_box[2] = b.plot_box[5] = 0;
    const int ny = Y.length();
    if (X.length() == 0 || ny == 0) return true;
    for (int j = 1; j <= ny; ++j)
        m->new_node_xy(X[1], Y[j], 0);
    for (int i = 2; i <= X.length(); ++i)
        for (int j = 1; j <= ny; ++j) {
            const int n = m->new_node_xy(X[i], Y[j], 0);
            // The node with the same Y at the previous X. With ny = 3, i = 2, j = 2, n is 5 and
            // below is 2, giving triangles 4-5-2 and 2-5-3. The tests on j drop the triangle that
            // would reach past either end of the column.
            const int below = n - ny;
            if (j > 1) coremesh2::new_tri(*m, n - 1, n, below, 0);
            if (j < ny) coremesh2::new_tri(*m, below, n, below + 1, 0);
        }
    // Neighbours are linked once all triangles exist.
    for (int n = 1; n <= m->nnodes; ++n)
        coremesh2::naborize2(*m, n);
    return true;
}

// Code 5 raises the world y of each node to at least the fuzz, code 6 the world x; other codes
// change nothing. The plotted positions in xyz are not touched.
void plotbase2::off_axis2(plotbase& b, int code)
{
    TraceGuard tg("plotbase2::off_axis2");
    plotmesh* m = b.mesh.get();
    if (!m || (code != 5 && code != 6)) return;
    const double f = plotbases::fuzz(b);
    for (int n = 1; n <= m->nnodes; ++n) {
        double& r = code == 5 ? m->world[n].y : m->world[n].x;
        r = std::max(r, f);
    }
}
