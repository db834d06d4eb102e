// The solver method and preconditioner chosen from the SELECT switches, the
// switch of a nonsymmetric steady problem to Lanczos, and the row and column
// scales of the assembled system.
#include "assemblyrun.h"

#include "fem/measures.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace asmtest;

namespace {

std::string method_script(const char* select, int variables, bool timedep, bool coupled = false)
{
    std::string eqs = "  u: " + std::string(timedep ? "dt(u) " : "") + "- div(grad(u)) = 1\n";
    if (variables == 2)
        eqs += "  v: " + std::string(timedep ? "dt(v) " : "") +
               "- div(grad(v)) = " + (coupled ? "u" : "1") + "\n";
    std::string text =
        "TITLE 'method'\n"
        "SELECT NGRID = 3 ORDER = 1 " +
        std::string(select) +
        "\n"
        "COORDINATES CARTESIAN2\n"
        "VARIABLES u (THRESHOLD = 1)" +
        (variables == 2 ? " v (THRESHOLD = 1)" : "") + "\nEQUATIONS\n" + eqs +
        "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 " + (variables == 2 ? "VALUE(v) = 0 " : "") +
        "LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n" + (timedep ? "TIME 0 TO 1\n" : "") + "END\n";
    return text;
}

class Method : public AssemblyRun
{
};

// Each row: the switches, the problem, the method and preconditioner chosen
// before assembly, and after the symmetry check of a steady problem.
TEST_F(Method, TheSwitchesChooseMethodAndPreconditioner)
{
    using S = sparsecg;
    struct row
    {
        const char* select;
        int variables;
        bool timedep;
        bool coupled;
        int method, precond;        // set_method
        int method_after, pc_after; // after build_matrix
    };
    const row rows[] = {
        // Defaults: Orthomin with incomplete Cholesky when steady; the
        // diagonal or block inverse when time-dependent.
        {"", 1, false, false, S::orthomin, 4, S::orthomin, 4},
        {"", 2, false, false, S::orthomin, 4, S::orthomin, 4},
        {"", 1, true, false, S::orthomin, 1, S::orthomin, 1},
        {"", 2, true, false, S::orthomin, 3, S::orthomin, 3},
        {"ICCG = ON", 1, true, false, S::orthomin, 4, S::orthomin, 4},
        {"ICCG = OFF", 1, false, false, S::orthomin, 1, S::orthomin, 1},
        {"ICCG = OFF", 2, false, false, S::orthomin, 3, S::orthomin, 3},
        {"ICCG = OFF BIPRECON = OFF", 2, false, false, S::orthomin, 1, S::orthomin, 1},
        // The methods, with their own default preconditioners.
        {"BICGSTAB", 1, false, false, S::bicgstab, 0, S::bicgstab, 0},
        {"BICGSTAB DIPRECON", 1, false, false, S::bicgstab, 1, S::bicgstab, 1},
        {"VANDENBERG", 1, false, false, S::vandenberg, 2, S::vandenberg, 2},
        {"VANDENBERG", 2, false, false, S::vandenberg, 3, S::vandenberg, 3},
        {"LANCZOS", 1, false, false, S::lanczos, 1, S::lanczos, 1},
        {"LANCZOS", 2, false, false, S::lanczos, 3, S::lanczos, 3},
        {"PCG", 1, false, false, S::pcg, 4, S::pcg, 4},
        {"LSQR", 1, false, false, S::lsqr, 2, S::lsqr, 2},
        {"ORTHOMIN", 1, false, false, S::orthomin, 4, S::orthomin, 4},
        // The preconditioner switches.
        {"NOPRECON", 1, false, false, S::orthomin, 0, S::orthomin, 0},
        {"DIPRECON", 1, false, false, S::orthomin, 1, S::orthomin, 1},
        {"ATAPRECON", 1, false, false, S::orthomin, 2, S::orthomin, 2},
        {"BIPRECON", 1, false, false, S::orthomin, 3, S::orthomin, 3},
        {"BANDLU = 20", 1, false, false, S::orthomin, 5, S::orthomin, 5},
        // A nonsymmetric steady problem turns to Lanczos.
        {"NONSYMMETRIC", 1, false, false, S::orthomin, 4, S::lanczos, 1},
        {"NONSYMMETRIC", 2, false, false, S::orthomin, 4, S::lanczos, 3},
        {"NONSYMMETRIC BIPRECON = OFF", 2, false, false, S::orthomin, 4, S::lanczos, 1},
        {"NONSYMMETRIC NOPRECON", 2, false, false, S::orthomin, 0, S::lanczos, 0},
        {"NONSYMMETRIC ICCG", 2, false, false, S::orthomin, 4, S::lanczos, 4},
        {"", 2, false, true, S::orthomin, 4, S::lanczos, 3},
        {"NONSYMMETRIC PCG", 1, false, false, S::pcg, 4, S::pcg, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.select) + " / " + std::to_string(r.variables) +
                     (r.timedep ? " time" : " steady") + (r.coupled ? " coupled" : ""));
        bool done = false;
        run_script("method", method_script(r.select, r.variables, r.timedep, r.coupled),
                   [&](pdedat* p) {
                       set_solution(p, [p](int, int n) { return p->mesh->xyz[n].x; });
                       loading::map_matrix(p, 0);
                       operate::set_method(p);
                       assembly& a = *p->system;
                       EXPECT_EQ(a.method, r.method);
                       EXPECT_EQ(a.precond, r.precond);
                       coupling::build_matrix(p, p->solution, 0.0);
                       EXPECT_EQ(a.method, r.method_after);
                       EXPECT_EQ(a.precond, r.pc_after);
                       EXPECT_EQ(a.solver.method, r.method_after);
                       done = true;
                   });
        EXPECT_TRUE(done);
    }
}

// The periodic fold moves an image node's row onto its partner's and ties
// the two: the system is never symmetric. The fold says so itself, before
// the scales are chosen: a time run, whose Jacobians get no symmetry test,
// sees it after the build; a steady one turns to Lanczos.
TEST_F(Method, APeriodicProblemIsNeverTakenForSymmetric)
{
    for (const bool timedep : {false, true}) {
        SCOPED_TRACE(timedep ? "time" : "steady");
        std::string text = method_script("", 1, timedep);
        text.replace(text.find("LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE"),
                     std::string("LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE").size(),
                     "LINE TO (1,0) NATURAL(u) = 0 LINE TO (1,1) VALUE(u) = 0 LINE TO (0,1) "
                     "PERIODIC(x+1) LINE TO CLOSE");
        bool done = false;
        run_script("periodic", text, [&](pdedat* p) {
            set_solution(p, [p](int, int n) { return p->mesh->xyz[n].y; });
            loading::map_matrix(p, 0);
            operate::set_method(p);
            assembly& a = *p->system;
            ASSERT_GT(a.images.length(), 0);
            EXPECT_NE(p->ctl.symmetric, 0); // until the fold
            coupling::build_matrix(p, p->solution, 0.0);
            EXPECT_EQ(p->ctl.symmetric, 0);
            if (!timedep) {
                EXPECT_EQ(a.method, sparsecg::lanczos);
            }
            done = true;
        });
        EXPECT_TRUE(done);
    }
}

TEST_F(Method, BandFactorsRefuseConstraints)
{
    std::string text = method_script("BANDLU = 20", 1, false);
    text.replace(text.find("BOUNDARIES"), 0, "CONSTRAINTS integral(u) = 0\n");
    std::string message;
    run_script("band", text, [&](pdedat* p) {
        set_solution(p, [](int, int) { return 0.0; });
        loading::map_matrix(p, 0);
        try {
            operate::set_method(p);
        } catch (const rt_exception& e) {
            message = e.errmsg;
        }
    });
    EXPECT_NE(message.find("BANDLU Cannot Support Constraints"), std::string::npos) << message;
}

// The default scaling (code 11): rows by orientation x sqrt(range), columns
// by sqrt(range), both sqrt(range) while the problem is symmetric; without
// scaling the rows keep their orientation.
TEST_F(Method, RowsAndColumnsAreScaledByTheRanges)
{
    struct row
    {
        const char* name;
        const char* select;
        const char* equation;
        double orientation;
        bool scaled;
    };
    const row rows[] = {
        {"default", "", "-div(grad(u)) = 1", 1, true},
        {"turned", "", "div(grad(u)) + 1 = 0", -1, true},
        {"off", "SCALING = OFF", "div(grad(u)) + 1 = 0", -1, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char text[512];
        std::snprintf(text, sizeof text,
                      "TITLE 'scale'\nSELECT NGRID = 3 %s\nVARIABLES u\nEQUATIONS u: %s\n"
                      "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0\n"
                      "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
                      r.select, r.equation);
        run_script("scale", text, [&](pdedat* p) {
            // u = 3 x: range 3.
            set_solution(p, [p](int, int n) { return 3 * p->mesh->xyz[n].x; });
            loading::map_matrix(p, 0);
            coupling::build_matrix(p, p->solution, 0.0);
            assembly& a = *p->system;
            EXPECT_EQ(a.orientation[1], r.orientation);
            EXPECT_NEAR(a.range[1], 3.0, 1e-12);
            const double s = r.scaled ? std::sqrt(3.0) : 1.0;
            for (int i = 1; i <= a.rows; ++i) {
                ASSERT_NEAR(a.lscale[i], r.orientation * s, 1e-14) << "row " << i;
                ASSERT_NEAR(a.rscale[i], s, 1e-14) << "row " << i;
            }
        });
    }
}

// A constraint row takes -o and its column o, o = sqrt(l / m) from the RMS l
// of the scaled variable measures and the row's own measure m.
TEST_F(Method, ConstraintRowsAreScaledByTheirOwnMeasure)
{
    const char* text = "TITLE 'constrained'\nSELECT NGRID = 3 NONSYMMETRIC\nVARIABLES u\n"
                       "EQUATIONS u: -div(grad(u)) = 1\n"
                       "CONSTRAINTS integral(u) = 0\n"
                       "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                       "END\n";
    bool done = false;
    run_script("constrained", text, [&](pdedat* p) {
        set_solution(p, [p](int, int n) { return p->mesh->xyz[n].x; });
        loading::map_matrix(p, 0);
        assembly& a = *p->system;
        ASSERT_EQ(a.C, 1);
        ASSERT_EQ(a.rows, a.unknowns + 1);
        coupling::build_matrix(p, p->solution, 0.0);
        const double A = a.space_measure[1], c = std::sqrt(a.range[1]);
        const double l = std::sqrt(A * c * A * c);
        const double m = a.row_measures[1];
        ASSERT_GT(m, 0);
        const double o = std::sqrt(l / m);
        const int e = a.unknowns + 1;
        EXPECT_NEAR(a.lscale[e], -o, 1e-14 * o);
        EXPECT_NEAR(a.rscale[e], o, 1e-14 * o);
        // The constraint row holds the integrals of the basis functions: they
        // sum to the area.
        coupling::unscale_matrix(p);
        double sum = 0;
        const SparseMx::const_row_view row = a.space.row(e);
        for (int k = 1; k <= row.length(); ++k)
            if (row.index(k) != e) sum += row.value(k);
        EXPECT_NEAR(sum, 1.0, 1e-12);
        done = true;
    });
    EXPECT_TRUE(done);
}

} // namespace
