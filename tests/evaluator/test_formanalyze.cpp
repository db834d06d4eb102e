// The analysis driver: the order of its steps, its listings and summaries,
// the recursion check of the parameters, fits and plots, and a second stage.
#include "formfixture.h"

#include "reader/rdpde.h"
#include "run/control.h"
#include "testproblem.h"
#include "trees/params.h"
#include "trees/plotrec.h"

namespace {

using E = eqnrec;
using formtest::raised;

// The helpers return the index under which the new object is stored, and formulas refer to objects
// by that number: the first parameter(...) call makes param#1, the second param#2. A test must
// therefore create objects in the order its formula texts assume, though a text may name a number
// that is only added later.
class analysis : public formtest::problem_fixture
{
protected:
    // Holds the names for as long as the fixture lives. paramrec gets a raw pointer from get(),
    // and since each idrec has its own allocation, its address stays the same when the vector
    // grows.
    std::vector<std::unique_ptr<idrec>> pnames;

    int parameter(const char* name, const char* definition)
    {
        // The size is read before the push, so the first name gets 100, the second 101 and so on,
        // which keeps the numbers distinct.
        pnames.push_back(std::make_unique<idrec>(bstring(name), 100 + int(pnames.size())));
        return F.params.add(new paramrec(pnames.back().get(), treetext::read(definition)));
    }
    int fit(int op, const char* arg)
    {
        return F.fits.add(new fitrec(&problem, op, treetext::read(arg)));
    }
    int plot(const char* function)
    {
        // The record is made empty and its function added afterwards, so each plot here has
        // exactly one function, at index 1.
        const int e = problem.records->push();
        (*problem.records)[e]->functions.push(treetext::read(function));
        return e;
    }
};

// A names B through param#2 before B exists, and B names A back. The cycle can thus be found only
// once all parameters are in, which is when analyze_eq runs.
TEST_F(analysis, a_recursive_parameter_stops_before_any_equation)
{
    variables(1);
    plane();
    parameter("A", "(addop param#2 1)");
    parameter("B", "(mulop param#1 2)");
    equation("(addop (vdiv (grad u)) param#1)");
    const rt_exception e = raised([&] { F.analyze_eq(&problem); });
    EXPECT_EQ(e.code, 100);
    EXPECT_EQ(e.errmsg, "Recursive Definition of A");
    // No Galerkin slot exists, which proves that the parameter check came before the equation was
    // built, although the equation itself is valid.
    EXPECT_EQ(eq(1).terms[E::galerkin].count(), 0);
}

TEST_F(analysis, parameters_are_expanded_and_the_unused_ones_listed)
{
    variables(1);
    plane();
    problem.ctl.upwind = 0;
    // K uses C, which is added after it, so the expansion cannot rely on definition order. With C
    // = x*2, K = C+1 becomes (x*2)+1.
    parameter("K", "(addop param#2 1)");
    parameter("C", "(mulop x 2)");
    for (const char* name : {"P1", "P2", "P3", "P4", "P5"})
        parameter(name, "7");
    equation("(addop (vdiv (mulop param#1 (grad u))) 1)");
    F.analyze_eq(&problem);
    // The flux K*grad(u) is integrated by parts, hence the outer minus. K appears as its full
    // expansion in both the x and the y part, with no param# left in the tree.
    EXPECT_EQ(term(1, E::galerkin, 1),
              "(negateop (addop (integral.x (mulop (addop (mulop x 2) 1) u.x)) "
              "(integral.y (mulop (addop (mulop x 2) 1) u.y))))");
    EXPECT_EQ(treetext::write(F.params[1]->expanded), "(addop (mulop x 2) 1)");
    const std::string text = listing();
    // The equation names only K. C is listed as well because K depends on it, so the listing
    // follows dependencies through parameters.
    EXPECT_NE(text.find("\nEQUATION 1 PARAMETER DEPENDENCIES:\n K               C              \n"),
              std::string::npos)
        << text;
    // Each entry is a blank followed by the name padded to 15 characters, so five names fill 80
    // columns. K and C must be missing here because the equation reaches them.
    const std::string unused = "\n==UNUSED== PARAMETER DEFINITIONS:\n"
                               " P1              P2              P3              P4              "
                               "P5             \n\n";
    // Without this check a shorter listing would make the unsigned subtraction below wrap round,
    // and substr would throw instead of giving a readable failure.
    ASSERT_GE(text.size(), unused.size());
    EXPECT_EQ(text.substr(text.size() - unused.size()), unused);

    // A sixth unused name starts a line of its own.
    parameter("P6", "8");
    // Only the second run's text may be compared. That run must find the unused names anew, with
    // P6 added and the first five still reported.
    clear_listing();
    F.analyze_eq(&problem);
    const std::string six = "\n==UNUSED== PARAMETER DEFINITIONS:\n"
                            " P1              P2              P3              P4              "
                            "P5             \n P6             \n\n";
    const std::string again = listing();
    ASSERT_GE(again.size(), six.size());
    EXPECT_EQ(again.substr(again.size() - six.size()), six);
}

// The whole listing is compared, so any change to a heading, a column width or the order of the
// sections shows up here. Sections with nothing to report still print their headings.
TEST_F(analysis, level_zero_writes_the_summaries_only)
{
    variables(1);
    plane();
    problem.ctl.upwind = 0;
    // For u - 1 the source and Galerkin trees have two nodes each, listed as 144 bytes, or 72 a
    // node. The surface rows show 72, a single node, as the equation has no flux to leave a
    // boundary term.
    equation("(subop u 1)");
    F.analyze_eq(&problem);
    EXPECT_EQ(listing(),
              "\nSUMMARIZE 0 PARAMETERS (NO COMMON SUBEXPRESSION ELIMINATION)\n"
              "   Param         Compartment       Complexity     Memory\n"
              "--------------------------------------------------------------\n"
              "\nSUMMARIZE EQUATIONS\n\n"
              "                                                    BASE         CSE\n"
              " EQUATION  COMPARTMENT              FUNCTION     COMPLEXITY  COMPLEXITY    MEMORY\n"
              "----------------------------------------------------------------------------------\n"
              "     1          1                     Source          1            2          144\n"
              "     1          1                   Galerkin          2            2          144\n"
              "     1          1       Var  1      Jacobian          2            2          144\n"
              "     1          1              Surf Galerkin          1            1           72\n"
              "     1          1       Var  1 Surf Jacobian          1            1           72\n"
              "\nEQUATION 1 PARAMETER DEPENDENCIES:\n"
              "\nSUMMARIZE BOUNDARY CONDITIONS\n\n"
              "    BC     COMPARTMENT              FUNCTION     COMPLEXITY    MEMORY\n"
              "----------------------------------------------------------------------\n"
              "\nSUMMARIZE PLOT EQUATIONS\n\n"
              "                                     BASE        CSE\n"
              "   PLOT    ARGUMENT COMPARTMENT  COMPLEXITY  COMPLEXITY    MEMORY\n"
              "------------------------------------------------------------------\n"
              "\n==UNUSED== PARAMETER DEFINITIONS:\n\n");

    // Level 1 opens with the legend; a coded script lists nothing more.
    problem.ctl.debug[dbg::FORMULAS] = 1;
    clear_listing();
    F.analyze_eq(&problem);
    const std::string text = listing();
    // Calling rfind with start position 0 can match only at the very beginning, so this is a
    // prefix test: nothing may be written before the legend.
    EXPECT_EQ(text.rfind("ENCRYPTED=0\n\n----------- EQUATION ANALYSIS ---------------\n", 0), 0u);
    EXPECT_NE(text.find("REGION 1 GALERKIN INTEGRAL[1]"), std::string::npos);
    // The debug level is still 1, so the missing legend in the next run is due to coded alone.
    problem.coded = 1;
    clear_listing();
    F.analyze_eq(&problem);
    EXPECT_EQ(listing().find("ENCRYPTED"), std::string::npos);
}

TEST_F(analysis, fits_get_trees_per_region_and_their_dependencies)
{
    variables(1);
    plane();
    regions(2);
    // The fits get the numbers 1 and 2, which the formulas use as volint#1 and fitfun#2. The
    // equation names only the second.
    const int a = fit(ops::volint, "(mulop u u)");
    const int b = fit(ops::fitfun, "(addop volint#1 x)");
    equation("(subop u fitfun#2)");
    F.analyze_eq(&problem);
    const fitrec& rb = *F.fits[b];
    EXPECT_EQ(treetext::write(rb.trees[1]), "(addop volint#1 x)");
    EXPECT_EQ(treetext::write(rb.trees[2]), "(addop volint#1 x)");
    // deps holds the fits named in the fit's own argument, here volint#1, given by its index a.
    EXPECT_EQ(rb.deps.length(), 1);
    EXPECT_EQ(rb.deps[1], a);
    // u occurs twice in the argument u*u but is recorded once.
    EXPECT_EQ(F.fits[a]->vars.length(), 1);
    // Two entries although the equation names one fit: fit 2 needs fit 1, so fit 1 is taken in as
    // well.
    EXPECT_EQ(problem.eqn_fits.length(), 2) << "the equations' fit list is closed";
    const std::string text = listing();
    EXPECT_NE(
        text.find(
            "     2                Fit()          1              3          0            0\n"),
        std::string::npos)
        << text;
}

// Each fit names the other, so neither could be evaluated first. The equation uses neither of
// them, and the cycle is still refused.
TEST_F(analysis, circular_fits_and_time_integrals_are_refused)
{
    variables(1);
    plane();
    fit(ops::fitfun, "(addop fitfun#2 x)");
    fit(ops::fitfun, "(mulop fitfun#1 2)");
    equation("(subop u 1)");
    const rt_exception circular = raised([&] { F.analyze_eq(&problem); });
    EXPECT_EQ(circular.errmsg, "Circular Reference\nA Definition Refers to Itself");

    // A fresh problem is needed because the fixture's problem still holds the circular fits, which
    // would raise the first error again.
    testproblem p2;
    formanalysis& f2 = formanalysis::of(*p2.formulation);
    idrec name(bstring("u"), 1);
    p2.variables.new_variable(&name, name.name, Thrower(), false);
    // The counts and the variable's place in the set are filled in by hand here, as p2 does not go
    // through the fixture's helpers.
    p2.nvars = p2.nvs = p2.nregions = 1;
    p2.final_set.append(1);
    // The argument is u, the very variable the equation solves for, which makes the time integral
    // depend implicitly on the unknown.
    f2.fits.add(new fitrec(&p2, ops::timeint, treetext::read("u")));
    f2.equations.set_equation(eqns::new_equation(f2.equations),
                              treetext::read("(subop u timeint#1)"));
    const rt_exception timeint = raised([&] { f2.analyze_eq(&p2); });
    EXPECT_EQ(timeint.errmsg, "Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\n"
                              "Use a SCALAR VARIABLE");
}

TEST_F(analysis, plots_get_trees_per_region)
{
    variables(1);
    plane();
    regions(2);
    const int e1 = plot("(complexval u x)");
    const int e2 = plot("(addop error u)");
    equation("(subop u 1)");
    F.analyze_eq(&problem);
    // The plot has one function, so the second index is the region: region 2 gets its own tree.
    // complexval(u, x) is turned into a two-component vector on the way.
    EXPECT_EQ(treetext::write((*problem.records)[e1]->trees[1][2]), "(vector u x)");
    EXPECT_EQ(treetext::write((*problem.records)[e2]->trees[1][1]), "(addop error u)");
    // Only the second plot names error, so only it is listed. The assertion stops the test before
    // an empty list is indexed.
    ASSERT_EQ(problem.error_plots.length(), 1);
    EXPECT_EQ(problem.error_plots[1], e2);
    F.analyze_eq(&problem);
    EXPECT_EQ(problem.error_plots.length(), 1) << "a plot is listed once";
}

// Fault guarded: the trees of one stage must be released when the next
// stage's analysis fills the slots again.
TEST_F(analysis, a_second_stage_neither_leaks_nor_frees_twice)
{
    variables(2, 1);
    plane();
    regions(2);
    problem.timedep = 1;
    // With sharing on, subtrees are also kept in problem.cse, so the release of a tree must take
    // account of nodes that are held there too.
    problem.ctl.cse = 1;
    parameter("K", "(addop (mulop x x) 1)");
    equation("(subop (deriv.t u) (vdiv (mulop param#1 (grad u))))");
    equation("(addop (vdiv (grad v)) (mulop u (deriv.x v)))");
    F.globals.define_constraint(F.globals.new_constraint(),
                                treetext::read("(subop (deriv.t w) (mulop u u))"));
    edge({1, 2}, condition(bckind::VAL, 1, "v"));
    edge({2}, condition(bckind::NAT, 2, "(mulop param#1 u)"));
    F.initial_values.put(1, treetext::read("(mulop x y)"));
    fit(ops::volint, "(mulop u v)");
    plot("(addop u volint#1)");
    F.analyze_eq(&problem);
    // Taken after the first analysis, not before it, because the trees of the current stage are
    // meant to stay allocated. A higher count after the second run means a leak, a lower one that
    // too much was released.
    const std::int64_t first = threadinfo::current()->bytes.load();
    const int shared = problem.cse.length();
    F.analyze_eq(&problem);
    EXPECT_EQ(threadinfo::current()->bytes.load(), first);
    EXPECT_EQ(problem.cse.length(), shared);
}

} // namespace

namespace {

// A script read by the reader and analysed: the equation and its condition
// come from the script's text.
TEST(analysis_of_scripts, the_reader_equations_are_formulated)
{
    testproblem problem;
    bstringvector lines;
    for (const char* line :
         {"VARIABLES u", "EQUATIONS DIV(GRAD(u)) + 4 = 0",
          "BOUNDARIES REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO CLOSE", "END"})
        lines.append(bstring(line));
    FILE* saved = std::exchange(threadinfo::current()->dbf, nullptr);
    ASSERT_TRUE(rdpde::open_script(&problem, "script.pde", &lines));
    rdpde::run_parse(&problem);
    // This comes after the parse and before nregions is read below, since the region count is
    // wanted from the script just parsed.
    control::sizes(&problem);
    if (problem.nregions == 0) problem.nregions = 1;
    // Set after the parse so that they hold whatever the script reading left in ctl. The expected
    // trees are those without upwinding or shared subexpressions.
    problem.ctl.upwind = 0;
    problem.ctl.cse = 0;
    formanalysis& F = formanalysis::of(*problem.formulation);
    F.analyze_eq(&problem);
    threadinfo::current()->dbf = saved;
    ASSERT_EQ(F.equations.count(), 1);
    // The Galerkin part is set equal to the source, so the free term changes sides: +4 in the
    // script becomes -4.
    EXPECT_EQ(treetext::write(F.equations[1]->terms[eqnrec::source][1]), "(integral -4)");
    EXPECT_EQ(treetext::write(F.equations[1]->terms[eqnrec::galerkin][1]),
              "(negateop (addop (integral.x u.x) (integral.y u.y)))");
    EXPECT_EQ(treetext::write(F.equations[1]->jacobians[eqnrec::volume_jacobian][1][1]),
              "(negateop (addop (integral.x febasis#5.x) (integral.y febasis#5.y)))");
}

} // namespace
