// assemblykernels: the inner loops of assembly: the dominant eigenvalue of an
// element matrix, the scatter of element vectors and matrix columns into
// vectors in equation order, and the dense row merges of scalars and
// constraints. Raw pointers and counts, no cleanups, nothing raised; the
// traced functions of coupling and operate around them check.
#pragma once

#include <cstdint>

class SparseMx;

namespace assemblykernels {

// An n x n matrix is row-major: element (i, j) at a[(i - 1) n + j].

// The Rayleigh quotient of the power iteration from the start 1, -1, 1, ...
// after it settled to the relative tolerance (or after limit steps); p and q
// are work of n + 1 doubles. 0 when the iterate vanishes.
double dominant_eigenvalue(const double* a, int n, double tol, int limit, double* p, double* q);
// dominant_eigenvalue of count n x n matrices, matrix k at a + k stride
// (1-based as there): out[k] is what dominant_eigenvalue gives for it, bit
// for bit (the same operations in the same order per matrix), while
// eigen_lanes of them step side by side and fill each other's waits. work
// holds 2 (n + 1) eigen_lanes doubles.
constexpr int eigen_lanes = 8;
void dominant_eigenvalues(const double* a, long stride, int count, int n, double tol, int limit,
                          double* work, double* out);
// out[row[i]] += s v[i] for i = 1..n where row[i] > 0 and v[i] is not 0.
void scatter_add(double* out, const std::int32_t* row, const double* v, int n, double s);
// The same from column 1 of an n x m row-major matrix.
void scatter_column(double* out, const std::int32_t* row, const double* a, int n, int m, double s);
// row[c[k]] += v[k] for k = 1..n, c[k] > 0, over the rows of the matrix
// from first to last: the dense row of a scalar or a constraint.
void add_to_row(double* row, const std::int32_t* c, const double* v, int n);
// The sum of squares of x[1..n].
double sumsq(const double* x, int n);
// Whether every entry (i, c) of row i equals (c, i) within tol times the
// row's norm (an entry absent from row c counts as 0); the rows are sorted.
bool row_symmetric(const SparseMx& m, int i, double tol);
// q[i] = tol times the norm of row i (as row_symmetric takes it), for the
// rows first..last.
void row_tolerances(const SparseMx& m, int first, int last, double tol, double* q);
// row_symmetric's test from one half of row i alone (below the diagonal
// when below, else above it), with q from row_tolerances: each entry (i, c)
// of that half against (c, i) within q[i], and within q[c] when row c holds
// (i, c)'s partner, which is counted in paired; the entries of the other
// half are counted in other. Over all the rows, when no row fails and
// paired equals other, every entry of the other half was compared as the
// partner of one in this half, and row_symmetric passes every row; a
// failing row fails row_symmetric for some row.
bool half_symmetric(const SparseMx& m, int i, const double* q, bool below, long& paired,
                    long& other);
// half_symmetric from below over the rows first..last, each row's q[i] made
// on the way (as row_tolerances makes it) from the row's values, which the
// test reads anyway, and the partner of each entry (i, j) found by a merge
// along row j in place of a search: place[j] is the place in row j of its
// first entry above the diagonal that no row has yet reached, for the rows
// from..last (set here as each row is passed, the rows from..first-1 passed
// before, in order). A partner in a row before from is searched for, and
// that row's tolerance made from its values (q is not read there: another
// share may be making it). Decides and counts as half_symmetric from below.
bool half_symmetric_rows(const SparseMx& m, int from, int first, int last, double tol, double* q,
                         std::int32_t* place, long& paired, long& other);
// The value rows rows[first-1..last-1] of m, each listed once and marked in
// fixed: each row r gets value[r] on its diagonal and 0 elsewhere,
// no_diagonal[r] telling whether it lacks the diagonal entry; for each of
// its columns c off the diagonal within 1..rows, the entry (c, r) is zeroed
// where row c holds it and is no value row (such a row clears its own
// entries), and counted in the result where row c lacks it. Each entry has
// one writer, whichever rows run at once.
long fix_value_rows(SparseMx& m, const std::int32_t* rows, int first, int last,
                    const std::uint8_t* fixed, const double* value, std::uint8_t* no_diagonal);
// A hint to the cache for a walk over the rows rows[0..count-1] of m, at
// position q: every rows_ahead positions, the headers of the rows two
// groups ahead and the entries of those one group ahead (the fixed rows of
// the value conditions lie anywhere in the matrix, and each waits on
// memory). Changes nothing.
constexpr int rows_ahead = 16;
void ask_rows_ahead(const SparseMx& m, const std::int32_t* rows, int q, int count);
// The values of the rows first..last of m set to 0, each run of rows that
// lie one after another in the block cleared at once (with the room between
// their entries, which holds no entry).
void zero_rows(SparseMx& m, int first, int last);
// The row and column scales of the rows first..last from their variables:
// l[e] = rows[var[e]] and c[e] = cols[var[e]] (1 for both where var[e] is
// 0); with symmetric, c[e] = |l[e]|.
void row_scales(const std::int32_t* var, const double* rows, const double* cols, bool symmetric,
                double* l, double* c, int first, int last);
// Each entry (i, c) of the rows first..last of m times rows[i], then times
// cols[c] (the bits of a row scale followed by a column scale, in one pass).
// rows and cols are 1-based over the matrix's rows.
void scale_rows_columns(SparseMx& m, const double* rows, const double* cols, int first, int last);
// a *= s, element by element over n x m.
void scale(double* a, int n, int m, double s);

} // namespace assemblykernels
