// Long chains of one operator (a sum of ten thousand terms, as a REPEAT or SUM
// in a script builds one) through classification, segregation, simplification,
// differentiation, the weak form and its term selections, in a program thread with its traceback
// stack of limited depth.
#include "baselib/BThread.h"
#include "baselib/nvector.h"
#include "baselib/rt_exception.h"
#include "problem/pdedat.h"
#include "testproblem.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treesegregate.h"
#include "trees/treesimp.h"
#include "trees/treeterms.h"
#include "trees/treeweak.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using treetext::owned;

constexpr int terms = 10000;

// Runs a job in a program thread and keeps the text of the error it raised.
class worker : public BThread
{
public:
    explicit worker(std::function<void()> f) : BThread(nullptr, nullptr), job(std::move(f)) {}
    // "worked", or the text of the error.
    std::string outcome_of_run()
    {
        start();
        wait();
        return outcome;
    }
    int code = 0; // of the error raised

protected:
    void xrun() override
    {
        try {
            job();
            outcome = "worked";
        } catch (const rt_exception& e) {
            outcome = e.errmsg;
            code = e.code;
        }
    }

private:
    std::function<void()> job;
    std::string outcome = "not run";
};

// One term of a chain: "%d" in the text stands for the term's number.
struct term
{
    int op; // the operator joining it to the terms before it
    std::string text;
};

std::string numbered(const char* pattern, int i)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, pattern, i);
    return buf;
}

// The terms joined left to right, as a parser builds a long sum.
tree* chain(const std::vector<term>& ts)
{
    tree* t = treetext::read(ts[0].text.c_str());
    for (std::size_t i = 1; i < ts.size(); ++i) {
        tree* right = treetext::read(ts[i].text.c_str());
        t = trees::pair_node(ts[i].op, t, right);
        t->pos = right->pos;
    }
    return t;
}

// The first difference of two trees in operator, index, derivative
// coordinates, value or shape, with its depth; "" when they are equal. A
// constant is its value (a leaf turned constant may keep its old index).
std::string difference(const tree* a, const tree* b)
{
    struct pair
    {
        const tree* x;
        const tree* y;
        int depth;
    };
    std::vector<pair> work{{a, b, 0}};
    while (!work.empty()) {
        const auto [x, y, depth] = work.back();
        work.pop_back();
        const std::string where = "at depth " + std::to_string(depth) + ": ";
        if (!x || !y) {
            if (x != y) return where + "one side missing";
            continue;
        }
        const bool constant = x->op == ops::realval || x->op == ops::realzero;
        const bool differ = constant
                                ? x->op != y->op || x->slot[0].real != y->slot[0].real
                                : x->op != y->op || x->index != y->index || x->arity != y->arity ||
                                      !std::equal(x->dcoord, x->dcoord + 3, y->dcoord);
        if (differ) return where + optable[x->op].name + " against " + optable[y->op].name;
        if (constant) continue;
        for (int k = 1; k <= std::min<int>(x->arity, 3); ++k)
            work.push_back({x->child(k), y->child(k), depth + 1});
    }
    return "";
}

// The terms of a sum chain (sums and differences walked, anything else a term).
int count_terms(const tree* t)
{
    int n = 0;
    std::vector<const tree*> work{t};
    while (!work.empty()) {
        const tree* x = work.back();
        work.pop_back();
        if (!x) continue;
        if (x->op == ops::addop || x->op == ops::subop) {
            work.push_back(x->child(1));
            work.push_back(x->child(2));
        } else {
            ++n;
        }
    }
    return n;
}

class longchains : public testing::Test
{
protected:
    testproblem problem;
    modifier m{&problem, problem.formulation, 0, 0};

    void classify_all(tree* t)
    {
        treeclas::classify_rhs(m, t);
        treeclas::classify_time(m, t);
        treeclas::classify_order(m, t);
        treeclas::classify_value(m, t);
    }
};

// Regression: every classification pass recursed once per node, so a sum of
// ten thousand terms ended in "TRACEBACK OVERFLOW.".
TEST_F(longchains, classification_gives_each_node_of_a_long_sum_its_classes)
{
    // Constants, then positions, then the variable, then its derivatives in
    // space and time, so that the classes of the partial sums change on the way.
    const struct
    {
        int from;
        const char* text;
    } kinds[] = {{1, "%d"},
                 {2000, "(mulop %d x)"},
                 {4000, "(mulop %d u)"},
                 {6000, "(mulop %d u.x)"},
                 {8000, "(mulop %d (deriv.t u))"},
                 {9000, "(mulop %d u.xy)"}};
    std::vector<term> ts;
    for (int i = 1; i <= terms; ++i) {
        int k = 0;
        while (k + 1 < int(std::size(kinds)) && kinds[k + 1].from <= i)
            ++k;
        ts.push_back({i % 3 ? ops::addop : ops::subop, numbered(kinds[k].text, i)});
    }
    owned t(chain(ts));
    EXPECT_EQ(worker([&] { classify_all(t.get()); }).outcome_of_run(), "worked");

    // A partial sum takes the highest dependence and order of its terms, and
    // depends on time when one of them does; each term classified on its own
    // is the reference.
    std::vector<tree*> spine; // spine[i] sums terms 1..i+1
    for (tree* n = t.get(); n && (n->op == ops::addop || n->op == ops::subop); n = n->child(1))
        spine.push_back(n);
    std::reverse(spine.begin(), spine.end());
    ASSERT_EQ(spine.size(), std::size_t(terms - 1));
    int rhs = 0, time = 0, order = 0;
    for (int i = 0; i < terms; ++i) {
        owned alone(ts[i].text.c_str());
        classify_all(alone.get());
        rhs = std::max<int>(rhs, alone.get()->rhsclass);
        time = std::max<int>(time, alone.get()->timeclass);
        order = std::max<int>(order, alone.get()->orderclass);
        if (i == 0) continue;
        const tree* n = spine[i - 1];
        SCOPED_TRACE("partial sum of " + std::to_string(i + 1) + " terms");
        ASSERT_EQ(n->rhsclass, rhs);
        ASSERT_EQ(n->timeclass, time);
        ASSERT_EQ(n->orderclass, order);
        ASSERT_EQ(n->valueclass, Scalar);
    }
    EXPECT_EQ(rhs, Varex);
    EXPECT_EQ(time, Timex);
    EXPECT_EQ(order, Order2);
}

TEST_F(longchains, classification_of_long_products_and_mixed_chains)
{
    const struct
    {
        const char* name;
        int ops[3];
        const char* factor;
        int rhs, order, value;
    } rows[] = {
        {"product of positions",
         {ops::mulop, ops::mulop, ops::mulop},
         "(addop %d x)",
         Coordex,
         Order0,
         Scalar},
        {"quotients of the variable",
         {ops::divop, ops::mulop, ops::divop},
         "(addop %d u)",
         Varex,
         Order0,
         Scalar},
        {"sums of products",
         {ops::mulop, ops::addop, ops::subop},
         "(addop %d u.x)",
         Varex,
         Order1,
         Scalar},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<term> ts;
        for (int i = 1; i <= terms; ++i)
            ts.push_back({r.ops[i % 3], numbered(r.factor, i)});
        owned t(chain(ts));
        EXPECT_EQ(worker([&] { classify_all(t.get()); }).outcome_of_run(), "worked");
        EXPECT_EQ(t.get()->rhsclass, r.rhs);
        EXPECT_EQ(t.get()->timeclass, Spacex);
        EXPECT_EQ(t.get()->orderclass, r.order);
        EXPECT_EQ(t.get()->valueclass, r.value);
    }
    // An error deep in a long chain is still reported at its node.
    std::vector<term> ts;
    for (int i = 1; i <= terms; ++i)
        ts.push_back({ops::addop, i == 1      ? "(vector 1 2 3)"
                                  : i == 5000 ? "(complexval 1 2)"
                                              : numbered("(vector %d 1 2)", i)});
    owned bad(chain(ts));
    worker w([&] { treeclas::classify_value(m, bad.get()); });
    EXPECT_EQ(w.outcome_of_run(), "The Add Operation is undefined for the pair (Vector,Complex)\n");
    EXPECT_EQ(w.code, rt_exception::script_error);
}

// The segregation of a long sum: each part holds its terms in their order,
// joined as they were (the order split turns a difference into the sum of a
// negation).
TEST_F(longchains, segregation_splits_a_long_sum_keeping_the_order_of_its_terms)
{
    const struct
    {
        const char* name;
        int split_op;
        const char* first;  // term 1, goes to part 1
        const char* second; // term 2, goes to part 2
        const char* third;  // term 3, goes to part 3 (order split only)
    } rows[] = {
        {"dependence", ops::kkkrhs, "(mulop %d u.x)", "(mulop %d x)", nullptr},
        {"time", ops::kkktime, "(mulop %d (deriv.t u))", "(mulop %d u)", nullptr},
        {"order", ops::kkkord, "(mulop %d u.xx)", "(mulop %d u.y)", "(mulop %d u)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const int parts = r.third ? 3 : 2;
        std::vector<term> ts;
        std::vector<std::vector<term>> expected(parts);
        for (int i = 1; i <= terms; ++i) {
            const int part = i <= parts ? i - 1 : (i * 7) % parts;
            const char* pattern = part == 0 ? r.first : part == 1 ? r.second : r.third;
            const int op = i > parts && i % 4 == 0 ? ops::subop : ops::addop;
            ts.push_back({op, numbered(pattern, i)});
            if (r.split_op == ops::kkkord && op == ops::subop)
                expected[part].push_back({ops::addop, "(negateop " + ts.back().text + ")"});
            else
                expected[part].push_back(ts.back());
        }
        owned t(chain(ts));
        EXPECT_EQ(worker([&] {
                      classify_all(t.get());
                      tree*& root = t.ref();
                      root = r.split_op == ops::kkkrhs    ? treemods::segregate_rhs(m, root)
                             : r.split_op == ops::kkktime ? treemods::segregate_time(m, root)
                                                          : treemods::segregate_order(m, root);
                  }).outcome_of_run(),
                  "worked");
        owned want(trees::new_node(new tree, r.split_op, 0));
        for (int k = 0; k < parts; ++k)
            want.get()->child(k + 1) = chain(expected[k]);
        EXPECT_EQ(difference(t.get(), want.get()), "");
    }
}

// Simplification, differentiation and the weak form of one long sum.
TEST_F(longchains, a_long_sum_is_simplified_differentiated_and_put_in_weak_form)
{
    std::vector<term> ts;
    int second_order = 0;
    for (int i = 1; i <= terms; ++i) {
        const char* pattern = i % 3 == 0   ? "(mulop %d u.xx)"
                              : i % 3 == 1 ? "(mulop %d (sinop x))"
                                           : "(mulop %d u)";
        second_order += i % 3 == 0;
        ts.push_back({i % 2 ? ops::addop : ops::subop, numbered(pattern, i)});
    }
    {
        owned t(chain(ts));
        std::uint8_t again = 0;
        EXPECT_EQ(worker([&] {
                      t.ref() = treesimp::simplify(m, t.ref());
                      t.ref() = treedif::differ(m, t.ref(), 1);
                      t.ref() = treesimp::simplify(m, t.ref());
                      t.ref() = treesimp::simplify(m, t.ref(), again);
                  }).outcome_of_run(),
                  "worked");
        EXPECT_EQ(again, 0) << "a second simplification changed the derivative";
        // d/dx of i*u, i*sin(x) and i*u_xx: one term each, none dropped.
        EXPECT_EQ(count_terms(t.get()), terms);
    }
    owned t(chain(ts));
    owned body(trees::new_node(new tree, ops::integral, 0));
    owned flux(trees::new_node(new tree, ops::kkkxyz, 0));
    EXPECT_EQ(worker([&] {
                  classify_all(t.get());
                  treemods::galerkinize(m, t.ref(), body.get(), flux.get(), false);
                  t.ref() = nullptr;
              }).outcome_of_run(),
              "worked");
    // Each second-order term is integrated by parts: its flux term along x and
    // one more body term; the others go to the body whole.
    EXPECT_EQ(count_terms(flux.get()->child(1)), second_order);
    EXPECT_EQ(count_terms(body.get()->child(1)), terms);
    EXPECT_EQ(flux.get()->child(2), nullptr);
}

// Regression: the term selections and searches of the weak form recursed once
// per node and ended a long sum in "TRACEBACK OVERFLOW.".
TEST_F(longchains, term_selections_keep_the_selected_terms_of_a_long_sum)
{
    const struct
    {
        const char* name;
        bool (*select)(tree*);
        const char* kept;    // odd terms, selected
        const char* dropped; // even terms, replaced by zero
        const char* after;   // an odd term after the selection
    } rows[] = {
        {"coefficient of u_x", [](tree* t) { return trees::coefficient_of(t, 1, 1, 0); },
         "(mulop %d u.x)", "(mulop %d v.y)", "(mulop %d 1)"},
        {"time basis", trees::keep_time_basis, "(mulop %d febasis.t)", "(mulop %d febasis.x)",
         "(mulop %d febasis)"},
        {"space basis", trees::keep_space_basis, "(mulop %d febasis.x)", "(mulop %d febasis.t)",
         "(mulop %d febasis.x)"},
        {"time terms", trees::keep_time_terms, "(mulop %d u.t)", "(negateop (mulop %d v.x))",
         "(mulop %d u)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<term> ts, expected;
        for (int i = 1; i <= terms; ++i) {
            const int op = i % 3 ? ops::addop : ops::subop;
            ts.push_back({op, numbered(i % 2 ? r.kept : r.dropped, i)});
            expected.push_back({op, i % 2 ? numbered(r.after, i) : "zero"});
        }
        owned t(chain(ts));
        bool found = false;
        EXPECT_EQ(worker([&] { found = r.select(t.get()); }).outcome_of_run(), "worked");
        EXPECT_TRUE(found);
        owned want(chain(expected));
        EXPECT_EQ(difference(t.get(), want.get()), "");
    }
    // A product of two time derivatives deep in the sum is still refused.
    std::vector<term> ts;
    for (int i = 1; i <= terms; ++i)
        ts.push_back({ops::addop, i == 5000 ? "(mulop u.t v.t)" : numbered("(mulop %d u.t)", i)});
    owned bad(chain(ts));
    EXPECT_EQ(worker([&] { trees::keep_time_terms(bad.get()); }).outcome_of_run(),
              "Illegal Product of Time Derivatives");
}

TEST_F(longchains, constants_and_searches_reach_every_term_of_a_long_sum)
{
    std::vector<term> ts;
    for (int i = 1; i <= terms; ++i) {
        const char* pattern = i == 7000   ? "(mulop %d (vector u v x))"
                              : i == 9000 ? "(mulop %d jump#3)"
                              : i % 2     ? "(mulop lambda (vector %d u zero))"
                                          : "(mulop %d febasis.x)";
        ts.push_back({ops::addop, numbered(pattern, i)});
    }
    owned t(chain(ts));
    const tree* term9000 = t.get();
    for (int i = terms; i > 9000; --i)
        term9000 = term9000->child(1);
    term9000 = term9000->child(2)->child(2);
    nvector listed;
    listed.append(3);
    int width = 0;
    const tree* use = nullptr;
    EXPECT_EQ(worker([&] {
                  width = trees::vector_width(t.get());
                  use = trees::find_variable_use(t.get(), listed);
                  trees::lambda_to_one(t.get());
                  trees::basis_to_constant(t.get());
              }).outcome_of_run(),
              "worked");
    listed.release();
    EXPECT_EQ(width, 3);
    EXPECT_EQ(use, term9000);
    std::vector<term> expected;
    for (int i = 1; i <= terms; ++i) {
        const char* pattern = i == 7000   ? "(mulop %d (vector u v x))"
                              : i == 9000 ? "(mulop %d jump#3)"
                              : i % 2     ? "(mulop 1 (vector %d u zero))"
                                          : "(mulop %d zero)";
        expected.push_back({ops::addop, numbered(pattern, i)});
    }
    owned want(chain(expected));
    EXPECT_EQ(difference(t.get(), want.get()), "");
}

// The derivative factor of a long product whose first factor is the derivative.
TEST_F(longchains, the_derivative_factor_of_a_long_product)
{
    std::vector<term> ts{{ops::mulop, "(deriv.x u)"}};
    for (int i = 2; i <= terms; ++i)
        ts.push_back({ops::mulop, numbered("(addop %d x)", i)});
    owned t(chain(ts));
    const tree* first = t.get();
    while (first->op == ops::mulop)
        first = first->child(1);
    const tree* factor = nullptr;
    EXPECT_EQ(worker([&] {
                  treeclas::classify_rhs(m, t.get());
                  treeclas::classify_order(m, t.get());
                  factor = trees::derivative_factor(t.get(), 1);
              }).outcome_of_run(),
              "worked");
    EXPECT_EQ(factor, first);
}

} // namespace
