// The tables of a solve: the boundary lists of the mesh, the face of a
// condition, the solver method and the orientation of every equation.
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/operate.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "problem/pdedat.h"
#include "trees/bcs.h"
#include "trees/constrn.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"
#include "trees/tree.h"

#include <cmath>

namespace {

// These kinds share the value lists. set_bvals later separates the rate kinds VEL and VELPT from
// the rest.
bool is_value_kind(int kind)
{
    return kind == bckind::VAL || kind == bckind::VPT || kind == bckind::FIX ||
           kind == bckind::VEL || kind == bckind::VELPT;
}

int bc_kind(const formulas& F, int index)
{
    // An index outside the table gives 0, so nodes and faces without a condition can pass through
    // the same kind tests as the others.
    return index >= 1 && index <= F.bctable.count() ? F.bctable[index]->kind : 0;
}

// The BC index of node variable l at a boundary node of the given kind.
int node_bc(compmesh& mesh, const formulas& F, int node, int kind, int l)
{
    // The entity number counts joints, edges or faces depending on the node's kind, so it means
    // nothing without that kind. Interior nodes must be filtered out beforehand, as node_lists
    // does; they end in the error.
    const int e = mesh.nodeentity[node];
    switch (kind) {
    case coremesh::kind_joint:
        return mesh.vertex_bc(node, e, l, &F);
    case coremesh::kind_edge:
        return mesh.edge_bc(node, e, l, &F);
    case coremesh::kind_face:
        return mesh.dom->face_bc_index(e, l, &F);
    default:
        Thrower::internal_error("BC on interior node");
    }
}

// Whether the boundary entity of a node carries a periodic map.
bool periodic_entity(const compmesh& mesh, int node)
{
    // An entity number outside its table counts as not periodic, and so does an interior node.
    const domain& d = *mesh.dom;
    const int e = mesh.nodeentity[node];
    switch (mesh.nodekind[node]) {
    case coremesh::kind_joint:
        return e >= 1 && e <= d.joints.count() && d.joints.joint(e).periodic > 0;
    case coremesh::kind_edge:
        return e >= 1 && e <= d.edges.count() && d.edges.edge(e).periodic > 0;
    case coremesh::kind_face:
        return e >= 1 && e <= d.faces.count() && d.faces.face(e).periodic > 0;
    default:
        return false;
    }
}

// Whether one of the cell's face codes lies in the constraint's boundary sets.
bool constrained_face(const compmesh& mesh, int c, const constrec& rec)
{
    for (int j = 1; j <= mesh.dim + 1; ++j) {
        const int code = mesh.faceids(c, j);
        if (code <= 0) continue;
        // The boundary sets may be shorter than the largest face code, so the length is checked
        // before each bit is tested.
        if ((code <= rec.sets[2].length() && rec.sets[2].test(code)) ||
            (code <= rec.sets[3].length() && rec.sets[3].test(code)))
            return true;
    }
    return false;
}

bool in_set(const bitvector& set, int k)
{
    // Region numbers beyond the end of the set count as absent.
    return k >= 1 && k <= set.length() && set.test(k);
}

// Gives the list one empty row for each of the n variables, so the append calls that follow start
// from nothing even when the tables are built again.
void clear_lists(lvector2& list, int n)
{
    list.Resize(n, n);
    for (int v = 1; v <= n; ++v)
        list[v].resize(0, 0);
}

// Walks the live boundary nodes once and files each under every variable's condition. The node and
// index lists of a kind are appended together, so entry k of one belongs to entry k of the other.
void node_lists(pdedat* p, compmesh& mesh, assembly& a)
{
    TraceGuard tg("operate::node_lists");
    const formulas& F = *p->formulation;
    const int V = a.V;
    // Images are used only when the image table covers every node, because it is indexed by node
    // number below.
    const bool images = mesh.has_images && mesh.image.length() >= mesh.nnodes;
    std::vector<char> jump(static_cast<std::size_t>(V) + 1);
    std::vector<char> listed(static_cast<std::size_t>(mesh.nnodes) + 1, 0);
    for (int i = 1; i <= mesh.nnodes; ++i) {
        if (!mesh.node_live(i)) continue;
        const int kind = mesh.nodekind[i];
        if (kind == coremesh::kind_interior) continue;
        if (images && mesh.image[i] > 0 && periodic_entity(mesh, i)) {
            const int q = mesh.image[i];
            // Folding assumes that the image of an image is the node itself, so a one-way link
            // stops the run here.
            if (q > mesh.image.length() || mesh.image[q] != i)
                Thrower::internal_error("IMAGE NODES NOT RECIPROCAL");
            // A pair folds once: in one dimension both joints of a map are
            // marked periodic, and the first of the pair is folded.
            if (!listed[static_cast<std::size_t>(q)]) {
                a.images.append(i);
                listed[static_cast<std::size_t>(i)] = 1;
            }
        }
        bool any_jump = false;
        for (int l = 1; l <= V; ++l) {
            jump[l] = 0;
            const int b = node_bc(mesh, F, i, kind, l);
            const int k = bc_kind(F, b);
            if (is_value_kind(k)) {
                a.vbc_nodes[l].append(i);
                a.vbc_index[l].append(b);
            } else if (k == bckind::NRM || k == bckind::TAN) {
                // A joint is skipped in every dimension and an edge node in three dimensions, so
                // these lists hold only nodes inside a single side of the domain.
                const bool corner =
                    kind == coremesh::kind_joint || (mesh.dim == 3 && kind == coremesh::kind_edge);
                if (!corner) {
                    a.nbc_nodes[l].append(i);
                    a.nbc_index[l].append(b);
                }
            } else if (k == bckind::LPT) {
                a.lpt_nodes[l].append(i);
                a.lpt_index[l].append(b);
            } else if (k == bckind::JMP) {
                jump[l] = 1;
                any_jump = true;
            }
        }
        // Ties are needed only where at least one variable jumps, because there the node is
        // doubled for all of them. Each variable without a jump is tied back to the partner, and
        // only from the lower-numbered node, so a pair yields one tie.
        if (!any_jump || !images) continue;
        const int partner = mesh.image[i];
        for (int l = 1; l <= V; ++l)
            if (!jump[l] && partner > i) a.tie_nodes[l].append(i);
    }
}

// Recomputes the boundary, natural, jump and constraint flags of each live cell and collects the
// cells with natural or jump faces. A cell is appended at most once to each list, however many of
// its faces qualify.
void cell_lists(pdedat* p, compmesh& mesh, assembly& a)
{
    TraceGuard tg("operate::cell_lists");
    const formulas& F = *p->formulation;
    const std::uint16_t cleared =
        coremesh::cell_bdry | cellflag::constrained | 32 | cellflag::natural | cellflag::jump;
    const int faces = mesh.dim + 1;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        // Flags outside the cleared mask survive; those inside are dropped first, so nothing stale
        // remains from an earlier tabulation.
        std::uint16_t flags = mesh.cellflags[c] & static_cast<std::uint16_t>(~cleared);
        bool nat = false, jmp = false;
        for (int j = 1; j <= faces; ++j) {
            const int code = mesh.faceids(c, j);
            if (code <= 0) continue;
            flags |= coremesh::cell_bdry;
            for (int l = 1; l <= a.V; ++l) {
                const int k = bc_kind(F, mesh.dom->bdry_bc_index(code, l, &F));
                nat = nat || k == bckind::NAT;
                jmp = jmp || k == bckind::JMP;
            }
        }
        if (nat) {
            a.nat_cells.append(c);
            flags |= cellflag::natural;
        }
        if (jmp) {
            a.jmp_cells.append(c);
            flags |= cellflag::jump;
        }
        const int r = mesh.region[c];
        for (int k = 1; k <= F.constraints.count(); ++k) {
            const constrec& rec = *F.constraints[k];
            // A constraint applies to the cell either through its region alone, or through its
            // region together with one of its boundary faces. One match is enough, so the search
            // stops there.
            if (in_set(rec.sets[0], r) ||
                (in_set(rec.sets[1], r) && constrained_face(mesh, c, rec))) {
                flags |= cellflag::constrained;
                break;
            }
        }
        mesh.cellflags[c] = flags;
    }
}

// Every cell around a node of a coupled value condition, once, increasing.
void coupled_cells(pdedat* p, compmesh& mesh, assembly& a)
{
    const formulas& F = *p->formulation;
    for (int l = 1; l <= a.V; ++l)
        for (int k = 1; k <= a.vbc_nodes[l].length(); ++k) {
            const int b = a.vbc_index[l][k];
            if (!F.bctable[b]->coupled) continue;
            const listview cells = mesh.nodecells[a.vbc_nodes[l][k]];
            for (int q = 1; q <= cells.length(); ++q)
                a.coupled_cells.insert_sorted(cells[q]);
        }
    // insert_sorted keeps repeats: one of each.
    lvector& list = a.coupled_cells;
    // Compacts the sorted list in place: 4, 4, 7, 9, 9 becomes 4, 7, 9 with n = 3. The write
    // position never passes the read position, so no unread entry is lost.
    int n = 0;
    for (int i = 1; i <= list.length(); ++i)
        if (n == 0 || list[n] != list[i]) list[++n] = list[i];
    list.resize(n, n);
}

} // namespace

// Empties every table before filling any, so it can be called again after the mesh changes.
// node_lists must run before coupled_cells, which reads the value lists it fills.
void operate::tabulate_bcs(pdedat* p)
{
    TraceGuard tg("operate::tabulate_bcs");
    compmesh& mesh = *p->mesh;
    assembly& a = assembly::of(p);
    for (lvector2* list : {&a.vbc_nodes, &a.vbc_index, &a.nbc_nodes, &a.nbc_index, &a.lpt_nodes,
                           &a.lpt_index, &a.tie_nodes})
        clear_lists(*list, a.V);
    for (lvector* list : {&a.nat_cells, &a.jmp_cells, &a.images, &a.coupled_cells})
        list->resize(0, 0);
    // A mesh without a domain has no boundary conditions to look up; the tables stay empty but
    // have their proper size.
    if (!mesh.dom) return;
    node_lists(p, mesh, a);
    cell_lists(p, mesh, a);
    coupled_cells(p, mesh, a);
}

int operate::find_bc_face(pdedat* p, element& w, int variable, int index)
{
    TraceGuard tg("operate::find_bc_face");
    const compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    for (int j = 1; j <= w.dim + 1; ++j) {
        const int code = mesh.faceids(w.cell, j);
        // Faces are tried in slot order, so when two faces of the cell carry the condition the
        // lower slot is returned.
        if (code > 0 && mesh.dom->bdry_bc_index(code, variable, &F) == index) return j;
    }
    return 0;
}

// Chooses the preconditioner from the explicit switches first, then the iteration, which fills in
// a default only where the first step left the choice open.
void operate::set_method(pdedat* p)
{
    TraceGuard tg("operate::set_method");
    assembly& a = assembly::of(p);
    runsettings& c = p->ctl;
    using namespace tristate;
    int pc;
    // The order of the tests is their priority: precondition off overrules everything, and with
    // both diprecon and iccg on the result is dinv.
    if (c.precondition == off) {
        pc = precond::none;
    } else if (c.diprecon == on) {
        pc = precond::dinv;
    } else if (c.iccg == on) {
        pc = precond::incomplete;
        c.reorder = 1;
    } else if (c.bandlu == on) {
        if (p->formulation->constraints.count() > 0)
            Thrower::internal_error("BANDLU Cannot Support Constraints");
        pc = precond::bandlu;
        c.reorder = 1;
    } else if (c.atprecon == on) {
        pc = precond::colnorms;
    } else if (c.biprecon == on) {
        pc = precond::blockinv;
    } else {
        pc = precond::undecided;
    }
    // Prefers the block inverse when there are at least two variables and biprecon is not off.
    // With three variables and biprecon unset, a fallback of dinv turns into blockinv; with one
    // variable it stays dinv.
    auto block_rule = [&](int fallback) {
        return c.biprecon == off || p->nvars < 2 ? fallback : precond::blockinv;
    };
    // An explicit preconditioner is never replaced by the default of the iteration.
    auto undecided = [&](int choice) {
        if (pc == precond::undecided) pc = choice;
    };
    int m;
    bool step4 = false;
    if (c.bicgstab == on) {
        m = sparsecg::bicgstab;
        undecided(precond::none);
    } else if (c.vandenberg == on) {
        m = sparsecg::vandenberg;
        undecided(block_rule(precond::colnorms));
    } else if (c.lanczos == on) {
        m = sparsecg::lanczos;
        undecided(block_rule(precond::dinv));
    } else if (c.pcg == on) {
        m = sparsecg::pcg;
        step4 = true;
    } else if (c.lsqr == on) {
        m = sparsecg::lsqr;
        undecided(block_rule(precond::colnorms));
    } else {
        m = sparsecg::orthomin;
        step4 = true;
    }
    // An iccg switch that is on has normally settled pc already, so this handles the unset case: a
    // steady problem gets the incomplete factorization, and a time-dependent one goes through the
    // block rule.
    if (step4 && pc == precond::undecided) {
        const bool ic = c.iccg != off && (c.iccg == on || !p->timedep);
        pc = ic ? precond::incomplete : block_rule(precond::dinv);
    }
    a.method = m;
    a.precond = pc;
    // The solver holds its own copy of the method, so both must be set together.
    a.solver.method = m;
}

void operate::equation_signs(pdedat* p)
{
    TraceGuard tg("operate::equation_signs");
    assembly& a = assembly::of(p);
    compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = ws.evaluator(1);
    element& w = ws.cell(1);
    const int V = a.V;
    // The entries after the variables belong to the scalars and stay 0 here.
    p->eqsigns.resize(V + a.S, V + a.S);
    p->eqsigns.fill(0.0);
    const int regions = a.defined.length() > 0 ? a.defined[1].length() : 0;
    // The first cell of each region: the cells in order until every region
    // has one.
    std::vector<int> first(static_cast<std::size_t>(regions) + 1, 0);
    // Stops as soon as every region has its cell, so the whole mesh is scanned only when some
    // region has no live cell.
    for (int c = 1, found = 0; c <= mesh.ncells && found < regions; ++c) {
        const int r = mesh.region[c];
        if (!mesh.cell_live(c) || r < 1 || r > regions || first[static_cast<std::size_t>(r)] != 0)
            continue;
        first[static_cast<std::size_t>(r)] = c;
        ++found;
    }
    for (int i = 1; i <= V; ++i) {
        if (i > F.equations.count()) continue;
        const eqnrec& eq = *F.equations[i];
        double h = 0.0;
        // Goes on to the next region while the trace is zero, so a region without a diagonal term
        // does not decide the sign.
        for (int r = 1; r <= regions && h == 0.0; ++r) {
            const int c = first[static_cast<std::size_t>(r)];
            if (c == 0 || !a.is_defined(i, r)) continue;
            w.set_basis(mesh.basis);
            mesh.load_cell_slot(w, c);
            ev.bind_cell(w, 0);
            const treevector2& jac = eq.jacobians[eqnrec::volume_jacobian];
            const tree* diag = r <= jac.count() && i <= jac[r].count() ? jac[r][i] : nullptr;
            // The sign of the diagonal of the equation's own Jacobian at the
            // cell centre: its element matrix's trace.
            if (diag && diag->op != ops::realzero) {
                dmatrix m;
                ev.volume_jacobian(m, diag);
                double trace = 0.0;
                for (int k = 1; k <= m.rows() && k <= m.cols(); ++k)
                    trace += m(k, k);
                h = trace;
            }
        }
        // A trace of -4.2 gives -1. An equation with no diagonal term in any region gets 0, so
        // users of eqsigns must expect three values.
        p->eqsigns[i] = h > 0 ? 1.0 : h < 0 ? -1.0 : 0.0;
    }
}
