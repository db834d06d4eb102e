// The sources at the volume points, kept by the source pass for the error
// measure (see measuresources.h).
#include "fem/measuresources.h"

#include "baselib/dvector.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "fem/measures.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/quadrature.h"
#include "problem/pdedat.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"
#include "trees/tree.h"

#include <algorithm>
#include <bit>

using namespace assemblyhelp;

namespace {

// The shared subexpressions that t defines (its `subdef` nodes); a
// `subref`'s definition is not its child and is not walked through it.
void definitions(const tree* t, std::vector<const tree*>& out)
{
    if (!t || t->op == ops::subref) return;
    if (t->op == ops::subdef) out.push_back(t);
    for (int k = 1; k <= std::min<int>(t->arity, 3); ++k)
        definitions(t->child(k), out);
}

// Whether a coefficient's value at a point depends on nothing but the
// point's place: constants, coordinates and functions and operators of them,
// and shared subexpressions of them that the term itself defines (`defs`),
// so that its evaluation sets no value that another term reads.
bool of_place(const tree* t, const std::vector<const tree*>& defs)
{
    if (!t || t->valueclass != Scalar) return false;
    if (t->op == ops::subdef) return t->arity >= 1 && of_place(t->child(1), defs);
    if (t->op == ops::subref) return std::find(defs.begin(), defs.end(), t->child(1)) != defs.end();
    switch (t->opclass) {
    case leafop:
        return t->op == ops::realzero || t->op == ops::realval || t->op == ops::xcoord ||
               t->op == ops::ycoord || t->op == ops::zcoord;
    case unop:
        return t->arity == 1 && of_place(t->child(1), defs);
    case binop:
        return t->arity == 2 && of_place(t->child(1), defs) && of_place(t->child(2), defs);
    default:
        return false;
    }
}

// The integrals of a source term whose coefficients are of the place, each
// recording one value a point; -1 for a term of another shape (the shapes
// whose integrals the evaluator meets once a point, in order).
int place_integrals(const tree* t, const std::vector<const tree*>& defs)
{
    if (!t) return -1;
    switch (t->op) {
    case ops::realzero:
    case ops::realval:
        return 0;
    case ops::negateop:
    case ops::passive:
    case ops::square:
        return place_integrals(t->child(1), defs);
    case ops::addop:
    case ops::subop: {
        const int a = place_integrals(t->child(1), defs);
        const int b = a < 0 ? -1 : place_integrals(t->child(2), defs);
        return b < 0 ? -1 : a + b;
    }
    case ops::integral:
        return of_place(t->child(1), defs) ? 1 : -1;
    default:
        return -1;
    }
}

// The fingerprint of the places and weights of the volume points of the
// cell bound to ev, never 0.
std::uint64_t fingerprint(const treeval& ev)
{
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(ev.cell->cell);
    auto mix = [&h](double v) {
        h ^= std::bit_cast<std::uint64_t>(v);
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 29;
    };
    for (int q = 1; q <= ev.npoints; ++q) {
        const dpoint3& X = ev.volpoints[q].X;
        mix(X.x);
        mix(X.y);
        mix(X.z);
        mix(ev.volpoints[q].weight);
    }
    return h | 1;
}

std::size_t mark_at(const measures::source_store& s, int i, int cell)
{
    return static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(s.cells) +
           static_cast<std::size_t>(cell - 1);
}

std::size_t slot_at(const measures::source_store& s, int i, int r)
{
    return static_cast<std::size_t>((i - 1) * s.regions + (r - 1));
}

// Where equation i's numbers for cell c start in the store.
std::size_t start_at(const measures::source_store& s, int i, int c)
{
    return s.first[static_cast<std::size_t>(i)] +
           static_cast<std::size_t>(s.stride[static_cast<std::size_t>(i)]) *
               static_cast<std::size_t>(c - 1);
}

// The numbers that equation i keeps for the cell bound to ev, with the
// count of them; null where none are kept for these points and source t.
const double* kept_numbers(const pdedat* p, const treeval& ev, int i, const tree* t, int& count)
{
    const measures::source_store& s = p->system->kept_sources;
    const int c = ev.cell->cell, r = ev.cell->region;
    if (!measures::keeps_source(p, i, r) || c < 1 || c > s.cells || ev.npoints != s.points ||
        s.trees[slot_at(s, i, r)] != t)
        return nullptr;
    const std::uint64_t mark = s.marks[mark_at(s, i, c)];
    if (mark == 0 || mark != fingerprint(ev)) return nullptr;
    count = s.counts[slot_at(s, i, r)];
    return s.values.data() + start_at(s, i, c);
}

// The sums of a source that is one integral against the test function
// itself, from its values at the points of the cell bound to ev: at each
// point in turn the value times each error function's value there, added in
// by the point's weight, the operations of the measure's integral of that
// term with the cell bound to the error basis. False (nothing written) for
// a source of another shape; table is work room.
bool plain_sums(const measures::source_store& s, const treeval& ev, const tree* t,
                const std::vector<double>& values, dvector& table, double* into)
{
    if (!t || t->op != ops::integral || t->dcoord[0] != 0 || t->dcoord[1] != 0 ||
        values.size() != static_cast<std::size_t>(ev.npoints) || s.functions > basis::max_nodes ||
        s.basis == 0 || basis_order[s.basis] != 0)
        return false;
    double sums[basis::max_nodes] = {};
    for (int q = 1; q <= ev.npoints; ++q) {
        const locrec& at = ev.volpoints[q];
        if (basisfun::shape_values(at.point, table, s.basis) != s.functions) return false;
        const double v = values[static_cast<std::size_t>(q - 1)];
        for (int k = 0; k < s.functions; ++k)
            sums[k] += at.weight * (v * table[k + 1]);
    }
    std::copy(sums, sums + s.functions, into);
    return true;
}

} // namespace

void measures::start_sources(pdedat* p)
{
    assembly& a = assembly::of(p);
    source_store& s = a.kept_sources;
    s = source_store{};
    const compmesh& mesh = *p->mesh;
    const formulas& F = *p->formulation;
    const int n = std::min(a.V, F.equations.count());
    if (n < 1 || mesh.ncells < 1) return;
    const int d = std::clamp(p->dimension, 1, 3);
    const int order = std::clamp<int>(basis_order[mesh.basis], 1, 3);
    const int points = quadrature_volume_points[d][order];
    int regions = 0;
    for (int i = 1; i <= n; ++i)
        regions = std::max(regions, F.equations[i]->terms[eqnrec::source].count());
    if (regions < 1) return;
    std::vector<const tree*> trees(static_cast<std::size_t>(n * regions), nullptr);
    std::vector<int> counts(trees.size(), 0);
    std::vector<int> stride(static_cast<std::size_t>(n) + 1, 0);
    std::vector<std::uint8_t> summed(static_cast<std::size_t>(n) + 1, 0);
    // The measure weighs each cell with its error basis: a cell of it has
    // that basis's functions, or its own nodes where the basis is its own.
    const int basis = measures::error_basis(d, order);
    const int functions =
        basis != 0 && basis != mesh.basis ? basis_nodes[basis] : basis_nodes[mesh.basis];
    bool any = false;
    for (int i = 1; i <= n; ++i) {
        if (!a.is_active(i)) continue;
        if (p->variables[i]->flags & varflag::pointeq) continue;
        // The upwinded residual of the measure reads the values again.
        const bool sums = !(p->variables[i]->flags & varflag::upwinded);
        summed[static_cast<std::size_t>(i)] = sums ? 1 : 0;
        const treevector& list = F.equations[i]->terms[eqnrec::source];
        for (int r = 1; r <= list.count(); ++r) {
            const tree* t = list[r];
            if (is_zero_term(t)) continue;
            std::vector<const tree*> defs;
            definitions(t, defs);
            const int count = place_integrals(t, defs);
            if (count < 1) continue;
            const auto at = static_cast<std::size_t>((i - 1) * regions + (r - 1));
            trees[at] = t;
            counts[at] = sums ? functions : count * points;
            stride[static_cast<std::size_t>(i)] =
                std::max(stride[static_cast<std::size_t>(i)], counts[at]);
            any = true;
        }
    }
    if (!any) return;
    s.mesh = &mesh;
    s.cells = mesh.ncells;
    s.points = points;
    s.equations = n;
    s.basis = basis;
    s.functions = functions;
    s.summed = std::move(summed);
    s.regions = regions;
    s.trees = std::move(trees);
    s.counts = std::move(counts);
    s.stride = std::move(stride);
    s.first.assign(static_cast<std::size_t>(n) + 1, 0);
    std::size_t total = 0;
    for (int i = 1; i <= n; ++i) {
        s.first[static_cast<std::size_t>(i)] = total;
        total += static_cast<std::size_t>(s.stride[static_cast<std::size_t>(i)]) *
                 static_cast<std::size_t>(s.cells);
    }
    s.values.assign(total, 0.0);
    s.marks.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(s.cells), 0);
}

bool measures::keeps_source(const pdedat* p, int i, int r)
{
    const source_store& s = p->system->kept_sources;
    if (s.mesh != p->mesh || i < 1 || i > s.equations || r < 1 || r > s.regions) return false;
    return s.trees[static_cast<std::size_t>((i - 1) * s.regions + (r - 1))] != nullptr;
}

void measures::keep_source(pdedat* p, treeval& ev, int i, const std::vector<double>& values,
                           dvector& work)
{
    source_store& s = p->system->kept_sources;
    const int c = ev.cell->cell, r = ev.cell->region;
    if (!keeps_source(p, i, r) || c < 1 || c > s.cells || ev.npoints != s.points) return;
    const std::size_t mark = mark_at(s, i, c);
    s.marks[mark] = 0;
    const std::size_t stride = static_cast<std::size_t>(s.stride[static_cast<std::size_t>(i)]);
    const auto count = static_cast<std::size_t>(s.counts[slot_at(s, i, r)]);
    double* into = s.values.data() + start_at(s, i, c);
    if (!s.summed[static_cast<std::size_t>(i)]) {
        // An evaluation that drew random numbers left the record empty.
        if (values.size() != count || count > stride) return;
        std::copy(values.begin(), values.end(), into);
        s.marks[mark] = fingerprint(ev);
        return;
    }
    if (values.empty()) return;
    const tree* t = s.trees[slot_at(s, i, r)];
    if (plain_sums(s, ev, t, values, work, into)) {
        s.marks[mark] = fingerprint(ev);
        return;
    }
    // The measure's own integrals of these values: the same points, weights
    // and error basis tables as its binding of the cell with that basis.
    ev.weigh_with(s.basis);
    const bool fits = ev.nbasis == static_cast<int>(count) && count <= stride;
    if (fits) {
        ev.reuse_coefficients(&values);
        ev.volume_galerkin(work, t);
        ev.reuse_coefficients(nullptr);
    }
    ev.weigh_with(0);
    if (!fits || work.length() != static_cast<int>(count)) return;
    std::copy(work.store() + 1, work.store() + 1 + count, into);
    s.marks[mark] = fingerprint(ev);
}

bool measures::kept_sums(const pdedat* p, const treeval& ev, int i, const tree* t, dvector& out)
{
    const source_store& s = p->system->kept_sources;
    if (i < 1 || i > s.equations || !s.summed[static_cast<std::size_t>(i)] ||
        p->system->error_basis != s.basis || ev.nbasis != s.functions)
        return false;
    int count = 0;
    const double* kept = kept_numbers(p, ev, i, t, count);
    if (!kept || count != s.functions) return false;
    out.resize(count, count);
    std::copy(kept, kept + count, out.store() + 1);
    return true;
}

bool measures::kept_source(const pdedat* p, const treeval& ev, int i, const tree* t,
                           std::vector<double>& out)
{
    const source_store& s = p->system->kept_sources;
    if (i < 1 || i > s.equations || s.summed[static_cast<std::size_t>(i)]) return false;
    int count = 0;
    const double* kept = kept_numbers(p, ev, i, t, count);
    if (!kept) return false;
    out.assign(kept, kept + count);
    return true;
}

void measures::drop_sources(pdedat* p)
{
    p->system->kept_sources = source_store{};
}
