// ARRAY and MATRIX values: element-wise functions and arithmetic, products,
// matrix division, transpose and inverse, the mismatch texts; parameter
// locking of arrays, matrices and region redefinitions, constant folding and
// the element lookups that lock on first use.
#include "baselib/BThread.h"
#include "domain/evalservice.h"
#include "evalfixture.h"
#include "evaluator/formanalysis.h"
#include "trees/params.h"
#include "trees/paramtable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using evaltest::raised;
using treetext::owned;

// Fixture for ARRAY and MATRIX parameters on one linear triangle. Parameter numbers come from the
// order in which a test adds its records, starting at 1, so the tree texts can write arrayref#1 or
// matrixref#2 directly; adding a record earlier in a test shifts the numbers that its texts rely
// on.
class arrays : public evaltest::fixture
{
protected:
    paramtable& params() { return problem.formulation->params; }

    void SetUp() override
    {
        fixture::SetUp();
        load(basis::tri3, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}});
        // Puts both x and y at 0.5; the expected numbers for elements such as x or (mulop 2 y)
        // follow from this point.
        at({0.5, 0.5, 0});
    }
    // An ARRAY given element by element; returns its number.
    int array(std::initializer_list<const char*> elements)
    {
        auto* rec = new paramrec(nullptr, nullptr);
        // The flag marks a record given by its elements. expression() leaves it unset and hands
        // over a definition tree instead.
        rec->elementlist = 1;
        rec->items.create(static_cast<int>(elements.size()), 0);
        int k = 0;
        for (const char* e : elements) {
            ++k;
            // A null text leaves its slot empty but still counted, which is how the locking test
            // makes an array whose element 2 is missing.
            rec->items.put(k, e ? treetext::read(e) : nullptr);
        }
        return params().add(rec);
    }
    // A MATRIX given row by row.
    int matrix(std::initializer_list<std::initializer_list<double>> rows)
    {
        auto* rec = new paramrec(nullptr, nullptr);
        rec->elementlist = 1;
        rec->rows.create(static_cast<int>(rows.size()), 0);
        int i = 0;
        for (const auto& row : rows) {
            ++i;
            // Rows are sized one by one and nothing here compares their lengths, so the caller has
            // to pass a rectangular list. Row and column numbers both start at 1.
            rec->rows[i].create(static_cast<int>(row.size()), 0);
            int j = 0;
            for (double v : row)
                rec->rows[i].put(++j, trees::value_node(v));
        }
        return params().add(rec);
    }
    // A parameter given as one expression.
    int expression(const char* text, bool is_matrix)
    {
        auto* rec = new paramrec(nullptr, typed(text));
        (void)is_matrix;
        return params().add(rec);
    }
    // A tree read with its value classes set: `arrayref` leaves are arrays,
    // `matrixref` leaves matrices, operators take the class of their operands.
    tree* typed(const char* text)
    {
        // The caller takes over the returned tree: the tests wrap it in an owned, while
        // expression() hands it to the new record as its definition.
        tree* t = treetext::read(text);
        mark(t);
        return t;
    }
    // Sets valueclass bottom-up and returns the class of t. Operands are marked first, the
    // strongest class among them is taken, and then the operator itself may override it. A null
    // tree counts as Scalar.
    static int mark(tree* t)
    {
        if (!t) return Scalar;
        int c = Scalar;
        for (int k = 1; k <= t->arity && k <= 3; ++k) {
            // The third operand of an ifthen is marked for its own sake but has no say in the
            // class of the result, so (ifthen arrayref#1 arrayref#2 0) takes its class from the
            // first two.
            if (t->op == ops::ifthen && k == 3) {
                mark(t->child(k));
                continue;
            }
            const int ck = mark(t->child(k));
            // Matrix outranks Array and Array outranks Scalar, whatever the order of the operands:
            // an Array met after a Matrix leaves c at Matrix.
            if (ck == Matrix || (ck == Array && c != Matrix)) c = ck;
        }
        if (t->op == ops::arrayref) c = Array;
        if (t->op == ops::matrixref) c = Matrix;
        // A matrix times an array is an array.
        if (t->op == ops::mulmulop && t->child(2) && t->child(2)->valueclass == Array) c = Array;
        // Dividing an array by a matrix solves for an array. Without this line (divdivop
        // arrayref#6 matrixref#3) would be classed as Matrix because of its second operand.
        if (t->op == ops::divdivop && t->child(1) && t->child(1)->valueclass == Array) c = Array;
        t->valueclass = static_cast<std::uint8_t>(c);
        return c;
    }
    // Evaluates the text as an array and copies the result into a vector counted from 0. The
    // numbers in a dvector start at index 1, hence the + 1 at both ends of the copied range.
    std::vector<double> values(const char* text)
    {
        owned t(typed(text));
        dvector out;
        ev().eval_array(out, t.get());
        return std::vector<double>(out.store() + 1, out.store() + 1 + out.length());
    }
    std::string array_error(const char* text)
    {
        owned t(typed(text));
        dvector out;
        return raised([&] { ev().eval_array(out, t.get()); }).errmsg;
    }
    // Counterpart of array_error for texts whose result is a matrix; the evaluator has separate
    // entry points for the two, so the caller must pick the one that fits the text.
    std::string matrix_error(const char* text)
    {
        owned t(typed(text));
        dmatrix out;
        return raised([&] { ev().eval_matrix(out, t.get()); }).errmsg;
    }
};

TEST_F(arrays, element_wise_arithmetic_and_functions)
{
    // The numbers are asserted because the table below refers to the arrays by them.
    ASSERT_EQ(array({"1", "2", "3"}), 1);
    ASSERT_EQ(array({"1", "2"}), 2);
    // Chosen for the edges of EXP and LOG: exp(-800) comes out as 0 rather than as an error, and
    // multiplying the array by 0 gives the zeros whose logarithm is expected to be that of 1e-300.
    ASSERT_EQ(array({"-800", "0", "4"}), 3);
    // With -1 as first argument these two give the angles 5 pi/4 and 7 pi/4, so the angle is
    // expected in 0 to 2 pi and not as the negative value that the C library's atan2 returns.
    ASSERT_EQ(array({"-1", "1"}), 4);
    ASSERT_EQ(array({"x", "(mulop 2 y)"}), 5);
    const double pi = M_PI;
    struct row
    {
        const char* text;
        std::vector<double> expected;
    } rows[] = {
        {"(mulop arrayref#1 2)", {2, 4, 6}},
        {"(subop 2 arrayref#1)", {1, 0, -1}},
        {"(addop arrayref#1 arrayref#1)", {2, 4, 6}},
        {"(divop arrayref#1 2)", {0.5, 1, 1.5}},
        {"(powerop arrayref#1 2)", {1, 4, 9}},
        {"(maxop 2 arrayref#1)", {2, 2, 3}},
        {"(expop arrayref#3)", {0, 1, std::exp(4.0)}},
        {"(logop (mulop arrayref#3 0))", {std::log(1e-300), std::log(1e-300), std::log(1e-300)}},
        {"(atan2op -1 arrayref#4)", {5 * pi / 4, 7 * pi / 4}},
        {"(negateop arrayref#5)", {-0.5, -1}},
        {"(square arrayref#2)", {1, 4}},
        {"(ifthen arrayref#1 arrayref#2 0)", {1, 2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::vector<double> v = values(r.text);
        ASSERT_EQ(v.size(), r.expected.size());
        // The tolerance is absolute near zero and relative for large values: about 1e-12 for an
        // expected 0 and about 5.6e-11 for exp(4), which is near 54.6.
        for (std::size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(v[i], r.expected[i], 1e-12 * (1 + std::fabs(r.expected[i])));
    }
    // The table above has already run an ifthen, so the field is cleared before the run that is to
    // be checked.
    ev().branches = 0;
    // The condition has three elements and the chosen operand two. The result has the length of
    // the chosen operand, and one array IF leaves 1 in branches, not one count per element.
    values("(ifthen arrayref#1 arrayref#2 0)");
    EXPECT_EQ(ev().branches, 1);
}

TEST_F(arrays, errors_name_the_operands)
{
    // The five arrays take the numbers 1 to 5 used in the table. Each of the last three carries an
    // element that a function must refuse: 700 for EXP, -1 for LOG, SQRT and the fractional power,
    // and 0 as a divisor.
    array({"1", "2", "3"});
    array({"1", "2"});
    array({"700"});
    array({"-1", "2"});
    array({"1", "0"});
    struct row
    {
        const char* text;
        const char* message;
    } rows[] = {
        {"(addop arrayref#2 arrayref#1)", "Array Length Mismatch"},
        {"(expop arrayref#3)", "Argument of EXP is too large (700)\nMaximum allowed is 690"},
        {"(logop arrayref#4)", "Log of Negative Number (-1)"},
        {"(sqrt arrayref#4)", "Square Root of Negative Number (-1)"},
        {"(divop 1 arrayref#5)", "Divide by zero"},
        {"(powerop arrayref#4 0.5)", "Fractional Power of Negative Number"},
        {"(lognot arrayref#1)", "Illegal ARRAY Operator"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string e = array_error(r.text);
        // The expected text is searched for inside the message, so the message may carry more
        // around it.
        EXPECT_NE(e.find(r.message), std::string::npos) << e;
    }
}

TEST_F(arrays, matrix_products_division_transpose_and_inverse)
{
    const int a = matrix({{1, 2, 3}, {4, 5, 6}});            // 1: 2 x 3
    const int b = matrix({{1, 0}, {0, 1}, {2, -1}});         // 2: 3 x 2
    const int c = matrix({{2, 1}, {1, 3}});                  // 3: 2 x 2
    const int d = matrix({{4, 0}, {0, 2}});                  // 4
    const int e = matrix({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}); // 5: 3 x 3
    // Five numbers counted from 1 add up to 15; a shifted numbering would make the texts below
    // pick other matrices.
    ASSERT_EQ(a + b + c + d + e, 15);
    array({"3", "4"}); // 6
    dmatrix m;
    {
        owned t(typed("(mulmulop matrixref#1 matrixref#2)"));
        ev().eval_matrix(m, t.get());
        ASSERT_EQ(m.rows(), 2);
        ASSERT_EQ(m.cols(), 2);
        // Row 1 of the first matrix times column 1 of the second: 1*1 + 2*0 + 3*2 = 7.
        EXPECT_EQ(m(1, 1), 7);
        EXPECT_EQ(m(1, 2), -1);
        EXPECT_EQ(m(2, 1), 16);
        EXPECT_EQ(m(2, 2), -1);
    }
    {
        // c / d with the matrix division: d^-1 c.
        owned t(typed("(divdivop matrixref#3 matrixref#4)"));
        ev().eval_matrix(m, t.get());
        EXPECT_DOUBLE_EQ(m(1, 1), 0.5);
        // The off-diagonal entries tell the side of the division: d^-1 c has 0.25 here and 0.5 at
        // (2, 1), while c d^-1 would have them the other way round.
        EXPECT_DOUBLE_EQ(m(1, 2), 0.25);
        EXPECT_DOUBLE_EQ(m(2, 1), 0.5);
        EXPECT_DOUBLE_EQ(m(2, 2), 1.5);
    }
    {
        owned t(typed("(transposop matrixref#1)"));
        ev().eval_matrix(m, t.get());
        ASSERT_EQ(m.rows(), 3);
        // Entry (3, 2) of the transpose is entry (2, 3) of the 2 x 3 matrix. The same m is used
        // for results of different shapes, so the evaluation has to size it anew.
        EXPECT_EQ(m(3, 2), 6);
        owned inv(typed("(mulmulop (invertop matrixref#3) matrixref#3)"));
        ev().eval_matrix(m, inv.get());
        EXPECT_NEAR(m(1, 1), 1, 1e-14);
        EXPECT_NEAR(m(1, 2), 0, 1e-14);
        EXPECT_NEAR(m(2, 2), 1, 1e-14);
    }
    // A matrix times an array, and an array divided by a matrix.
    EXPECT_EQ(values("(mulmulop matrixref#3 arrayref#6)"), (std::vector<double>{10, 15}));
    // Solves the system of matrix 3 with right side (3, 4). The two checks put the result back
    // into the equations 2a + b = 3 and a + 3b = 4, whose solution is (1, 1).
    const std::vector<double> y = values("(divdivop arrayref#6 matrixref#3)");
    EXPECT_NEAR(2 * y[0] + y[1], 3, 1e-14);
    EXPECT_NEAR(y[0] + 3 * y[1], 4, 1e-14);
    struct row
    {
        const char* text;
        const char* message;
        // Chooses between matrix_error and array_error, according to the class of the row's
        // result.
        bool is_matrix;
    } rows[] = {
        {"(mulop matrixref#1 matrixref#2)", "Matrix Dimension Mismatch", true},
        {"(divdivop matrixref#3 matrixref#5)", "Matrix Dimension Mismatch", true},
        {"(mulmulop matrixref#1 matrixref#1)", "Matrix Dimension Mismatch", true},
        {"(divop matrixref#3 matrixref#4)", "Illegal MATRIX Operator", true},
        {"(divdivop arrayref#6 matrixref#1)", "Matrix must be square", false},
        {"(divdivop arrayref#6 matrixref#5)", "Array Length Mismatch", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string err = r.is_matrix ? matrix_error(r.text) : array_error(r.text);
        EXPECT_NE(err.find(r.message), std::string::npos) << err;
    }
}

TEST_F(arrays, element_lookups_lock_on_first_use_and_truncate)
{
    const int k = array({"10", "(mulop x 4)", "30"});
    // Adding a record does not lock it; the evaluation below has to do that by itself.
    EXPECT_EQ(params()[k]->locked, 0);
    // Index 2.9 must select element 2, which is x * 4 = 2. Rounding would select element 3 and
    // give 30.
    owned t(typed("(arrayix#1 2.9)"));
    EXPECT_DOUBLE_EQ(ev().eval(t.get()), 2.0); // x = 0.5, element 2
    EXPECT_EQ(params()[k]->locked, 1);
    // The array has three elements, so 4 is the first index beyond its end.
    owned out_of(typed("(arrayix#1 4)"));
    EXPECT_NE(raised([&] { ev().eval(out_of.get()); }).errmsg.find("Index out of range"),
              std::string::npos);
    const int m = matrix({{1, 2}, {3, 4}});
    // Both indices are cut down in the same way: 2.5 and 1.99 select row 2, column 1, which holds
    // 3. Rounding the column would give 4.
    tree* e = treetext::read("(matrixix#2 2.5 1.99)");
    e->index = m;
    owned me(e);
    EXPECT_DOUBLE_EQ(ev().eval(me.get()), 3.0);
}

TEST_F(arrays, locking_arrays_and_matrices)
{
    // Element 2 missing.
    array({"1", nullptr, "3"});
    // The number 1 is that of the array just added, the first record of this test.
    EXPECT_NE(raised([&] {
                  formanalysis::of(*problem.formulation).lock_array_param(1);
              }).errmsg.find("Array  Element 2 Has No Definition."),
              std::string::npos);
    // Declared constant with an element that depends on a coordinate.
    const int c = array({"1", "x"});
    // The flag is set after the record is added and before it is locked, since locking is what
    // compares the declaration with the elements.
    params()[c]->constant = 1;
    EXPECT_NE(raised([&] {
                  formanalysis::of(*problem.formulation).lock_array_param(c);
              }).errmsg.find("expression is not constant"),
              std::string::npos);
    // A constant declaration folds its elements to numbers.
    const int f = array({"(addop 1 2)", "(mulop 2 4)"});
    params()[f]->constant = 1;
    formanalysis::of(*problem.formulation).lock_array_param(f);
    ASSERT_EQ(params()[f]->items.count(), 2);
    EXPECT_EQ(params()[f]->items[1]->op, ops::realval);
    // The product 2 * 4 was folded: the slot holds the number itself and no operator is left to
    // evaluate.
    EXPECT_EQ(params()[f]->items[2]->slot[0].real, 8.0);
    // Locking again leaves the first result as it is.
    const tree* first = params()[f]->items[1];
    formanalysis::of(*problem.formulation).lock_array_param(f);
    EXPECT_EQ(params()[f]->items[1], first);
    // An array given as one constant expression becomes numbers.
    const int g = expression("(mulop arrayref#4 3)", false);
    // The number 4 in the text is the one this new parameter gets itself, so the reference is
    // pointed at the folded array f before locking. Its elements 3 and 8 then give 9 and 24.
    params()[g]->definition->child(1)->index = f;
    formanalysis::of(*problem.formulation).lock_array_param(g);
    ASSERT_EQ(params()[g]->items.count(), 2);
    EXPECT_EQ(params()[g]->items[1]->op, ops::realval);
    EXPECT_EQ(params()[g]->items[1]->slot[0].real, 9.0);
    EXPECT_EQ(params()[g]->items[2]->slot[0].real, 24.0);
    // A matrix given as one constant expression: 2 rows of 3 numbers.
    const int a = matrix({{1, 2, 3}, {4, 5, 6}});
    const int h = expression("(mulop 2 matrixref#1)", true);
    // Here the matrix is the second operand, so child 2 is redirected. Entry (2, 3) becomes 2 * 6
    // = 12.
    params()[h]->definition->child(2)->index = a;
    formanalysis::of(*problem.formulation).lock_matrix_param(h);
    ASSERT_EQ(params()[h]->rows.count(), 2);
    ASSERT_EQ(params()[h]->rows[2].count(), 3);
    EXPECT_EQ(params()[h]->rows[2][3]->op, ops::realval);
    EXPECT_EQ(params()[h]->rows[2][3]->slot[0].real, 12.0);
}

TEST_F(arrays, region_redefinitions_lock_a_tree_per_region)
{
    problem.nregions = 3;
    auto* plain = new paramrec(nullptr, treetext::read("(addop 1 2)"));
    const int p = params().add(plain);
    auto* regional = new paramrec(nullptr, treetext::read("(mulop x 2)"));
    regional->compartmental = 1;
    // One slot per region, with slot 2 alone filled; regions 1 and 3 fall back on the record's own
    // definition.
    regional->regiondefs.create(3, 0);
    regional->regiondefs.put(2, treetext::read("(mulop x 5)"));
    const int q = params().add(regional);
    // Both numbers are entered in the order list by hand before lock_params is called.
    params().order.resize(2, 0);
    params().order[1] = p, params().order[2] = q;
    formanalysis::of(*problem.formulation).lock_params();
    // A parameter without region redefinitions keeps one tree in expanded and no list per region;
    // here that tree is the folded 1 + 2.
    EXPECT_EQ(plain->expandeddefs.count(), 0);
    ASSERT_NE(plain->expanded, nullptr);
    EXPECT_EQ(plain->expanded->op, ops::realval);
    ASSERT_EQ(regional->expandeddefs.count(), 3);
    for (int r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        // The region of the cell selects the tree. At x = 0.5 region 2 gives 0.5 * 5 = 2.5 and the
        // other two give 0.5 * 2 = 1.
        cell().region = r;
        owned t(treetext::read("param"));
        t.get()->index = q;
        EXPECT_DOUBLE_EQ(ev().eval(t.get()), r == 2 ? 2.5 : 1.0);
    }
}

} // namespace

namespace {

// Workers with workspaces of their own evaluate one problem at once: the
// first use of an ARRAY locks it once, and every worker sees the same values
// as one thread alone.
struct evaluating_thread : BThread
{
    // The problem and both trees are shared by the workers and are not freed here, so they must
    // outlive the thread.
    evaluating_thread(pdedat* p, const tree* a, const tree* integrand)
        : BThread(nullptr, nullptr), problem(p), lookup(a), term(integrand)
    {
    }
    pdedat* problem;
    const tree* lookup;
    const tree* term;
    // Written by the worker and read by the test after wait().
    double sum = 0;
    double integral = 0;
    void xrun() override
    {
        evalworkspace* ws = evalworkspace::create();
        // Registers the workspace for this thread before anything is evaluated. It is taken out
        // again before the workspace is destroyed, so that the thread is not left with a dangling
        // pointer.
        evalservice::thread_workspace() = ws;
        ws->bind(problem);
        treeval& ev = ws->evaluator(1);
        // Each worker loads the same triangle as the fixture into a cell of its own, so the
        // workers do not share the fixture's cell.
        fetest::load_cell(ws->cell(1), basis::tri3,
                          fetest::cell_nodes(basis::tri3, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}));
        ev.bind_cell(ws->cell(1), basis::tri3);
        for (int i = 0; i < 200; ++i) {
            sum += ev.eval(lookup);
            integral += ev.volume_integral(term);
        }
        evalservice::thread_workspace() = nullptr;
        evalworkspace::destroy(ws);
    }
};

} // namespace

TEST_F(arrays, workers_lock_an_array_once_and_agree)
{
    const int k = array({"10", "(mulop x 4)", "(expop y)"});
    owned lookup(typed("(addop (arrayix#1 2) (arrayix#1 3))"));
    // Both lookups are pointed at the array just added, so they meet the same unlocked record.
    lookup.get()->child(1)->index = k;
    lookup.get()->child(2)->index = k;
    owned term(typed("(mulop x y)"));
    std::vector<std::unique_ptr<evaluating_thread>> workers;
    for (int i = 0; i < 4; ++i)
        workers.push_back(std::make_unique<evaluating_thread>(&problem, lookup.get(), term.get()));
    // All workers are started before the first wait, so that their first uses of the array can
    // overlap.
    for (auto& w : workers)
        w->start();
    for (auto& w : workers)
        w->wait();
    EXPECT_EQ(params()[k]->locked, 1);
    ASSERT_EQ(params()[k]->items.count(), 3);
    // Brings the fixture's evaluator into the state in which the workers began, because the sums
    // are compared exactly.
    ev().bind_cell(cell(), basis::tri3);
    double sum = 0, integral = 0;
    for (int i = 0; i < 200; ++i) {
        sum += ev().eval(lookup.get());
        integral += ev().volume_integral(term.get());
    }
    for (auto& w : workers) {
        // Exact equality is meant: the same operations in the same order on the same data give the
        // same doubles. A value read from a half-locked array would show up as a difference.
        EXPECT_EQ(w->sum, sum);
        EXPECT_EQ(w->integral, integral);
    }
}
