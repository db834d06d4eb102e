// The equation numbering and the row structure of the space Jacobian.
#include "fem/loading.h"

#include "baselib/ServicePool.h"
#include "baselib/TraceGuard.h"
#include "baselib/largepages.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "evaluator/formhelp.h"
#include "fem/assembly.h"
#include "fem/loadingkernels.h"
#include "fem/operate.h"
#include "mesh/basisfun.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "problem/variablevector.h"
#include "trees/bcs.h"
#include "trees/eqnvector.h"
#include "trees/formulas.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

compmesh& mesh_of(pdedat* p)
{
    if (!p->mesh) Thrower::internal_error("The equations have no mesh to be numbered on");
    return *p->mesh;
}

// The largest region number of the live cells and of the problem.
int region_count(const pdedat* p, const compmesh& mesh)
{
    int n = p->nregions;
    for (int c = 1; c <= mesh.ncells; ++c)
        if (mesh.cell_live(c)) n = std::max(n, static_cast<int>(mesh.region[c]));
    return n;
}

// Which variables are solved (the active list, or the final set when none is
// chosen, or all) and where each exists.
void variable_tables(pdedat* p, assembly& a, int regions)
{
    TraceGuard tg("loading::variable_tables");
    const int n = a.V + a.S;
    a.active.resize(n, n);
    a.active.fill(0);
    const nvector& list = p->active.length() > 0 ? p->active : p->final_set;
    if (list.length() == 0) {
        a.active.fill(1);
    } else {
        for (int i = 1; i <= list.length(); ++i)
            if (list[i] >= 1 && list[i] <= n) a.active[list[i]] = 1;
    }
    a.defined.resize_all(n, regions);
    for (int v = 1; v <= n; ++v)
        for (int r = 1; r <= regions; ++r)
            a.defined[v][r] = formhelp::active(*p, v, r) && !formhelp::skipped(*p, r) ? 1 : 0;
}

// Step 1: the variables of every node, from the regions of its cells.
void node_variables(const compmesh& mesh, assembly& a)
{
    TraceGuard tg("loading::node_variables");
    const int N = mesh.nnodes;
    a.vartable.Resize(N, std::max(a.V, 1), 0);
    a.varcounts.resize(N, N);
    a.node_unknowns = 0;
    for (int i = 1; i <= N; ++i) {
        int k = 0;
        if (mesh.node_live(i)) {
            const listview cells = mesh.nodecells[i];
            for (int j = 1; j <= a.V; ++j) {
                if (!a.is_active(j)) continue;
                bool here = false;
                for (int q = 1; q <= cells.length() && !here; ++q)
                    here = mesh.cell_live(cells[q]) && a.is_defined(j, mesh.region[cells[q]]);
                if (here) a.vartable(i, ++k) = static_cast<std::uint8_t>(j);
            }
        }
        a.varcounts[i] = static_cast<std::uint8_t>(k);
        a.node_unknowns += k;
    }
}

// Step 2: unknown counts per variable and the totals.
void unknown_counts(pdedat* p, const compmesh& mesh, assembly& a)
{
    TraceGuard tg("loading::unknown_counts");
    const int n = a.V + a.S + (a.C > 0 ? 1 : 0);
    p->unknown_counts.resize(n, n);
    int scalars = 0;
    for (int v = 1; v <= a.V; ++v)
        p->unknown_counts[v] = mesh.nnodes;
    for (int k = 1; k <= a.S; ++k) {
        p->unknown_counts[a.V + k] = 1;
        if (a.is_active(a.V + k)) ++scalars;
    }
    if (a.C > 0) p->unknown_counts[n] = a.C;
    a.unknowns = a.node_unknowns + scalars;
    a.rows = a.unknowns + a.C;
    p->nunknowns = a.unknowns;
    p->nrows = a.rows;
}

// Steps 8 and 9: the dense rows and columns of the scalars and constraints.
void scalar_rows(assembly& a)
{
    TraceGuard tg("loading::scalar_rows");
    SparseMx& J = a.space;
    const int Un = a.node_unknowns, U = a.unknowns, R = a.rows;
    int next = Un;
    for (int k = 1; k <= a.S; ++k) {
        lvector& m = a.eqmap[a.V + k];
        m.resize(1, 1);
        m[1] = a.is_active(a.V + k) ? ++next : 0;
    }
    if (a.C > 0) {
        lvector& m = a.eqmap[a.V + a.S + 1];
        m.resize(a.C, a.C);
        for (int k = 1; k <= a.C; ++k)
            m[k] = U + k;
    }
    // Scalar rows are dense; constraint rows hold the unknowns and their own
    // diagonal. The node rows got their columns with their layout.
    for (int r = Un + 1; r <= U; ++r) {
        const SparseMx::row_view rw = J.row(r);
        rw.resize(R, R);
        std::int32_t* idx = rw.indices();
        double* val = rw.values();
        for (int c = 1; c <= R; ++c) {
            idx[c] = c;
            val[c] = 0.0;
        }
    }
    for (int k = 1; k <= a.C; ++k) {
        const SparseMx::row_view rw = J.row(U + k);
        rw.resize(U + 1, U + 1);
        std::int32_t* idx = rw.indices();
        double* val = rw.values();
        for (int c = 1; c <= U; ++c) {
            idx[c] = c;
            val[c] = 0.0;
        }
        idx[U + 1] = U + k;
        val[U + 1] = 0.0;
    }
}

// The links of the periodic pairs beyond those of the cells: the partner
// of each image with every node of the image's cells and with their
// partners, both ways; sorted by their first node.
using link_list = std::vector<std::pair<int, int>>;

link_list periodic_links(pdedat* p, const compmesh& mesh, const assembly& a, int K)
{
    TraceGuard tg("loading::periodic_links");
    link_list links;
    bool bad = false;
    for (int k = 1; k <= a.images.length(); ++k) {
        const int pn = a.images[k];
        const int q = pn <= mesh.image.length() ? mesh.image[pn] : 0;
        if (q <= 0) {
            bad = true;
            continue;
        }
        const listview cells = mesh.nodecells[pn];
        for (int c = 1; c <= cells.length(); ++c)
            for (int j = 1; j <= K; ++j) {
                const int m = mesh.cellnodes(cells[c], j);
                if (m <= 0) continue;
                links.emplace_back(q, m);
                links.emplace_back(m, q);
                const int mp = m <= mesh.image.length() ? mesh.image[m] : 0;
                if (mp > 0) {
                    links.emplace_back(q, mp);
                    links.emplace_back(mp, q);
                }
            }
    }
    if (bad) {
        if (FILE* f = threadinfo::current()->dbf) {
            const_cast<compmesh&>(mesh).print(f, "BAD IMAGES", 0);
            std::fflush(f);
        }
        (void)p;
        Thrower::internal_error("BAD PERIODIC IMAGE TABLE");
    }
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
    return links;
}

// The nodes linked to a node: those of the cells around it (itself
// included) and the periodic links beyond them, in old node numbers, sorted.
// A fork has scratch of its own and shares the periodic links.
class node_links
{
public:
    node_links(pdedat* p, const compmesh& m, const assembly& a, int k)
        : mesh(m), K(k), extra(std::make_shared<const link_list>(periodic_links(p, m, a, k)))
    {
    }
    node_links fork() const { return node_links(*this); }

    // The links of node o; valid until the next call.
    const std::vector<std::int32_t>& of(int o)
    {
        gather(o);
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
        return cols;
    }

    // At least as many as gather(o) gives.
    std::int64_t most(int o) const
    {
        const auto links =
            std::equal_range(extra->begin(), extra->end(), std::make_pair(o, 0),
                             [](const std::pair<int, int>& u, const std::pair<int, int>& v) {
                                 return u.first < v.first;
                             });
        return 1 + static_cast<std::int64_t>(K) * mesh.nodecells[o].length() +
               (links.second - links.first);
    }

    // Hints for a walk over nodes in no order of the mesh: the place of the
    // list of the cells around node o, then that list (once its place has
    // come), then the node rows of those cells (once the list has come).
    void fetch_item(int o) const { mesh.nodecells.prefetch_item(o); }
    void fetch_list(int o) const { __builtin_prefetch(mesh.nodecells[o].begin()); }
    void fetch_cells(int o) const
    {
        for (const std::int32_t c : mesh.nodecells[o])
            __builtin_prefetch(mesh.cellnodes.row(c) + 1);
    }

    // Calls visit(m) for each of the links gather(o) gives, in its order,
    // without gathering them.
    template <class Visit> void each(int o, Visit&& visit) const
    {
        visit(o);
        const listview cells = mesh.nodecells[o];
        for (const std::int32_t c : cells) {
            const std::int32_t* row = mesh.cellnodes.row(c);
            for (int j = 1; j <= K; ++j)
                if (row[j] > 0) visit(row[j]);
        }
        auto it = std::lower_bound(extra->begin(), extra->end(), std::make_pair(o, 0));
        for (; it != extra->end() && it->first == o; ++it)
            visit(it->second);
    }

    // The same links, unsorted and some more than once.
    const std::vector<std::int32_t>& gather(int o)
    {
        cols.clear();
        cols.push_back(o);
        const listview cells = mesh.nodecells[o];
        for (int q = 1; q <= cells.length(); ++q) {
            const std::int32_t* row = mesh.cellnodes.row(cells[q]);
            for (int j = 1; j <= K; ++j)
                if (row[j] > 0) cols.push_back(row[j]);
        }
        auto it = std::lower_bound(extra->begin(), extra->end(), std::make_pair(o, 0));
        for (; it != extra->end() && it->first == o; ++it)
            cols.push_back(it->second);
        return cols;
    }

private:
    node_links(const node_links& other) : mesh(other.mesh), K(other.K), extra(other.extra) {}

    const compmesh& mesh;
    const int K;
    std::shared_ptr<const link_list> extra; // shared by the forks
    std::vector<std::int32_t> cols;         // the links of one node
};

// Runs body(links, first, last, ticks) over the nodes 1..n: shared out over
// the problem's workers when it has several, each share with links of its
// own (the rows the body writes are its share's own); else on this thread
// with the given links, the body ticking the problem as it goes.
// Whether over_nodes runs on this thread alone.
bool on_one_thread(pdedat* p)
{
    ServicePool* pool = p->pool();
    return !pool || pool->workers() < 2 || pool->in_job();
}

template <class Body> void over_nodes(pdedat* p, node_links& linked, int n, Body&& body)
{
    ServicePool* pool = p->pool();
    if (on_one_thread(p)) {
        body(linked, 1, n, true);
        return;
    }
    struct share
    {
        const node_links* linked;
        Body* body;
    } s{&linked, &body};
    pool->parallel_for_any(
        [](void* data, int first, int last, int) {
            TraceGuard tg("loading::over_nodes");
            const share& s = *static_cast<const share*>(data);
            node_links own = s.linked->fork();
            (*s.body)(own, first, last, false);
        },
        &s, n, "loading::over_nodes");
}

// The distinct nodes of a list, in the order of their first appearance: a
// bit per node (a few hundred kilobytes at a million nodes), cleared again
// after each list.
class distinct_nodes
{
public:
    explicit distinct_nodes(int n) : bits(static_cast<std::size_t>(n) / 64 + 1, 0) {}

    void of(const std::vector<std::int32_t>& list, std::vector<std::int32_t>& out)
    {
        out.clear();
        append(list, out);
    }

    // The same appended to out.
    void append(const std::vector<std::int32_t>& list, std::vector<std::int32_t>& out)
    {
        const std::size_t from = out.size();
        for (const std::int32_t m : list)
            add(m, out);
        clear(out, from);
    }

    // In steps: m appended to out unless it came before; then, once the
    // list is done, the marks of out[from..] cleared.
    void add(std::int32_t m, std::vector<std::int32_t>& out)
    {
        std::uint64_t& word = bits[static_cast<std::size_t>(m) >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (m & 63);
        if (word & bit) return;
        word |= bit;
        out.push_back(m);
    }
    void clear(const std::vector<std::int32_t>& out, std::size_t from)
    {
        for (std::size_t q = from; q < out.size(); ++q)
            bits[static_cast<std::size_t>(out[q]) >> 6] = 0;
    }

private:
    std::vector<std::uint64_t> bits;
};

// Sorts the links [first, last) of one node ascending: by insertion, as
// most rows are of some tens of nodes at most; a longer one by a sort.
void sort_links(std::int32_t* first, std::int32_t* last)
{
    if (last - first > 48) {
        std::sort(first, last);
        return;
    }
    for (std::int32_t* i = first + 1; i < last; ++i) {
        const std::int32_t x = *i;
        std::int32_t* j = i;
        for (; j > first && j[-1] > x; --j)
            *j = j[-1];
        *j = x;
    }
}

// Whether some Jacobian of equation j names variable k: a term of its
// equation in any region, or of a boundary condition of j.
bool names_variable(const formulas& F, int j, int k)
{
    using assemblyhelp::is_zero;
    using assemblyhelp::slot;
    if (j <= F.equations.count()) {
        const eqnrec& eq = *F.equations[j];
        for (const treevector2& list : eq.jacobians)
            for (int r = 1; r <= list.count(); ++r)
                if (!is_zero(slot(list, r, k))) return true;
    }
    for (int b = 1; b <= F.bctable.count(); ++b) {
        const bcrec& bc = *F.bctable[b];
        if (bc.variable != j) continue;
        for (int r = 1; r <= bc.region_jacobians.count(); ++r)
            if (!is_zero(slot(bc.region_jacobians, r, k))) return true;
        for (int r = 1; r <= bc.region_time_jacobians.count(); ++r)
            if (!is_zero(slot(bc.region_time_jacobians, r, k))) return true;
    }
    return false;
}

// The pairs of node variables whose blocks the node rows hold: for the e-th
// and f-th variable of a node, pairs[(e - 1) * A + f] (A the variables of
// every node, f = 1..A), set where the equation of either names the other
// (the diagonal always). Two variables that never meet, as a field coupled
// to a second and the second to a third, then take no zeros in the matrix.
// Empty (a dense block of every pair, as each row is read once filled) where
// rows take entries the Jacobians do not name: the nodes carry different
// variables, or the problem has periodic images, jumps, normal or
// tangential conditions, point equations or a moving mesh.
std::vector<std::uint8_t> variable_pairs(pdedat* p, const compmesh& mesh, const assembly& a)
{
    std::vector<int> vars;
    for (int v = 1; v <= a.V; ++v)
        if (a.is_active(v)) vars.push_back(v);
    const int A = static_cast<int>(vars.size());
    if (A < 2 || !p->formulation || a.images.length() > 0 || a.jmp_cells.length() > 0) return {};
    for (int v = 1; v <= a.V; ++v) {
        if (v <= a.tie_nodes.length() && a.tie_nodes[v].length() > 0) return {};
        if (v <= a.nbc_nodes.length() && a.nbc_nodes[v].length() > 0) return {};
        if (v <= p->variables.count() && (p->variables[v]->flags & varflag::pointeq)) return {};
    }
    for (int d = 1; d <= p->movers.length(); ++d)
        if (p->movers[d] != 0) return {};
    for (int o = 1; o <= mesh.nnodes; ++o)
        if (a.varcounts[o] != 0 && a.varcounts[o] != A) return {};
    const formulas& F = *p->formulation;
    std::vector<std::uint8_t> pairs(static_cast<std::size_t>(A) * A + 1, 0);
    bool dropped = false;
    for (int e = 1; e <= A; ++e)
        for (int f = 1; f <= A; ++f) {
            const int j = vars[static_cast<std::size_t>(e - 1)];
            const int k = vars[static_cast<std::size_t>(f - 1)];
            const bool meet = e == f || names_variable(F, j, k) || names_variable(F, k, j);
            pairs[static_cast<std::size_t>((e - 1) * A + f)] = meet ? 1 : 0;
            dropped = dropped || !meet;
        }
    if (!dropped) return {};
    return pairs;
}

// The layout of the Jacobian's node rows, as the node graph gives it: node
// unknowns node by node in the (renumbered) node order, the variables of a
// node on consecutive rows, every pair of linked nodes a dense block of
// their variables, and room on every node row for the scalar and constraint
// columns that follow. A new numbering hands back its graph in the new
// numbering, whose rows are read in order, and the graph goes before the
// matrix's values come; else the rows are made from the cells around each
// node directly, so that no graph is held beside the matrix. The nodes'
// tables are visited in mesh order, where the cells around them lie near
// each other in memory.
class node_layout
{
    // An array by row or node, on large pages (whole ones: fresh small
    // pages cost a fault each).
    using rows = largepages::array<std::int32_t>;

public:
    // held: the pairs of variable_pairs for the mesh and the system.
    node_layout(pdedat* p, const compmesh& m, assembly& sys, std::vector<std::uint8_t>&& held)
        : problem(p), a(sys), N(m.nnodes), linked(p, m, sys, basis_nodes[m.basis]),
          pairs(std::move(held))
    {
        if (pairs.empty()) return;
        const int A = per_node();
        met.assign(static_cast<std::size_t>(A) + 1, 0);
        for (int e = 1; e <= A; ++e)
            for (int f = 1; f <= A; ++f)
                met[static_cast<std::size_t>(e)] +=
                    pairs[static_cast<std::size_t>((e - 1) * A + f)];
    }

    // widths: by old node, the variables of its linked nodes, when the
    // caller has them (consumed); else they are counted here. placed: the
    // node graph in the new numbering, when the caller has it (consumed);
    // else the rows come from the cells.
    void build(std::vector<std::int32_t>&& widths, SparseMx::placed_graph&& placed)
    {
        TraceGuard tg("loading::node_layout");
        const int R = a.rows, Un = a.node_unknowns, U = a.unknowns;
        const int after = R - Un;
        // The first row of every node in the new order.
        start.assign(static_cast<std::size_t>(N) + 2, 0);
        a.nodecounts.resize(N, N);
        single = pairs.empty();
        for (int i = 1; i <= N; ++i) {
            const int o = old_node(i);
            a.nodecounts[i] = a.varcounts[o];
            single = single && a.varcounts[o] == 1;
            start[static_cast<std::size_t>(i) + 1] =
                start[static_cast<std::size_t>(i)] + a.varcounts[o];
        }
        // Room of every row: the variables of the linked nodes and the
        // columns after the node unknowns; and the equation of each of the
        // node's variables (here, in mesh order, where the node's tables lie
        // in order too: the rows below are written in the new order).
        rows room(static_cast<std::size_t>(R) + 1, 0);
        const bool counted = widths.size() == static_cast<std::size_t>(N) + 1;
        over_nodes(problem, linked, N, [&](node_links& own, int first, int last, bool ticks) {
            std::vector<std::int32_t> cols;
            distinct_nodes seen(counted ? 0 : N);
            // The new node's first row, then its room, asked for ahead:
            // the new order takes them in no order of the mesh's.
            constexpr int far = 16, near = 8;
            for (int o = first; o <= last; ++o) {
                if (o + far <= last) __builtin_prefetch(start.data() + new_node(o + far));
                if (o + near <= last)
                    __builtin_prefetch(
                        room.data() + start[static_cast<std::size_t>(new_node(o + near))], 1);
                const int i = new_node(o);
                const int k = a.varcounts[o];
                if (k == 0) continue;
                const int width = counted ? widths[static_cast<std::size_t>(o)]
                                          : linked_width(own, seen, o, cols);
                const int r0 = start[static_cast<std::size_t>(i)];
                for (int e = 1; e <= k; ++e) {
                    room[static_cast<std::size_t>(r0 + e)] = row_width(width, k, e) + after;
                    a.eqmap[a.vartable(o, e)][o] = r0 + e;
                }
                if (ticks && (o & 4095) == 0) problem->tick();
            }
        });
        for (int r = Un + 1; r <= U; ++r)
            room[static_cast<std::size_t>(r)] = R;
        for (int r = U + 1; r <= R; ++r)
            room[static_cast<std::size_t>(r)] = U + 1;
        std::vector<std::int32_t>().swap(widths); // gone before the block comes
        SparseMx& J = a.space;
        J.release();
        J.resize(R, R);
        if (placed.rows == N && N > 0) {
            // The rows from the graph in the new numbering, read in their
            // order; the graph goes before the values come.
            zeroed = true;
            linked_rows job{this, &J, &placed, &room};
            J.lay_out_columns(room.data(), &linked_rows::write, &job);
            return;
        }
        // A matrix with rows and no block yet is laid out in a new zeroed
        // block: its values are not written again here, and each page of
        // them is first touched by the pass that fills it.
        zeroed = R > 0 && J.column_block() == nullptr;
        J.lay_out(room.data(), true);
        // The rows are written in their order in the block, node by node
        // in the new numbering, each node's cells fetched ahead.
        over_nodes(problem, linked, N, [&](node_links& own, int first, int last, bool ticks) {
            std::vector<std::int32_t> cols;
            distinct_nodes seen(N);
            constexpr int farther = 32, far = 16, near = 8;
            for (int i = first; i <= last; ++i) {
                if (i + farther <= last) own.fetch_item(old_node(i + farther));
                if (i + far <= last) own.fetch_list(old_node(i + far));
                if (i + near <= last) own.fetch_cells(old_node(i + near));
                fill_rows(J, own, seen, cols, room, i);
                if (ticks && (i & 4095) == 0) problem->tick();
            }
        });
    }

private:
    // The rows written from the graph in the new numbering, which is then
    // released.
    struct linked_rows
    {
        node_layout* self;
        SparseMx* J;
        SparseMx::placed_graph* placed;
        const rows* room;

        static void write(void* data)
        {
            const linked_rows& j = *static_cast<const linked_rows*>(data);
            node_layout& self = *j.self;
            const SparseMx::placed_graph& placed = *j.placed;
            if (self.single && on_one_thread(self.problem) && scatter(j)) {
                *j.placed = SparseMx::placed_graph();
                return;
            }
            over_nodes(self.problem, self.linked, self.N,
                       [&](node_links&, int first, int last, bool ticks) {
                           // The graph's rows gathered a block at a time,
                           // then written out.
                           constexpr int block = 64;
                           std::vector<std::int32_t> links(
                               static_cast<std::size_t>(block) *
                               static_cast<std::size_t>(placed.longest));
                           std::vector<std::int64_t> ends(block);
                           for (int i = first; i <= last; i += block) {
                               const int to = std::min(last, i + block - 1);
                               placed.gather(i, to, links.data(), ends.data());
                               std::int64_t from = 0;
                               for (int m = i; m <= to; ++m) {
                                   const std::int64_t end = ends[static_cast<std::size_t>(m - i)];
                                   self.fill_placed_rows(*j.J, links.data() + from,
                                                         static_cast<int>(end - from), *j.room, m);
                                   from = end;
                               }
                               if (ticks && ((i - 1) & 4095) == 0) self.problem->tick();
                           }
                       });
            *j.placed = SparseMx::placed_graph();
        }

        // Rows of one variable a node, on one thread: the graph is
        // symmetric, so that row m holds the nodes m' whose rows hold m;
        // the rows m' taken in order, unsorted, each m' goes to the end of
        // every such row m, which so comes out in order with no sort. The
        // rows written lie within the band of m', near each other. False,
        // where a row would not take its links just so (no symmetric
        // graph), for the rows to be written again as the others are.
        static bool scatter(const linked_rows& j)
        {
            node_layout& self = *j.self;
            const SparseMx::placed_graph& placed = *j.placed;
            const int N = self.N, Un = self.a.node_unknowns, R = self.a.rows;
            const int after = R - Un;
            const rows& room = *j.room;
            rows written(static_cast<std::size_t>(N) + 1, 0);
            // The first column of each row, 1-based.
            std::vector<std::int32_t*> row(static_cast<std::size_t>(N) + 1, nullptr);
            for (int m = 1; m <= N; ++m)
                row[static_cast<std::size_t>(m)] = j.J->row(m).indices();
            constexpr int block = 64;
            std::vector<std::int32_t> links(static_cast<std::size_t>(block) *
                                            static_cast<std::size_t>(placed.longest));
            std::vector<std::int64_t> ends(block);
            bool whole = true;
            for (int i = 1; i <= N; i += block) {
                const int to = std::min(N, i + block - 1);
                placed.gather(i, to, links.data(), ends.data(), false);
                std::int64_t q = 0;
                for (int m2 = i; m2 <= to; ++m2) {
                    const std::int64_t end = ends[static_cast<std::size_t>(m2 - i)];
                    for (; q < end; ++q) {
                        const auto m = static_cast<std::size_t>(links[static_cast<std::size_t>(q)]);
                        std::int32_t& w = written[m];
                        if (w + after == room[m]) {
                            whole = false;
                            continue;
                        }
                        row[m][++w] = m2;
                    }
                }
                if (((i - 1) & 4095) == 0) self.problem->tick();
            }
            for (int m = 1; m <= N && whole; ++m) {
                std::int32_t& w = written[static_cast<std::size_t>(m)];
                whole = w + after == room[static_cast<std::size_t>(m)];
                for (int c = Un + 1; c <= R; ++c)
                    row[static_cast<std::size_t>(m)][++w] = c;
            }
            return whole;
        }
    };

    // The rows of new node i, whose links in the new numbering are
    // links[0..count).
    void fill_placed_rows(SparseMx& J, const std::int32_t* links, int count, const rows& room,
                          int i) const
    {
        const int k = a.nodecounts[i];
        if (k == 0) return;
        for (int e = 1; e <= k; ++e) {
            const int r = start[static_cast<std::size_t>(i)] + e;
            const int length = room[static_cast<std::size_t>(r)];
            if (loadingkernels::node_row(links, count, start.data(), counts(), kept(e),
                                         a.node_unknowns + 1, a.rows, J.row(r).indices(), nullptr,
                                         length) != length)
                Thrower::internal_error("COUNT MISMATCH");
        }
    }

    // The variables of every node where the pairs are laid out: the active ones.
    int per_node() const
    {
        int A = 0;
        for (int v = 1; v <= a.V; ++v)
            if (a.is_active(v)) ++A;
        return A;
    }

    // The node columns of the e-th variable's row of a node of k variables
    // whose linked nodes carry width variables.
    int row_width(int width, int k, int e) const
    {
        return pairs.empty() ? width : width / k * met[static_cast<std::size_t>(e)];
    }

    // Which variables of a linked node the e-th variable's row meets, by
    // 1-based position (null: all).
    const std::uint8_t* kept(int e) const
    {
        if (pairs.empty()) return nullptr;
        return pairs.data() +
               static_cast<std::size_t>(e - 1) * static_cast<std::size_t>(met.size() - 1);
    }

    // The variable counts of the nodes for the row kernel: none where every
    // node has one variable, whose columns are then the links themselves.
    const std::uint8_t* counts() const { return single ? nullptr : a.nodecounts.store(); }

    int old_node(int i) const { return a.inverse.length() > 0 ? a.inverse[i] : i; }
    int new_node(int o) const { return a.perm.length() > 0 ? a.perm[o] : o; }

    // The variables of the nodes linked to node o.
    int linked_width(node_links& from, distinct_nodes& seen, int o,
                     std::vector<std::int32_t>& cols) const
    {
        seen.of(from.gather(o), cols);
        int width = 0;
        for (const int j : cols)
            width += a.varcounts[j];
        return width;
    }

    // The nodes linked to node o, in new numbers, sorted, into cols (one
    // sort, of the distinct new numbers).
    void links(node_links& from, distinct_nodes& seen, int o, std::vector<std::int32_t>& cols) const
    {
        seen.of(from.gather(o), cols);
        for (std::int32_t& m : cols)
            m = new_node(m);
        std::sort(cols.begin(), cols.end());
    }

    // The rows of new node i: the columns of the linked nodes' variables,
    // then those after the node unknowns, all values 0.
    void fill_rows(SparseMx& J, node_links& from, distinct_nodes& seen,
                   std::vector<std::int32_t>& cols, const rows& room, int i) const
    {
        const int k = a.nodecounts[i];
        if (k == 0) return;
        const int Un = a.node_unknowns, R = a.rows;
        links(from, seen, old_node(i), cols);
        for (int e = 1; e <= k; ++e) {
            const int r = start[static_cast<std::size_t>(i)] + e;
            // Laid out full: the row's length is its room, every entry of
            // which is written here.
            const SparseMx::row_view rw = J.row(r);
            const int length = room[static_cast<std::size_t>(r)];
            if (loadingkernels::node_row(cols.data(), static_cast<int>(cols.size()), start.data(),
                                         counts(), kept(e), Un + 1, R, rw.indices(),
                                         zeroed ? nullptr : rw.values(), length) != length)
                Thrower::internal_error("COUNT MISMATCH");
        }
    }

    pdedat* problem; // borrowed
    assembly& a;
    const int N;
    node_links linked;
    rows start;          // by new node: rows before its first
    bool zeroed = false; // the block's values are 0 already
    bool single = false; // every node has one variable, no pairs left out
    // The pairs of variables the rows hold (variable_pairs; empty: all) and
    // the count each variable's row meets, by position.
    std::vector<std::uint8_t> pairs;
    std::vector<int> met;
};

// The node graph packed: node i links to cols[first[i]] ..
// cols[first[i + 1] - 1], in ascending order (a dead node to itself alone);
// and, counted on the way, the variables of the nodes linked to each node
// as the matrix layout counts them (widths, by node).
struct packed_graph
{
    std::vector<std::int64_t> first;
    std::vector<std::int32_t> cols;
    std::vector<std::int32_t> widths;

    // Each row is gathered once from the cells around its node. Shared out
    // over workers, it is written at a place with room for as many links as
    // the cells give, then moved down to follow the row before it; on one
    // thread, it follows the row before it at once.
    packed_graph(pdedat* p, const compmesh& mesh, int n, int basis)
    {
        TraceGuard tg("loading::packed_graph");
        node_links linked(p, mesh, assembly::of(p), basis_nodes[basis]);
        first = largepages::filled<std::int64_t>(static_cast<std::size_t>(n) + 2, 0);
        widths = largepages::filled<std::int32_t>(static_cast<std::size_t>(n) + 1, 0);
        const bvector& counts = assembly::of(p).varcounts;
        // Row i appended to out, its width noted. The links go straight
        // from the cells to the row, each the first time it comes.
        const auto put_row = [&](node_links& own, distinct_nodes& seen,
                                 std::vector<std::int32_t>& out, int i) {
            const auto from = static_cast<std::ptrdiff_t>(out.size());
            own.each(i, [&](std::int32_t m) { seen.add(m, out); });
            seen.clear(out, static_cast<std::size_t>(from));
            int width = 0;
            for (auto q = out.begin() + from; q != out.end(); ++q)
                width += counts[*q];
            widths[static_cast<std::size_t>(i)] = width;
            if (!mesh.node_live(i)) {
                out.resize(static_cast<std::size_t>(from));
                out.push_back(i);
            } else {
                sort_links(out.data() + from, out.data() + out.size());
            }
        };
        if (on_one_thread(p)) {
            // Room for the most the cells can give, taken as the rows come:
            // only the pages of the links are touched. Each row is made
            // where it stays, after the one before it.
            std::int64_t most = 0;
            for (int i = 1; i <= n; ++i)
                most += linked.most(i);
            largepages::reserve(cols, static_cast<std::size_t>(most));
            distinct_nodes seen(mesh.nnodes);
            for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) {
                put_row(linked, seen, cols, static_cast<int>(i));
                first[i + 1] = static_cast<std::int64_t>(cols.size());
                if ((i & 4095) == 0) p->tick();
            }
            return;
        }
        largepages::array<std::int64_t> room(static_cast<std::size_t>(n) + 2, 0);
        for (int i = 1; i <= n; ++i)
            room[static_cast<std::size_t>(i) + 1] =
                room[static_cast<std::size_t>(i)] + linked.most(i);
        cols = largepages::filled<std::int32_t>(
            static_cast<std::size_t>(room[static_cast<std::size_t>(n) + 1]));
        over_nodes(p, linked, n, [&](node_links& own, int from, int to, bool ticks) {
            distinct_nodes seen(mesh.nnodes);
            std::vector<std::int32_t> row;
            for (int i = from; i <= to; ++i) {
                row.clear();
                put_row(own, seen, row, i);
                std::copy(row.begin(), row.end(), cols.data() + room[static_cast<std::size_t>(i)]);
                first[static_cast<std::size_t>(i) + 1] = static_cast<std::int64_t>(row.size());
                if (ticks && (i & 4095) == 0) p->tick();
            }
        });
        for (std::size_t i = 1; i <= static_cast<std::size_t>(n); ++i) {
            const std::int64_t length = first[i + 1];
            first[i + 1] = first[i] + length;
            if (room[i] != first[i])
                std::memmove(cols.data() + first[i], cols.data() + room[i],
                             static_cast<std::size_t>(length) * sizeof(std::int32_t));
        }
        cols.resize(static_cast<std::size_t>(first[static_cast<std::size_t>(n) + 1]));
    }

    // A fingerprint of the graph and the weighting of its numbering: 64-bit
    // FNV-1a of the node count, then of the row ends and of the columns, each
    // in four lanes that take every fourth value (four chains of
    // multiplications side by side, not one), the lanes mixed in at the end;
    // never 0.
    std::uint64_t fingerprint(bool weighted) const
    {
        TraceGuard tg("loading::graph_fingerprint");
        std::uint64_t h = 14695981039346656037ULL;
        const auto mix = [](std::uint64_t& x, std::uint64_t v) {
            x ^= v;
            x *= 1099511628211ULL;
        };
        const std::size_t n = first.size() - 2;
        mix(h, static_cast<std::uint64_t>(n));
        mix(h, weighted ? 1 : 2);
        const auto lanes = [&](const auto* v, std::size_t from, std::size_t to) {
            std::uint64_t l[4] = {h, h + 1, h + 2, h + 3};
            std::size_t q = from;
            for (; q + 4 <= to; q += 4)
                for (int k = 0; k < 4; ++k)
                    mix(l[k], static_cast<std::uint64_t>(v[q + static_cast<std::size_t>(k)]));
            for (int k = 0; q < to; ++q, ++k)
                mix(l[k], static_cast<std::uint64_t>(v[q]));
            for (const std::uint64_t x : l)
                mix(h, x);
        };
        lanes(first.data(), 2, n + 2);
        lanes(cols.data(), 0, cols.size());
        return h != 0 ? h : 1;
    }
};

// A key of what the layout is made from, never 0: 64-bit FNV-1a of the
// mesh's size and basis, the nodes of every cell (dead ones too: the lists
// of the cells around a node are read whole), the live cells and nodes, the
// nodes' variables, the periodic partners, the counts of unknowns, scalars
// and constraints, the active set, the pairs the rows hold and the
// numbering's choice (0 none, 1 plain, 2 weighted). Equal inputs make equal
// layouts.
std::uint64_t layout_inputs(const compmesh& mesh, const assembly& a,
                            const std::vector<std::uint8_t>& pairs, int numbering)
{
    TraceGuard tg("loading::layout_inputs");
    std::uint64_t h = 14695981039346656037ULL;
    const auto mix = [&h](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ULL;
    };
    const int K = basis_nodes[mesh.basis];
    for (const int v : {mesh.nnodes, mesh.ncells, static_cast<int>(mesh.basis), numbering, a.V, a.S,
                        a.C, a.node_unknowns, a.unknowns, a.rows})
        mix(static_cast<std::uint32_t>(v));
    for (int c = 1; c <= mesh.ncells; ++c) {
        mix(mesh.cell_live(c) ? 1 : 0);
        const std::int32_t* row = mesh.cellnodes.row(c);
        for (int j = 1; j <= K; ++j)
            mix(static_cast<std::uint32_t>(row[j]));
    }
    for (int i = 1; i <= mesh.nnodes; ++i) {
        const int k = a.varcounts[i];
        mix(static_cast<std::uint64_t>(mesh.node_live(i)) << 8 | static_cast<std::uint64_t>(k));
        for (int e = 1; e <= k; ++e)
            mix(a.vartable(i, e));
    }
    mix(static_cast<std::uint32_t>(a.images.length()));
    for (int k = 1; k <= a.images.length(); ++k)
        mix(static_cast<std::uint32_t>(a.images[k]));
    if (a.images.length() > 0)
        for (int i = 1; i <= mesh.image.length(); ++i)
            mix(static_cast<std::uint32_t>(mesh.image[i]));
    for (int v = 1; v <= a.active.length(); ++v)
        mix(a.active[v]);
    mix(pairs.size());
    for (const std::uint8_t m : pairs)
        mix(m);
    return h != 0 ? h : 1;
}

void write_row(SparseMx& graph, int i, const std::vector<std::int32_t>& cols)
{
    const SparseMx::row_view rw = graph.row(i);
    const int n = static_cast<int>(cols.size());
    rw.resize(n, n);
    std::int32_t* idx = rw.indices();
    double* val = rw.values();
    for (int k = 1; k <= n; ++k) {
        idx[k] = cols[static_cast<std::size_t>(k) - 1];
        val[k] = 0.0;
    }
}

} // namespace

void loading::link_matrix(pdedat* p, SparseMx& graph, int n, int basis)
{
    TraceGuard tg("loading::link_matrix");
    compmesh& mesh = mesh_of(p);
    if (n > mesh.nnodes) Thrower::internal_error("The node graph has more nodes than the mesh");
    // Periodic partners couple through the image's cells.
    node_links linked(p, mesh, assembly::of(p), basis_nodes[basis]);
    // The rows' lengths first, so that the graph takes its storage at once.
    std::vector<std::int32_t> room(static_cast<std::size_t>(n) + 1, 0);
    over_nodes(p, linked, n, [&](node_links& own, int first, int last, bool ticks) {
        for (int i = first; i <= last; ++i) {
            room[static_cast<std::size_t>(i)] =
                mesh.node_live(i) ? static_cast<std::int32_t>(own.of(i).size()) : 1;
            if (ticks && (i & 4095) == 0) p->tick();
        }
    });
    graph.release();
    graph.resize(n, n);
    graph.lay_out(room.data());
    over_nodes(p, linked, n, [&](node_links& own, int first, int last, bool ticks) {
        for (int i = first; i <= last; ++i) {
            if (mesh.node_live(i))
                write_row(graph, i, own.of(i));
            else
                write_row(graph, i, std::vector<std::int32_t>(1, i));
            if (ticks && (i & 4095) == 0) p->tick();
        }
    });
}

void loading::link_matrix(pdedat* p, SparseMx& graph, lvector& list, lvector& map, int filter,
                          int basis)
{
    TraceGuard tg("loading::link_matrix");
    compmesh& mesh = mesh_of(p);
    const int K = basis_nodes[basis];
    auto selected = [&](int c) {
        if (!mesh.cell_live(c)) return false;
        if (filter > 0) return mesh.region[c] == filter;
        if (filter < 0) return mesh.material.length() >= c && mesh.material[c] == -filter;
        return true;
    };
    map.resize(mesh.nnodes, mesh.nnodes);
    map.fill(0);
    list.resize(0, mesh.nnodes);
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!selected(c)) continue;
        for (int j = 1; j <= K; ++j) {
            const int n = mesh.cellnodes(c, j);
            if (n > 0 && map[n] == 0) map[n] = list.append(n);
        }
    }
    const int n = list.length();
    graph.resize(n, n);
    std::vector<std::int32_t> cols;
    for (int i = 1; i <= n; ++i) {
        const int node = list[i];
        cols.clear();
        const listview cells = mesh.nodecells[node];
        for (int q = 1; q <= cells.length(); ++q) {
            if (!selected(cells[q])) continue;
            for (int j = 1; j <= K; ++j) {
                const int m = mesh.cellnodes(cells[q], j);
                if (m > 0 && map[m] > 0) cols.push_back(map[m]);
            }
        }
        cols.push_back(i);
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
        write_row(graph, i, cols);
        if ((i & 4095) == 0) p->tick();
    }
}

void loading::map_matrix(pdedat* p, int status)
{
    TraceGuard tg("loading::map_matrix");
    compmesh& mesh = mesh_of(p);
    assembly& a = assembly::of(p);
    // The reference positions of the basis nodes place the evaluator at a
    // node (point equations, loads, values); the program builds them at its
    // start, a tool or test may not have.
    basisfun::node_coords();
    a.V = p->nvars;
    a.S = p->nscalars;
    a.C = p->formulation->constraints.count();
    const int N = mesh.nnodes;
    variable_tables(p, a, region_count(p, mesh));
    node_variables(mesh, a);
    unknown_counts(p, mesh, a);
    operate::tabulate_bcs(p);
    if (status) p->do_status(status);
    // The node graph is built, packed, to renumber the nodes for a narrow
    // band, and gone before the layout; a new numbering hands it back in the
    // new numbering, for the layout's columns (node_layout), and it goes
    // before the matrix's values come, so that the two are never held
    // together.
    // A nonsymmetric problem keeps the mesh's numbering, though its graph is
    // as symmetric as any: renumbered, the three convected fields of a
    // million unknowns took 8 Bicgstab iterations for 10 and 3% fewer
    // instructions, but the multigrid's aggregates, taken in the new order,
    // came out smaller (at 1e5 unknowns the first level coarsened 8.3 times,
    // not 10.4; operator complexity 1.31, not 1.22), and the run held 6%
    // more memory for no gain in time.
    const runsettings& c = p->ctl;
    const bool renumber = (c.reorder && c.symmetric && !p->timedep) || c.bandmin;
    // The initial values and the solve number the same mesh one after the
    // other, and later passes on it (time steps, a moving mesh, another
    // shift) again: a layout of the same inputs whose matrix has kept its
    // structure stays, with the values of the last assembly, which the next
    // one sets to zero before it adds.
    std::vector<std::uint8_t> pairs = variable_pairs(p, mesh, a);
    const std::uint64_t inputs =
        layout_inputs(mesh, a, pairs, renumber && N > 0 ? (c.dense != 0 ? 2 : 1) : 0);
    if (inputs == a.layout_inputs && a.layout_shape == a.space.structure_changes() &&
        a.mapped_nodes == N && a.space.rows() == a.rows) {
        if (status) p->do_status(status);
        return;
    }
    a.layout_inputs = 0; // until the new layout is made
    std::vector<std::int32_t> widths;
    SparseMx::placed_graph placed;
    if (renumber && N > 0) {
        // The initial values and the solve map the same mesh one after the
        // other: a graph numbered before keeps its numbering (any numbering
        // is valid; this one is only the narrowest found).
        packed_graph graph(p, mesh, N, mesh.basis);
        const std::uint64_t key = graph.fingerprint(c.dense != 0);

        if (key != a.numbered_graph || a.perm.length() != N || a.inverse.length() != N) {
            a.graph.renumber_links(std::move(graph.first), std::move(graph.cols), a.perm, a.inverse,
                                   c.dense != 0, p->pool(), &placed);
            a.numbered_graph = key;
        }
        widths = std::move(graph.widths);

    } else {
        a.perm.resize(0, 0);
        a.inverse.resize(0, 0);
        a.numbered_graph = 0;
    }
    const int nv = a.V + a.S + (a.C > 0 ? 1 : 0);
    a.eqmap.Resize(nv, nv);
    for (int v = 1; v <= nv; ++v) {
        const int n = v <= p->unknown_counts.length() ? p->unknown_counts[v] : 0;
        a.eqmap[v].resize(n, n);
        a.eqmap[v].fill(0);
    }
    node_layout(p, mesh, a, std::move(pairs)).build(std::move(widths), std::move(placed));

    if (status) p->do_status(status);
    scalar_rows(a);
    a.mapped_nodes = N;
    ++a.layouts;
    a.layout_inputs = inputs;
    a.layout_shape = a.space.structure_changes();
}
