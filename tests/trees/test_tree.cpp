// Expression-tree nodes: the operator table, node construction, copying and
// release with the byte counter, structural equality, the printer, errors at a
// node, and trees deeper than the traceback stack.
#include "baselib/BThread.h"
#include "baselib/bstring.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/trees.h"

#include <gtest/gtest.h>

#include <type_traits>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds expression trees by hand and checks the operator tables and the functions in trees that
// create, edit, compare, copy, print and release nodes. Most tests of ownership read this byte
// counter first, expect 72 bytes more for each node and the first reading again at the end. The
// counter belongs to the current thread, so a tree has to be built, measured and released in the
// same one. A node owns the children within its arity, while names, strings and the target of a
// subref are borrowed and must outlive the tree. Errors arrive as rt_exception values through
// raised().
std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}

// The node belongs to the caller. For an operator with operands the child links start as null and
// are filled in by the test.
tree* leaf(int op, int index = 0)
{
    return trees::new_node(new tree, op, index);
}

tree* named(int op, const bstring& name, int index = 0)
{
    tree* t = leaf(op, index);
    // Only the address is stored, so the bstring must live as long as the tree and its copies.
    t->payload = &name;
    return t;
}

// Everything a stream received, as text.
class capture
{
public:
    capture() : file(open_memstream(&buf, &size)) {}
    ~capture()
    {
        // Closing comes first because the stream may still write to the buffer; the buffer itself
        // belongs to the caller of open_memstream and is freed separately.
        if (file) std::fclose(file);
        std::free(buf);
    }
    FILE* stream() { return file; }
    std::string text()
    {
        // buf and size are brought up to date by a flush or a close, not by each write.
        std::fflush(file);
        return std::string(buf, size);
    }

private:
    // buf and size stand before file because members are initialised in this order: open_memstream
    // gets their addresses, and initialising them afterwards would wipe what it stored.
    char* buf = nullptr;
    std::size_t size = 0;
    FILE* file;
};

// Runs a callable and returns the exception it raised (code 0 when none).
template <class F> rt_exception raised(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e;
    }
    // A test that expected an error then fails on its code or message instead of going on with an
    // old exception.
    return rt_exception();
}

// ---------------------------------------------------------------- operator table

TEST(optable, rows_follow_the_code_ranges)
{
    struct row
    {
        int code, arity, group;
        const char *name, *display;
    };
    // Many of the rows sit at the edges of a group, such as 53 and 54 between leaves and unary
    // operators or 93 and 94 between unary and binary ones. A row added or lost in the table
    // shifts the codes after it and shows up here.
    const row rows[] = {
        {0, 0, leafop, "undef", "Undefined"},
        {20, 0, leafop, "%lambda", "Eigenvalue"},
        {40, 0, leafop, "bdryint", "Boundary Integal"},
        {53, 0, leafop, "unormz", "Unormal.z"},
        {54, 1, unop, "negateop", "Negate"},
        {93, 1, unop, "invertop", "Inverse"},
        {94, 2, binop, "addop", "Add"},
        {117, 2, binop, "matrixix", "Matrix Index"},
        {118, 1, integrop, "integral", "Integral"},
        {120, 1, derivop, "deriv", "Derivative"},
        {124, 1, derivop, "del2", "Del2"},
        {125, 0, complexop, "complex0", "Complex Zero"},
        {126, 2, complexop, "complexval", "Complex Value"},
        {139, 2, complexop, "csqrtf2", "Csqrt2()"},
        {140, 0, vectorop, "nullvector", "NULL Vector"},
        {141, 3, vectorop, "vector", "Vector"},
        {160, 0, vectorop, "unormop", "Unit Normal()"},
        {161, 3, vectorop, "tensor", "Tensor"},
        {162, 3, weirdop, "ifthen", "If"},
        {167, 1, weirdop, "nodexyz", "Node Coord"},
        {168, 1, weirdop, "function", "Function Call"},
        {169, 2, weirdop, "argchain", "Argument Chain"},
        {173, 0, weirdop, "subref", "CSE Reference"},
        {176, 3, weirdop, "kkkord", "Segregate Order"},
        {179, 0, weirdop, "cubicg", "Spline surf grad"},
        {180, 0, weirdop, "lastop", "Illegal op"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(optable[r.code].arity, r.arity);
        EXPECT_EQ(optable[r.code].group, r.group);
        EXPECT_STREQ(optable[r.code].name, r.name);
        EXPECT_STREQ(optable[r.code].display, r.display);
    }
}

TEST(optable, commutative_and_deferred_columns)
{
    std::vector<int> commutative, deferred;
    // The whole table is scanned, so a flag set on one row too many fails just like a missing one.
    for (int op = 0; op < ops::count; ++op) {
        if (optable[op].commutative) commutative.push_back(op);
        if (optable[op].deferred) deferred.push_back(op);
    }
    EXPECT_EQ(commutative, (std::vector<int>{94, 96, 104, 105, 110, 111, 114, 115, 142}));
    EXPECT_EQ(deferred, (std::vector<int>{28, 29, 30, 31, 33, 34, 35, 36, 37, 38, 39,
                                          40, 41, 42, 43, 44, 47, 50, 51, 52, 53}));
}

TEST(optable, display_names_shared_by_two_codes)
{
    // The display name does not identify an operator: two codes can print alike, and only the code
    // tells them apart.
    const int pairs[][2] = {{108, 109}, {112, 113}, {83, 116}, {84, 85}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p[0]);
        EXPECT_STREQ(optable[p[0]].display, optable[p[1]].display);
    }
}

TEST(optable, codes_outside_the_table_read_the_last_row)
{
    // Row 180 can be read but is not itself a legal code; the legal ones run from 0 to 179.
    for (int op : {-7, -1, 180, 181, 100000}) {
        SCOPED_TRACE(op);
        EXPECT_STREQ(oprow(op).display, "Illegal op");
        EXPECT_FALSE(legal_op(op));
    }
    EXPECT_TRUE(legal_op(0));
    EXPECT_TRUE(legal_op(179));
}

TEST(valueresult, asymmetric_pairs_and_the_missing_class)
{
    struct row
    {
        int op, left, right, result;
    };
    // The left operand is the first index and the order matters: Tensor + Matrix gives Tensor,
    // while Matrix + Tensor gives BADVALUE. BADVALUE is also a valid index, and as an operand it
    // does not have to spoil the result: BADVALUE / Tensor gives Scalar.
    const row rows[] = {
        {ops::addop, Tensor, Matrix, Tensor},   {ops::addop, Matrix, Tensor, BADVALUE},
        {ops::subop, Vector, Scalar, Vector},   {ops::addop, Vector, Complex, BADVALUE},
        {ops::mulop, Matrix, Array, Array},     {ops::mulop, Array, Matrix, BADVALUE},
        {ops::mulop, Complex, Matrix, Matrix},  {ops::mulop, Matrix, Complex, BADVALUE},
        {ops::mulop, Vector, Vector, Tensor},   {ops::mulop, Scalar, Tensor, Tensor},
        {ops::divop, Vector, Vector, BADVALUE}, {ops::divop, Array, Matrix, Array},
        {ops::divop, Scalar, Complex, Complex}, {ops::divop, Deleted, Scalar, BADVALUE},
        {ops::divop, BADVALUE, Tensor, Scalar}, {ops::addop, Deleted, BADVALUE, Scalar},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(optable[r.op].name) + " " + valueclass_name(r.left) + " " +
                     valueclass_name(r.right));
        int table = valueresult_table(r.op);
        // Operators without a table of their own, such as powerop, yield -1, which must not be
        // used as an index; hence ASSERT and not EXPECT.
        ASSERT_GE(table, 0);
        EXPECT_EQ(valueresult[table][r.left][r.right], r.result);
    }
    EXPECT_EQ(valueresult_table(ops::powerop), -1);
}

TEST(class_names, lookups_and_out_of_range_values)
{
    // Each lookup answers a value outside its range with a fixed text, so it can be used in a
    // message about a damaged node.
    EXPECT_STREQ(rhsclass_name(Lamdex), "Lamdex");
    EXPECT_STREQ(rhsclass_name(9), "BADRHS");
    EXPECT_STREQ(timeclass_name(Timex), "Timex");
    EXPECT_STREQ(timeclass_name(-1), "BADTIME");
    EXPECT_STREQ(orderclass_name(Order3), "Order3");
    EXPECT_STREQ(orderclass_name(6), "BADORDER");
    EXPECT_STREQ(valueclass_name(Deleted), "Deleted");
    EXPECT_STREQ(valueclass_name(7), "BADVALUE");
    EXPECT_STREQ(valueclass_name(200), "BADVALUE");
    EXPECT_STREQ(opgroup_name(weirdop), "weirdop");
    EXPECT_STREQ(opgroup_name(8), "BADGROUP");
    EXPECT_STREQ(dcoord_letter(0), "?");
    EXPECT_STREQ(dcoord_letter(4), "T");
    EXPECT_STREQ(dcoord_letter(5), "?");
}

// ---------------------------------------------------------------- construction

TEST(new_node, illegal_codes_become_the_last_row)
{
    for (int op : {181, 255, 100000, -1, -180}) {
        SCOPED_TRACE(op);
        tree* t = leaf(op);
        // new_node replaces an illegal code, whereas set_op stores it as given; tests that need a
        // bad node therefore write op directly.
        EXPECT_EQ(t->op, ops::lastop);
        EXPECT_EQ(t->opclass, weirdop);
        EXPECT_EQ(t->arity, 0);
        delete t; // code 180 is never released by delete_tree
    }
}

TEST(new_node, clears_everything_but_the_position_and_narrows_the_index)
{
    tree* t = new tree;
    // Each field gets a value other than its cleared state, so that a field left out of the
    // clearing is noticed.
    t->pos = Thrower(nullptr, 7, 9);
    t->rhsclass = Varex;
    t->dcoord[1] = 2;
    t->dvar = 3;
    t->slot[2].word = 11;
    // new_node also works on a record already in use. It does not release children, so the node
    // must not own any at this point.
    trees::new_node(t, ops::vector, 70000);
    // The index is kept in 16 bits with a sign: 70000 - 65536 = 4464 still fits below 32768.
    EXPECT_EQ(t->index, 70000 - 65536);
    EXPECT_EQ(t->arity, 3);
    EXPECT_EQ(t->opclass, vectorop);
    EXPECT_EQ(t->rhsclass, 0);
    EXPECT_EQ(t->dcoord[1], 0);
    EXPECT_EQ(t->dvar, 0);
    // The word 11 written above shares this slot; left in place, it would be taken for the third
    // child of the vector.
    EXPECT_EQ(t->slot[2].node, nullptr);
    EXPECT_EQ(t->pos.col, 7);
    EXPECT_EQ(t->pos.line, 9);
    // 0x8000 is 32768, one more than the largest value, and wraps to -32768; 65541 loses 65536 and
    // becomes 5.
    const int narrowed[][2] = {{-1, -1}, {0x7ff3, 0x7ff3}, {0x8000, -32768}, {65536 + 5, 5}};
    for (const auto& n : narrowed) {
        SCOPED_TRACE(n[0]);
        trees::new_node(t, ops::fargop, n[0]);
        EXPECT_EQ(t->index, n[1]);
    }
    delete t;
}

TEST(new_node, every_record_moves_the_counter_by_its_size)
{
    std::int64_t base = counter();
    tree* t = leaf(ops::xcoord);
    // 72 is the size of one record; the tests below count nodes in this unit.
    EXPECT_EQ(counter() - base, 72);
    tree* c = trees::copy_node(t);
    EXPECT_EQ(counter() - base, 144);
    trees::delete_tree(t);
    // delete_tree takes the pointer by reference and clears it after a release.
    EXPECT_EQ(t, nullptr);
    trees::free_node(c);
    EXPECT_EQ(counter(), base);
}

TEST(constructors, constants_vectors_and_coordinates)
{
    std::int64_t base = counter();
    tree* zero = trees::value_node(0.0);
    EXPECT_EQ(zero->op, ops::realval); // only make_constant chooses realzero
    EXPECT_EQ(zero->slot[0].real, 0.0);

    // The passed node becomes the vector and three new value nodes become its children, four nodes
    // in all.
    tree* v = trees::constant_vector(new tree, 1.0, 2.0, 3.0);
    ASSERT_EQ(v->arity, 3);
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        ASSERT_NE(v->child(k), nullptr);
        EXPECT_EQ(v->child(k)->op, ops::realval);
        EXPECT_EQ(v->child(k)->slot[0].real, k);
    }
    EXPECT_EQ(trees::count_nodes(v), 4);

    const char* letters[] = {"X", "Y", "Z", "T"};
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        tree* c = new tree;
        c->pos = Thrower(nullptr, 3, 4);
        trees::coord_node(c, k);
        // The coordinate number starts at 1, so k = 1 gives xcoord itself and k = 4 the code three
        // further on.
        EXPECT_EQ(c->op, ops::xcoord + k - 1);
        ASSERT_NE(c->payload, nullptr);
        EXPECT_STREQ(c->payload->c_str(), letters[k - 1]);
        // Unlike new_node, coord_node drops the position, so a caller who wants to keep one has to
        // set it after the call.
        EXPECT_EQ(c->pos.line, 0);
        trees::delete_tree(c);
    }
    tree* other = leaf(ops::sinop, 4);
    other->pos = Thrower(nullptr, 3, 4);
    // 5 lies outside the coordinate numbers 1 to 4.
    trees::coord_node(other, 5);
    EXPECT_EQ(other->op, ops::sinop); // untouched but for the position
    EXPECT_EQ(other->index, 4);
    EXPECT_EQ(other->pos.line, 0);

    trees::delete_tree(zero);
    trees::delete_tree(v);
    trees::delete_tree(other);
    EXPECT_EQ(counter(), base);
}

TEST(constructors, wrap_and_pair_take_their_operands)
{
    std::int64_t base = counter();
    tree* x = trees::coord_node(new tree, 1);
    // The class fields and the position are set on the child to show that the wrapping node takes
    // them over.
    x->rhsclass = Coordex;
    x->timeclass = Spacex;
    x->orderclass = Order0;
    x->valueclass = Vector;
    x->pos = Thrower(nullptr, 5, 6);
    tree* w = trees::wrap_node(x, ops::sinop);
    EXPECT_EQ(w->child(1), x);
    EXPECT_EQ(w->rhsclass, Coordex);
    EXPECT_EQ(w->timeclass, Spacex);
    EXPECT_EQ(w->orderclass, Order0);
    EXPECT_EQ(w->valueclass, Vector);
    EXPECT_EQ(w->pos.line, 6);
    EXPECT_EQ(w->pos.col, 5);
    // A missing operand is allowed and stays a null link, which count_nodes does not count.
    tree* bare = trees::wrap_node(nullptr, ops::negateop);
    EXPECT_EQ(bare->child(1), nullptr);
    tree* p = trees::pair_node(ops::addop, w, bare);
    EXPECT_EQ(p->child(1), w);
    EXPECT_EQ(p->child(2), bare);
    // The sum, the sine, the coordinate under it and the bare negation make four.
    EXPECT_EQ(trees::count_nodes(p), 4);
    // The sum owns everything below it now, so w, x and bare must not be released on their own.
    trees::delete_tree(p);
    EXPECT_EQ(counter(), base);
}

TEST(set_op, takes_class_and_arity_from_the_table)
{
    tree* t = leaf(ops::addop);
    trees::set_op(t, ops::ifthen);
    EXPECT_EQ(t->arity, 3);
    EXPECT_EQ(t->opclass, weirdop);
    trees::set_op(t, 500); // stored as given: never read beyond the table
    EXPECT_EQ(t->op, 500);
    EXPECT_EQ(t->arity, 0);
    // delete_tree refuses a node with an illegal code, so the node gets a legal one without
    // children first.
    trees::set_op(t, ops::realzero);
    trees::delete_tree(t);
}

// ---------------------------------------------------------------- edits

TEST(make_constant, zero_and_other_values)
{
    const struct
    {
        const char* name;
        double value;
        int op;
    } rows[] = {
        {"zero", 0.0, ops::realzero},        {"negative zero", -0.0, ops::realzero},
        {"one", 1.0, ops::realval},          {"tiny", 1e-300, ops::realval},
        {"nan", std::nan(""), ops::realval},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::int64_t base = counter();
        // A product with two operands, three nodes in all, so that the loss of the children shows
        // in the counter.
        tree* t = trees::pair_node(ops::mulop, leaf(ops::xcoord), trees::value_node(2.0));
        t->rhsclass = Coordex;
        t->dcoord[0] = 1;
        t->dvar = 2;
        trees::make_constant(t, r.value);
        // The node itself is reused for the constant, so pointers to it from a parent stay valid.
        EXPECT_EQ(counter() - base, 72); // the children are gone
        EXPECT_EQ(t->op, r.op);
        EXPECT_EQ(t->arity, 0);
        EXPECT_EQ(t->opclass, leafop);
        EXPECT_EQ(t->dcoord[0], 0);
        EXPECT_EQ(t->dvar, 0);
        EXPECT_EQ(t->rhsclass, Coordex); // class fields stay
        if (r.op == ops::realzero) {
            // The comparison below cannot see the sign, because -0.0 equals 0.0; a stored zero
            // must be the positive one.
            EXPECT_FALSE(std::signbit(t->slot[0].real));
        }
        // NaN is unequal to itself and needs a test of its own.
        if (std::isnan(r.value))
            EXPECT_TRUE(std::isnan(t->slot[0].real));
        else
            EXPECT_EQ(t->slot[0].real, r.value);
        trees::delete_tree(t);
        EXPECT_EQ(counter(), base);
    }
    rt_exception e = raised([] { trees::make_constant(nullptr, 1.0); });
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.errmsg.find("Invalid Tree Address"), std::string::npos);
}

TEST(unwrap_child, keeps_one_child_and_releases_the_rest)
{
    std::int64_t base = counter();
    tree* kept = trees::pair_node(ops::addop, leaf(ops::xcoord), leaf(ops::ycoord));
    tree* t = leaf(ops::ifthen);
    t->child(1) = leaf(ops::tcoord);
    t->child(2) = kept;
    t->child(3) = trees::wrap_node(leaf(ops::zcoord), ops::sinop);
    // The node t is released together with the children not chosen, so only the returned child may
    // be used from here on.
    EXPECT_EQ(trees::unwrap_child(t, 2), kept);
    // Seven nodes shrink to the three of the kept sum: the ifthen, the time coordinate and the two
    // nodes of the sine are gone.
    EXPECT_EQ(counter() - base, 3 * 72);
    trees::delete_tree(kept);
    EXPECT_EQ(counter(), base);

    tree* s = trees::wrap_node(leaf(ops::xcoord), ops::sinop);
    // Selectors start at 1 and end at the arity, which is 1 for a sine. The refused call leaves
    // the node whole, as the release after the loop needs.
    for (int k : {0, 2, 3}) {
        SCOPED_TRACE(k);
        rt_exception e = raised([&] { trees::unwrap_child(s, k); });
        EXPECT_EQ(e.code, 1); // no script position: an internal processing error
        EXPECT_NE(e.errmsg.find("Illegal Leaf Selector"), std::string::npos);
    }
    trees::delete_tree(s);
    EXPECT_EQ(raised([] { trees::unwrap_child(nullptr, 1); }).code, 1);
    EXPECT_EQ(counter(), base);
}

TEST(add_derivative, three_coordinates_and_one_variable)
{
    tree* t = leaf(ops::varble, 1);
    // Positive numbers are coordinates and fill dcoord from the front in the order of the calls.
    trees::add_derivative(t, 1);
    trees::add_derivative(t, 2);
    trees::add_derivative(t, 3);
    EXPECT_EQ(std::vector<int>(t->dcoord, t->dcoord + 3), (std::vector<int>{1, 2, 3}));
    rt_exception e = raised([&] { trees::add_derivative(t, 4); });
    EXPECT_EQ(e.code, 1);
    EXPECT_NE(e.errmsg.find("TOO MANY DERIVATIVES"), std::string::npos);
    // A negative number names a variable instead: its absolute value goes to dvar, which has room
    // for one.
    trees::add_derivative(t, -2);
    EXPECT_EQ(t->dvar, 2);
    e = raised([&] { trees::add_derivative(t, -3); });
    EXPECT_NE(e.errmsg.find("TOO MANY DERIVATIVES"), std::string::npos);
    // The refused second variable must not overwrite the first.
    EXPECT_EQ(t->dvar, 2);
    trees::delete_tree(t);
}

// ---------------------------------------------------------------- copy and release

// Regression: the node's public copy constructor gave the children two owners.
static_assert(!std::is_copy_constructible_v<tree> && !std::is_copy_assignable_v<tree>);

TEST(copy_tree, copies_whole_nodes_and_shares_no_child)
{
    static const bstring u("u");
    bstring text("quoted");
    std::int64_t base = counter();
    tree* def = trees::wrap_node(named(ops::varble, u, 1), ops::sinop);
    tree* ref = leaf(ops::subref, 1);
    // A subref has arity 0, so this link is data and not a child: copying shares it and releasing
    // leaves it alone.
    ref->slot[0].node = def;
    tree* str = leaf(ops::treestring);
    str->slot[0].text = &text;
    tree* xyz = trees::wrap_node(leaf(ops::xcoord), ops::nodexyz);
    // nodexyz has one operand, so its second slot is free for a plain number that no walk over the
    // children may follow.
    xyz->slot[1].word = 42;
    tree* t = trees::pair_node(ops::addop, trees::pair_node(ops::mulop, ref, str), xyz);
    t->pos = Thrower(nullptr, 2, 3);
    t->rhsclass = Varex;

    tree* c = trees::copy_tree(t);
    EXPECT_EQ(trees::count_nodes(c), trees::count_nodes(t));
    // The tree has six nodes: the sum, the product, the reference, the string, nodexyz and the
    // coordinate. With the two of the definition and the six of the copy that is 14 records, or
    // 1008 bytes.
    EXPECT_EQ(counter() - base, 72 * (6 + 2 + 6)); // tree, definition, copy
    EXPECT_NE(c, t);
    EXPECT_NE(c->child(1), t->child(1));
    EXPECT_EQ(c->rhsclass, Varex);
    EXPECT_EQ(c->pos.line, 3);
    EXPECT_EQ(c->child(1)->child(1)->slot[0].node, def);     // the same definition
    EXPECT_EQ(c->child(1)->child(2)->slot[0].text, &text);   // leaf data copied
    EXPECT_EQ(c->child(2)->slot[1].word, 42);                // slot above the arity
    EXPECT_NE(c->child(2)->child(1), t->child(2)->child(1)); // owned child copied
    EXPECT_TRUE(trees::same_tree(c, t));

    trees::delete_tree(c);
    trees::delete_tree(t); // the references leave the definition alone
    // What remains is the definition, a sine over a variable, which neither tree owned.
    EXPECT_EQ(counter() - base, 72 * 2);
    EXPECT_EQ(def->child(1)->payload, &u);
    trees::delete_tree(def);
    EXPECT_EQ(counter(), base);
    EXPECT_EQ(trees::copy_tree(nullptr), nullptr);
}

TEST(delete_tree, illegal_codes_are_reported_and_kept)
{
    std::int64_t base = counter();
    tree* bad = leaf(ops::xcoord);
    // Written directly, because new_node would have turned 400 into the last row.
    bad->op = 400;
    testing::internal::CaptureStdout();
    // An illegal code is reported on stdout and not thrown. The node is left as it is, since its
    // arity cannot be looked up.
    trees::delete_tree(bad);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(bad, nullptr); // node and pointer stay as they are
    char expect[64];
    std::snprintf(expect, sizeof expect, "DESTRUCT TREE %p ILLEGAL OP=400\n", (void*)bad);
    // rfind with start 0 matches at the beginning of the text only, so the report must open with
    // this line.
    EXPECT_EQ(out.rfind(expect, 0), 0u) << out;
    EXPECT_NE(out.find("Called from"), std::string::npos) << out;

    // A parent with an illegal child releases itself and its legal children.
    tree* parent = trees::pair_node(ops::addop, bad, leaf(ops::ycoord));
    bad->op = -3;
    testing::internal::CaptureStdout();
    // The legal second child is released and its link cleared, while the refused one stays linked
    // and the parent record itself remains.
    trees::free_children(parent);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ILLEGAL OP=-3"), std::string::npos);
    EXPECT_EQ(parent->child(1), bad);
    EXPECT_EQ(parent->child(2), nullptr);
    // Plain delete, because delete_tree would refuse this node again.
    delete bad;
    // Child 1 now points to released memory; free_node drops the one record and does not follow
    // its links.
    trees::free_node(parent);
    EXPECT_EQ(counter(), base);
    tree* none = nullptr;
    trees::delete_tree(none); // ignored
}

// ---------------------------------------------------------------- structural equality

struct operands
{
    // The variable nodes point to these names, so an operands object must outlive the trees made
    // from it.
    bstring a{"a"}, b{"b"};
    // Each call makes a new node, so two trees built from the same name share no memory.
    tree* A() { return named(ops::varble, a, 1); }
    tree* B() { return named(ops::varble, b, 2); }
};

TEST(same_tree, commutative_codes_and_never_equal_nodes)
{
    operands o;
    auto pair = [&](int op, bool swap) {
        return swap ? trees::pair_node(op, o.B(), o.A()) : trees::pair_node(op, o.A(), o.B());
    };
    const struct
    {
        const char* name;
        int op;
        bool equal_swapped;
    } rows[] = {
        {"sum", ops::addop, true},
        {"difference", ops::subop, false},
        {"product", ops::mulop, true},
        {"quotient", ops::divop, false},
        {"min", ops::minop, true},
        {"equal", ops::equop, true},
        {"less", ops::ltnop, false},
        {"power", ops::powerop, false},
        {"dot", ops::vdot, true},
        {"cross", ops::vcross, false},
        {"complex", ops::complexval, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        tree* x = pair(r.op, false);
        tree* y = pair(r.op, false);
        // The same operands in reverse order; this equals x for the commutative operators only.
        tree* z = pair(r.op, true);
        EXPECT_TRUE(trees::same_tree(x, y));
        EXPECT_EQ(trees::same_tree(x, z), r.equal_swapped);
        // Asked in both directions, because a comparison that swaps the operands of one side alone
        // could give two answers.
        EXPECT_EQ(trees::same_tree(z, x), r.equal_swapped);
        for (tree* t : {x, y, z})
            trees::delete_tree(t);
    }
}

TEST(same_tree, leaves_and_qualified_nodes)
{
    operands o;
    auto var = [&](int q, int d1, int dv) {
        tree* t = o.A();
        // The qualifier is held in the first slot; it belongs to the identity of a variable along
        // with its derivatives.
        t->slot[0].word = q;
        t->dcoord[0] = d1;
        t->dvar = dv;
        return t;
    };
    auto with_index = [](int op, int index, tree* child) {
        tree* t = trees::wrap_node(child, op);
        // wrap_node takes no index, so it is set afterwards.
        t->index = index;
        return t;
    };
    auto random_of = [&] { return trees::wrap_node(o.A(), ops::randomf); };
    // What counts as identity depends on the operator: the index separates Bessel functions,
    // integrals and parameters but is ignored for a sine. A realzero and a realval of 0 differ
    // because their codes differ. partfun and randomf are never equal, even when built alike, so
    // two such calls must not be merged or cancelled.
    const struct
    {
        const char* name;
        tree *x, *y;
        bool equal;
    } rows[] = {
        {"same values", trees::value_node(2.5), trees::value_node(2.5), true},
        {"other values", trees::value_node(2.5), trees::value_node(3.0), false},
        {"nan", trees::value_node(std::nan("")), trees::value_node(std::nan("")), false},
        {"zeros", leaf(ops::realzero), leaf(ops::realzero), true},
        {"zero and value 0", leaf(ops::realzero), trees::value_node(0.0), false},
        {"coordinates", leaf(ops::tcoord), leaf(ops::tcoord), true},
        {"x and y", leaf(ops::xcoord), leaf(ops::ycoord), false},
        {"same variable", var(0, 1, 0), var(0, 1, 0), true},
        {"other qualifier", var(0, 1, 0), var(2, 1, 0), false},
        {"other derivative", var(0, 1, 0), var(0, 2, 0), false},
        {"other dvar", var(0, 0, 1), var(0, 0, 2), false},
        {"other variable", o.A(), o.B(), false},
        {"params", leaf(ops::param, 3), leaf(ops::param, 3), true},
        {"other params", leaf(ops::param, 3), leaf(ops::param, 4), false},
        {"never equal leaf", leaf(ops::partfun), leaf(ops::partfun), false},
        {"random calls", random_of(), random_of(), false},
        {"bessel orders", with_index(ops::besjop, 1, o.A()), with_index(ops::besjop, 2, o.A()),
         false},
        {"sines", with_index(ops::sinop, 1, o.A()), with_index(ops::sinop, 2, o.A()), true},
        {"integrals", with_index(ops::integral, 1, o.A()), with_index(ops::integral, 2, o.A()),
         false},
        {"null vectors", leaf(ops::nullvector), leaf(ops::nullvector), true},
        {"null", nullptr, nullptr, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(trees::same_tree(r.x, r.y), r.equal);
        // The rows are constant and delete_tree writes to the pointer it is given, so it gets
        // copies. For the null row it does nothing.
        tree* x = r.x;
        tree* y = r.y;
        trees::delete_tree(x);
        trees::delete_tree(y);
    }
}

TEST(same_tree, derivatives_strings_and_references)
{
    operands o;
    // s1 and s2 are separate objects with the same text, which shows that strings are compared by
    // content and not by address.
    bstring s1("abc"), s2("abc"), s3("abd");
    auto str = [](bstring* s) {
        tree* t = leaf(ops::treestring);
        t->slot[0].text = s;
        return t;
    };
    tree* x1 = str(&s1);
    tree* x2 = str(&s2);
    tree* x3 = str(&s3);
    EXPECT_TRUE(trees::same_tree(x1, x2));
    EXPECT_FALSE(trees::same_tree(x1, x3));

    tree* dx = trees::wrap_node(o.A(), ops::deriv);
    tree* dy = trees::wrap_node(o.A(), ops::deriv);
    dx->dcoord[0] = 1;
    dy->dcoord[0] = 2;
    EXPECT_FALSE(trees::same_tree(dx, dy));
    dy->dcoord[0] = 1;
    EXPECT_TRUE(trees::same_tree(dx, dy));

    tree* def = trees::wrap_node(o.A(), ops::sinop);
    tree* r1 = leaf(ops::subref);
    tree* r2 = leaf(ops::subref);
    // Both references point to one definition that neither of them owns, so def is released once,
    // by its own entry in the loop below.
    r1->slot[0].node = r2->slot[0].node = def;
    tree* copy = trees::copy_tree(def);
    // A reference stands for its definition, in either order of the arguments.
    EXPECT_TRUE(trees::same_tree(r1, def));
    EXPECT_TRUE(trees::same_tree(def, r1));
    EXPECT_TRUE(trees::same_tree(r1, r2));
    EXPECT_FALSE(trees::same_tree(r1, copy)); // refers to def, not to its copy
    for (tree* t : {x1, x2, x3, dx, dy, r1, r2, copy, def})
        trees::delete_tree(t);
}

TEST(same_tree, calls_compare_their_argument_lists)
{
    operands o;
    // function 5 with arguments a, b, ... ending in a realzero or null link
    auto call = [&](int fn, int nargs, bool zero_end) {
        tree* f = leaf(ops::function, fn);
        // link is the place where the next list element goes: first the operand of the call, then
        // child 2 of the element just added. For two arguments and a zero end this builds
        // function(argchain(a, argchain(b, realzero))).
        tree** link = &f->child(1);
        for (int i = 1; i <= nargs; ++i) {
            *link = trees::pair_node(ops::argchain, i % 2 ? o.A() : o.B(), nullptr);
            link = &(*link)->child(2);
        }
        // An argument list may end in a null link or in a realzero, and both must count as the
        // same end, even for a call without arguments.
        if (zero_end) *link = leaf(ops::realzero);
        return f;
    };
    const struct
    {
        const char* name;
        tree *x, *y;
        bool equal;
    } rows[] = {
        {"same call", call(5, 2, false), call(5, 2, true), true},
        {"other function", call(5, 2, false), call(6, 2, false), false},
        {"fewer arguments", call(5, 1, false), call(5, 2, false), false},
        {"no arguments", call(5, 0, false), call(5, 0, true), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(trees::same_tree(r.x, r.y), r.equal);
        // The shorter list may stand on either side, so running out of arguments has to be noticed
        // for both.
        EXPECT_EQ(trees::same_tree(r.y, r.x), r.equal);
        tree* x = r.x;
        tree* y = r.y;
        trees::delete_tree(x);
        trees::delete_tree(y);
    }
}

// ---------------------------------------------------------------- random trees

// Random trees of operators that compare by structure alone.
class treemaker
{
public:
    explicit treemaker(unsigned seed) : rng(seed) {}

    tree* make(int depth)
    {
        // At depth 0 only the three leaf cases can be drawn, which ends the recursion; above that
        // five of the eight cases are operators.
        int pick = depth <= 0 ? int(rng() % 3) : int(rng() % 8);
        switch (pick) {
        case 0:
            return trees::value_node(double(rng() % 7));
        case 1:
            return trees::coord_node(new tree, 1 + int(rng() % 4));
        case 2: {
            tree* v = named(ops::varble, name, 1 + int(rng() % 3));
            // About half of the variables carry a derivative, so copies and comparisons meet
            // filled dcoord fields too.
            if (rng() % 2) trees::add_derivative(v, 1 + int(rng() % 3));
            return v;
        }
        case 3:
            return trees::wrap_node(make(depth - 1), ops::sinop);
        case 4:
            // The compiler may evaluate the two calls in either order, so the same seed can give
            // other trees elsewhere. The checks therefore use measured node counts and no fixed
            // ones.
            return trees::pair_node(ops::addop, make(depth - 1), make(depth - 1));
        case 5:
            return trees::pair_node(ops::mulop, make(depth - 1), make(depth - 1));
        case 6:
            return trees::pair_node(ops::subop, make(depth - 1), make(depth - 1));
        // Number 7 is the one case left here, a vector with three subtrees.
        default: {
            tree* v = leaf(ops::vector);
            for (int k = 1; k <= 3; ++k)
                v->child(k) = make(depth - 1);
            return v;
        }
        }
    }

private:
    std::mt19937 rng;
    // The variable nodes borrow this name, so the maker must outlive the trees it made.
    bstring name{"w"};
};

TEST(random_trees, counter_returns_to_its_baseline)
{
    std::int64_t base = counter();
    treemaker maker(12345);
    std::vector<tree*> made, copies;
    long nodes = 0;
    for (int i = 0; i < 10000; ++i) {
        // The depth runs from 1 to 6, so a tree can have anything from a single leaf to several
        // levels.
        made.push_back(maker.make(1 + i % 6));
        nodes += trees::count_nodes(made.back());
    }
    EXPECT_EQ(counter() - base, 72 * nodes);
    for (tree* t : made)
        copies.push_back(trees::copy_tree(t));
    // Equal growth for the copies shows that no child is shared between a tree and its copy.
    EXPECT_EQ(counter() - base, 2 * 72 * nodes);
    for (std::size_t i = 0; i < made.size(); ++i) {
        ASSERT_TRUE(trees::same_tree(made[i], copies[i])) << i;
        ASSERT_EQ(trees::count_nodes(made[i]), trees::count_nodes(copies[i])) << i;
    }
    // By reference, so that delete_tree clears the entry in the vector itself.
    for (tree*& t : made)
        trees::delete_tree(t);
    for (tree*& t : copies)
        trees::delete_tree(t);
    EXPECT_EQ(counter(), base);
}

// ---------------------------------------------------------------- printing

std::string printed(const tree* t, const char* title)
{
    capture c;
    trees::print_tree(t, c.stream(), title);
    return c.text();
}

TEST(print_tree, sideways_layout_of_a_small_tree)
{
    bstring a("A"), b("B"), c("C");
    tree* t = trees::pair_node(
        ops::addop, named(ops::varble, a, 1),
        trees::pair_node(ops::mulop, named(ops::varble, b, 2), named(ops::varble, c, 3)));
    // The root stands at the left and each level takes ten columns. The last operand continues the
    // line of its parent and earlier ones follow on lines below, so A, the first operand of the
    // sum, comes last.
    EXPECT_EQ(printed(t, "A+B*C"), "A+B*C\n"
                                   "|       + |       * |      C  \n"
                                   "                    |      B  \n"
                                   "          |      A  \n"
                                   "----------------------------------------\n");
    trees::delete_tree(t);
}

TEST(print_tree, labels_of_numbered_and_derivative_nodes)
{
    bstring u("u"), k("k");
    tree* ux = named(ops::varble, u, 1);
    trees::add_derivative(ux, 1);
    tree* ut = named(ops::vardot, u, 1);
    // The qualifier of a variable prints after a number sign, here as u#2 before the DOT of
    // vardot.
    ut->slot[0].word = 2;
    tree* beta = leaf(ops::febasis, 12);
    trees::add_derivative(beta, 2);
    tree* d = trees::wrap_node(named(ops::param, k, 3), ops::deriv);
    trees::add_derivative(d, 1);
    trees::add_derivative(d, 2);
    tree* def = trees::wrap_node(trees::pair_node(ops::mulop, ux, ut), ops::subdef);
    def->index = 4;
    tree* ref = leaf(ops::subref, 4);
    // The reference points to a definition in the same tree. It prints as REF#4 without repeating
    // the definition and does not release it a second time.
    ref->slot[0].node = def;
    tree* v = leaf(ops::vector);
    v->child(1) = def;
    v->child(2) = trees::pair_node(ops::subop, beta, ref);
    v->child(3) = trees::pair_node(ops::divop, d, trees::coord_node(new tree, 4));
    // Derivatives of a variable or basis function follow a point, as in u.X and BETA.Y, while a
    // deriv node joins its coordinates to a D, as in DXY. DEF and REF show the index 4 that ties
    // them together.
    EXPECT_EQ(printed(v, nullptr), "|  vector |       / |      T  \n"
                                   "                    |      DXY|      k  \n"
                                   "          |       - |   REF#4 \n"
                                   "                    |BETA.Y#12 \n"
                                   "          |   DEF#4 |       * | u#2DOT  \n"
                                   "                              |    u.X  \n"
                                   "----------------------------------------\n");
    trees::delete_tree(v);
}

TEST(print_tree, cuts_long_names_and_marks_illegal_nodes)
{
    bstring longname(std::string(100, 'n').c_str());
    tree* t = named(ops::varble, longname, 1);
    std::string out = printed(t, nullptr);
    // Of the 100 letters 79 are kept.
    EXPECT_EQ(out, "|" + std::string(79, 'n') + "  \n----------------------------------------\n");
    trees::delete_tree(t);

    tree* bad = leaf(ops::xcoord);
    // The printer must recognise a code beyond the table and show its number instead of looking up
    // a row for it.
    bad->op = 181;
    EXPECT_EQ(printed(bad, nullptr), "|ILLEGAL OP 181\n----------------------------------------\n");
    // delete_tree would report this node and keep it.
    delete bad;
    EXPECT_EQ(printed(nullptr, "none"),
              "none\n|     NULL\n----------------------------------------\n");
}

// ---------------------------------------------------------------- errors at a node

TEST(node_error, position_decides_the_kind_of_error)
{
    int file_stand_in = 0; // the position only needs a text source to point at
    // No textfile stands behind this address; it only has to be something other than null and must
    // not be read through.
    const textfile* src = reinterpret_cast<const textfile*>(&file_stand_in);
    tree* placed = leaf(ops::xcoord);
    placed->pos = Thrower(src, 4, 17);
    tree* unplaced = leaf(ops::ycoord);

    // node_error prints the tree before it throws, so its output is captured here and checked
    // below.
    testing::internal::CaptureStdout();
    rt_exception e = raised([&] { trees::node_error(placed, "Bad thing", " one", " two"); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.errmsg, "Bad thing one two");
    ASSERT_TRUE(e.location.has_value());
    EXPECT_EQ(e.location->line, 17);
    EXPECT_EQ(e.location->col, 4);
    EXPECT_NE(out.find("Parse_Error\n|"), std::string::npos) << out;

    testing::internal::CaptureStdout();
    e = raised([&] { trees::node_error(unplaced, "Bad thing"); });
    testing::internal::GetCapturedStdout();
    // Without a text source there is no place in a script to point at, and the error counts as an
    // internal one with code 1.
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.errmsg.rfind("Error: Bad thing\nAn internal processing error", 0), 0u) << e.errmsg;

    testing::internal::CaptureStdout();
    e = raised([&] { trees::node_error(nullptr, "No node"); });
    testing::internal::GetCapturedStdout();
    // A null node is not treated like a node without a position: it gives code 100 and a location
    // whose line is 0.
    EXPECT_EQ(e.code, 100);
    ASSERT_TRUE(e.location.has_value());
    EXPECT_EQ(e.location->line, 0);

    // A message formatted in the thread's buffer survives the tree dump.
    testing::internal::CaptureStdout();
    // format returns a pointer into a buffer that later calls reuse, so node_error has to copy the
    // message before it prints the tree.
    e = raised([&] { trees::node_error(placed, threadinfo::format("Value %d", 42)); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.errmsg, "Value 42");
    trees::delete_tree(placed);
    trees::delete_tree(unplaced);
}

// ---------------------------------------------------------------- deep trees

// A chain of sums 20000 deep, worked on in a program thread: each operation
// either works or stops at the traceback limit, and nothing is lost.
class deepworker : public BThread
{
public:
    deepworker() : BThread(nullptr, nullptr) {}
    // Stays -1 unless xrun reaches its end, so an exception outside note() fails the test as well.
    std::int64_t growth = -1;
    int counted = 0, copied = 0;
    // One entry for each call of note(): the comparison first, then the printing.
    std::vector<std::string> outcomes;

protected:
    void xrun() override
    {
        std::int64_t base = counter();
        tree* t = trees::value_node(0.0);
        // Each step puts a new sum on top of the old tree, so the depth grows along child 1. The
        // 19999 sums, their 19999 coordinates and the first value make 39999 nodes.
        for (int i = 1; i < 20000; ++i)
            t = trees::pair_node(ops::addop, t, leaf(ops::xcoord));
        counted = trees::count_nodes(t);
        // Counting, copying and releasing are not wrapped in note(): they have to manage the full
        // depth without raising an error.
        tree* c = trees::copy_tree(t);
        copied = trees::count_nodes(c);
        note([&] { trees::same_tree(t, c); });
        note([&] {
            // Each level indents the next by ten columns: keep the text out of memory.
            std::unique_ptr<FILE, int (*)(FILE*)> sink(std::fopen("/dev/null", "w"), std::fclose);
            trees::print_tree(t, sink.get(), nullptr);
        });
        trees::delete_tree(t);
        trees::delete_tree(c);
        // Taken inside the thread, because the counter read here is the one its own allocations
        // moved.
        growth = counter() - base;
    }

private:
    template <class F> void note(F f)
    {
        try {
            f();
            outcomes.push_back("worked");
        } catch (const rt_exception& e) {
            // Stopping at the limit is an accepted outcome, so the message is stored for the test
            // to judge and the thread goes on to the releases.
            outcomes.push_back(e.errmsg);
        }
    }
};

TEST(deep_trees, work_or_stop_at_the_traceback_limit)
{
    deepworker w;
    w.start();
    // The results are members written by the thread and are complete only after this call.
    w.wait();
    EXPECT_EQ(w.counted, 39999);
    EXPECT_EQ(w.copied, 39999);
    EXPECT_EQ(w.growth, 0);
    // Fewer entries would mean that an operation ended without a result, and the loop below would
    // pass without looking at it.
    ASSERT_EQ(w.outcomes.size(), 2u);
    for (const std::string& o : w.outcomes) {
        SCOPED_TRACE(o);
        EXPECT_TRUE(o == "worked" || o.find("TRACEBACK OVERFLOW.") != std::string::npos);
    }
}

} // namespace
