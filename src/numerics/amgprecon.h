// amgprecon: a smoothed-aggregation algebraic multigrid preconditioner for a
// symmetric positive (semi)definite SparseMx, or a general one whose
// diagonal is positive (see symmetric). build() makes the hierarchy:
// strong connections, greedy aggregates, the tentative prolongator of the
// constant vector smoothed by one damped Jacobi step, Galerkin coarse
// matrices P^T A P down to about coarse_rows rows, and a dense factor of the
// coarsest. apply() runs one symmetric V(1,1) cycle with a Chebyshev smoother
// over the given pool. The object owns the hierarchy and its work vectors;
// the finest level reads the matrix it was built from (borrowed), whose
// structure and values must not change until the next build or release.
#pragma once

#include "numerics/sparsekernels.h"

#include <cstdint>
#include <memory>
#include <vector>

class dvector;
class ServicePool;
class SparseMx;

class amgprecon
{
public:
    amgprecon();
    ~amgprecon();
    amgprecon(const amgprecon&) = delete;
    amgprecon& operator=(const amgprecon&) = delete;

    // Settings read by build().
    double theta = 0.08; // strength of connection
    // The strength of connection on a coarse level with at least
    // dense_entries entries a row on average between rows of one kind. A
    // coarse level of a 3D quadratic grid has some 200, most of them weak
    // at theta: its aggregates stayed small and the smoothed prolongator
    // widened the next level to over a thousand entries a row. Sparser
    // levels (2D grids, systems, convection) keep theta: a lower one made
    // them converge slower.
    double coarse_theta = 0.02;
    int dense_entries = 100;
    // The strength of connection between whole nodes (kinds in turn) of a
    // symmetric matrix. Plane elasticity at 1e5 unknowns took 22 PCG
    // iterations with 0.1 where it took 24 with theta, for a first coarse
    // level 1.5% longer: 1% fewer instructions in the whole run (0.12 and
    // 0.15 took 22 and 31 for larger coarse levels). A general matrix of
    // nodes keeps theta: three convected fields kept their iterations at
    // 0.1 for larger coarse levels.
    double node_theta = 0.1;
    int coarse_rows = 1000; // a level this small is factored densely
    // A coarse level of a general matrix is factored densely from this many
    // rows down: its LU costs twice the L D L^T of as many rows (1000 rows
    // of three coupled fields at 1e5 unknowns took a twentieth of the run to
    // factor; one more level of 165 rows served the same iterations). The
    // finest level is factored up to coarse_rows: an exact solve asked for.
    int coarse_lu_rows = 800;
    int dense_limit = 4000; // the most rows of a dense coarsest level
    int degree = 2;         // Chebyshev steps of each smoothing
    // Whether the matrix is symmetric. The coarsest level of a symmetric one
    // takes an L D L^T factor; of a general one (whose coarse matrices P^T A P
    // are general too) an LU factor with row pivoting, whose pivots are kept
    // away from zero: the L D L^T of its lower triangle overflowed.
    bool symmetric = true;
    // The kind (the variable) of each row 1..rows() of the next build's
    // matrix, borrowed and read by build() alone; null: one kind. Rows of a
    // kind aggregate among themselves, and the prolongator is smoothed by
    // each kind's own couplings: every coarse row stands for one kind, whose
    // couplings with the others reach it through P^T A P. Where the kinds
    // come in turn (the variables of each node on consecutive rows), whole
    // nodes aggregate, by the kinds' own couplings added, and each node
    // aggregate gives a coarse row of every kind, in turn again.
    const std::int32_t* kinds = nullptr;
    // The finest level's rows 1..n (n without the border) in the order its
    // aggregation visits them (null: by number), read only by build. The
    // aggregates' sizes follow the order the greedy rule meets the rows in:
    // a narrow (banded) numbering makes smaller ones than the mesh's own.
    // Coarse rows are numbered by their aggregates' first rows either way.
    const std::int32_t* visit = nullptr;
    // Rows at the end of the matrix (scalars, constraint multipliers: few,
    // dense, perhaps without a diagonal) that the hierarchy leaves out. With
    // A = [K F; G H], K the rows before them and M the cycle of K, apply()
    // solves [M^-1 F; G H] exactly: y = M r1, z = S^-1 (r2 - G y),
    // x = (y - W z, z), with W = M F and the Schur complement S = H - G W
    // made by build() (an LU factor with row pivoting). The columns of the
    // border must follow every other column of their rows.
    int border = 0;
    // The fewest rows of a level per worker that shares its passes: a short
    // level wakes fewer workers (0: all of them for any pooled level). The
    // bits do not depend on it.
    int share_rows = 0;
    // Whether the cycle runs its fused passes (each smoothing step with its
    // residual in one pass over the rows, a block's start with the step after
    // it, one read of the coarsest factor for a whole block) or one pass per
    // step as written out. (The restriction reads P itself: a stored
    // transpose cost as much memory as P and saved little time.) Both give the same bits; the plain
    // form is kept to check and measure the fused one against.
    bool fused = true;
    // A measuring aid: while set, apply() and apply_block() add the seconds
    // of their passes at [level * pass_kinds + kind].
    enum pass_kind {
        smoothing,
        residual_pass,
        restriction,
        prolongation,
        coarse_solve,
        pass_kinds
    };
    double* pass_seconds = nullptr; // borrowed
    // Called by build() after each level's set-up, where not null: the
    // owner hands back to the system the memory that set-up freed (the
    // products the workers made and dropped), which otherwise stays with
    // the workers and adds up over the levels.
    void (*tidy)() = nullptr;

    // Builds the hierarchy of a (borrowed until the next build or release).
    // false when a has a diagonal entry that is missing or not positive, or
    // when coarsening stalls above dense_limit rows; the object is then empty.
    bool build(const SparseMx& a, ServicePool* pool);
    // Carries the hierarchy over to a = S A S, A the matrix it was built
    // from and S the diagonal of the positive s[1..rows()]: the prolongator's
    // rows take 1/s, so the coarse matrices stay as they are, and the
    // finest diagonal is read from a (the Chebyshev interval of D^-1 A does
    // not move). a must have A's pattern and is borrowed as by build().
    // false, with the object emptied, when it cannot (another size, a bad
    // factor or diagonal, a hierarchy of one level). The rows beside the
    // hierarchy are made anew (their cycles on the pool).
    bool rescale(const SparseMx& a, const dvector& s, ServicePool* pool = nullptr);
    // Carries the hierarchy over to a, a matrix of the pattern of the one it
    // was built from with other values (the step matrix of a new step size):
    // the finest level reads a, with its diagonal and Chebyshev interval
    // taken anew (the power steps of the second and later refreshes go on
    // from the vector of the last one); the coarse matrices and
    // prolongators stay. The cycle stays a symmetric positive definite
    // preconditioner of a, the weaker the further a lies from the matrix of
    // the build. a is borrowed as by build(). false, with the object
    // emptied, when it cannot (another pattern, a diagonal entry that is not
    // positive, one level only).
    bool refresh(const SparseMx& a, ServicePool* pool);
    // The finest level reads a, another copy of the matrix it was built from
    // (the same pattern and values, perhaps stored elsewhere): the hierarchy
    // serves it as built. false, with the object emptied, when it cannot
    // (another size or entry count, one level only).
    bool reread(const SparseMx& a, ServicePool* pool);
    void release();
    bool ready() const { return !levels_.empty(); }
    int rows() const; // of the matrix: the hierarchy's and the border's

    // out = M in, one V-cycle from zero; out is resized to rows() and must
    // not be in. Allocates nothing.
    void apply(dvector& out, const dvector& in, ServicePool* pool);

    // out[j] = M in[j] for j = 0..k-1, k at most block_limit: one V-cycle
    // over the k vectors together, each row of every level read once for all
    // of them; each out[j] gets the bits of apply(out[j], in[j]). The outs
    // must be distinct and differ from every in. Grows the block work of
    // the levels on the first call with a larger k.
    void apply_block(dvector* const* out, const dvector* const* in, int k, ServicePool* pool);
    static constexpr int block_limit = 8; // at most amgkernels::max_block

    int levels() const { return static_cast<int>(levels_.size()); }
    int level_rows(int l) const; // l from 0 (the finest, without the border)
    std::int64_t level_entries(int l) const;
    int border_rows() const { return border_n_; }
    // The upper end of level l's Chebyshev interval, which must lie above
    // rho(D^-1 A) of the level (0 for the coarsest, which is factored).
    double interval_end(int l) const;
    // Entries of all level matrices over those of the finest.
    double operator_complexity() const;
    // b, a matrix of the rows of the one it was built from, projected onto
    // level l (1..levels()-1) as the hierarchy projects its own (P^T b P
    // down every level), dense and row-major into out (level_rows(l)
    // squared). false, with out empty, with a border or where b has
    // another size.
    bool project(int l, const SparseMx& b, std::vector<double>& out, ServicePool* pool) const;
    // x = A^-1 b on the coarsest level (x and b from entry 1, its rows; x
    // may be b) through its dense factor. false, x untouched, where that is
    // not an exact symmetric factor (an LU, a pivot replaced, no factor).
    bool coarsest_solve(double* x, const double* b) const;
    // out[1..rows()] = P_0 .. P_{l-1} x: x (level l's rows, from x[1])
    // brought to the finest level through the prolongators.
    void prolongate(int l, const double* x, double* out) const;
    // Bytes owned by the hierarchy (matrices, transfers, work vectors, the
    // dense factor); the finest matrix is not counted.
    std::int64_t bytes() const { return bytes_; }
    int replaced_pivots() const { return replaced_; } // of the coarsest factor

    struct level;

private:
    // During a build: the matrix built from, whose poll hears a stop of the
    // run between the steps of each level (the set-up of a large system
    // takes long).
    SparseMx* watched = nullptr;
    void poll_stop();
    bool build_level(level& l, level& next, ServicePool* pool, bool& last);
    bool take_finest(const SparseMx& a);
    void read_finest(level& top, const SparseMx& a);
    bool make_border(ServicePool* pool);
    void count_bytes();
    void solve_border(double* x, const double* b);
    void release_border();
    bool make_dense(level& l, ServicePool* pool);
    double spectral_radius(level& l, ServicePool* pool, int steps, bool scatter);
    double lanczos_radius(level& l, const double* d, ServicePool* pool, int steps);
    double arnoldi_radius(level& l, ServicePool* pool, int steps);
    void cycle(std::size_t k, double* x, const double* b, ServicePool* pool);
    void smooth(level& l, double* x, const double* b, bool from_zero, ServicePool* pool);
    void grow_block(int k);
    void cycle_block(std::size_t level, double* const* x, const double* const* b, int k,
                     ServicePool* pool);
    void smooth_block(level& l, double* const* x, const double* const* b, int k, int s,
                      bool from_zero, ServicePool* pool);

    std::vector<std::unique_ptr<level>> levels_; // owned
    std::vector<double> dense_;                  // owned: the coarsest L D L^T or LU, row-major
    std::vector<std::int32_t> pivots_;           // owned: the row swaps of the LU; empty: L D L^T
    int dense_n_ = 0;
    int replaced_ = 0;
    int block_ = 0; // vectors the levels' block work holds
    // The rows beside the hierarchy (see border): their count, the matrix
    // they are read from (borrowed as the finest level), the finest level's
    // headers cut before them, W = M F (column j at j (n + 1)), the LU
    // factor of S with its pivots, and a work vector.
    int border_n_ = 0;
    const sparse_header* whole_h_ = nullptr; // view
    const std::int32_t* whole_c_ = nullptr;  // view
    const double* whole_v_ = nullptr;        // view
    std::vector<sparse_header> cut_;         // owned
    std::vector<double> w_, schur_, border_t_;
    std::vector<std::int32_t> schur_piv_;
    std::int64_t bytes_ = 0;
};
