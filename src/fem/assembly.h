// assembly: the numbered and assembled system of a problem, the record the
// problem points to. It holds the equation numbering of the current mesh
// (node-variable table, equation map, node graph and renumbering), the
// boundary lists that assembly walks, the Jacobians and the preconditioner,
// the source, operator and time vectors, the row and column scales, the
// per-variable measures, the solver's method and the error-factor blocks of
// the error measures. The record owns all of it; the problem is borrowed.
// Built by loading::map_matrix and filled by coupling, operate and measures.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/bmatrix.h"
#include "baselib/bvector.h"
#include "baselib/bvector2.h"
#include "baselib/dvector.h"
#include "baselib/dvectorpool.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "baselib/rt_exception.h"
#include "fem/cmatrix.h"
#include "fem/measuresources.h"
#include "fem/timsolve.h"
#include "numerics/amgprecon.h"
#include "numerics/bandmatrix.h"
#include "numerics/dtensor.h"
#include "numerics/sparsecg.h"

#include <cstdint>
#include <vector>

class pdedat;
struct evalworkspace;
struct tree;
class treeval;

// Cell flag bits beside those of the core mesh (1 active, 2 on the
// boundary, 4 split, 8 merged).
namespace cellflag {
constexpr std::uint16_t constrained = 16; // takes part in a constraint
constexpr std::uint16_t natural = 64;     // a face carries a natural condition
constexpr std::uint16_t jump = 128;       // a face carries a jump condition
} // namespace cellflag

// Preconditioner codes of the method choice (the solver's numbering).
namespace precond {
enum : std::int32_t { none = 0, dinv = 1, colnorms = 2, blockinv = 3, incomplete = 4, bandlu = 5 };
constexpr std::int32_t undecided = 9;
} // namespace precond

struct assembly
{
    pdedat* problem = nullptr; // borrowed

    // ---- equation numbering (loading::map_matrix)
    // V node variables, S scalars, C constraints; unknowns of the node
    // variables Un, of all variables U, rows R = U + C.
    int V = 0, S = 0, C = 0;
    int node_unknowns = 0; // Un
    int unknowns = 0;      // U
    int rows = 0;          // R
    bvector active;        // 1..V+S: the variable is in the set being solved
    bvector2 defined;      // [variable][region]: the variable exists in the region
    bmatrix vartable;      // N x V: the variables at node i, increasing
    bvector varcounts;     // N: the length of each row of vartable
    bvector nodecounts;    // per node in equation order: its variables (the node blocks)
    lvector2 eqmap;        // per variable (and the constraints): equation of each unknown
    SparseMx graph;        // node adjacency: row i the nodes linked to node i
    lvector perm;          // old to new node number; empty without renumbering
    lvector inverse;       // new to old
    int mapped_nodes = 0;  // the node count the numbering was made for
    std::uint64_t numbered_graph = 0; // fingerprint of the graph perm was made for; 0: none
    // Counts the numberings made: a new one may change every row.
    std::uint64_t layouts = 0;
    // A key of what the last layout was made from (the cells, the nodes'
    // variables, the counts and the numbering's choice) and the structure
    // count of space when it was made: a numbering of the same inputs while
    // space keeps that structure keeps that layout. An assembly only adds
    // values; one that squeezes out zeros or inserts entries changes the
    // structure, and the next numbering lays out anew.
    std::uint64_t layout_inputs = 0;
    std::uint64_t layout_shape = 0;

    // ---- boundary lists (operate::tabulate_bcs), per node variable
    lvector2 vbc_nodes, vbc_index; // value conditions: nodes and their BC index
    lvector2 nbc_nodes, nbc_index; // normal and tangential conditions
    lvector2 lpt_nodes, lpt_index; // point loads
    lvector2 tie_nodes;            // double nodes of a jump that follow their partner
    lvector nat_cells;             // cells with a natural face
    lvector jmp_cells;             // cells with a jump face
    lvector images;                // nodes folded onto their periodic partner
    lvector coupled_cells;         // cells around nodes of coupled value conditions

    // ---- matrices and the method (coupling, Part of the solve)
    cmatrix space;       // the space Jacobian
    cmatrix timejac;     // the time Jacobian of a time-dependent problem
    cmatrix factor;      // the preconditioner's matrix: block inverse or incomplete factor
    dvector diagonal;    // the preconditioner's vector: inverse diagonal, column norms, pivots
    bandlu band;         // the band factor (BANDLU and DIRECT)
    amgprecon multigrid; // the multigrid hierarchy of the space Jacobian (see build_precon)
    std::uint8_t multigrid_failed = 0; // a multigrid solve failed: the run keeps to IC
    // Counts of the changes to space and timejac (assembly, scaling) and of
    // the preconditioners built: a time step reuses its step matrix and
    // preconditioner while neither count has moved (see timsolve::tsolve).
    std::uint64_t matrix_changes = 0;
    std::uint64_t precon_builds = 0;
    // The multigrid cycles of the eigenvalue solves' lockstep, one a system
    // (eigenblock), over the run: for tests and figures.
    std::uint64_t lockstep_cycles = 0;
    std::int32_t method = 0;
    std::int32_t precond = 0;
    std::uint8_t direct = 0; // the system is factorised and solved directly
    sparsecg solver;         // the control block the solve uses

    // ---- vectors (operate), of the row count
    dvector source;     // S
    dvector operated;   // L(u)
    dvector timevec;    // the time terms
    dvector lscale;     // row scale
    dvector rscale;     // column scale
    dvector residual;   // the residual S - L(u) the solver measures (res_norm)
    dvector correction; // y: the solution of the scaled system A y = R of the last solve
    dvectorpool pool;   // work vectors of the solves

    // ---- per-variable measures (coupling::build_matrix), V + S + C
    dvector orientation;   // +1 or -1
    dvector space_measure; // diagonal measure of the space Jacobian
    dvector time_measure;  // diagonal measure of the time Jacobian
    dvector row_measures;  // S + C: root mean square of each scalar and constraint row
    dvector magnitude, minimum, maximum, range; // V + S: measures::get_range
    int progress_mask = 0;                      // progress every mask + 1 cells
    double weights[4] = {0, 0, 0, 0};           // of the time step: w0 of u, w1..w3 of the levels
    timestate tstep;                            // the stepping of a time-dependent run
    // The last Jacobian holds mesh-motion columns: its set is nonlinear.
    std::uint8_t motion_columns = 0;

    // ---- the order in which several workers take the cells of the
    // Jacobian's pass (assemblyhelp::pass_order), and what it was made for
    std::vector<std::int32_t> cell_order;
    std::uint64_t cell_order_key[4] = {0, 0, 0, 0};
    // ---- the rows that the cells of each worker of the source and residual
    // passes reach (operate), and what they were made for
    std::vector<std::int32_t> row_owner;   // per row: k (worker k alone), -s (slot s), 0
    std::vector<std::int32_t> shared_rows; // the row of each slot, from 1
    std::uint64_t row_owner_key[4] = {0, 0, 0, 0};
    // ---- per row of the Jacobian's pass (coupling): 0 where the cells of
    // one part alone reach it, else the part that loads it in the pass (the
    // others set their loads aside for after it); and what it was made for
    std::vector<std::uint16_t> matrix_owner;
    std::uint64_t matrix_owner_key[4] = {0, 0, 0, 0};
    // ---- the variable of each row (0: none) for the scale factors, and the
    // numbering it was made for
    std::vector<std::int32_t> row_variable;
    std::uint64_t row_variable_key[4] = {0, 0, 0, 0};
    // Frees the cell order, the row owners (both kinds) and the shared rows
    // (the next pass makes them again, the same): a solve needs none of them,
    // and they would stand beside its work vectors. True when any was held.
    bool release_pass_tables();

    // ---- the formula that failed in a worker, for the error's position
    const tree* error_tree = nullptr;    // view
    const tree* error_context = nullptr; // view

    // ---- error measures (measures)
    dtensor blocks;   // the error-factor block of every cell
    dvector resnorms; // per-variable residual norms
    dvector resolves; // per RESOLVE item
    int error_basis = 0;
    // The next build of the matrix leaves the blocks as they are: another
    // build follows it and makes them (measures::build_measure clears it).
    bool blocks_follow = false;
    // Per variable: the run log has said that its range was rounding.
    std::vector<std::uint8_t> roundoff_noted;

    // ---- the FIT projection (fitsolve::mass_matrix)
    cmatrix fitmatrix; // owned
    SparseMx fitgraph; // its node graph
    lvector fitrows;   // row -> node
    lvector fitmap;    // node -> row, 0 none
    // Of a smoothed fit with the boundary term (else empty): its matrix
    // without that term, symmetric, whose multigrid preconditions the fit.
    cmatrix fitsmooth; // owned
    // The largest ratio over the cells of fitmatrix of its smoothing weight
    // 4 w^2 to the cell's size squared: how far the stiffness outweighs the
    // mass (0 without a weight).
    double fitstiffness = 0.0;
    // The multigrid hierarchy of the last smoothed FIT matrix and its
    // fingerprint (fitsolve::fit): the fits of one mesh and weight share it.
    amgprecon fitmultigrid;
    std::uint64_t fitmultigrid_key = 0;
    // The envelope factor of the last stiff smoothed FIT matrix and its
    // fingerprint (fitsolve::fit): the fits of one mesh and weight share it.
    // A fingerprint without a factor: that matrix takes the multigrid.
    envelopelu fitfactor;
    std::uint64_t fitfactor_key = 0;
    // The sources at the volume points of the last source pass, for the
    // error measure (measuresources.h).
    measures::source_store kept_sources;

    explicit assembly(pdedat* p);
    ~assembly();
    assembly(const assembly&) = delete;
    assembly& operator=(const assembly&) = delete;

    // The problem's record, made on first use (and released with the problem).
    static assembly& of(pdedat* p);
    // The calling thread's evaluation workspace, bound to the problem.
    static evalworkspace& workspace(pdedat* p);
    // The equation of variable v at node (or unknown) k, 0 for none.
    int equation(int v, int k) const
    {
        return v >= 1 && v <= eqmap.length() && k >= 1 && k <= eqmap[v].length() ? eqmap[v][k] : 0;
    }
    bool is_active(int v) const { return v >= 1 && v <= active.length() && active[v] != 0; }
    bool is_defined(int v, int region) const
    {
        return v >= 1 && v <= defined.length() && region >= 1 && region <= defined[v].length() &&
               defined[v][region] != 0;
    }
    // Clears the recorded formula of a failure and re-raises e at that
    // formula's script position when one was recorded.
    [[noreturn]] void reraise(const rt_exception& e);
    // The same for a failure on the calling thread: the formula is the one
    // its workspace's evaluators stopped in, when no worker recorded one.
    [[noreturn]] void fail(const rt_exception& e);
    // A worker's evaluator failed: its formula and context are kept, unless
    // another worker's came first.
    void record(const treeval& ev);
    Mutex failure_lock; // "Partial_matrix"
};

class compmesh;
class dvector2;
class element;
class treeval;
class treevector;
class treevector2;

// Small services that the passes of assembly share.
namespace assemblyhelp {

// A slot of a per-region list, none where the list is shorter.
const tree* slot(const treevector& list, int i);
const tree* slot(const treevector2& list, int r, int u);
// No tree, or the zero tree (a zero constant).
bool is_zero(const tree* t);
// A weak-form term that integrates nothing: none, zero, or the integral of
// zero (a source or Galerkin term as formulated).
bool is_zero_term(const tree* t);
// Evaluator k of the workspace bound to the problem, the solution u (none:
// the problem's) and the time, with cell workspace k set up for the mesh's
// basis and local evaluator k as its point.
treeval& bind_evaluator(evalworkspace& ws, int k, pdedat* p, dvector2* u, double time);
// Loads the partner cell across face `face` of the cell of ev (a negative
// neighbour) into the evaluator other, binds its faces and links the face
// points of the two faces to each other in reverse order; the partner's
// face slot, 0 when the partner does not face back.
int link_partner(pdedat* p, treeval& ev, int face, treeval& other);
// The factor of the periodic map that carries the node's boundary entity
// (+1 periodic, -1 antiperiodic); "Periodic Interior Node" for a node on no
// boundary entity.
double periodic_factor(const compmesh& mesh, int node);
// The live cell of highest region number around the node among those where
// variable v exists (v = 0: any); 0 for none.
int cell_of(const compmesh& mesh, const assembly& a, int node, int v);
// Zeroes the values of every row of the matrix, the rows shared out over the
// problem's pool.
void zero_rows(pdedat* p, SparseMx& m);
// Multiplies each row by its row scale and each column by its column
// scale, the rows shared out over the problem's pool.
void scale_rows_columns(pdedat* p, SparseMx& m, const dvector& rows, const dvector& cols);
// The cells in an order for a pass on `workers` workers, each taking its
// share of positions as the pool shares them: worker k gets the k-th share
// of the cells ordered by their first rows, so that it reaches a narrow band
// of rows that the other workers touch only at its edges, and takes them by
// increasing cell number. Position i (1-based) holds a cell. Made once per
// numbering, mesh and worker count and kept in the problem's record.
const std::vector<std::int32_t>& pass_order(pdedat* p, int workers);
// What the tables of the cells' rows above depend on: the numbering, the
// mesh and its size, and a count of the caller's (its workers).
void layout_key(pdedat* p, int count, std::uint64_t (&key)[4]);
// Runs a pass over the n cells on the problem's pool (job as for
// parallel_for_any). A pass of many cells always wakes the workers: its
// caller alone would take several times as long, and the any-thread
// dispatch tries that way now and then to time it.
void cell_pass(pdedat* p, void (*job)(void*, int, int, int), void* data, int n, const char* name);
// Pieces per worker of a pass over the cells that any free thread takes:
// some thousands of cells each, at most 8; 1 where the pass has one worker
// or is too short to share out (under least_shared_cells cells).
constexpr int least_shared_cells = 4096;
int cell_pieces(int workers, int cells);
// Copies the cell's node numbers into local (its node count long).
void local_nodes(const element& cell, lvector& local);
// The rows (within 1..rows) of every variable at the cell's nodes, variable
// by variable, node by node, into rows: those that a pass over the cell may
// reach.
void cell_rows(const compmesh& mesh, const assembly& a, int cell, std::vector<std::int32_t>& rows);
// The node positions the rows of pass 1 and above are built on (the
// previous positions of a moving mesh); null while there are none, when
// every row is built on the mesh's own positions.
const dpoint3vector* pass_positions(pdedat* p);
// The pass whose cell loop builds the rows of variable v: its pass number
// when positions are given for it, else 0.
int pass_of(const pdedat* p, int v, const dpoint3vector* positions);

} // namespace assemblyhelp
