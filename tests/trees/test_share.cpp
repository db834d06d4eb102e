// Shared subexpressions (matching, sharing, numbering) and the term rewrites:
// distribution, component sums, variable uses and the term selections.
#include "baselib/BThread.h"
#include "baselib/nvector.h"
#include "baselib/pvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "raised.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/treehash.h"
#include "trees/treeshare.h"
#include "trees/treeterms.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using treetext::owned;

// The byte count kept for the current thread. Two readings that are compared must come from the
// same thread; equal readings mean that everything counted in between was released.
std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}

using testsupport::raised;

// Returns what print_tree writes, by letting it write to a stream in memory.
std::string printed(const tree* t)
{
    char* buf = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    trees::print_tree(t, f, "CSE");
    // buf and size are valid only after the stream is flushed or closed, so this must come before
    // the string is made.
    std::fclose(f);
    std::string s(buf, size);
    // The buffer of open_memstream belongs to the caller and comes from malloc.
    std::free(buf);
    return s;
}

// Classified for values (as the formulation does before sharing), shared and
// numbered into the table.
void share(tree* t, pvector& table)
{
    modifier m(nullptr, nullptr, 0, 0);
    treeclas::classify_value(m, t);
    // Sharing makes the subdef and subref nodes, and only then can numbering give them slots, so
    // the order is fixed.
    trees::share_repeats(t, t);
    trees::number_shared(t, table);
}

// One row of a table of trees. In the treehash test the two texts are a pair of equal trees rather
// than input and result.
struct rewrite
{
    const char* before;
    const char* after;
};

// ---------------------------------------------------------------- sharing

TEST(share_repeats, a_repeated_call_becomes_one_definition_and_one_reference)
{
    pvector table;
    owned t("(addop (sinop u) (sinop u))");
    share(t.get(), table);
    tree* def = t.get()->child(1);
    tree* ref = t.get()->child(2);
    ASSERT_EQ(table.length(), 1);
    EXPECT_EQ(table[1], def);
    EXPECT_EQ(def->op, ops::subdef);
    EXPECT_EQ(ref->op, ops::subref);
    // The reference points at the definition node itself, not at the sinop under it.
    EXPECT_EQ(ref->slot[0].node, def);
    EXPECT_EQ(def->index, 1);
    EXPECT_EQ(ref->index, 1);
    // The second operand is printed above the first, so the line of the reference stands before
    // that of its definition.
    EXPECT_EQ(printed(t.get()), "CSE\n"
                                "|       + |   REF#1 \n"
                                "          |   DEF#1 |   sinop |      u  \n"
                                "----------------------------------------\n");
    // The table only points at nodes that t owns, so t still releases them afterwards.
    table.Release();
}

TEST(share_repeats, shares_within_scopes_and_never_constants)
{
    // The largest equal subtree is shared, so a repeated (addop (sinop u) 1) gets one slot and
    // nothing for the sinop inside. Where definitions nest, the inner one is numbered first: u
    // takes slot 1 and the sinop around it slot 2. Constants stay as they are, even when repeated.
    const rewrite rows[] = {
        {"(addop 2 2)", "(addop 2 2)"},
        {"(addop u u)", "(addop (subdef#1 u) subref#1)"},
        {"(mulop (addop (sinop u) 1) (addop (sinop u) 1))",
         "(mulop (subdef#1 (addop (sinop u) 1)) subref#1)"},
        {"(addop (mulop (sinop u) (cosop u)) (sinop u))",
         "(addop (mulop (subdef#2 (sinop (subdef#1 u))) (cosop subref#1)) subref#2)"},
        // The alternatives of a conditional are scopes of their own.
        {"(ifthen (sinop u) (sinop u) x)", "(ifthen (sinop u) (sinop u) x)"},
        {"(ifthen (addop (sinop u) (sinop u)) 1 x)",
         "(ifthen (addop (subdef#1 (sinop u)) subref#1) 1 x)"},
        // ... and so is the operand of EVAL and the summand of a sum.
        {"(mulop (sinop x) (evalop (sinop x) zero))", "(mulop (sinop x) (evalop (sinop x) zero))"},
        {"(sumop (sinop x) 3 (addop (sinop x) (sinop x)))",
         "(sumop (sinop x) 3 (addop (subdef#1 (sinop x)) subref#1))"},
        // An array-valued node hides its operands from later matches.
        {"(addop (mulmulop (addop arrayref#1 (sinop u)) arrayref#2) (sinop u))",
         "(addop (mulmulop (addop arrayref#1 (sinop u)) arrayref#2) (sinop u))"},
        {"(addop (sinop u) (mulmulop (addop arrayref#1 (sinop u)) arrayref#2))",
         "(addop (subdef#1 (sinop u)) (mulmulop (addop arrayref#1 subref#1) arrayref#2))"},
    };
    for (const rewrite& r : rows) {
        SCOPED_TRACE(r.before);
        pvector table;
        owned t(r.before);
        share(t.get(), table);
        EXPECT_EQ(t.text(), r.after);
        table.Release();
    }
}

// Regression: a node hidden from the search (inside an integral) was made a
// reference to an equal node after it, which had not been computed yet.
TEST(share_repeats, a_hidden_node_never_refers_forward)
{
    pvector table;
    owned t("(addop (integral (sinop u)) (sinop u))");
    share(t.get(), table);
    EXPECT_EQ(t.text(), "(addop (integral (sinop u)) (sinop u))");
    // No definition was made, so numbering must not add a slot.
    EXPECT_EQ(table.length(), 0);
    table.Release();
}

TEST(share_repeats, matching_stays_within_one_tree_but_slots_are_shared)
{
    pvector table;
    owned a("(mulop (sinop u) (addop (sinop u) (cosop v)))");
    owned b("(mulop (cosop v) (addop (sinop u) (cosop v)))");
    share(a.get(), table);
    // The (sinop u) in b equals the one defined in a but stays plain, because each tree is matched
    // only against itself. The table is common to both, so the numbering continues with slot 2.
    share(b.get(), table);
    EXPECT_EQ(a.text(), "(mulop (subdef#1 (sinop u)) (addop subref#1 (cosop v)))");
    EXPECT_EQ(b.text(), "(mulop (subdef#2 (cosop v)) (addop (sinop u) subref#2))");
    EXPECT_EQ(table.length(), 2);
    table.Release();
}

TEST(share_repeats, a_definition_referred_to_twice_takes_one_slot)
{
    pvector table;
    owned t("(addop (addop (expop u) (expop u)) (expop u))");
    share(t.get(), table);
    // Both later copies refer to the one definition, not the third to the second, so they carry
    // the same number.
    EXPECT_EQ(t.text(), "(addop (addop (subdef#1 (expop u)) subref#1) subref#1)");
    EXPECT_EQ(table.length(), 1);
    table.Release();
}

TEST(share_repeats, shared_trees_release_every_node_once)
{
    // Read before the inner block, whose end releases both trees, so the second reading covers
    // their whole life. Releasing a reference must not release its definition, which the tree
    // already owns as a child.
    const std::int64_t base = counter();
    {
        pvector table;
        owned t("(mulop (addop (sinop u) (sinop u)) (addop (sinop u) (sinop u)))");
        share(t.get(), table);
        owned copy(trees::copy_tree(t.get()));
        table.Release();
    }
    EXPECT_EQ(counter(), base);
}

// A random formula over a small alphabet, so that subtrees repeat.
tree* random_formula(int n, std::mt19937& rng)
{
    static const char* const leaves[] = {"u", "v", "x", "y", "1", "2", "u.x", "lambda"};
    std::uniform_int_distribution<int> pick(0, 9);
    if (n <= 1) return treetext::read(leaves[pick(rng) % 8]);
    // With two nodes only a one-operand operator fits, since the split below needs at least one
    // node on each side.
    const int k = n == 2 ? 0 : pick(rng);
    if (k < 2) return trees::wrap_node(random_formula(n - 1, rng), k ? ops::sinop : ops::expop);
    // A conditional needs four nodes: itself and three operands. A smaller budget falls through to
    // the two-operand case and becomes a sum.
    if (k == 2 && n >= 4) {
        tree* t = trees::new_node(new tree, ops::ifthen, 0);
        // The selecting expression is operand 3 and stays a single leaf; the two alternatives
        // divide the remaining n - 2 nodes.
        t->child(3) = random_formula(1, rng);
        t->child(1) = random_formula((n - 2) / 2, rng);
        t->child(2) = random_formula(n - 2 - (n - 2) / 2, rng);
        return t;
    }
    const int left = std::uniform_int_distribution<int>(1, n - 2)(rng);
    const int op = k < 6 ? ops::addop : k < 9 ? ops::mulop : ops::subop;
    return trees::pair_node(op, random_formula(left, rng), random_formula(n - 1 - left, rng));
}

// The tree with every reference replaced by a copy of what it refers to.
tree* expanded(const tree* t)
{
    if (t->op == ops::subref) return expanded(t->slot[0].node);
    tree* c = new tree;
    c->assign_fields(*t);
    for (int k = 1; k <= t->arity && k <= 3; ++k)
        c->child(k) = t->child(k) ? expanded(t->child(k)) : nullptr;
    return c;
}

// Numbers the nodes in the order children before parent, left to right. A definition with a
// smaller place than its reference has thus been reached before it.
void postorder(const tree* t, std::map<const tree*, int>& at)
{
    for (int k = 1; k <= t->arity && k <= 3; ++k)
        if (t->child(k)) postorder(t->child(k), at);
    // Since C++17 the right side is evaluated before the entry is made, so the first node gets
    // place 0.
    at[t] = static_cast<int>(at.size());
}

TEST(share_repeats, keeps_the_meaning_of_random_formulas)
{
    // A fixed seed, so that a failing round can be repeated by its number in the trace.
    std::mt19937 rng(7);
    int references = 0;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        // The trees grow with the round, from 5 nodes to 204.
        owned original(random_formula(5 + i, rng));
        owned t(trees::copy_tree(original.get()));
        trees::share_repeats(t.get(), t.get());
        std::map<const tree*, int> at;
        postorder(t.get(), at);
        for (const auto& [node, place] : at) {
            if (node->op != ops::subref) continue;
            ++references;
            // This must stop the test before the line below, where looking up a missing node would
            // add it to the map being walked.
            ASSERT_TRUE(at.count(node->slot[0].node)) << "a reference leaves its tree";
            EXPECT_LT(at[node->slot[0].node], place) << "a reference points forward";
        }
        owned back(expanded(t.get()));
        // Putting the definitions back in place of the references must give the original formula.
        EXPECT_TRUE(trees::same_tree(original.get(), back.get())) << original.text();
    }
    // Makes sure that the loop really met references; without them the checks above would pass
    // without testing anything.
    EXPECT_GT(references, 1000);
}

TEST(find_match, returns_the_first_equal_subtree_children_first)
{
    // Holds (sinop u) three times: in the product, as the first alternative of the conditional and
    // as its selecting expression, operand 3.
    owned t("(addop (mulop (sinop u) 2) (ifthen (sinop u) 3 (sinop u)))");
    tree* first = t.get()->child(1)->child(1);
    tree* in_branch = t.get()->child(2)->child(1);
    tree* in_selector = t.get()->child(2)->child(3);
    EXPECT_EQ(trees::find_match(t.get(), in_selector), first);
    // The search does not leave out the node it is asked about: the first of the equal subtrees is
    // its own match.
    EXPECT_EQ(trees::find_match(t.get(), first), first);
    EXPECT_EQ(trees::find_match(t.get(), t.get()), t.get());
    EXPECT_EQ(trees::find_match(t.get()->child(2), in_branch), in_selector)
        << "a conditional is searched in its selecting expression only";
    owned other("(cosop u)");
    EXPECT_EQ(trees::find_match(t.get(), other.get()), nullptr);
    EXPECT_EQ(trees::find_match(nullptr, first), nullptr);
}

TEST(number_shared, a_reference_without_definition_is_an_internal_error)
{
    pvector table;
    owned t("(addop 1 subref)");
    // Standard output is captured around the failing call to keep its messages out of the test
    // log.
    testing::internal::CaptureStdout();
    rt_exception e = raised([&] { trees::number_shared(t.get(), table); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.code, rt_exception::error);
    EXPECT_NE(e.errmsg.find("INVALID SUBREF"), std::string::npos);
}

TEST(number_shared, the_content_of_a_definition_keeps_its_place_in_the_script)
{
    pvector table;
    owned t("(addop (sinop u) (sinop u))");
    share(t.get(), table);
    const tree* def = t.get()->child(1);
    ASSERT_EQ(def->op, ops::subdef);
    // The definition is put above the sinop at the same script position, and the sinop keeps its
    // file and the class it got before sharing.
    EXPECT_EQ(def->child(1)->pos.col, def->pos.col);
    EXPECT_EQ(def->child(1)->pos.file, treetext::source());
    EXPECT_EQ(def->child(1)->valueclass, Scalar);
    table.Release();
}

// A sum 20000 deep in a program thread: sharing works or stops at the
// traceback limit, and the tree is released in full either way.
class deepsharer : public BThread
{
public:
    deepsharer() : BThread(nullptr, nullptr) {}
    std::string outcome;
    // Starts at a value that cannot pass, so a thread that never ran fails the check for 0.
    std::int64_t growth = -1;

protected:
    void xrun() override
    {
        // Taken inside the thread, since the count belongs to the thread that runs.
        const std::int64_t base = counter();
        pvector table;
        tree* t = treetext::read("u");
        // Each round puts the old tree into the left operand, so the depth grows by one per term
        // while the right operands stay small.
        for (int i = 1; i < 20000; ++i)
            t = trees::pair_node(ops::addop, t, treetext::read("(sinop x)"));
        try {
            trees::share_repeats(t, t);
            trees::number_shared(t, table);
            outcome = "worked";
        } catch (const rt_exception& e) {
            outcome = e.errmsg;
        }
        trees::delete_tree(t);
        table.Release();
        growth = counter() - base;
    }
};

TEST(share_repeats, deep_trees_work_or_stop_at_the_traceback_limit)
{
    deepsharer w;
    w.start();
    // The results are plain fields written by the thread, so they are read only after it has
    // ended.
    w.wait();
    EXPECT_EQ(w.growth, 0);
    EXPECT_TRUE(w.outcome == "worked" || w.outcome.find("TRACEBACK OVERFLOW.") != std::string::npos)
        << w.outcome;
}

// ---------------------------------------------------------------- hashed sharing

// A random formula over a wider alphabet than random_formula: commutative and
// ordered operators, integrals (whose operands the search does not look into),
// sums, EVAL, derivatives and never-equal random values.
tree* rich_formula(int n, std::mt19937& rng)
{
    static const char* const leaves[] = {"u", "v", "x", "1", "2", "u.x", "(randomf 1)", "zero"};
    std::uniform_int_distribution<int> pick(0, 13);
    if (n <= 1) return treetext::read(leaves[pick(rng) % 8]);
    // With two nodes only the one-operand cases 0 to 3 are possible.
    const int k = n == 2 ? pick(rng) % 4 : pick(rng);
    switch (k) {
    case 0:
        return trees::wrap_node(rich_formula(n - 1, rng), ops::sinop);
    case 1:
        return trees::wrap_node(rich_formula(n - 1, rng), ops::integral);
    case 2: {
        tree* d = trees::wrap_node(rich_formula(n - 1, rng), ops::deriv);
        // Coordinate 1 makes it a derivative by x.
        d->dcoord[0] = 1;
        return d;
    }
    case 3:
        return trees::wrap_node(rich_formula(n - 1, rng), ops::negateop);
    case 4:
    case 5:
        // Three operands of at least one node each need n >= 4. For n = 3 the case falls through
        // to the two-operand operators.
        if (n >= 4) {
            tree* t = trees::new_node(new tree, k == 4 ? ops::ifthen : ops::sumop, 0);
            t->child(3) = rich_formula((n - 1) / 3, rng);
            t->child(1) = rich_formula((n - 1) / 3, rng);
            t->child(2) = rich_formula(n - 1 - 2 * ((n - 1) / 3), rng);
            for (int c = 1; c <= 3; ++c)
                if (!t->child(c)) t->child(c) = treetext::read("1");
            return t;
        }
        [[fallthrough]];
    default: {
        // Cases 6 and 7 give addop and mulop, while 8 to 13 wrap round to the first six entries,
        // addop to evalop. Cases 4 and 5 get here only for n = 3 and give divop and evalop.
        static const int binops[] = {ops::addop, ops::mulop,  ops::subop, ops::maxop,
                                     ops::divop, ops::evalop, ops::addop, ops::mulop};
        const int op = binops[k % 8];
        const int left = std::uniform_int_distribution<int>(1, n - 2)(rng);
        // The operands are built in separate statements, so the random numbers are always drawn
        // for the left one first.
        tree* l = rich_formula(left, rng);
        tree* r = rich_formula(n - 1 - left, rng);
        if (op == ops::evalop) {
            tree* t = trees::new_node(new tree, ops::evalop, 0);
            t->child(1) = l;
            t->child(2) = r;
            return t;
        }
        return trees::pair_node(op, l, r);
    }
    }
}

// The text of a shared tree with each reference named by the post-order place
// of what it refers to.
std::string shared_text(const tree* t)
{
    std::map<const tree*, int> at;
    postorder(t, at);
    // Ordered by place, because the map of nodes is ordered by address and would list the
    // references differently for two equal trees.
    std::map<int, int> refs; // place of a reference -> place of its definition
    for (const auto& [node, place] : at)
        if (node->op == ops::subref)
            refs[place] = at.count(node->slot[0].node) ? at[node->slot[0].node] : -1;
    std::string s = treetext::write(t);
    for (const auto& [place, def] : refs)
        s += " " + std::to_string(place) + ">" + std::to_string(def);
    return s;
}

TEST(share_repeats, the_hashed_walk_agrees_with_the_search_on_random_formulas)
{
    std::mt19937 rng(11);
    int references = 0;
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        // Odd rounds take the wider alphabet and even ones the small alphabet, where more subtrees
        // repeat.
        owned original(i % 2 ? rich_formula(4 + i / 2, rng) : random_formula(4 + i / 2, rng));
        modifier m(nullptr, nullptr, 0, 0);
        // Classified before copying, so that both walks start from the same classes.
        treeclas::classify_value(m, original.get());
        owned hashed(trees::copy_tree(original.get()));
        owned searched(trees::copy_tree(original.get()));
        trees::share_repeats(hashed.get(), hashed.get());
        trees::share_repeats_search(searched.get(), searched.get());
        // The plain search is the reference for the hashed walk: both must share the same nodes
        // and point to the same definitions.
        ASSERT_EQ(shared_text(hashed.get()), shared_text(searched.get())) << original.text();
        const std::string text = treetext::write(hashed.get());
        for (const char* p = std::strstr(text.c_str(), "subref"); p;
             p = std::strstr(p + 1, "subref"))
            ++references;
    }
    EXPECT_GT(references, 500);
}

TEST(treehash, equal_trees_hash_equal)
{
    // Pairs that are equal though written differently: exchanged operands of commutative
    // operators, zero and minus zero, and an argument chain with and without its closing zero.
    const rewrite rows[] = {
        {"(addop u (sinop x))", "(addop (sinop x) u)"},
        {"(mulop (maxop u 2) v)", "(mulop (maxop 2 u) v)"},
        {"(realval 0)", "(realval -0)"},
        {"(vdot (vector u v zero) (vector 1 2 3))", "(vdot (vector 1 2 3) (vector u v zero))"},
        {"(function#3 (argchain u (argchain x zero)))", "(function#3 (argchain u (argchain x)))"},
    };
    for (const rewrite& r : rows) {
        SCOPED_TRACE(r.before);
        // The two realval texts are only markers for nodes built from the numbers, so that the
        // sign of the zero is certain.
        owned a(std::string(r.before) == "(realval 0)" ? trees::value_node(0.0)
                                                       : treetext::read(r.before));
        owned b(std::string(r.after) == "(realval -0)" ? trees::value_node(-0.0)
                                                       : treetext::read(r.after));
        // Equal hashes are required only of equal trees, so the pair must first prove to be one.
        ASSERT_TRUE(trees::same_tree(a.get(), b.get()));
        treehash h;
        EXPECT_EQ(h.of(a.get()), h.of(b.get()));
    }
    // Nodes that equal nothing do not collide with their look-alikes.
    owned r1("(randomf 1)"), r2("(randomf 1)");
    treehash h;
    EXPECT_NE(h.of(r1.get()), h.of(r2.get()));
    // A reference hashes as what it refers to.
    pvector table;
    owned t("(addop (sinop u) (sinop u))");
    share(t.get(), table);
    treehash g;
    // Sharing relies on this: a subtree with a reference must still hash like an equal one that
    // spells the node out.
    EXPECT_EQ(g.of(t.get()->child(2)), g.of(t.get()->child(1)));
    table.Release();
}

// Equality and hashing read one key table of the tree core: for every leaf
// and one-operand operator, two nodes that differ in one field are either
// unequal or hash alike, and a field of the key makes them unequal.
TEST(treehash, every_leaf_and_one_operand_operator_hashes_alike_when_equal)
{
    // The one field in which the two nodes of a pair differ; none builds two equal nodes. Some
    // names also occur in nodekey, so the key kinds below are always written with their scope.
    enum field { none, index, word, coord, var };
    const char* const names[] = {"none", "index", "word", "coord", "var"};
    int keyed = 0;
    for (int op = 0; op < ops::lastop; ++op) {
        const int group = optable[op].group;
        if (group != leafop && group != unop) continue;
        // The kind tells which fields count in the comparison of nodes with this operator.
        const nodekey::kind k = group == leafop ? nodekey::leaf(op) : nodekey::unop(op);
        for (field f : {none, index, word, coord, var}) {
            // The payload word is a pointer or a value of most operators.
            if (f == word && k != nodekey::index_word_derivs) continue;
            SCOPED_TRACE(std::string(optable[op].name) + " " + names[f]);
            // Builds one node of the pair. A one-operand operator gets the same operand in both,
            // so any difference comes from the changed field.
            auto make = [&](bool changed) {
                tree* t = trees::new_node(new tree, op, 2);
                if (group == unop) t->child(1) = trees::new_node(new tree, ops::xcoord, 0);
                if (!changed) return t;
                if (f == index) t->index = 3;
                if (f == word) t->slot[0].word = 7;
                if (f == coord) t->dcoord[0] = 1;
                if (f == var) t->dvar = 1;
                return t;
            };
            owned a(make(false)), b(make(true));
            treehash h;
            // A difference in a field outside the key may leave the nodes equal, and then the hash
            // must ignore that field as well.
            const bool equal = trees::same_tree(a.get(), b.get());
            if (equal) {
                EXPECT_EQ(h.of(a.get()), h.of(b.get()));
            }
            // In these four kinds the index belongs to the key, so indices 2 and 3 must make the
            // nodes unequal.
            if (f == index && (k == nodekey::index || k == nodekey::index_derivs ||
                               k == nodekey::index_word_derivs || k == nodekey::index_coord)) {
                EXPECT_FALSE(equal);
                ++keyed;
            }
            // Two unchanged nodes must be equal, except for operators of kind none, for which
            // nothing is required here.
            if (f == none && k != nodekey::none) {
                EXPECT_TRUE(equal);
            }
        }
    }
    // Guards against an operator table or key kinds that would leave the index check with almost
    // nothing to do.
    EXPECT_GT(keyed, 30);
}

// Regression: sharing a numbered tree again turned its references into new
// references with slot 0 (the definition matched its own references).
TEST(share_repeats, sharing_a_numbered_tree_again_keeps_its_slots)
{
    pvector table;
    owned t("(mulop (addop (sinop u) (sinop u)) (cosop (sinop u)))");
    share(t.get(), table);
    const std::string once = t.text();
    EXPECT_EQ(once, "(mulop (addop (subdef#1 (sinop u)) subref#1) (cosop subref#1))");
    // A second pass must leave existing definitions and references alone; the plain search below
    // is held to the same rule.
    trees::share_repeats(t.get(), t.get());
    EXPECT_EQ(t.text(), once);
    trees::share_repeats_search(t.get(), t.get());
    EXPECT_EQ(t.text(), once);
    trees::number_shared(t.get(), table);
    EXPECT_EQ(t.text(), once);
    // Numbering again finds the slot already on the definition and adds none.
    EXPECT_EQ(table.length(), 1);
    table.Release();
}

// Regression: the copy of a shared tree referred to the definitions of the
// original, which could be released or changed before the copy.
TEST(copy_tree, references_in_a_copy_point_into_the_copy)
{
    pvector table;
    owned t("(mulop (addop (sinop u) (sinop u)) (cosop (sinop u)))");
    share(t.get(), table);
    owned c(trees::copy_tree(t.get()));
    // The place of the definition in the copy; both references of the copy must point here and not
    // into t.
    const tree* def = c.get()->child(1)->child(1);
    ASSERT_EQ(def->op, ops::subdef);
    EXPECT_NE(def, t.get()->child(1)->child(1));
    EXPECT_EQ(c.get()->child(1)->child(2)->slot[0].node, def);
    EXPECT_EQ(c.get()->child(2)->child(1)->slot[0].node, def);
    EXPECT_EQ(c.text(), t.text());
    // A copied reference whose definition lies outside the copy keeps it.
    owned part(trees::copy_tree(t.get()->child(2)));
    EXPECT_EQ(part.get()->child(1)->slot[0].node, t.get()->child(1)->child(1));
    table.Release();
}

// Regression: the table was searched by address, so a definition released with
// its tree and a new node at the same address shared a slot. Numbering takes
// the slot from the definition, and the owner clears the table with the trees.
TEST(number_shared, slots_come_from_the_definitions_and_the_table_is_cleared_with_the_trees)
{
    pvector table;
    {
        owned a("(addop (expop u) (expop u))");
        share(a.get(), table);
        EXPECT_EQ(table.length(), 1);
    }
    // The trees of the block are gone and the entry in the table points at a released node, so the
    // table is emptied before it is used again.
    trees::clear_shared(table);
    EXPECT_EQ(table.length(), 0);
    owned b("(addop (mulop (cosop v) (cosop v)) (expop u))");
    owned c("(addop (expop u) (expop u))");
    share(b.get(), table);
    // The (expop u) at the end of b is no definition, so c makes its own and takes the next slot,
    // 2.
    share(c.get(), table);
    EXPECT_EQ(b.text(), "(addop (mulop (subdef#1 (cosop v)) subref#1) (expop u))");
    EXPECT_EQ(c.text(), "(addop (subdef#2 (expop u)) subref#2)");
    ASSERT_EQ(table.length(), 2);
    EXPECT_EQ(table[1], b.get()->child(1)->child(1));
    EXPECT_EQ(table[2], c.get()->child(1));
    // A definition that is already numbered keeps its slot in any table.
    pvector other;
    // The definition in c brings slot 2 with it, so the new table stays empty and the number does
    // not start again at 1.
    trees::number_shared(c.get(), other);
    EXPECT_EQ(c.get()->child(2)->index, 2);
    EXPECT_EQ(other.length(), 0);
    other.Release();
    table.Release();
}

// A sum, a product and an IF chain 20000 deep, in a program thread: sharing,
// numbering, comparing, copying and printing walk them without a recursion
// level per term.
class deepwalker : public BThread
{
public:
    deepwalker() : BThread(nullptr, nullptr) {}
    // A thread that never ran leaves this text, which fails the check for "worked".
    std::string outcome = "not run";
    // Holds the node count of the sum after sharing, not a number of references.
    int references = 0;

protected:
    void xrun() override
    {
        pvector table;
        tree* t = treetext::read("u");
        tree* s = treetext::read("u");
        for (int i = 1; i < 20000; ++i) {
            // This chain of sums and differences grows in its left operand and the product below
            // in its right one, so the walks must manage both directions.
            t = trees::pair_node(i % 3 ? ops::addop : ops::subop, t,
                                 treetext::read(i % 2 ? "(sinop x)" : "(mulop 2 (cosop x))"));
            s = trees::pair_node(ops::mulop, treetext::read("(sinop x)"), s);
        }
        try {
            tree* c = trees::copy_tree(t);
            // Covers both outcomes of the comparison: a deep copy must be equal and a different
            // tree must not.
            bool equal = trees::same_tree(t, c) && !trees::same_tree(t, s);
            FILE* null = std::fopen("/dev/null", "w");
            trees::print_tree(t, null, "deep");
            std::fclose(null);
            trees::share_repeats(t, t);
            trees::share_repeats(s, s);
            trees::number_shared(t, table);
            trees::number_shared(s, table);
            references = trees::count_nodes(t);
            outcome = equal ? "worked" : "compared wrong";
            trees::delete_tree(c);
        } catch (const rt_exception& e) {
            outcome = e.errmsg;
        }
        trees::delete_tree(t);
        trees::delete_tree(s);
        table.Release();
    }
};

TEST(share_repeats, long_chains_are_walked_without_deep_recursion)
{
    deepwalker w;
    w.start();
    w.wait();
    EXPECT_EQ(w.outcome, "worked");
    // Unshared, the sum has 19999 operators, 10000 terms of two nodes, 9999 of four and the first
    // u, 79996 nodes in all. Staying below 60000 shows that repeated terms became references.
    EXPECT_LT(w.references, 20000 * 3);
}

// ---------------------------------------------------------------- distribution

TEST(distribute, spreads_an_operator_over_the_other_operand)
{
    // With left set, the left operand is copied onto each operand of the right one; otherwise the
    // right operand is copied onto those of the left. The operator that is spread over, be it a
    // sum, a vector or a kkkrhs, becomes the new root.
    const struct
    {
        const char* before;
        bool left;
        const char* after;
    } rows[] = {
        {"(mulop x (addop u v))", true, "(addop (mulop x u) (mulop x v))"},
        {"(mulop (subop u v) x)", false, "(subop (mulop u x) (mulop v x))"},
        {"(mulop x (vector u v w))", true, "(vector (mulop x u) (mulop x v) (mulop x w))"},
        {"(divop (vector u v w) (sinop x))", false,
         "(vector (divop u (sinop x)) (divop v (sinop x)) (divop w (sinop x)))"},
        {"(mulop (sinop x) (kkkrhs u v))", true,
         "(kkkrhs (mulop (sinop x) u) (mulop (sinop x) v))"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.before);
        owned t(r.before);
        t.ref() = r.left ? trees::distribute_left(t.get()) : trees::distribute_right(t.get());
        EXPECT_EQ(t.text(), r.after);
    }
}

TEST(distribute, new_nodes_take_the_class_and_place_of_what_they_wrap)
{
    owned t("(mulop x (addop u v))");
    // Set by hand on the x alone, so that the class found on the new product can only have come
    // from there.
    t.get()->child(1)->rhsclass = Coordex;
    t.ref() = trees::distribute_left(t.get());
    const tree* made = t.get()->child(2);
    EXPECT_EQ(made->rhsclass, Coordex);
    EXPECT_EQ(made->pos.col, 8) << "the position of the copied x";
}

TEST(distribute, refuses_a_missing_tree)
{
    testing::internal::CaptureStdout();
    rt_exception e = raised([] { trees::distribute_left(nullptr); });
    owned leafy("(mulop x u)");
    // The left operand x is a leaf and has nothing to spread over. The refusal comes before any
    // change, so the tree is still whole afterwards.
    rt_exception f = raised([&] { trees::distribute_right(leafy.get()); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(e.errmsg.find("Invalid Tree Address"), std::string::npos);
    EXPECT_EQ(f.errmsg, "Illegal Leaf Selector");
    EXPECT_EQ(leafy.text(), "(mulop x u)");
}

TEST(sum_components, turns_three_operands_into_a_sum)
{
    // The operator at the root does not matter, only its operands; a missing third one leaves a
    // single sum.
    const rewrite rows[] = {
        {"(vector u v w)", "(addop (addop u v) w)"},
        {"(kkkrhs u v)", "(addop u v)"},
        {"(vcross u v)", "(addop u v)"},
    };
    for (const rewrite& r : rows) {
        SCOPED_TRACE(r.before);
        owned t(r.before);
        t.ref() = trees::sum_components(t.get());
        EXPECT_EQ(t.text(), r.after);
    }
}

TEST(vector_width, counts_the_components_of_the_widest_vector)
{
    // A third component that is zero, as a node or as the number 0, does not count. With several
    // vectors in a tree the widest one decides, even inside a function.
    const struct
    {
        const char* text;
        int width;
    } rows[] = {
        {"u", 0},
        {"(vector u v w)", 3},
        {"(vector u v zero)", 2},
        {"(vector u v 0)", 2},
        {"(addop (vector u v zero) (sinop (vector u v 1)))", 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        owned t(r.text);
        EXPECT_EQ(trees::vector_width(t.get()), r.width);
    }
}

TEST(find_variable_use, finds_the_first_reference_to_a_listed_variable)
{
    nvector list;
    // Variables 2 and 3 are listed, so u does not count. Both jump#3 and v would do, and the jump
    // comes first in the walk.
    list.append(2);
    list.append(3);
    owned t("(addop (mulop u x) (addop (sinop jump#3) v))");
    EXPECT_EQ(trees::find_variable_use(t.get(), list), t.get()->child(2)->child(1)->child(1));
    owned none("(addop u (deriv.x u))");
    EXPECT_EQ(trees::find_variable_use(none.get(), list), nullptr);
    list.release();
}

// ---------------------------------------------------------------- term selections

TEST(coefficient_of, leaves_the_coefficient_of_a_derivative)
{
    // c1 and c2 are the coordinates of the derivative sought, with 0 for no second one. The
    // derivative of variable 1 becomes 1, its factors stay and the other terms of a sum become
    // zero. Only the numerator of a quotient is searched, and a derivative inside a function is
    // not found. Without a match the tree stays unchanged.
    const struct
    {
        const char* before;
        int c1, c2;
        bool found;
        const char* after;
    } rows[] = {
        {"(addop (mulop param#1 u.x) param#2)", 1, 0, true, "(addop (mulop param#1 1) zero)"},
        {"(subop param#2 (negateop (mulop u.xy x)))", 1, 2, true,
         "(subop zero (negateop (mulop 1 x)))"},
        {"(divop (mulop 3 u.x) (addop u.x 1))", 1, 0, true, "(divop (mulop 3 1) (addop u.x 1))"},
        {"(addop (mulop param#1 u.x) v.x)", 2, 0, false, "(addop (mulop param#1 u.x) v.x)"},
        {"(sinop u.x)", 1, 0, false, "(sinop u.x)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.before);
        owned t(r.before);
        EXPECT_EQ(trees::coefficient_of(t.get(), 1, r.c1, r.c2), r.found);
        EXPECT_EQ(t.text(), r.after);
    }
}

TEST(time_selection, splits_time_and_space_parts)
{
    using select = bool (*)(tree*);
    // The time basis selection keeps terms with a time derivative of febasis and removes that
    // derivative; the space basis selection keeps those without one. Both turn u.t into vardot#1.
    // The selection of time terms keeps terms with u.t or a vardot and leaves the plain variable.
    // If nothing is found, the result is false and the tree stays as it was.
    const struct
    {
        const char* name;
        select op;
        const char* before;
        bool found;
        const char* after;
    } rows[] = {
        {"time basis", trees::keep_time_basis, "(addop (mulop u febasis.t) (mulop v febasis.x))",
         true, "(addop (mulop u febasis) zero)"},
        {"time basis", trees::keep_time_basis, "(mulop u.t febasis.xt)", true,
         "(mulop vardot#1 febasis.x)"},
        {"time basis", trees::keep_time_basis, "(sinop febasis.x)", false, "(sinop febasis.x)"},
        {"space basis", trees::keep_space_basis, "(addop (mulop u febasis.t) (mulop v febasis.x))",
         true, "(addop zero (mulop v febasis.x))"},
        {"space basis", trees::keep_space_basis, "(mulop u.t febasis)", true,
         "(mulop vardot#1 febasis)"},
        {"time terms", trees::keep_time_terms, "(addop (mulop 2 u.t) v.x)", true,
         "(addop (mulop 2 u) zero)"},
        {"time terms", trees::keep_time_terms, "(subop u.xt vardot#2)", true, "(subop u.x zero)"},
        {"time terms", trees::keep_time_terms, "(mulop febasis.t vardot#2)", true,
         "(mulop febasis v)"},
        {"time terms", trees::keep_time_terms, "(addop u v)", false, "(addop u v)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + r.before);
        owned t(r.before);
        EXPECT_EQ(r.op(t.get()), r.found);
        EXPECT_EQ(t.text(), r.after);
    }
}

// Regression: removing a time entry left a gap before a third derivative entry.
TEST(time_selection, a_removed_time_derivative_closes_the_gap)
{
    // The entries are t, x, y: with t removed, x and y each move up one place. In u.xty below only
    // the y moves.
    owned b("febasis.txy");
    EXPECT_TRUE(trees::keep_time_basis(b.get()));
    EXPECT_EQ(b.text(), "febasis.xy");
    owned u("u.xty");
    EXPECT_TRUE(trees::keep_time_terms(u.get()));
    EXPECT_EQ(u.text(), "u.xy");
}

TEST(time_selection, refuses_second_time_derivatives_and_their_products)
{
    // The column counts from 1 in the text: in (addop u.tt 1) the leaf starts at 8. For a product
    // of two time derivatives it is that of the product's opening bracket.
    const struct
    {
        const char* name;
        bool (*op)(tree*);
        const char* text;
        const char* message;
        int col;
    } rows[] = {
        {"time basis", trees::keep_time_basis, "(addop u.tt 1)", "Illegal Second Time Derivative",
         8},
        {"space basis", trees::keep_space_basis, "(mulop 2 u.tt)", "Illegal Second Time Derivative",
         10},
        {"time terms", trees::keep_time_terms, "(addop 1 u.tt)", "Illegal Second Time Derivative",
         10},
        {"time terms", trees::keep_time_terms, "(addop x (mulop u.t v.t))",
         "Illegal Product of Time Derivatives", 10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + ": " + r.text);
        owned t(r.text);
        rt_exception e = raised([&] { r.op(t.get()); });
        EXPECT_EQ(e.errmsg, r.message);
        // The location is optional, so it must be present before its column is read.
        ASSERT_TRUE(e.location.has_value());
        EXPECT_EQ(e.location->col, r.col);
    }
}

TEST(constant_rewrites, replace_the_eigenvalue_and_the_basis)
{
    owned l("(addop (mulop lambda u) (sinop lambda))");
    trees::lambda_to_one(l.get());
    EXPECT_EQ(l.text(), "(addop (mulop 1 u) (sinop 1))");
    // The basis itself becomes 1, and therefore its derivative becomes zero.
    owned b("(addop (mulop febasis u) febasis.x)");
    trees::basis_to_constant(b.get());
    EXPECT_EQ(b.text(), "(addop (mulop 1 u) zero)");
}

TEST(derivative_factor, picks_the_derivative_of_a_product)
{
    // A derivative of variable 1, u, is preferred wherever it stands in the product; without one
    // the leftmost derivative is taken. A quotient looks into its divisor only when the numerator
    // has none.
    const struct
    {
        const char* text;
        const char* factor;
    } rows[] = {
        {"(mulop 2 (deriv.x u))", "(deriv.x u)"},
        {"(mulop (deriv.y u) 2)", "(deriv.y u)"},
        {"(mulop (deriv.x v) (deriv.y u))", "(deriv.y u)"},
        {"(mulop (deriv.x v) (deriv.y w))", "(deriv.x v)"},
        {"(divop (deriv.z u) (deriv.x u))", "(deriv.z u)"},
        {"(mulop (mulop 2 (deriv.x u)) 3)", "(deriv.x u)"},
        {"(divop 3 (mulop (deriv.y v) x))", "(deriv.y v)"},
        // Regression: a product without a factor on the left lost the right's.
        {"(mulop (mulop 2 x) (mulop 3 (deriv.x u)))", "(deriv.x u)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        owned t(r.text);
        modifier m(nullptr, nullptr, 0, 0);
        // The choice rests on the classes for dependence and order, so both are set before the
        // call.
        treeclas::classify_rhs(m, t.get());
        treeclas::classify_order(m, t.get());
        const std::string before = t.text();
        // The result is a node inside t, not a copy, so it is only written out here and not
        // released.
        EXPECT_EQ(treetext::write(trees::derivative_factor(t.get(), 1)), r.factor);
        EXPECT_EQ(t.text(), before) << "a term with a factor is not changed";
    }
}

TEST(derivative_factor, a_term_without_one_becomes_zero)
{
    const char* rows[] = {"(mulop 2 (mulop x u))", "(sinop (deriv.x u))", "(divop u x)"};
    for (const char* r : rows) {
        SCOPED_TRACE(r);
        owned t(r);
        // The root is turned into zero in place, so the pointer returned is the one passed in. A
        // derivative inside a sinop does not count as a factor.
        EXPECT_EQ(trees::derivative_factor(t.get(), 1), t.get());
        EXPECT_EQ(t.text(), "zero");
    }
}

} // namespace
