// Histories: the integral of a sampled curve, the points a run records (at
// the start and after every step, at the end of every stage), the thinning
// of long series to their envelope, AT points outside the mesh or the
// domain, and the PRINT side files of a history in both layouts and of an
// array elevation.
#include "exportrun.h"

#include "baselib/dvector.h"
#include "plots/doplot_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace exporttest;

namespace {

double integral_of(const std::vector<double>& x, const std::vector<double>& y)
{
    dvector X, Y;
    X.create(static_cast<int>(x.size()), static_cast<int>(x.size()));
    Y.create(static_cast<int>(y.size()), static_cast<int>(y.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
        X[static_cast<int>(i) + 1] = x[i], Y[static_cast<int>(i) + 1] = y[i];
    return doplot::curve_integral(X, Y);
}

TEST(CurveIntegral, ParabolasThroughPairsOfIntervals)
{
    struct row
    {
        const char* name;
        std::vector<double> x, y;
        double integral;
    } rows[] = {
        {"three samples of x^2", {0, 1, 2}, {0, 1, 4}, 8.0 / 3},
        {"x^2 on uneven samples", {0, 0.2, 1, 1.5, 3}, {0, 0.04, 1, 2.25, 9}, 9},
        {"a last single interval by the trapezoid", {0, 1, 2, 3}, {0, 1, 4, 9}, 8.0 / 3 + 6.5},
        {"a straight line, two samples", {1, 3}, {2, 6}, 8},
        {"one sample", {1}, {5}, 0},
        {"none", {}, {}, 0},
        {"a repeated abscissa", {0, 0, 1}, {1, 1, 1}, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(integral_of(r.x, r.y), r.integral, 1e-12);
    }
}

// The numbers of a block-layout PRINT: the abscissa and each DATA block.
struct history_print
{
    std::string axis;
    std::vector<double> x;
    std::vector<std::string> headings;
    std::vector<std::vector<double>> data;
    std::vector<double> integrals;
};

history_print read_history(const std::string& text)
{
    history_print h;
    std::vector<double>* into = nullptr;
    for (const std::string& line : body_of(text)) {
        if (line.empty()) continue;
        if (line.rfind(" DATA {", 0) == 0) {
            h.headings.push_back(line);
            h.data.emplace_back();
            into = &h.data.back();
            continue;
        }
        if (line.rfind("{ Integral=", 0) == 0) {
            h.integrals.push_back(std::stod(line.substr(11)));
            continue;
        }
        std::istringstream in(line);
        if (!into && h.axis.empty()) {
            int count = 0;
            in >> h.axis >> count;
            into = &h.x;
            continue;
        }
        double v;
        while (in >> v)
            into->push_back(v);
    }
    return h;
}

class Histories : public ExportRun
{
protected:
    // A rod whose u decays as exp(-pi^2 t) sin(pi x), stepped at a fixed step.
    static std::string rod(const std::string& select, const std::string& time,
                           const std::string& plots)
    {
        return "TITLE 'rod'\nCOORDINATES CARTESIAN1\nSELECT FIXDT SMOOTHINIT = OFF " + select +
               "\nVARIABLES u\nINITIAL VALUES u = sin(pi*x)\n"
               "EQUATIONS u: dt(u) = dx(dx(u))\n"
               "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0\n"
               "TIME " +
               time + "\nPLOTS\n" + plots + "END\n";
    }
};

// A run records a point at its start and after every step, whatever the
// plot times; the PRINT writes them all with the integral of each curve.
TEST_F(Histories, EveryStepIsRecordedAndPrinted)
{
    const std::string plots = "  FOR t = 0.05, 0.1\n"
                              "  HISTORY(val(u, 0.5), 2*t) PRINTONLY INTEGRATE\n";
    ASSERT_TRUE(run_silent("h", rod("", "0 TO 0.1 BY 0.01", plots))) << log_of("h");
    const history_print h = read_history(file("h.p01"));
    EXPECT_EQ(h.axis, "T"); // the name of the time
    ASSERT_EQ(h.x.size(), 11u);
    for (int i = 0; i <= 10; ++i)
        EXPECT_NEAR(h.x[i], 0.01 * i, 1e-12);
    ASSERT_EQ(h.data.size(), 2u);
    ASSERT_EQ(h.integrals.size(), 2u);
    const double pi = 4 * std::atan(1.0);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_NEAR(h.data[0][i], std::exp(-pi * pi * 0.01 * i), 2e-2) << "at " << h.x[i];
        EXPECT_NEAR(h.data[1][i], 0.02 * i, 1e-12);
    }
    EXPECT_NEAR(h.integrals[1], 0.01, 1e-12); // of 2 t over [0, 0.1]
    EXPECT_NE(h.headings[0].find("val(u, 0.5)"), std::string::npos) << h.headings[0];
}
// Series past HISTORY_LIMIT are thinned to about two thirds of it, keeping
// the smallest and largest value of every run: a spike of three steps
// survives, and the thinned time series stays within its runs.
TEST_F(Histories, ThinningKeepsTheEnvelope)
{
    const std::string plots = "  FOR t = 0.5\n"
                              "  HISTORY(if abs(t - 0.2505) < 0.0015 then 1 else 0, t) PRINTONLY\n";
    ASSERT_TRUE(run_silent("thin", rod("HISTORY_LIMIT = 60", "0 TO 0.5 BY 0.001", plots)))
        << log_of("thin");
    const history_print h = read_history(file("thin.p01"));
    ASSERT_EQ(h.data.size(), 2u);
    EXPECT_LE(h.x.size(), 60u);
    EXPECT_GE(h.x.size(), 20u);
    ASSERT_EQ(h.data[0].size(), h.x.size());
    EXPECT_EQ(*std::max_element(h.data[0].begin(), h.data[0].end()), 1);
    // The time series keeps its first and last value, rises with the
    // abscissa, and each value stays near the abscissa drawn for it.
    EXPECT_EQ(h.data[1].front(), 0);
    EXPECT_NEAR(h.data[1].back(), 0.5, 1e-12);
    for (std::size_t i = 1; i < h.x.size(); ++i) {
        EXPECT_LT(h.x[i - 1], h.x[i]) << "at " << i;
        EXPECT_LE(h.data[1][i - 1], h.data[1][i]) << "at " << i;
    }
    for (std::size_t i = 0; i < h.x.size(); ++i)
        EXPECT_NEAR(h.data[1][i], h.x[i], 0.1) << "at " << i;
}

// An AT point that leaves the mesh records 0 from then on, and the run log
// names it once.
TEST_F(Histories, AtPointOutsideTheMeshRecordsZero)
{
    const std::string plots = "  FOR t = 0.1\n"
                              "  HISTORY(u) AT (0.5) AT (0.5 + 10*t) PRINTONLY\n";
    ASSERT_TRUE(run_silent("out", rod("", "0 TO 0.1 BY 0.01", plots))) << log_of("out");
    const history_print h = read_history(file("out.p01"));
    ASSERT_EQ(h.data.size(), 2u);
    ASSERT_EQ(h.x.size(), 11u);
    for (std::size_t i = 0; i < h.x.size(); ++i) {
        SCOPED_TRACE("t = " + std::to_string(h.x[i]));
        const double x = 0.5 + 10 * h.x[i];
        if (x > 1.001) {
            EXPECT_EQ(h.data[1][i], 0);
        } else if (x < 0.999) {
            EXPECT_GT(h.data[1][i], 0);
        }
    }
    const std::string log = log_of("out");
    std::size_t count = 0;
    for (std::size_t k = log.find("outside the mesh"); k != std::string::npos;
         k = log.find("outside the mesh", k + 1))
        ++count;
    EXPECT_EQ(count, 1u) << log;
    EXPECT_NE(log.find("AT point 2 (1.1) is outside the mesh"), std::string::npos) << log;
}

// In 2D the domain build checks the AT points of the HISTORIES: one beyond
// the domain is a script error at the HISTORY, before any mesh is made.
TEST_F(Histories, AtPointOutsideThe2DDomainIsAScriptError)
{
    const char* square = "TITLE 'outside'\nSELECT STAGES = 2\nCOORDINATES CARTESIAN2\nVARIABLES u\n"
                         "EQUATIONS u: -div(grad(u)) = 1\nBOUNDARIES\n"
                         "  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) "
                         "TO CLOSE\nPLOTS\n";
    run_silent("inside", std::string(square) + "  HISTORY(u) AT (0.5,0.5) PRINTONLY\nEND\n");
    EXPECT_TRUE(has("inside.p01")) << log_of("inside");
    run_silent("outside",
               std::string(square) + "  HISTORY(u) AT (0.5,0.5) AT (3,0.5) PRINTONLY\nEND\n");
    const std::string log = log_of("outside");
    // Line 9 is the HISTORY.
    EXPECT_NE(log.find("***** Line 9 Col 10:\nHistory point is outside domain.\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(has("outside.p01"));
}

// With a FORMAT the PRINT is one line per point with every curve, in the
// order of its labels: each function at the first AT point, then the next.
TEST_F(Histories, FormatWritesOneLinePerPoint)
{
    const std::string plots =
        "  FOR t = 0.03\n"
        "  HISTORY(2*t, 3*t) AT (0.25) AT (0.75) PRINTONLY FORMAT '#t#R,#I'\n";
    ASSERT_TRUE(run_silent("fmt", rod("", "0 TO 0.03 BY 0.01", plots))) << log_of("fmt");
    const std::string text = file("fmt.p01");
    EXPECT_NE(text.find("<Time> ,<2*t(0.25)> ,<3*t(0.25)> ,<2*t(0.75)> ,<3*t(0.75)> \n}"),
              std::string::npos)
        << text;
    const std::vector<std::string> lines = body_of(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(lines[i]);
        std::vector<double> v;
        std::stringstream in(lines[i]);
        std::string field;
        while (std::getline(in, field, ','))
            v.push_back(std::stod(field));
        const double t = 0.01 * i;
        ASSERT_EQ(v.size(), 5u);
        EXPECT_NEAR(v[0], t, 1e-12);
        EXPECT_NEAR(v[1], 2 * t, 1e-12);
        EXPECT_NEAR(v[2], 3 * t, 1e-12);
        EXPECT_NEAR(v[3], 2 * t, 1e-12);
        EXPECT_NEAR(v[4], 3 * t, 1e-12);
    }
}

// A WINDOW shows only the last part of the series; the series keep all.
TEST_F(Histories, WindowShowsTheLatestPoints)
{
    const std::string plots = "  FOR t = 0.05, 0.1\n"
                              "  HISTORY(t) WINDOW = 0.035 PRINTONLY\n";
    ASSERT_TRUE(run_silent("win", rod("", "0 TO 0.1 BY 0.01", plots))) << log_of("win");
    const history_print h = read_history(file("win.p01"));
    ASSERT_EQ(h.x.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(h.x[i], 0.07 + 0.01 * i, 1e-12);
        EXPECT_NEAR(h.data[0][i], h.x[i], 1e-12);
    }
}

// A staged run records a point at the end of every stage, against the stage
// number, also when every stage reads its script again.
TEST_F(Histories, StagesRecordOnePointEach)
{
    for (const char* select : {"SELECT STAGES = 3\n", "SELECT STAGES = 3 STAGEGRID\n"}) {
        SCOPED_TRACE(select);
        const std::string plots = "  HISTORY(10*stage + integral(u)) PRINTONLY\n";
        ASSERT_TRUE(run_silent("st", square_run(plots, select))) << log_of("st");
        const history_print h = read_history(file("st.p01"));
        EXPECT_EQ(h.axis, "STAGE");
        ASSERT_EQ(h.x, (std::vector<double>{1, 2, 3}));
        ASSERT_EQ(h.data.size(), 1u);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(h.data[0][i], 10 * (i + 1) + 1.5, 1e-6);
    }
}

// A HISTORY is carried out whether it asks for its numbers, its picture or
// both, in the HISTORIES section as in PLOTS, and beside a 1D GRID.
TEST_F(Histories, HistoriesAreCarriedOutWhole)
{
    const auto script = [](const std::string& plots, const std::string& histories) {
        return "TITLE 'rod'\nCOORDINATES CARTESIAN1\nVARIABLES u\nINITIAL VALUES u = 1\n"
               "EQUATIONS u: dt(u) = dx(dx(u))\n"
               "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 1 LINE TO (1) POINT VALUE(u) = 1\n"
               "TIME 0 TO 0.01\nPLOTS FOR t = 0.01\n" +
               plots + "HISTORIES\n" + histories + "END\n";
    };
    EXPECT_TRUE(run_silent("whole", script("  HISTORY(u) AT (0.5) PRINT\n",
                                           "  HISTORY(t) PRINTONLY\n  HISTORY(2*t) PRINT\n")))
        << log_of("whole");
    EXPECT_TRUE(run_silent(
        "pictures", script("  HISTORY(u) AT (0.5)\n", "  HISTORY(t) PRINT\n  HISTORY(2*t)\n")))
        << log_of("pictures");
    EXPECT_EQ(log_of("pictures").find("not carried out"), std::string::npos);
    std::string grid = script("  HISTORY(u) AT (0.5)\n  GRID(x + u)\n", "");
    grid.erase(grid.find("HISTORIES\n"), 10);
    EXPECT_TRUE(run_silent("grid", grid)) << log_of("grid");
    EXPECT_EQ(log_of("grid").find("not carried out"), std::string::npos) << log_of("grid");
}

// An ELEVATION of an array against its index, or against a VS array of the
// same length, prints its values with their integral; arrays of different
// lengths stop the run with both lengths.
TEST_F(Histories, ArrayElevationsPrintTheirValues)
{
    const std::string plots = "  ELEVATION(a) PRINTONLY INTEGRATE\n"
                              "  ELEVATION(a) VS b PRINTONLY\n"
                              "  ELEVATION(a, 2*a) VS b PRINTONLY\n";
    const std::string defs = "DEFINITIONS a = array(1, 4, 9, 16) b = array(0, 0.5, 1, 1.5)\n";
    std::string text = square_run(plots);
    text.insert(text.find("EQUATIONS"), defs);
    ASSERT_TRUE(run_silent("arr", text)) << log_of("arr");
    const history_print byindex = read_history(file("arr.p01"));
    EXPECT_EQ(byindex.axis, "index");
    EXPECT_EQ(byindex.x, (std::vector<double>{1, 2, 3, 4}));
    ASSERT_EQ(byindex.data.size(), 1u);
    EXPECT_EQ(byindex.data[0], (std::vector<double>{1, 4, 9, 16}));
    ASSERT_EQ(byindex.integrals.size(), 1u);
    EXPECT_NEAR(byindex.integrals[0], 26.0 / 3 + 12.5, 1e-9); // x^2 on 1..3, a trapezoid
    const history_print versus = read_history(file("arr.p02"));
    EXPECT_EQ(versus.x, (std::vector<double>{0, 0.5, 1, 1.5}));
    const std::vector<std::string> rows = body_of(file("arr.p03"));
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        std::istringstream in(rows[i]);
        double x, y, z;
        in >> x >> y >> z;
        EXPECT_NEAR(x, 0.5 * i, 1e-12);
        EXPECT_NEAR(y, (i + 1) * (i + 1), 1e-12);
        EXPECT_NEAR(z, 2 * (i + 1) * (i + 1), 1e-12);
    }

    std::string unequal = square_run("  ELEVATION(a) VS c PRINTONLY\n");
    unequal.insert(unequal.find("EQUATIONS"), defs + " c = array(1, 2, 3)\n");
    EXPECT_FALSE(run_silent("unequal", unequal));
    EXPECT_NE(log_of("unequal").find("ARRAYS are different length (3 : 4)"), std::string::npos)
        << log_of("unequal");
}

} // namespace
