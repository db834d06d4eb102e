// Tables read from files and tabulated by scripts, evaluated as the solver
// evaluates them: linear functions exactly, smooth ones at the order of the
// interpolation, the modifiers' data, and the range rule with its warning.
#include "evalfixture.h"

#include "baselib/symtab.h"
#include "numerics/tableinterp.h"
#include "reader/rdpde.h"
#include "trees/idtable.h"
#include "trees/paramtable.h"
#include "trees/tables.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Each test writes its table files into a temporary directory, has the script reader parse a
// script naming them, and then checks the result in one of two ways. Either it evaluates defined
// names at chosen points, or it looks straight at the grids the parse left in the problem's
// parameters. Files must therefore exist before the script is read, and the script must be read
// before anything is evaluated. The problem, its evaluation point and the report collecting
// warnings are shared by all steps of a test.
class tables : public evaltest::fixture
{
protected:
    std::string dir;
    testreport report;

    void SetUp() override
    {
        evaltest::fixture::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "tbltestXXXXXX").string();
        // mkdtemp overwrites the trailing X's in place, so the pattern must be a writable string;
        // afterwards it holds the name of the directory created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern + "/";
        problem.report = &report;
    }
    void TearDown() override
    {
        // The problem only borrows the report, a member of this fixture, so the pointer is cleared
        // before the base class tears down.
        problem.report = nullptr;
        // With an error code, a removal that fails does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        evaltest::fixture::TearDown();
    }

    void write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the reader opens the file.
        std::ofstream(dir + name, std::ios::binary) << text;
    }
    // Reads the script (as main.pde beside the table files).
    void read(const std::string& script)
    {
        write("main.pde", script);
        // A failed assertion leaves only this function: the parse is skipped, but the calling test
        // goes on to its own checks.
        ASSERT_TRUE(rdpde::open_script(&problem, (dir + "main.pde").c_str()));
        rdpde::run_parse(&problem);
    }

public:
    // The value of a defined name at the point.
    double at(const char* name, double x, double y = 0, double z = 0)
    {
        // Definitions are looked up in scope 1. Callers pass names in capitals although the
        // scripts write them in lower case.
        auto* global = dynamic_cast<idtable*>(problem.symbols.scope(1));
        const idrec* rec = global ? global->lookup(bstring(name)) : nullptr;
        if (!rec || !rec->payload) {
            // An ASSERT macro needs a void function, so a missing name is recorded as a failure
            // and 0 is returned.
            ADD_FAILURE() << "no definition of " << name;
            return 0;
        }
        // The evaluator takes the coordinates from the shared point, so it must be moved before
        // the call to eval.
        point().X = {x, y, z};
        return ev().eval(rec->payload);
    }

protected:
    // Tables count from 1 in the order the script defines them; two definitions reading the same
    // file are two tables.
    const tablerec& table(int k) { return *problem.formulation->params.tables[k]; }
};

// A table file of f on the grid, the first coordinate fastest.
std::string table_file(const std::vector<std::vector<double>>& axes,
                       const std::function<double(double, double, double)>& f)
{
    const char* names[] = {"x", "y", "z"};
    std::string s;
    char buf[64];
    for (std::size_t a = 0; a < axes.size(); ++a) {
        s += std::string(names[a]) + " " + std::to_string(axes[a].size());
        for (double v : axes[a]) {
            // Seventeen significant digits bring a double back unchanged, so the file adds no
            // rounding to comparisons as tight as 1e-12.
            std::snprintf(buf, sizeof buf, " %.17g", v);
            s += buf;
        }
        s += "\n";
    }
    s += "DATA\n";
    // An axis not given becomes the single value 0: the loops below still run once over it, and f
    // sees 0 for that coordinate.
    const std::vector<double> one = {0};
    const auto& xs = axes[0];
    const auto& ys = axes.size() > 1 ? axes[1] : one;
    const auto& zs = axes.size() > 2 ? axes[2] : one;
    for (double z : zs)
        for (double y : ys) {
            for (double x : xs) {
                std::snprintf(buf, sizeof buf, " %.17g", f(x, y, z));
                s += buf;
            }
            s += "\n";
        }
    return s;
}

// Both ends are included, so n must be at least 2: uniform(0, 3, 11) has a spacing of 0.3.
std::vector<double> uniform(double a, double b, int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(a + (b - a) * i / (n - 1));
    return v;
}

TEST_F(tables, grid_values_sit_first_coordinate_fastest)
{
    // Four different values expose swapped axes: 2 belongs to (1,0) and 3 to (0,1).
    write("t.tbl", "x 2 0 1 y 2 0 1 DATA 1 2 3 4");
    read("COORDINATES cartesian2\nDEFINITIONS f = TABLE('t.tbl')\nEND\n");
    EXPECT_EQ(at("F", 0, 0), 1);
    EXPECT_EQ(at("F", 1, 0), 2);
    EXPECT_EQ(at("F", 0, 1), 3);
    EXPECT_EQ(at("F", 1, 1), 4);
    EXPECT_EQ(table(1).grid->data2[1][2], 2); // [axis 2][axis 1]
}

TEST_F(tables, linear_functions_are_reproduced_exactly)
{
    auto lin = [](double x, double y, double z) { return 1 + 2 * x - 3 * y + 0.5 * z; };
    const std::vector<double> xs = {-1, -0.2, 0.5, 3}, ys = {0, 0.25, 2}, zs = {1, 1.5, 4, 5};
    write("one.tbl", table_file({xs}, lin));
    write("two.tbl", table_file({xs, ys}, lin));
    write("three.tbl", table_file({xs, ys, zs}, lin));
    read("COORDINATES cartesian3\nDEFINITIONS a = TABLE('one.tbl') b = TABLE('two.tbl')\n"
         "c = TABLE('three.tbl') d = SIMPLEX TABLE('two.tbl')\nEND\n");
    // A fixed seed repeats the same points in each run, and the ranges below stay within the axes
    // so that no lookup is clamped.
    std::srand(7);
    auto r = [](double lo, double hi) { return lo + (hi - lo) * std::rand() / RAND_MAX; };
    for (int n = 0; n < 200; ++n) {
        const double x = r(-1, 3), y = r(0, 2), z = r(1, 5);
        SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
        EXPECT_NEAR(at("A", x, y, z), lin(x, 0, 0), 1e-12);
        EXPECT_NEAR(at("B", x, y, z), lin(x, y, 0), 1e-12);
        EXPECT_NEAR(at("C", x, y, z), lin(x, y, z), 1e-12);
        EXPECT_NEAR(at("D", x, y, z), lin(x, y, 0), 1e-12);
    }
}

// The largest error of the table against the function over fine points of
// [a, b].
double max_error(tables& t, const char* name, const std::function<double(double)>& f, double a = 0,
                 double b = 3)
{
    double e = 0;
    // 997 is prime, so over the whole range the samples meet the evenly spaced grid points, where
    // the error vanishes, only at the two ends.
    for (int i = 0; i <= 997; ++i) {
        const double x = a + (b - a) * i / 997;
        e = std::max(e, std::fabs(t.at(name, x) - f(x)));
    }
    return e;
}

TEST_F(tables, smooth_functions_converge_at_the_order_of_the_interpolation)
{
    auto f = [](double x) { return std::sin(2 * x) + 0.3 * x * x; };
    auto f3 = [&](double x, double, double) { return f(x); };
    // 11 and 21 points over [0, 3] give spacings of 0.3 and 0.15, the halving on which the error
    // ratios rest.
    write("c.tbl", table_file({uniform(0, 3, 11)}, f3));
    write("f.tbl", table_file({uniform(0, 3, 21)}, f3));
    read("DEFINITIONS a = TABLE('c.tbl') b = TABLE('f.tbl')\n"
         "c = SPLINETABLE('c.tbl') d = SPLINETABLE('f.tbl')\nEND\n");
    // Linear: the error falls by 4 when the spacing halves; cubic: by 16 away
    // from the ends (whose natural end condition costs two orders there).
    const double linear = max_error(*this, "A", f) / max_error(*this, "B", f);
    const double cubic = max_error(*this, "C", f, 1, 2) / max_error(*this, "D", f, 1, 2);
    EXPECT_NEAR(linear, 4.0, 0.5);
    EXPECT_GT(cubic, 12.0);
    EXPECT_LT(max_error(*this, "D", f), 2e-3);
}

TEST_F(tables, a_two_coordinate_spline_table_holds_its_data_and_follows_a_smooth_surface)
{
    auto f = [](double x, double y, double) {
        return std::sin(x) * std::cos(0.5 * y) + 0.1 * x * y;
    };
    write("s.tbl", table_file({uniform(0, 3, 13), uniform(-1, 2, 10)}, f));
    read("COORDINATES cartesian2\nDEFINITIONS s = SPLINETABLE('s.tbl') l = TABLE('s.tbl')\nEND\n");
    for (double x : uniform(0, 3, 13))
        for (double y : uniform(-1, 2, 10))
            EXPECT_NEAR(at("S", x, y), f(x, y, 0), 1e-10);
    // Between the points, inside the ends, the spline beats the bilinear grid.
    double spline = 0, linear = 0;
    for (int i = 0; i <= 40; ++i)
        for (int j = 0; j <= 40; ++j) {
            // The samples cover x from 0.75 to 2.25 and y from -0.25 to 1.25, at least two grid
            // intervals away from each end.
            const double x = 0.75 + 1.5 * i / 40, y = -0.25 + 1.5 * j / 40;
            spline = std::max(spline, std::fabs(at("S", x, y) - f(x, y, 0)));
            linear = std::max(linear, std::fabs(at("L", x, y) - f(x, y, 0)));
        }
    EXPECT_LT(spline, linear / 10);
}

TEST_F(tables, tabulate_reproduces_its_formula_at_the_grid_points)
{
    read("COORDINATES cartesian2\nDEFINITIONS k = 0.5\n"
         "sq = TABULATE VERSUS X(0, 1, 2) : X*X\n"
         "g = TABULATE VERSUS X(0, 0.5, 1.5, 2) VS Y(-1, 0, 1) : sin(X)*Y + k\nEND\n");
    EXPECT_EQ(at("SQ", 0), 0);
    EXPECT_EQ(at("SQ", 1), 1);
    EXPECT_EQ(at("SQ", 2), 4);
    // The formula itself would give 2.25 here; the mean of 1 and 4 shows that the tabulated grid
    // answers.
    EXPECT_EQ(at("SQ", 1.5), 2.5); // linear between the points
    for (double x : {0.0, 0.5, 1.5, 2.0})
        for (double y : {-1.0, 0.0, 1.0}) {
            SCOPED_TRACE(std::to_string(x) + " " + std::to_string(y));
            EXPECT_NEAR(at("G", x, y), std::sin(x) * y + 0.5, 1e-15);
        }
}

TEST_F(tables, an_exported_table_reads_back_with_tabledef)
{
    // The export's layout: the coordinate sections, then one DATA block per
    // item with a row of values per y, five values to a line.
    write("e.tbl", "x 6\n 0 0.2 0.4 0.6 0.8\n 1\ny 2\n 0 1\n\n DATA\n"
                   " 1 2 3 4 5\n 6\n\n 7 8 9 10 11\n 12\n\n"
                   " DATA\n -1 -2 -3 -4 -5\n -6\n\n -7 -8 -9 -10 -11\n -12\n\n");
    // The names take the DATA blocks in order, u1 the first and v1 the second. At (0.5, 0.5) v1
    // lies midway between -3.5 on the row y = 0 and -9.5 on y = 1, hence -6.5.
    read("COORDINATES cartesian2\nDEFINITIONS TABLEDEF('e.tbl', u1, v1)\nEND\n");
    EXPECT_NEAR(at("U1", 0.4, 0), 3, 1e-12);
    EXPECT_NEAR(at("U1", 1, 1), 12, 1e-12);
    EXPECT_NEAR(at("V1", 0.2, 1), -8, 1e-12);
    EXPECT_NEAR(at("V1", 0.5, 0.5), -6.5, 1e-12);
}

TEST_F(tables, block_and_smooth_change_the_data_as_read)
{
    write("t.tbl", "x 3 0 1 2 DATA 5 6 7");
    write("line.tbl", "x 5 0 1 2.5 3 4 DATA 1 3 6 7 9");
    // Adding 0.5 before the cast rounds x * 40 to the point's index: odd points lie 0.05 above the
    // line y = x, even ones 0.05 below.
    write("noisy.tbl", table_file({uniform(0, 1, 41)}, [](double x, double, double) {
              return x + (int(x * 40 + 0.5) % 2 ? 0.05 : -0.05);
          }));
    read("DEFINITIONS a = BLOCK TABLE('t.tbl') b = BLOCK(1) TABLE('t.tbl')\n"
         "c = BLOCK(0.001) TABLE('t.tbl') d = SMOOTH(0.3) TABLE('line.tbl')\n"
         "e = SMOOTH(0) TABLE('t.tbl') n = SMOOTH(0.05) TABLE('noisy.tbl')\nEND\n");
    // Each value holds until just before the next point, then ramps over a width of 0.1 centred on
    // it, as from 0.95 to 1.05. Three points thus become 2 * 3 - 1 = 5.
    const std::vector<double> axis = {0, 0.95, 1.05, 1.95, 2.05}, data = {5, 5, 6, 6, 7};
    const tableinterp& a = *table(1).grid;
    ASSERT_EQ(a.xaxis.length(), 5);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NEAR(a.xaxis[i], axis[i - 1], 1e-15);
        EXPECT_EQ(a.data1[i], data[i - 1]);
    }
    // The second axis value is 1 minus half the ramp width. BLOCK(1) is held down to 0.5, giving
    // 0.75, and BLOCK(0.001) is raised to 0.01, giving 0.995.
    EXPECT_NEAR(table(2).grid->xaxis[2], 0.75, 1e-15);  // width 0.5
    EXPECT_NEAR(table(3).grid->xaxis[2], 0.995, 1e-15); // width 0.01
    // A straight line is left as it is; SMOOTH(0) changes nothing.
    const double line[] = {1, 3, 6, 7, 9};
    for (int i = 1; i <= 5; ++i)
        EXPECT_NEAR(table(4).grid->data1[i], line[i - 1], 1e-9);
    EXPECT_EQ(table(5).grid->data1[2], 6);
    // Smoothing takes most of the saw-tooth off.
    double worst = 0;
    // The first four and last five of the 41 points are left out, so the bound applies away from
    // the ends.
    for (int i = 5; i <= 36; ++i) {
        const double x = table(6).grid->xaxis[i];
        worst = std::max(worst, std::fabs(table(6).grid->data1[i] - x));
    }
    EXPECT_LT(worst, 0.02);
}

TEST_F(tables, lookups_outside_the_range_clamp_with_one_warning_per_table)
{
    write("t.tbl", "x 3 0 1 2 DATA 5 6 7");
    read("DEFINITIONS a = TABLE('t.tbl') b = TABLE('t.tbl')\nEND\n");
    EXPECT_EQ(at("A", 1.5), 6.5);
    // This must come before the lookups outside the range: it shows that one inside logs nothing.
    EXPECT_TRUE(report.logged.empty());
    EXPECT_EQ(at("A", -3), 5);
    EXPECT_EQ(at("A", 9), 7);
    EXPECT_EQ(at("B", 9), 7);
    const std::string& log = report.logged;
    std::size_t count = 0;
    // Stepping p past each match keeps find from returning the same one again. Three lookups fall
    // outside, but two are in table A, so two warnings are expected.
    for (std::size_t p = 0; (p = log.find("Warning: table", p)) != std::string::npos; ++p)
        ++count;
    EXPECT_EQ(count, 2u) << log;
    EXPECT_NE(log.find("table 1 ("), std::string::npos) << log;
    // The warning of table 1 names -3, its first lookup out of range; the later one at 9 adds
    // none.
    EXPECT_NE(log.find("coordinate 1 = -3 lies beyond 0 .. 2"), std::string::npos) << log;
}

} // namespace
