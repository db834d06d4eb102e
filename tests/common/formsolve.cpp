/*
 * Assembles a linear finite element system from cell integrals, imposes boundary conditions and
 * solves it by conjugate gradients. A walk made from the mesh supplies cell loading and node
 * numbering; the system's constructor uses the numbering to lay out the sparse rows, and the
 * adding methods then accumulate into them. Boundary helpers turn mesh conditions into fixed nodes
 * or right side terms, all of which must be in place before solving, since the solver step
 * rewrites the matrix and right side. The mesh, workspace cell and evaluator are shared by
 * reference, so each binding replaces the previous cell.
 */
#include "formsolve.h"

#include "baselib/dvector2.h"
#include "baselib/dvectorpool.h"
#include "domain/domain.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "numerics/dmatrix.h"
#include "numerics/sparsecg.h"
#include "problem/pdedat.h"
#include "trees/bcs.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"
#include "trees/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace formsolve {

// The returned callbacks hold references to all four arguments, which must therefore outlive the
// walk. A dead cell is recorded as a test failure but still counted in the walk.
cellwalk mesh_cells(coremesh& mesh, treeval& ev, element& cell, locrec& point)
{
    cellwalk w;
    w.count = mesh.ncells;
    w.nodes = mesh.nnodes;
    w.per_cell = basis_nodes[mesh.basis];
    for (int c = 1; c <= mesh.ncells; ++c)
        EXPECT_TRUE(mesh.cell_live(c)) << "dead cell " << c;
    const int b = mesh.basis;
    // The order matters: the cell gets its basis and geometry before the point and the evaluator
    // are bound to it.
    w.bind = [&mesh, &ev, &cell, &point, b](int c) {
        cell.set_basis(b);
        mesh.load_cell(cell, c, mesh.cellbasis[c], mesh.xyz);
        point.bind(cell);
        ev.bind_cell(cell, b);
    };
    w.node = [&mesh](int c, int a) { return static_cast<int>(mesh.cellnodes(c, a)); };
    return w;
}

system::system(const cellwalk& walk) : cells(walk), n(walk.nodes)
{
    // Gathers, for each node, the nodes it shares a cell with, duplicates included. For triangles
    // (1,2,3) and (2,3,4), row 2 collects 1,2,3,2,3,4 and is reduced to 1,2,3,4 below. Index 0
    // stays unused because nodes count from 1.
    std::vector<std::vector<int>> cols(n + 1);
    for (int c = 1; c <= cells.count; ++c)
        for (int a = 1; a <= cells.per_cell; ++a)
            for (int b = 1; b <= cells.per_cell; ++b)
                cols[cells.node(c, a)].push_back(cells.node(c, b));
    J.resize(n, n);
    for (int i = 1; i <= n; ++i) {
        std::sort(cols[i].begin(), cols[i].end());
        cols[i].erase(std::unique(cols[i].begin(), cols[i].end()), cols[i].end());
        J.row(i).resize(0, 0);
        // Zero entries reserve a place for every coupling in ascending column order; add_cells
        // expects each of its additions to find one.
        for (int j : cols[i])
            J.row(i).append(j, 0.0);
    }
    rhs.resize(n, 0);
    values.assign(n + 1, 0.0);
    held.assign(n + 1, 0);
}

// Accumulates without clearing, so a second call adds the same integrals again. A region without
// trees records a failure and stops, leaving the earlier cells already added.
void system::add_cells(treeval& ev, const eqnrec& eq)
{
    const treevector2& jacobians = eq.jacobians[eqnrec::volume_jacobian];
    const treevector& sources = eq.terms[eqnrec::source];
    dmatrix Je;
    dvector Se;
    for (int c = 1; c <= cells.count; ++c) {
        cells.bind(c);
        const int r = ev.cell->region;
        if (r < 1 || r > sources.count() || r > jacobians.count() || jacobians[r].count() < 1) {
            ADD_FAILURE() << "no equation trees for region " << r << " of cell " << c;
            return;
        }
        ev.volume_jacobian(Je, jacobians[r][1]);
        ev.volume_galerkin(Se, sources[r]);
        for (int a = 1; a <= cells.per_cell; ++a) {
            const int i = cells.node(c, a);
            rhs[i] += Se[a];
            for (int b = 1; b <= cells.per_cell; ++b)
                EXPECT_GT(J.add(i, cells.node(c, b), Je(a, b), 0), 0);
        }
    }
}

// Binds the cell's volume points first, then its faces. The integral is subtracted because the
// right side is S - G, and the loop covers all basis nodes of the cell, not just those on the
// face.
void system::add_face(treeval& ev, element& cell, int c, int f, const tree* term)
{
    cells.bind(c);
    ev.bind_faces(cell);
    dvector Ge;
    ev.surface_galerkin(Ge, term, f);
    for (int a = 1; a <= cells.per_cell; ++a)
        rhs[cells.node(c, a)] -= Ge[a];
}

// Only notes the value; the matrix is changed in solve, so nodes may be fixed before or after the
// integrals are added. Fixing a node again replaces its value.
void system::fix(int node, double value)
{
    held[node] = 1;
    values[node] = value;
}

// Works in place: afterwards J and rhs hold the reduced system, not the assembled one.
bool system::solve(dvector& x, double reltol, int maxit)
{
    // Orient the system so that its diagonal is positive (the Jacobian of a
    // diffusion written with div(grad(u)) is negative definite).
    double diagonal = 0;
    for (int i = 1; i <= n; ++i)
        if (!held[i]) diagonal += J.get(i, i);
    // Conjugate gradients need a positive definite matrix. Negating both sides leaves the solution
    // unchanged, and doing it before the elimination keeps the prescribed values out of the sign
    // change.
    if (diagonal < 0) {
        for (int i = 1; i <= n; ++i) {
            const SparseMx::row_view r = J.row(i);
            for (int k = 1; k <= r.length(); ++k)
                r.value(k) = -r.value(k);
            rhs[i] = -rhs[i];
        }
    }
    // A fixed node's column goes to the right side of the other rows, then
    // its row and column are cleared to the unit diagonal.
    for (int i = 1; i <= n; ++i) {
        if (!held[i]) continue;
        const SparseMx::const_row_view r = std::as_const(J).row(i);
        for (int k = 1; k <= r.length(); ++k) {
            const int c = r.index(k);
            // Walking row i to find the entries of column i relies on the symmetric layout made by
            // the constructor. If node 1 is held at 3 and row 2 reads -u1 + 2 u2 = 0, its right
            // side becomes 0 + 1 * 3 = 3, leaving 2 u2 = 3. Held rows are skipped since their
            // right side is overwritten below.
            if (c != i && !held[c]) rhs[c] -= J.get(c, i) * values[i];
        }
    }
    for (int i = 1; i <= n; ++i) {
        if (!held[i]) continue;
        // The diagonal of 1 matches the positive orientation chosen above, and with the right side
        // set next the row reads u = value.
        J.fix_row(i, 1.0);
        rhs[i] = values[i];
    }
    sparsecg s;
    dvectorpool pool;
    s.method = sparsecg::pcg;
    s.precond = sparsecg::no_precond;
    s.vpool = &pool;
    s.reltol = reltol;
    s.maxit = maxit;
    const sparsecg::status st = s.cg(J, x, rhs);
    EXPECT_EQ(st, sparsecg::status::converged) << sparsecg::status_name(st);
    return st == sparsecg::status::converged && x.length() == n;
}

namespace {

// A cell through the node (the first one listed), 0 for none.
int cell_of(const compmesh& mesh, int node)
{
    const listview list = mesh.nodecells[node];
    return list.length() > 0 ? list[1] : 0;
}

bool is_value(int kind)
{
    return kind == bckind::VAL || kind == bckind::VPT;
}

} // namespace

int fix_values(system& s, compmesh& mesh, const formulas& F, treeval& ev, const cellwalk& cells)
{
    int count = 0;
    for (int i = 1; i <= mesh.nnodes; ++i) {
        if (!mesh.node_live(i)) continue;
        int index = 0;
        // Nodes of other kinds keep index 0 and are passed over, as are edge nodes of a
        // one-dimensional mesh.
        if (mesh.nodekind[i] == coremesh::kind_joint)
            index = mesh.vertex_bc(i, mesh.nodeentity[i], 1, &F);
        else if (mesh.nodekind[i] == coremesh::kind_edge && mesh.dim >= 2)
            index = mesh.edge_bc(i, mesh.nodeentity[i], 1, &F);
        if (index <= 0) continue;
        const bcrec& bc = *F.bctable[index];
        if (!is_value(bc.kind)) continue;
        EXPECT_EQ(bc.coupled, 0) << "the harness fixes uncoupled values only";
        // Where regions meet at the node, the first listed cell decides which region's term gives
        // the value.
        const int c = cell_of(mesh, i);
        if (c <= 0) continue;
        cells.bind(c);
        const tree* term = bc.region_terms[bc.region_index(mesh.region[c])];
        s.fix(i, ev.eval_at_region(term, mesh.xyz[i], mesh.region[c]));
        ++count;
    }
    return count;
}

int add_naturals(system& s, compmesh& mesh, const formulas& F, treeval& ev, element& cell)
{
    int count = 0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        for (int f = 1; f <= mesh.faces(); ++f) {
            // Only a face with no neighbour and a positive identifier is on the boundary and can
            // carry a condition.
            if (mesh.nabors(c, f) != 0 || mesh.faceids(c, f) <= 0) continue;
            const int index = mesh.dom->bdry_bc_index(mesh.faceids(c, f), 1, &F);
            if (index <= 0 || F.bctable[index]->kind != bckind::NAT) continue;
            const bcrec& bc = *F.bctable[index];
            const int k = bc.region_index(mesh.region[c]);
            const tree* jac =
                bc.region_jacobians.count() >= k && bc.region_jacobians[k].count() >= 1
                    ? bc.region_jacobians[k][1]
                    : nullptr;
            // A term depending on the variable would also need entries in the matrix, and add_face
            // changes only the right side.
            EXPECT_TRUE(!jac || jac->op == ops::realzero)
                << "the harness integrates natural terms free of the variable only";
            s.add_face(ev, cell, c, f, bc.region_terms[k]);
            ++count;
        }
    }
    return count;
}

// Copies the values into row 1, sized to x first.
void set_solution(pdedat& problem, const dvector& x)
{
    problem.solution.Resize(1, 0);
    problem.solution[1].resize(x.length(), 0);
    for (int i = 1; i <= x.length(); ++i)
        problem.solution[1][i] = x[i];
}

// Takes a tree that is already squared: a constant 4 over an area of 1 sums to 4 and returns 2.
// The order-3 rules stay set on the evaluator afterwards, which affects any later add_cells using
// it.
double l2_norm(treeval& ev, pdedat& problem, const cellwalk& cells, int dimension,
               const tree* square)
{
    ev.bind_problem(&problem);
    ev.set_rules(dimension, 3);
    double sum = 0;
    for (int c = 1; c <= cells.count; ++c) {
        cells.bind(c);
        sum += ev.volume_integral(square);
    }
    return std::sqrt(sum);
}

} // namespace formsolve
