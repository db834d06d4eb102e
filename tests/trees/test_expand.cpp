// Coordinate systems and their metric trees, and the expansion of vector,
// array and matrix operators into components.
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "raised.h"
#include "testproblem.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/metrics.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/treeexpand.h"
#include "trees/treesimp.h"
#include "treetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

using treetext::owned;

using testsupport::raised;

std::string text(const tree* t)
{
    return treetext::write(t);
}

// A problem whose coordinate system is chosen by keyword and dimension.
class coordinates : public testing::Test
{
protected:
    // Fixture for tests in one coordinate system. A test calls choose() first; it fills the
    // metric, the table of names and the list of coordinate names that the expansions and lookups
    // then depend on.
    testproblem problem;
    idtable names;
    bstringvector list;
    modifier m{&problem, problem.formulation, 0, 0};

    // With a keyword, get_metric picks the system and returns its dimension before coords builds
    // the metric trees. With a null keyword, coords alone supplies the default, and the dimension
    // is read back afterwards because it is not set until then.
    void choose(const char* keyword, int dimension)
    {
        names.add_builtins();
        // A full turn, 2 pi. It has to be set before the metric is built, since it ends up as the
        // constant 6.28319 in the volume factor of some systems.
        problem.coords->angle = 8 * std::atan(1.0);
        if (keyword)
            problem.dimension = metrics::get_metric(*problem.coords, keyword, dimension, list);
        metrics::coords(*problem.coords, names, list);
        if (!keyword) problem.dimension = problem.coords->dimension;
    }
    std::string expanded(const char* t)
    {
        owned x(t);
        // Expansion alone would leave factors of 1 and terms of zero from the metric in place;
        // simplifying afterwards is what makes the short expected texts possible.
        x.ref() = treesimp::simplify(m, treemods::expand_vecops(m, x.ref()));
        return x.text();
    }
    // Gives a null pointer for a name that was not defined, which the tests use to check absence.
    const idrec* find(const char* name) const { return names.lookup(bstring(name)); }
};

TEST_F(coordinates, without_a_section_the_plane_is_cartesian)
{
    choose(nullptr, 0);
    const metric& c = *problem.coords;
    EXPECT_EQ(c.code, 2);
    EXPECT_EQ(std::string(list[1].c_str()) + list[2].c_str() + list[3].c_str() + list[4].c_str(),
              "XYZT");
    const struct
    {
        const char* name;
        // The coordinates stand in the order of the letters, so DXY is 1, 2 and DYX is 2, 1; a
        // zero second coordinate marks a first derivative.
        int c1, c2;
    } ops_[] = {{"DX", 1, 0},  {"DXX", 1, 1}, {"DY", 2, 0}, {"DYY", 2, 2},
                {"DXY", 1, 2}, {"DYX", 2, 1}, {"DT", 4, 0}};
    for (const auto& o : ops_) {
        SCOPED_TRACE(o.name);
        const idrec* r = find(o.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->idclass, idclass::DifferentialOp);
        EXPECT_EQ(r->index, ops::deriv);
        EXPECT_EQ(r->coord1, o.c1);
        EXPECT_EQ(r->coord2, o.c2);
    }
    // Z is in the list of names, yet a plane defines no derivative operator for it.
    EXPECT_EQ(find("DZ"), nullptr);
    EXPECT_EQ(find("X")->idclass, idclass::Coordinate);
    // In a Cartesian system all scale factors are 1 and no unit vector changes from place to
    // place, so the metric adds nothing to an expansion.
    for (const tree* h : {c.h1, c.h2, c.h3, c.h23, c.jac, c.vol})
        EXPECT_EQ(text(h), "1");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(text(c.divunit[i]), "zero");
        EXPECT_EQ(c.varies[i], 0);
        for (int j = 1; j <= 3; ++j)
            EXPECT_EQ(text(c.dunit[i][j]), "nullvector");
    }
}

TEST_F(coordinates, keywords_choose_system_names_and_factors)
{
    // Trees name coordinates by position: in CYLINDER the radius is second and prints as y, in
    // YCYLINDER2 it is first and prints as x. The two-dimensional cylinders carry the full turn in
    // their volume factor, while CYLINDER3 has PHI as a coordinate of its own and needs only x.
    const struct
    {
        const char* keyword;
        int dimension, code;
        const char* names;
        const char* h3;
        const char* vol;
    } rows[] = {
        {"CYLINDER", 2, 5, "Z R PHI", "y", "(mulop 6.28319 y)"},
        {"YCYLINDER2", 0, 6, "R Z PHI", "x", "(mulop 6.28319 x)"},
        {"CYLINDER3", 1, 7, "R PHI Z", "1", "x"},
        {"SPHERE1", 3, 8, "R THETA PHI", "1", "(square x)"},
        {"SPHERE2", 0, 9, "R THETA PHI", "(mulop x (sinop y))", "(mulop (square x) (sinop y))"},
        {"CARTESIAN3", 1, 3, "X Y Z", "1", "1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.keyword);
        // Each row gets its own problem, names and list, so that definitions made for one system
        // cannot satisfy the checks of the next.
        testproblem p;
        idtable n;
        bstringvector l;
        n.add_builtins();
        p.coords->angle = 8 * std::atan(1.0);
        metrics::get_metric(*p.coords, r.keyword, r.dimension, l);
        metrics::coords(*p.coords, n, l);
        EXPECT_EQ(p.coords->code, r.code);
        EXPECT_EQ(std::string(l[1].c_str()) + " " + l[2].c_str() + " " + l[3].c_str(), r.names);
        EXPECT_EQ(text(p.coords->h3), r.h3);
        EXPECT_EQ(text(p.coords->vol), r.vol);
    }
    bstringvector l;
    metric rec;
    // An unknown keyword is reported by a returned dimension of 0, not by an exception.
    EXPECT_EQ(metrics::get_metric(rec, "POLAR", 2, l), 0);
}

TEST_F(coordinates, cylinders_and_spheres_have_varying_unit_vectors)
{
    choose("YCYLINDER2", 0);
    const metric& c = *problem.coords;
    EXPECT_EQ(text(c.divunit[1]), "(divop 1 x)"); // div of the unit r vector is 1/r
    // The first index is the unit vector, the second the direction of travel. Going round in PHI
    // turns the unit r vector toward PHI, and turns the unit PHI vector toward minus r.
    EXPECT_EQ(text(c.dunit[1][3]), "(vector zero zero 1)");
    EXPECT_EQ(text(c.dunit[3][3]), "(vector -1 zero zero)");
    // Indexed by direction, not by vector: only travel along PHI changes the unit vectors, so
    // entry 1 stays 0 although the r vector itself does turn along PHI.
    EXPECT_EQ(c.varies[3], 1);
    EXPECT_EQ(c.varies[1], 0);
    // (d(r Fr)/dr + d(r Fz)/dz) / r, the sum over r spread over its terms
    EXPECT_EQ(expanded("(vdiv (vector u v zero))"),
              "(addop (divop (deriv.x (mulop x u)) x) (divop (deriv.y (mulop x v)) x))");
}

TEST_F(coordinates, a_radial_divergence_on_a_sphere)
{
    choose("SPHERE1", 0);
    // On a sphere the area crossed by a radial flux grows with the square of r, so that factor
    // sits inside the derivative and is divided out again outside.
    EXPECT_EQ(expanded("(vdiv (vector u zero zero))"),
              "(divop (deriv.x (mulop (square x) u)) (square x))");
}

TEST_F(coordinates, special_systems_and_time_names)
{
    names.add_builtins();
    metrics::get_metric(*problem.coords, "SPECIAL", 2, list);
    // The names for a SPECIAL system are supplied here by hand, and the list needs its four places
    // before they can be assigned.
    list.resize(4, 4);
    for (int k = 1; k <= 4; ++k)
        list[k] = bstring(k == 1 ? "A" : k == 2 ? "B" : k == 3 ? "C" : "T");
    rt_exception e = raised([&] { metrics::coords(*problem.coords, names, list); });
    EXPECT_NE(e.errmsg.find("USER METRIC UNIMPLEMENTED"), std::string::npos) << e.errmsg;

    testproblem p;
    idtable n;
    bstringvector l;
    n.add_builtins();
    metrics::coords(*p.coords, n, l);
    // The time name is replaced only after coords has filled the list; done earlier, it could be
    // overwritten by the default T.
    l[4] = bstring("TIME");
    metrics::timecoord(*p.coords, n, l);
    // Called a second time on purpose: defining the same time name again must neither fail nor
    // spoil the entries.
    metrics::timecoord(*p.coords, n, l);
    EXPECT_NE(n.lookup(bstring("DTIME")), nullptr);
    EXPECT_EQ(n.lookup(bstring("TIME"))->idclass, idclass::Coordinate);
}

// Expected texts are after simplification. In the vdot row the products are 1 u.x, 2 u.y and 0
// u.z, of which the factor 1 and the zero term disappear. A scalar given to vcurl in the plane is
// taken as the third component, giving (u.y, -u.x, 0). A del2 of a vector is only passed down to
// its components.
TEST_F(coordinates, cartesian_operators_expand_into_components)
{
    choose(nullptr, 0);
    const struct
    {
        const char* before;
        const char* after;
    } rows[] = {
        {"(vdiv (vector u v zero))", "(addop (deriv.x u) (deriv.y v))"},
        {"(grad u)", "(vector (deriv.x u) (deriv.y u) (deriv.z u))"},
        {"(vcurl u)", "(vector (deriv.y u) (negateop (deriv.x u)) zero)"},
        {"(vcurl (vector u v w))",
         "(vector (subop (deriv.y w) (deriv.z v)) (subop (deriv.z u) (deriv.x w)) "
         "(subop (deriv.x v) (deriv.y u)))"},
        {"(del2 u)",
         "(addop (deriv.x (deriv.x u)) (addop (deriv.y (deriv.y u)) (deriv.z (deriv.z u))))"},
        {"(del2 (vector u v zero))", "(vector (del2 u) (del2 v) zero)"},
        {"(vdot (grad u) (vector 1 2 zero))", "(addop (mulop (deriv.y u) 2) (deriv.x u))"},
        {"(deriv.x (vector u v zero))", "(vector (deriv.x u) (deriv.x v) zero)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.before);
        EXPECT_EQ(expanded(r.before), r.after);
    }
    owned one("(vcurl (vector u v w))");
    // Shortens the vector to one component by hand. The cut-off children are deleted explicitly
    // because the lowered arity no longer counts them as part of the tree. With a single component
    // left, the curl is zero.
    one.get()->child(1)->arity = 1;
    trees::delete_tree(one.get()->child(1)->child(2));
    trees::delete_tree(one.get()->child(1)->child(3));
    one.ref() = treemods::expand_vcurl(m, one.ref());
    EXPECT_EQ(one.text(), "zero");
}

TEST_F(coordinates, gradients_in_a_cylinder_divide_by_the_scale_factors)
{
    choose("XCYLINDER2", 0);
    // With XCYLINDER2 the radius is the second coordinate, so only the derivative along the angle
    // is divided, by y.
    EXPECT_EQ(expanded("(grad u)"), "(vector (deriv.x u) (deriv.y u) (divop (deriv.z u) y))");
}

TEST_F(coordinates, curl_and_laplacian_in_a_cylinder)
{
    choose("YCYLINDER2", 0); // r, z; h3 = r
    // the azimuthal curl of (Fr, Fz): h3 (d(h2 Fz)/dr - d(h1 Fr)/dz) / (h1 h2 h3)
    owned c("(vcurl (vector u v zero))");
    // With two components the curl yields just its azimuthal part as a scalar, not a vector of
    // three. The third child is removed by hand as it lies beyond the new arity.
    c.get()->child(1)->arity = 2;
    trees::delete_tree(c.get()->child(1)->child(3));
    c.ref() = treemods::expand_vcurl(m, c.ref());
    EXPECT_EQ(c.text(), "(subop (deriv.x v) (deriv.y u))"); // h3 / (h1 h2 h3) = 1
    // DEL2 of a scalar: (d(r u_r)/dr + d(r u_z)/dz) / r
    EXPECT_EQ(expanded("(del2 u)"), "(addop (divop (deriv.x (mulop x (deriv.x u))) x) "
                                    "(addop (divop (deriv.y (mulop x (deriv.y u))) x) "
                                    "(divop (deriv.z (divop (deriv.z u) x)) x)))");
}

TEST_F(coordinates, deficient_vectors_and_missing_planes_are_refused)
{
    // Three dimensions are needed here, since in the plane a scalar curl argument is accepted and
    // two components are enough for a divergence.
    choose("CARTESIAN3", 0);
    owned c("(vcurl u)");
    rt_exception e = raised([&] { c.ref() = treemods::expand_vecops(m, c.ref()); });
    EXPECT_NE(e.errmsg.find("Curl requires vector argument"), std::string::npos) << e.errmsg;
    owned d("(vdiv (vector u v w))");
    d.get()->child(1)->arity = 2;
    trees::delete_tree(d.get()->child(1)->child(3));
    e = raised([&] { d.ref() = treemods::expand_vecops(m, d.ref()); });
    EXPECT_NE(e.errmsg.find("deficient vector dimension"), std::string::npos) << e.errmsg;
    owned s("(vdiv u)");
    e = raised([&] { s.ref() = treemods::expand_vecops(m, s.ref()); });
    EXPECT_NE(e.errmsg.find("Divergence requires a Vector argument"), std::string::npos)
        << e.errmsg;
}

// ---------------------------------------------------------------- arrays and matrices

class elements : public testing::Test
{
protected:
    // Fixture for operators on whole arrays and matrices. Parameters are numbered from 1 in the
    // order a test creates them, and the texts refer to them by that number, as in arrayref#1, so
    // moving a creation line changes what the texts mean.
    testproblem problem;
    modifier m{&problem, problem.formulation, 0, 0};

    paramtable& params() { return problem.formulation->params; }
    // An ARRAY of the texts; returns its parameter number.
    int array(std::initializer_list<const char*> items)
    {
        const int p = params().add(new paramrec(nullptr, nullptr));
        for (const char* t : items)
            params()[p]->items.push(treetext::read(t));
        return p;
    }
    // A MATRIX of rows x cols elements named by their place.
    int matrix(int rows, int cols)
    {
        const int p = params().add(new paramrec(nullptr, nullptr));
        paramrec* r = params()[p];
        r->rows.create(rows, 0);
        // The value shows the place, row 2 column 3 being 23, so a wrong row or column can be read
        // straight from the printed result.
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j)
                r->rows[i].push(trees::value_node(10 * i + j));
        return p;
    }
    std::string list_of(const char* t)
    {
        treevector l;
        // The parsed tree is handed to the expansion and not kept here; the elements are printed
        // before the vector that holds them is released.
        treemods::expand_array(m, l, treetext::read(t));
        std::string s;
        for (int i = 1; i <= l.count(); ++i)
            s += (i > 1 ? " " : "") + treetext::write(l[i]);
        l.release(true);
        return s;
    }
    std::string rows_of(const char* t)
    {
        treevector2 r;
        treemods::expand_matrix(m, r, treetext::read(t));
        std::string s;
        for (int i = 1; i <= r.count(); ++i) {
            // A bar separates rows and a blank separates columns, so the shape of the result is
            // compared along with its elements.
            s += i > 1 ? " | " : "";
            for (int j = 1; j <= r[i].count(); ++j)
                s += (j > 1 ? " " : "") + treetext::write(r[i][j]);
        }
        r.release(true);
        return s;
    }
    std::string error_of(const char* t, bool as_matrix)
    {
        // The expansion has to run inside the lambda for its exception to be caught; the string it
        // would return is of no interest.
        rt_exception e = raised([&] {
            if (as_matrix)
                rows_of(t);
            else
                list_of(t);
        });
        return e.errmsg;
    }
};

TEST_F(elements, arrays_expand_element_by_element)
{
    array({"u", "v", "w"}); // 1
    array({"x", "y", "z"}); // 2
    array({"x", "y"});      // 3
    // The scalar operand is repeated for each element and stays on its own side, which matters for
    // the two quotients below.
    EXPECT_EQ(list_of("(mulop 2 arrayref#1)"), "(mulop 2 u) (mulop 2 v) (mulop 2 w)");
    EXPECT_EQ(list_of("(divop arrayref#1 2)"), "(divop u 2) (divop v 2) (divop w 2)");
    EXPECT_EQ(list_of("(divop 2 arrayref#1)"), "(divop 2 u) (divop 2 v) (divop 2 w)");
    EXPECT_EQ(list_of("(addop arrayref#1 arrayref#2)"), "(addop u x) (addop v y) (addop w z)");
    EXPECT_EQ(list_of("(sinop arrayref#2)"), "(sinop x) (sinop y) (sinop z)");
    EXPECT_NE(error_of("(addop arrayref#1 arrayref#3)", false).find("ARRAY Length Mismatch"),
              std::string::npos);
}

TEST_F(elements, matrices_expand_and_their_shapes_are_checked)
{
    matrix(2, 2);           // 1
    matrix(2, 2);           // 2
    matrix(3, 3);           // 3
    matrix(2, 3);           // 4
    array({"u", "v", "w"}); // 5
    array({"u", "v"});      // 6
    EXPECT_EQ(rows_of("(addop matrixref#1 matrixref#2)"),
              "(addop 11 11) (addop 12 12) | (addop 21 21) (addop 22 22)");
    EXPECT_EQ(rows_of("(transposop matrixref#3)"), "11 21 31 | 12 22 32 | 13 23 33");
    // Each row is summed with the newest product in front: 11 u first, then 12 v before it, then
    // 13 w. A 2 by 3 matrix with an array of 3 gives an array of 2.
    EXPECT_EQ(list_of("(mulmulop matrixref#4 arrayref#5)"),
              "(addop (mulop 13 w) (addop (mulop 12 v) (mulop 11 u))) "
              "(addop (mulop 23 w) (addop (mulop 22 v) (mulop 21 u)))");
    EXPECT_NE(error_of("(addop matrixref#1 matrixref#3)", true).find("MATRIX Length Mismatch"),
              std::string::npos);
    EXPECT_NE(
        error_of("(mulmulop matrixref#4 arrayref#6)", false).find("MATRIX/ARRAY Length Mismatch"),
        std::string::npos);
    EXPECT_NE(error_of("(transposop matrixref#4)", true).find("TRANSPOSE requires a square MATRIX"),
              std::string::npos);
    // Raising a matrix to a power is refused even with a scalar exponent, unlike the sum above,
    // which works element by element.
    EXPECT_NE(
        error_of("(powerop matrixref#1 2)", true).find("Operator cannot be expanded by element"),
        std::string::npos);
}

TEST(crosslinked, finds_a_node_in_both_trees)
{
    modifier m(nullptr, nullptr, 0, 0);
    owned a("(addop (sinop u) x)");
    owned b(trees::copy_tree(a.get()));
    // The copy has the same text but nodes of its own, so this shows that nodes are compared by
    // identity and not by content.
    EXPECT_FALSE(treemods::crosslinked(m, a.get(), b.get()));
    // The stream pointer is cleared just for the call that finds a shared node. The check is an
    // EXPECT, so a failure still reaches the line that puts the pointer back for later tests.
    FILE* saved = std::exchange(threadinfo::current()->dbf, nullptr);
    EXPECT_TRUE(treemods::crosslinked(m, a.get(), a.get()->child(1)));
    threadinfo::current()->dbf = saved;
}

} // namespace
