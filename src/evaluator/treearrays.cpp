// treeval: ARRAY and MATRIX values -- the element lookups of `arrayix` and
// `matrixix`, which lock a definition on first use, and the evaluation of
// array- and matrix-valued trees into dense vectors and matrices.
#include "evaluator/treeval.h"

#include "evaluator/builtins.h"
#include "evaluator/formanalysis.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/numconst.h"
#include "baselib/numutil.h"
#include "baselib/threadinfo.h"
#include "numerics/mathfun.h"
#include "trees/paramtable.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Counterpart of the release store made when a definition is locked: after seeing the flag, a
// thread may read the expanded trees without the mutex. The cast serves atomic_ref, which wants a
// mutable object; nothing is written.
template <class T> T acquire(const T& field)
{
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_acquire);
}

// A definition that differs between regions, evaluated in region r > 0.
bool per_region(const paramrec* rec, int region)
{
    // Outside a cell the region is 0, and even a region-dependent definition is then looked up in
    // its global list.
    return region > 0 && rec->compartmental != 0;
}

} // namespace

// The record of ARRAY or MATRIX parameter `number`, locked for the region (a
// region-dependent definition up to that region, a global one once). Locking
// runs under the formulation's lock with a second look at the flags, so that
// workers meeting the same parameter expand it once.
paramrec* treeval::locked_param(const tree* t, int number, int region, bool matrix)
{
    if (!params || number < 1 || number > params->count()) illegal_operator(t);
    paramrec* rec = (*params)[number];
    const bool regional = per_region(rec, region);
    // The usual path takes no mutex. With lockedregions at 5, a request for region 3 is ready at
    // once; one for region 6 goes on to lock_param.
    const bool ready = regional ? acquire(rec->lockedregions) >= region : acquire(rec->locked) != 0;
    if (ready) return rec;
    lock_param(number, matrix);
    return rec;
}

void treeval::lock_param(int number, bool matrix)
{
    TraceGuard tg("treeval::lock_param");
    if (!formulation) Thrower::internal_error("ARRAY without a formulation");
    MutexGuard g(&formulation->lock_mutex, "formanalysis::lock_array_param");
    paramrec* rec = (*params)[number];
    const int region = cell ? cell->region : 0;
    // Another worker may have finished the expansion while this one waited. Plain reads are enough
    // here, because the flags are written under this same mutex.
    if (per_region(rec, region) ? rec->lockedregions >= region : rec->locked != 0) return;
    formanalysis& analysis = formanalysis::of(*formulation);
    if (matrix)
        analysis.lock_matrix_param(number);
    else
        analysis.lock_array_param(number);
}

// Looks the element up in the list of the current region, or in the global one, and evaluates its
// tree at the current point. The subscript x arrives as a double.
double treeval::array_element(const tree* t, double x)
{
    const int region = cell ? cell->region : 0;
    const paramrec* rec = locked_param(t, t->index, region, false);
    const treevector* list = &rec->items;
    if (per_region(rec, region)) {
        if (region > rec->compitems.count()) index_range(t);
        list = &rec->compitems[region];
    } else if (list->count() == 0) {
        // An empty global list yields zero whatever the subscript, before the range check.
        return 0.0;
    }
    // The cast drops the fraction: 2.9 picks element 2, while 0.9 becomes 0 and is out of range.
    const int k = static_cast<int>(x);
    if (k < 1 || k > list->count()) index_range(t);
    return eval_scalar((*list)[k]);
}

double treeval::matrix_element(const tree* t, double a, double b)
{
    const int region = cell ? cell->region : 0;
    const paramrec* rec = locked_param(t, t->index, region, true);
    const treevector2* rows = &rec->rows;
    if (per_region(rec, region)) {
        if (region > rec->comprows.count()) index_range(t);
        rows = &rec->comprows[region];
    }
    const int i = static_cast<int>(a), j = static_cast<int>(b);
    if (i < 1 || i > rows->count()) index_range(t);
    const treevector& row = (*rows)[i];
    // The column is checked against its own row, since rows may differ in length. An empty matrix
    // has already failed the row check.
    if (j < 1 || j > row.count()) index_range(t);
    return eval_scalar(row[j]);
}

void treeval::index_range(const tree* t)
{
    TraceGuard tg("treeval::index_range");
    trees::node_error(t, "Index out of range");
}

// ---------------------------------------------------------------- array and matrix values

namespace {

constexpr double exp_limit = 690.7755279;

[[noreturn]] void fail(const tree* at, const char* text)
{
    trees::node_error(at, text);
}

[[noreturn]] void fail_value(const tree* at, const char* text, double x)
{
    char extra[64];
    std::snprintf(extra, sizeof extra, "(%g)", x);
    trees::node_error(at, text, extra);
}

// The range is tested first because converting a double that does not fit in an int is undefined.
// So 3.0 is whole, while 2.5, 3e9 and NaN are not.
bool whole(double p)
{
    return p >= -2147483648.0 && p <= 2147483647.0 && p == static_cast<double>(static_cast<int>(p));
}

// Moves the negative half of atan2's range up by a full turn: -pi/2 becomes 3 pi/2, and pi/2
// stays.
double turn(double a)
{
    return a < 0.0 ? a + numconst::two_pi : a;
}

// One element function of an array or matrix operator (errors at the node).
double element_function(const tree* t, double x, bool matrix)
{
    double v;
    // The builtins get the first try; the switch handles the operators they decline.
    if (builtins::value(t, x, v)) return v;
    switch (t->op) {
    case ops::sqrt:
        if (x < 0.0) fail_value(t, "Square Root of Negative Number ", x);
        return fpmath::sqrt(x);
    case ops::expop: {
        // Far below zero the result is taken as 0; too large an argument is an error instead of an
        // infinity.
        if (x < -exp_limit) return 0.0;
        if (x > exp_limit) {
            char extra[96];
            std::snprintf(extra, sizeof extra, "(%g)", x);
            trees::node_error(t, "Argument of EXP is too large ", extra,
                              "\nMaximum allowed is 690");
        }
        return fpmath::exp(x);
    }
    case ops::logop:
    case ops::log10op:
        if (x < 0.0)
            fail_value(
                t, t->op == ops::logop ? "Log of Negative Number " : "Log10 of Negative Number ",
                x);
        // Zero is accepted and raised to 1e-300, so its common logarithm comes out near -300
        // instead of minus infinity.
        if (x <= 1e-300) x = 1e-300;
        return t->op == ops::logop ? fpmath::log(x) : fpmath::log(x) / numconst::ln10;
    case ops::gamma:
        // Written as a negated comparison so that NaN is rejected along with zero and negative
        // numbers.
        if (!(x > 0.0)) fail(t, "GAMMA Argument Out of Range");
        return mathfun::gamma(x);
    case ops::eifun:
        if (!(x > 0.0)) fail(t, "EXPINT Argument Out of Range");
        return mathfun::ei(x);
    case ops::expint:
        if (!(x > 0.0)) fail(t, "EXPINT Argument Out of Range");
        // The low 16 bits of the index are read as a signed number: 0xffff gives -1.
        return mathfun::expint(static_cast<std::int16_t>(t->index & 0xffff), x);
    default:
        fail(t, matrix ? "Illegal MATRIX Operator" : "Illegal ARRAY Operator");
    }
}

// a op b for the element operators of arrays and matrices; errors at `at`.
double element_op(int op, double a, double b, const tree* at, bool matrix)
{
    switch (op) {
    case ops::addop:
        return a + b;
    case ops::subop:
        return a - b;
    case ops::mulop:
        return a * b;
    case ops::divop:
        // Just an exact zero is refused; a tiny divisor goes through and may overflow.
        if (b == 0.0) fail(at, "Divide by zero");
        return a / b;
    case ops::modop:
        return fpmath::fmod(a, b);
    case ops::powerop:
        // A negative base needs a whole exponent: (-8)^2 is computed, (-8)^0.5 is an error.
        if (a < 0.0 && !whole(b)) fail(at, "Fractional Power of Negative Number");
        return fpmath::pow(a, b);
    case ops::atan2op:
        return turn(fpmath::atan2(a, b));
    case ops::minop:
        // Comparisons with NaN are false, so if either operand is NaN the result is b, here and
        // for the maximum.
        return a < b ? a : b;
    case ops::maxop:
        return a > b ? a : b;
    case ops::urampf:
        if (matrix) break;
        if (a < 0.0) return 0.0;
        // Here a >= 0 and b < 0, so the divisor is positive: a = 1, b = -3 gives 1/4. The value
        // runs from 0 at a = 0 towards 1 as b approaches 0.
        return b < 0.0 ? a / (a - b) : 1.0;
    case ops::gammai:
        if (matrix) break;
        if (!(a > 0.0)) fail(at, "GAMMA Argument Out of Range");
        return mathfun::gammaq1(a, b < 0.0 ? 0.0 : b);
    default:
        break;
    }
    fail(at, matrix ? "Illegal MATRIX Operator" : "Illegal ARRAY Operator");
}

// A missing operand counts as a scalar, so the binary operators send it to eval_scalar.
int class_of(const tree* t)
{
    return t ? int(t->valueclass) : int(Scalar);
}

} // namespace

// Evaluates the tree into out, resizing it when the length differs so that storage is reused from
// point to point. A null tree leaves out as it was, and a scalar becomes an array of length 1. The
// operator helpers call back here for their operands.
void treeval::eval_array(dvector& out, const tree* t)
{
    if (!t) return;
    if (t->valueclass == Scalar) {
        if (out.length() != 1) out.resize(1, 0);
        out[1] = eval_scalar(t);
        return;
    }
    if (t->valueclass == Array) {
        if (t->op == ops::arrayref) {
            const int region = cell ? cell->region : 0;
            const paramrec* rec = locked_param(t, t->index, region, false);
            const treevector* list = &rec->items;
            // A region beyond the per-region lists falls back to the global list, where
            // array_element would raise an index error.
            if (per_region(rec, region) && region <= rec->compitems.count())
                list = &rec->compitems[region];
            const int n = list->count();
            if (n > 0) {
                if (out.length() != n) out.resize(n, 0);
                for (int i = 1; i <= n; ++i)
                    out[i] = eval_scalar((*list)[i]);
            } else {
                // Without expanded elements the definition itself is evaluated as an array.
                eval_array(out, rec->definition);
            }
            return;
        }
        switch (t->opclass) {
        case unop:
            array_unop(out, t);
            return;
        case binop:
            array_binop(out, t);
            return;
        default:
            break;
        }
        if (t->op == ops::ifthen) {
            // Records the path taken as binary digits, 0 for the first branch and 1 for the
            // second. Starting from 1, a first branch gives 2 and a second one after it gives 5,
            // if the conditions hold no branches of their own.
            branches *= 2;
            const double c = eval_scalar(t->child(3));
            // A condition that is NaN takes the first branch, like any nonzero value.
            if (c != 0.0 || std::isnan(c)) {
                eval_array(out, t->child(1));
            } else {
                branches += 1;
                eval_array(out, t->child(2));
            }
            return;
        }
    }
    report_illegal(t);
}

// Follows the same plan as eval_array, with a scalar becoming a 1 x 1 matrix.
void treeval::eval_matrix(dmatrix& out, const tree* t)
{
    if (!t) return;
    if (t->valueclass == Scalar) {
        if (out.rows() != 1 || out.cols() != 1) out.Resize(1, 1, 0);
        out(1, 1) = eval_scalar(t);
        return;
    }
    if (t->valueclass == Matrix) {
        if (t->op == ops::matrixref) {
            const int region = cell ? cell->region : 0;
            const paramrec* rec = locked_param(t, t->index, region, true);
            const treevector2* rows = &rec->rows;
            if (per_region(rec, region) && region <= rec->comprows.count())
                rows = &rec->comprows[region];
            const int m = rows->count();
            if (m > 0) {
                // The first row sets the width. With rows of 3 and 2 elements the result is 2 x 3
                // and its last entry is 0; elements past the first row's width are not evaluated.
                const int n = (*rows)[1].count();
                if (out.rows() != m || out.cols() != n) out.Resize(m, n, 0);
                for (int i = 1; i <= m; ++i)
                    for (int j = 1; j <= n; ++j)
                        out(i, j) = j <= (*rows)[i].count() ? eval_scalar((*rows)[i][j]) : 0.0;
            } else {
                eval_matrix(out, rec->definition);
            }
            return;
        }
        switch (t->opclass) {
        case unop:
            matrix_unop(out, t);
            return;
        case binop:
            matrix_binop(out, t);
            return;
        default:
            break;
        }
        if (t->op == ops::ifthen) {
            branches *= 2;
            const double c = eval_scalar(t->child(3));
            if (c != 0.0 || std::isnan(c)) {
                eval_matrix(out, t->child(1));
            } else {
                branches += 1;
                eval_matrix(out, t->child(2));
            }
            return;
        }
    }
    report_illegal(t);
}

void treeval::report_illegal(const tree* t)
{
    TraceGuard tg("treeval::report_illegal");
    const std::string msg = threadinfo::format(
        "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (%s)", oprow(t->op).display);
    if (FILE* dbf = threadinfo::current()->dbf) {
        // The log is written and flushed before the error is raised, because node_error does not
        // return.
        std::fprintf(dbf, "%s\n", msg.c_str());
        std::fflush(dbf);
    }
    trees::node_error(t, msg.c_str());
}

void treeval::array_unop(dvector& out, const tree* t)
{
    eval_array(out, t->child(1));
    for (int i = 1; i <= out.length(); ++i)
        out[i] = element_function(t, out[i], false);
}

void treeval::matrix_unop(dmatrix& out, const tree* t)
{
    eval_matrix(out, t->child(1));
    if (t->op == ops::transposop) {
        // A transpose cannot overwrite its source while reading it, so it is built in a work
        // matrix: 2 x 3 in out becomes 3 x 2 in w. Setting used back to b returns the slot.
        const int b = workm.reserve(1);
        dmatrix& w = workm[b + 1];
        const int m = out.rows(), n = out.cols();
        if (w.rows() != n || w.cols() != m) w.Resize(n, m, 0);
        for (int i = 1; i <= m; ++i)
            for (int j = 1; j <= n; ++j)
                w(j, i) = out(i, j);
        out.copy(w);
        workm.used = b;
        return;
    }
    if (t->op == ops::invertop) {
        if (out.rows() != out.cols()) fail(t, "Matrix must be square");
        // The inverse replaces the operand in out; invert reports failure by returning false.
        if (!out.invert()) fail(t, "Singular Matrix");
        return;
    }
    for (int i = 1; i <= out.rows(); ++i)
        for (int j = 1; j <= out.cols(); ++j)
            out(i, j) = element_function(t, out(i, j), true);
}

// The classes of the operands choose the case: matrix times array, scalar with array, array
// divided by matrix, array with scalar, or two arrays element by element. The left array is built
// in out itself. Work slots are taken as a stack: a base of 3 means slots 4 and up, and used goes
// back to 3 at the end, so nested operands work above them.
void treeval::array_binop(dvector& out, const tree* t)
{
    const tree* L = t->child(1);
    const tree* R = t->child(2);
    const int op = t->op;
    if (class_of(L) == Matrix) {
        if (class_of(R) != Array) fail(t, "unimplemented");
        const int bm = workm.reserve(1), bv = workv.reserve(1);
        dmatrix& M = workm[bm + 1];
        dvector& v = workv[bv + 1];
        eval_matrix(M, L);
        eval_array(v, R);
        if (op != ops::mulmulop) fail(R, "Illegal ARRAY Operator");
        // A 2 x 3 matrix needs an array of 3 and gives one of 2.
        if (v.length() != M.cols()) fail(R, "Array Length Mismatch");
        if (out.length() != M.rows()) out.resize(M.rows(), 0);
        M.mv(out, v);
        workm.used = bm;
        workv.used = bv;
        return;
    }
    if (class_of(L) == Scalar) {
        const double s = eval_scalar(L);
        eval_array(out, R);
        // The scalar stays on the left, which matters for operators that do not commute: 6 divided
        // by (2, 3) gives (3, 2).
        for (int i = 1; i <= out.length(); ++i)
            out[i] = element_op(op, s, out[i], R, false);
        return;
    }
    eval_array(out, L);
    const int cr = class_of(R);
    if (cr == Matrix) {
        if (op != ops::divdivop) fail(R, "Illegal ARRAY Operator");
        const int bm = workm.reserve(1), bv = workv.reserve(2);
        dmatrix& M = workm[bm + 1];
        eval_matrix(M, R);
        if (M.rows() != M.cols()) fail(R, "Matrix must be square");
        if (M.rows() != out.length()) fail(R, "Array Length Mismatch");
        dvector& x = workv[bv + 1];
        dvector& scratch = workv[bv + 2];
        // The solver gets a copy of the right-hand side and a separate vector for the solution, so
        // out changes only when the solution is copied back.
        copy_vector(scratch, out);
        if (x.length() != out.length()) x.resize(out.length(), 0);
        M.lusolve(x, scratch, pivots);
        copy_vector(out, x);
        workm.used = bm;
        workv.used = bv;
        return;
    }
    if (cr == Scalar) {
        const double s = eval_scalar(R);
        for (int i = 1; i <= out.length(); ++i)
            out[i] = element_op(op, out[i], s, R, false);
        return;
    }
    const int b = workv.reserve(1);
    dvector& y = workv[b + 1];
    eval_array(y, R);
    // Arrays of unequal length are an error; a single element is not spread over the other
    // operand.
    if (y.length() != out.length()) fail(R, "Array Length Mismatch");
    for (int i = 1; i <= out.length(); ++i)
        out[i] = element_op(op, out[i], y[i], R, false);
    workv.used = b;
}

// The left operand is evaluated into out and serves as both input and result. Products need the
// second work matrix P, since their entries read whole rows and columns; element operators can
// overwrite out directly.
void treeval::matrix_binop(dmatrix& out, const tree* t)
{
    const tree* R = t->child(2);
    const int op = t->op;
    eval_matrix(out, t->child(1));
    const int m = out.rows(), n = out.cols();
    if (class_of(R) == Matrix) {
        const int b = workm.reserve(2);
        dmatrix& N = workm[b + 1];
        dmatrix& P = workm[b + 2];
        eval_matrix(N, R);
        if (op == ops::mulmulop) {
            if (N.rows() != n) fail(R, "Matrix Dimension Mismatch");
            if (P.rows() != m || P.cols() != N.cols()) P.Resize(m, N.cols(), 0);
            P.product(out, N);
            out.copy(P);
        } else if (op == ops::divdivop) {
            // Division multiplies by the inverse from the left, so N must be square with as many
            // rows as out: a 3 x 2 matrix divided by a 3 x 3 one stays 3 x 2.
            if (N.rows() != N.cols() || N.cols() != m) fail(R, "Matrix Dimension Mismatch");
            if (!N.invert()) fail(R, "Singular Matrix");
            if (P.rows() != m || P.cols() != n) P.Resize(m, n, 0);
            P.product(N, out);
            out.copy(P);
        } else {
            if (N.rows() != m || N.cols() != n) fail(R, "Matrix Dimension Mismatch");
            // Element by element division of two matrices is refused here, although element_op
            // knows divop; dividing a matrix by a scalar is allowed further down.
            if (op == ops::divop || op == ops::urampf || op == ops::gammai)
                fail(R, "Illegal MATRIX Operator");
            for (int i = 1; i <= m; ++i)
                for (int j = 1; j <= n; ++j)
                    out(i, j) = element_op(op, out(i, j), N(i, j), R, true);
        }
        workm.used = b;
        return;
    }
    // A right operand of another class than Matrix is read as one number and applied to all
    // entries, always as the second argument.
    const double s = eval_scalar(R);
    if (op == ops::atan2op) fail(R, "Illegal MATRIX Operator");
    for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= n; ++j)
            out(i, j) = element_op(op, out(i, j), s, R, true);
}

void treeval::copy_vector(dvector& to, const dvector& from)
{
    if (to.length() != from.length()) to.resize(from.length(), 0);
    for (int i = 1; i <= from.length(); ++i)
        to[i] = from[i];
}
