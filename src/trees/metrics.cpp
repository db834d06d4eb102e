/*
 * Sets up the coordinate system of a problem. get_metric turns a keyword into a system, a code and
 * the coordinate names; coords enters those names and their derivative operators in the name table
 * and builds the scale factors as expression trees; curvilinear_factors derives from them how the
 * unit vectors turn. The metric record carries the state between the steps and owns the trees.
 * get_metric comes first, since coords falls back to 2D Cartesian when no code is set, and
 * timecoord comes after coords, which resets its flag.
 */
#include "trees/metrics.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/threadinfo.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/tree.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

#include <cstring>
#include <string>

namespace {

// The names that coordinate leaves in the factors point to: they live as long
// as the program, so a leaf never outlives its name.
const bstring* leaf_name(const bstring& name)
{
    // Holds each name that set_names can give; a new coordinate name there belongs in this list
    // too, since an unlisted one gets the entry for X.
    static const bstring known[] = {"X", "Y", "Z", "T", "R", "PHI", "THETA"};
    for (const bstring& k : known)
        if (k.compare(name) == 0) return &k;
    return &known[0];
}

// A fresh node at each call: the factors are released one by one, so two of them must not share a
// node.
tree* one()
{
    return trees::value_node(1.0);
}

tree* coordinate(const bstringvector& names, int k)
{
    tree* t = trees::coord_node(new tree, k);
    // The leaf points to the lasting copy of the name, not into the caller's list, which may go
    // away before the tree. A list shorter than k leaves the leaf without a name.
    if (names.length() >= k) t->payload = leaf_name(names[k]);
    return t;
}

tree* product(tree* a, tree* b)
{
    return trees::pair_node(ops::mulop, a, b);
}

tree* square_of(tree* a)
{
    return trees::wrap_node(a, ops::square);
}

tree* sine_of(tree* a)
{
    return trees::wrap_node(a, ops::sinop);
}

void set_names(bstringvector& names, const char* a, const char* b, const char* c)
{
    // Slots are used from 1, and time is in slot 4 whatever the dimension; coords and timecoord
    // read it there.
    names.resize(4, 4);
    names[1] = bstring(a);
    names[2] = bstring(b);
    names[3] = bstring(c);
    names[4] = bstring("T");
}

// A coordinate or derivative name that the script uses for something else
// already: a script error at the place that made the coordinates. True when
// the name is there already with the meaning to be entered.
bool check_free(const idtable& table, const char* name, const char* what, int cls,
                const Thrower& where)
{
    const idrec* rec = table.lookup(bstring(name));
    // An undeclared name is free, and the caller goes on to enter it.
    if (!rec || rec->idclass == idclass::Null) return false;
    if (rec->idclass == cls) return true;
    where.parse_error(threadinfo::format("%s name '%s' Conflicts with use of the name as a %s",
                                         what, name, idtable::class_name(rec->idclass)));
}

void add_coordinate(idtable& table, const bstring& name, int k, const Thrower& where)
{
    // Passing Null as the wanted class means no declared name is accepted: Null records have
    // already returned as free, so even an existing Coordinate of this name is an error.
    check_free(table, name.c_str(), "Coordinate", idclass::Null, where);
    table.add_coordinate(name.c_str(), k);
}

void add_deriv(idtable& table, const bstring& a, const bstring* b, int c1, int c2,
               const Thrower& where)
{
    // X alone gives DX; R with Z gives DRZ, with coordinates c1 and c2 in the same order.
    std::string name = std::string("D") + a.c_str() + (b ? b->c_str() : "");
    // An operator already there is kept; entering it again would raise the duplicate error of
    // add_operator.
    if (check_free(table, name.c_str(), "Derivative", idclass::DifferentialOp, where)) return;
    table.add_operator(name.c_str(), ops::deriv, c1, c2, 1, 0, idclass::DifferentialOp);
}

// D_j(f): a derivative node along coordinate j over a copy of f.
tree* D(int j, const tree* f)
{
    // The copy is needed because f is a scale factor that stays with the metric record.
    tree* d = trees::wrap_node(trees::copy_tree(f), ops::deriv);
    d->dcoord[0] = static_cast<std::uint8_t>(j);
    return d;
}

tree* ratio(tree* a, const tree* b)
{
    // Takes a as it is but copies b, so the divisor can be a factor owned by the record.
    return trees::pair_node(ops::divop, a, trees::copy_tree(b));
}

tree* neg(tree* a)
{
    return trees::wrap_node(a, ops::negateop);
}

// Builds a vector of three components whatever the dimension, with 0 for each null argument.
tree* vec(tree* a, tree* b, tree* c)
{
    tree* v = trees::new_node(new tree, ops::vector, 0);
    v->child(1) = a ? a : trees::value_node(0.0);
    v->child(2) = b ? b : trees::value_node(0.0);
    v->child(3) = c ? c : trees::value_node(0.0);
    return v;
}

tree* component(const tree* v, int k)
{
    // Gives a copy, or null when v is no longer a vector node, as after simplification to a
    // nullvector.
    return v && v->op == ops::vector && k <= v->arity ? trees::copy_tree(v->child(k)) : nullptr;
}

} // namespace

metric::metric(pdedat* owner) : problem(owner) {}

metric::~metric()
{
    release();
}

// Untraced: runs in the destructor. The unit-vector trees go too.
void metric::release()
{
    for (tree** t : {&h1, &h2, &h3, &h23, &h13, &h12, &jac, &vol})
        trees::release_tree(*t);
    for (auto& row : dunit)
        for (tree*& t : row)
            trees::release_tree(t);
    for (tree*& t : divunit)
        trees::release_tree(t);
}

void metrics::cartesian_names(metric& rec, bstringvector& names)
{
    TraceGuard tg("metrics::cartesian_names");
    rec.system = 1;
    // Codes number the systems in sequence: 1 to 3 Cartesian by dimension, 4 cylinder in 1D, 5 and
    // 6 in 2D, 7 in 3D, 8 to 10 sphere by dimension, and 11 upwards SPECIAL. The switch in coords
    // depends on them.
    rec.code = rec.dimension;
    set_names(names, "X", "Y", "Z");
}

void metrics::cylinder_names(metric& rec, int axis, bstringvector& names)
{
    TraceGuard tg("metrics::cylinder_names");
    rec.system = 2;
    rec.axis = axis;
    if (rec.dimension == 2) {
        // In 2D the axis decides which coordinate is the radius: the second for code 5 (Z, R), the
        // first for code 6 (R, Z). In 1D and 3D it is recorded but changes neither code nor names.
        rec.code = axis == 2 ? 6 : 5;
        if (axis == 2)
            set_names(names, "R", "Z", "PHI");
        else
            set_names(names, "Z", "R", "PHI");
        return;
    }
    rec.code = rec.dimension == 1 ? 4 : 7;
    set_names(names, "R", "PHI", "Z");
}

void metrics::sphere_names(metric& rec, bstringvector& names)
{
    TraceGuard tg("metrics::sphere_names");
    rec.system = 3;
    rec.code = 7 + rec.dimension;
    set_names(names, "R", "THETA", "PHI");
}

// Returns the dimension, or 0 for an unknown or null keyword, in which case code, system and names
// keep their former values. A digit in the keyword overrides the argument: SPHERE1 with dimension
// 3 gives dimension 1 and code 8.
int metrics::get_metric(metric& rec, const char* keyword, int dimension, bstringvector& names)
{
    TraceGuard tg("metrics::get_metric");
    const std::string k = keyword ? keyword : "";
    rec.dimension = dimension < 1 ? 2 : dimension;
    // The final digit 1 to 3 when the keyword is exactly head plus that digit, otherwise 0.
    // CYLINDER3 gives 3 and CYLINDER4 gives 0. XCYLINDER1 and YCYLINDER1 are turned down by the
    // tests for 2 or more below.
    auto digit = [&](const std::string& head) {
        return k.size() == head.size() + 1 && k.compare(0, head.size(), head) == 0 &&
                       k.back() >= '1' && k.back() <= '3'
                   ? k.back() - '0'
                   : 0;
    };
    if (k == "CARTESIAN" || digit("CARTESIAN")) {
        if (digit("CARTESIAN")) rec.dimension = digit("CARTESIAN");
        cartesian_names(rec, names);
    } else if (k == "CYLINDER" || k == "XCYLINDER" || digit("CYLINDER") ||
               (digit("XCYLINDER") >= 2)) {
        if (digit("CYLINDER")) rec.dimension = digit("CYLINDER");
        if (digit("XCYLINDER")) rec.dimension = digit("XCYLINDER");
        cylinder_names(rec, 1, names);
    } else if (k == "YCYLINDER" || digit("YCYLINDER") >= 2) {
        if (digit("YCYLINDER")) rec.dimension = digit("YCYLINDER");
        cylinder_names(rec, 2, names);
    } else if (k == "SPHERE" || digit("SPHERE")) {
        if (digit("SPHERE")) rec.dimension = digit("SPHERE");
        sphere_names(rec, names);
    } else if (k == "SPECIAL") {
        // SPECIAL takes the dimension as passed, without the default of 2, and leaves the names to
        // the caller.
        rec.dimension = dimension;
        rec.system = 0;
        rec.code = 10 + dimension;
    } else {
        rec.dimension = 0;
    }
    return rec.dimension;
}

// Runs once per name table: a second run would find its own coordinate names declared and report a
// conflict.
void metrics::coords(metric& rec, idtable& table, bstringvector& names, const Thrower& where)
{
    TraceGuard tg("metrics::coords");
    if (rec.code == 0) get_metric(rec, "CARTESIAN", 2, names);
    const int d = rec.dimension;
    add_coordinate(table, names[1], 1, where);
    add_deriv(table, names[1], nullptr, 1, 0, where);
    add_deriv(table, names[1], &names[1], 1, 1, where);
    // Only the names of the dimensions in use are entered, so in 1D Cartesian a script may define
    // Y itself. Mixed derivatives are entered in both orders, DXY and DYX.
    if (d >= 2) {
        add_coordinate(table, names[2], 2, where);
        add_deriv(table, names[2], nullptr, 2, 0, where);
        add_deriv(table, names[2], &names[2], 2, 2, where);
        add_deriv(table, names[1], &names[2], 1, 2, where);
        add_deriv(table, names[2], &names[1], 2, 1, where);
    }
    if (d >= 3) {
        add_coordinate(table, names[3], 3, where);
        add_deriv(table, names[3], nullptr, 3, 0, where);
        add_deriv(table, names[3], &names[3], 3, 3, where);
        add_deriv(table, names[1], &names[3], 1, 3, where);
        add_deriv(table, names[3], &names[1], 3, 1, where);
        add_deriv(table, names[2], &names[3], 2, 3, where);
        add_deriv(table, names[3], &names[2], 3, 2, where);
    }
    rec.time_done = 0;
    // The time derivative is entered here, but the time name itself stays free until timecoord
    // runs.
    add_deriv(table, names[4], nullptr, 4, 0, where);
    rec.coords_done = 1;

    if (rec.code >= 11) Thrower::internal_error("USER METRIC UNIMPLEMENTED");
    // Drops the trees of an earlier set before the pointers are overwritten, which would otherwise
    // leak them.
    rec.release();
    // Each use makes its own leaf, because each factor tree is owned and released separately.
    auto X1 = [&] { return coordinate(names, 1); };
    auto X2 = [&] { return coordinate(names, 2); };
    switch (rec.code) {
    case 4:
    case 7:
        // Lengths along R, PHI and Z are dr, r dphi and dz, so only h2 is r. In each case h23, h13
        // and h12 are products of two factors and jac is the product of all three.
        rec.h1 = one(), rec.h2 = X1(), rec.h3 = one();
        rec.h23 = X1(), rec.h13 = one(), rec.h12 = X1(), rec.jac = X1(), rec.vol = X1();
        break;
    case 5:
        rec.h1 = one(), rec.h2 = one(), rec.h3 = X2();
        rec.h23 = X2(), rec.h13 = X2(), rec.h12 = one(), rec.jac = X2();
        // The volume factor includes the angle swept about the axis, while jac is the bare radius.
        rec.vol = product(trees::value_node(rec.angle), X2());
        break;
    case 6:
        rec.h1 = one(), rec.h2 = one(), rec.h3 = X1();
        rec.h23 = X1(), rec.h13 = X1(), rec.h12 = one(), rec.jac = X1();
        rec.vol = product(trees::value_node(rec.angle), X1());
        break;
    case 8:
        // In 1D both angular factors are put into h2 as r squared. The divergence of the radial
        // unit vector then comes out as 2r / r squared = 2/r, as for a full sphere.
        rec.h1 = one(), rec.h2 = square_of(X1()), rec.h3 = one();
        rec.h23 = square_of(X1()), rec.h13 = one(), rec.h12 = square_of(X1());
        rec.jac = square_of(X1()), rec.vol = square_of(X1());
        break;
    case 9:
    case 10:
        rec.h1 = one(), rec.h2 = X1(), rec.h3 = product(X1(), sine_of(X2()));
        rec.h23 = product(square_of(X1()), sine_of(X2()));
        rec.h13 = product(X1(), sine_of(X2()));
        rec.h12 = X1();
        rec.jac = product(square_of(X1()), sine_of(X2()));
        rec.vol = product(square_of(X1()), sine_of(X2()));
        break;
    default: // Cartesian
        rec.h1 = one(), rec.h2 = one(), rec.h3 = one();
        rec.h23 = one(), rec.h13 = one(), rec.h12 = one(), rec.jac = one(), rec.vol = one();
        break;
    }
    curvilinear_factors(rec);
}

// Fills dunit[i][j], the derivative of unit vector i along coordinate j, then divunit[i], the
// divergence of unit vector i, and varies[j]. It needs h1, h2 and h3 to be set. In a 3D cylinder,
// h2 = r makes dunit[1][2] = (0, 1, 0) and dunit[2][2] = (-1, 0, 0), and divunit[1] = 1/r.
void metrics::curvilinear_factors(metric& rec)
{
    TraceGuard tg("metrics::curvilinear_factors");
    // The scale factors read only the coordinates: no parameter, no fit.
    modifier m(rec.problem, nullptr, 0, 0);
    const tree* h[4] = {nullptr, rec.h1, rec.h2, rec.h3};
    for (auto& row : rec.dunit)
        for (tree*& t : row)
            trees::release_tree(t);
    for (tree*& t : rec.divunit)
        trees::release_tree(t);
    auto q = [&](int j, int i, int by) { return ratio(D(j, h[i]), h[by]); }; // D_j(h_i) / h_by
    tree*(&u)[4][4] = rec.dunit;
    u[1][1] = vec(nullptr, neg(q(2, 1, 2)), neg(q(3, 1, 3)));
    u[1][2] = vec(nullptr, q(1, 2, 1), nullptr);
    u[1][3] = vec(nullptr, nullptr, q(1, 3, 1));
    u[2][1] = vec(q(2, 1, 2), nullptr, nullptr);
    u[2][2] = vec(neg(q(1, 2, 1)), nullptr, neg(q(3, 2, 3)));
    u[2][3] = vec(nullptr, nullptr, q(2, 3, 2));
    u[3][1] = vec(q(3, 1, 3), nullptr, nullptr);
    u[3][2] = vec(nullptr, q(3, 2, 3), nullptr);
    u[3][3] = vec(neg(q(1, 3, 1)), neg(q(2, 3, 2)), nullptr);
    // Must come before the steps below: they read the simplified form, taking components from
    // vector nodes and testing for nullvector.
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
            u[i][j] = treesimp::simplify(m, u[i][j]);
    for (int i = 1; i <= 3; ++i) {
        // Sums component j of dunit[i][j] over h_j for the three directions.
        tree* x = trees::pair_node(ops::divop, component(u[i][1], 1), trees::copy_tree(rec.h1));
        tree* y = trees::pair_node(ops::divop, component(u[i][2], 2), trees::copy_tree(rec.h2));
        tree* z = trees::pair_node(ops::divop, component(u[i][3], 3), trees::copy_tree(rec.h3));
        rec.divunit[i] = treesimp::simplify(
            m, trees::pair_node(ops::addop, x, trees::pair_node(ops::addop, y, z)));
    }
    // True when at least one unit vector changes along coordinate j; in a 3D cylinder that is the
    // angle, j = 2, alone.
    for (int j = 1; j <= 3; ++j)
        rec.varies[j] = !(u[1][j]->op == ops::nullvector && u[2][j]->op == ops::nullvector &&
                          u[3][j]->op == ops::nullvector);
}

void metrics::timecoord(metric& rec, idtable& table, bstringvector& names, const Thrower& where)
{
    TraceGuard tg("metrics::timecoord");
    // Repeated calls are harmless; without this test the second would find the time name already
    // declared and report a conflict.
    if (rec.time_done) return;
    add_coordinate(table, names[4], 4, where);
    // For T the operator DT was entered by coords. Another time name gets its own, such as DTAU
    // for TAU, unless it is there already.
    if (std::strcmp(names[4].c_str(), "T") != 0) add_deriv(table, names[4], nullptr, 4, 0, where);
    rec.time_done = 1;
}
