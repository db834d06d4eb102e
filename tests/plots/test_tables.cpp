// Table exports of whole runs: the TABLE layout read back by another script
// through TABLEDEF, grid points in a hole of the domain, the FORMAT layout
// with DROPOUT, elevation prints resampled and with their integrals, vector
// prints through their forced FORMAT, and the grids a PRINT refuses.
#include "exportrun.h"
#include "toolreads.h"

#include <cmath>
#include <regex>
#include <string>
#include <vector>

using namespace exporttest;

namespace {

class Tables : public ExportRun
{
};

// A TABLE of u and x y on 3 x 2 points: sections of 3 and 2 values, two
// blocks of 6 values written a row of 3 at a time; TABLEDEF in another script
// reads the same values back.
TEST_F(Tables, ATableReadsBackThroughTabledef)
{
    ASSERT_TRUE(run_silent("w", square_run("  TABLE(u, x*y) EXPORT(3, 2)\n"))) << log_of("w");
    const std::string t = file("w_01.tbl");
    const std::vector<std::string> body = body_of(t);
    const std::vector<std::string> expected = {"",
                                               " X 3",
                                               "   0.0000000000   0.5000000000   1.0000000000",
                                               "",
                                               " Y 2",
                                               "   0.0000000000   1.0000000000",
                                               "",
                                               " DATA { u }",
                                               "   0.0000000000   0.5000000000   1.0000000000",
                                               "",
                                               "   2.0000000000   2.5000000000   3.0000000000",
                                               "",
                                               "",
                                               " DATA { x*y }",
                                               "   0.0000000000   0.0000000000   0.0000000000",
                                               "",
                                               "   0.0000000000   0.5000000000   1.0000000000",
                                               ""};
    EXPECT_EQ(body, expected) << t;

    const std::string reader =
        "TITLE 'read back'\nVARIABLES w\n"
        "DEFINITIONS TABLEDEF('w_01.tbl', tu, txy)\n"
        "  a = val(tu, 0.5, 1)  b = val(txy, 1, 1)  c = val(tu, 0.25, 0.5)\n"
        "EQUATIONS w: div(grad(w)) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(w) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY PRINTONLY REPORT a REPORT b REPORT c\nEND\n";
    ASSERT_TRUE(run_silent("r", reader)) << log_of("r");
    const std::vector<std::string> reports = body_of(file("r.p01"));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], " a=  2.5000000");
    EXPECT_EQ(reports[1], " b=  1.0000000");
    EXPECT_EQ(reports[2], " c=  1.2500000"); // between the table's points
}

// Regression: grid exports invented values outside the domain, extrapolated
// from the boundary cell where the point search stopped. The centre of the
// square lies in a hole: it is written as nan, in the table layout and in a
// FORMAT line, and a contour PRINT with DROPOUT writes it as an exterior
// comment; numpy reads nan as missing, and TABLEDEF reads the table back,
// filling the hole from the points around it. The points on the hole's
// edges keep their values.
TEST_F(Tables, PointsInAHoleAreMissing)
{
    const std::string text = "TITLE 'hole'\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x + 2*y\n"
                             "  LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "  EXCLUDE 'hole' START(0.25,0.25) VALUE(u) = x + 2*y LINE TO "
                             "(0.75,0.25) TO (0.75,0.75) TO (0.25,0.75) TO CLOSE\n"
                             "PLOTS\n"
                             "  TABLE(u) EXPORT(5)\n"
                             "  TABLE(u) EXPORT(5) FORMAT '#x #y #1'\n"
                             "  CONTOUR(u) PRINTONLY EXPORT(5) FORMAT '#x #y #1' DROPOUT\n"
                             "END\n";
    ASSERT_TRUE(run_silent("hole", text)) << log_of("hole");
    const std::string grid = file("hole_01.tbl");
    EXPECT_NE(grid.find("   1.2500000000            nan   1.7500000000"), std::string::npos)
        << grid;
    const std::string numpy_lines = std::string(runtest::python_body) + R"(
import sys, numpy
for x, y, u in numpy.loadtxt(body(sys.argv[1]), ndmin=2):
    print(repr(float(x)), repr(float(y)), "missing" if numpy.isnan(u) else repr(float(u)))
)";
    std::istringstream in(runtest::python_reads(dir, numpy_lines, dir + "hole_02.tbl"));
    int points = 0, missing = 0;
    for (std::string x, y, u; in >> x >> y >> u; ++points) {
        SCOPED_TRACE(x + ", " + y);
        const bool centre = x == "0.5" && y == "0.5";
        EXPECT_EQ(u == "missing", centre);
        if (u != "missing") {
            EXPECT_NEAR(std::stod(u), std::stod(x) + 2 * std::stod(y), 1e-9);
        }
        missing += u == "missing";
    }
    EXPECT_EQ(points, 25);
    EXPECT_EQ(missing, 1);
    // numpy (and the table reader) skip the exterior comment; plot values
    // are taken a thousandth of the way into their cells.
    const std::vector<std::string> lines = body_of(file("hole.p01"));
    ASSERT_EQ(lines.size(), 25u);
    int exterior = 0;
    for (const std::string& line : lines) {
        double x = 0, y = 0, u = 0;
        char value[8] = "";
        if (std::sscanf(line.c_str(), "{ exterior: %lf %lf %7s }", &x, &y, value) == 3) {
            ++exterior;
            EXPECT_EQ(x, 0.5);
            EXPECT_EQ(y, 0.5);
            EXPECT_STREQ(value, "nan");
            continue;
        }
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf", &x, &y, &u), 3) << line;
        EXPECT_NEAR(u, x + 2 * y, 1e-3) << line;
    }
    EXPECT_EQ(exterior, 1);

    const std::string reader =
        "TITLE 'read back'\nVARIABLES w\n"
        "DEFINITIONS TABLEDEF('hole_01.tbl', tu)\n"
        "  edge = val(tu, 0.25, 0.5)  centre = val(tu, 0.5, 0.5)\n"
        "EQUATIONS w: div(grad(w)) = 0\n"
        "BOUNDARIES REGION 1 START(0,0) VALUE(w) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY PRINTONLY REPORT edge REPORT centre\nEND\n";
    ASSERT_TRUE(run_silent("r", reader)) << log_of("r");
    const std::vector<std::string> reports = body_of(file("r.p01"));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], " edge=  1.2500000");
    // The four points around the centre: 1.5 on average.
    EXPECT_EQ(reports[1], " centre=  1.5000000");
}

// Regression: the grid exports of an L-shape ([0,2]^2 without its upper
// right quarter) on 5 x 5 points held numbers in the missing quarter. Its 4
// points (x and y of 1.5 or 2) are missing: masked by netCDF4 (the declared
// missing value), nan for numpy in the table and in the contour PRINT; the
// points on the boundary, the corner (1, 1) among them, keep u = x + y.
TEST_F(Tables, GridExportsLeaveOutTheMissingQuarterOfAnLShape)
{
    const std::string text = "TITLE 'ell'\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                             "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x + y\n"
                             "  LINE TO (2,0) TO (2,1) TO (1,1) TO (1,2) TO (0,2) TO CLOSE\n"
                             "PLOTS\n"
                             "  CDF(u) POINTS=5\n"
                             "  TABLE(u) POINTS=5\n"
                             "  CONTOUR(u) PRINTONLY EXPORT(5)\n"
                             "END\n";
    ASSERT_TRUE(run_silent("ell", text)) << log_of("ell");
    // Each reader prints x, y and u (or "missing") per point, x fastest.
    const std::string cdf = R"(
import sys, warnings, numpy, netCDF4
warnings.simplefilter("error")
f = netCDF4.Dataset(sys.argv[1])
x, y, u = (f.variables[n][:] for n in ("X", "Y", "u"))
for j in range(len(y)):
    for i in range(len(x)):
        v = u[i, j]
        print(repr(float(x[i])), repr(float(y[j])), "missing" if numpy.ma.is_masked(v) else repr(float(v)))
)";
    const std::string table = std::string(runtest::python_body) + R"(
import sys, numpy
lines = [l for l in body(sys.argv[1]) if l.strip()]
# the sections X 5, Y 5, then DATA: five values to a line
x = numpy.array(lines[1].split(), float)
y = numpy.array(lines[3].split(), float)
u = numpy.array(" ".join(lines[5:]).split(), float).reshape(len(y), len(x))
for j in range(len(y)):
    for i in range(len(x)):
        print(repr(x[i]), repr(y[j]), "missing" if numpy.isnan(u[j, i]) else repr(u[j, i]))
)";
    struct row
    {
        const char* file;
        const std::string& reader;
        double tolerance; // plot values are taken a thousandth into their cells
    } rows[] = {{"ell_01.cdf", cdf, 1e-6}, {"ell_02.tbl", table, 1e-9}, {"ell.p01", table, 1e-3}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::istringstream in(runtest::python_reads(dir, r.reader, dir + r.file));
        int points = 0, missing = 0;
        for (std::string x, y, u; in >> x >> y >> u; ++points) {
            SCOPED_TRACE(x + ", " + y);
            const double px = std::stod(x), py = std::stod(y);
            const bool outside = px > 1.25 && py > 1.25;
            EXPECT_EQ(u == "missing", outside);
            if (u != "missing") {
                EXPECT_NEAR(std::stod(u), px + py, r.tolerance);
            }
            missing += u == "missing";
        }
        EXPECT_EQ(points, 25);
        EXPECT_EQ(missing, 4);
    }
}

// An elevation print: the nodes of its line, or PRINT(n) points resampled
// along it, each curve with its integral; with FORMAT one line per point
// with its distance.
TEST_F(Tables, ElevationPrintsSampleTheLineAndCarryIntegrals)
{
    const std::string plots =
        "  ELEVATION(u, 2*u) FROM (0,0.5) TO (1,0.5) PRINTONLY INTEGRATE\n"
        "  ELEVATION(u) FROM (0,0.5) TO (1,0.5) EXPORT(5) PRINTONLY\n"
        "  ELEVATION(u) FROM (0,0) TO (1,1) EXPORT(3) PRINTONLY FORMAT '#d #x #y #1'\n";
    ASSERT_TRUE(run_silent("el", square_run(plots))) << log_of("el");
    const std::string both = file("el.p01");
    const std::regex integral(R"(\{ Integral=([-0-9.e+]+) \})");
    std::vector<double> integrals;
    for (auto it = std::sregex_iterator(both.begin(), both.end(), integral);
         it != std::sregex_iterator(); ++it)
        integrals.push_back(std::stod((*it)[1]));
    ASSERT_EQ(integrals.size(), 2u);
    EXPECT_NEAR(integrals[0], 1.5, 1e-9); // u = x + 1 along y = 0.5
    EXPECT_NEAR(integrals[1], 3.0, 1e-9);

    const std::vector<std::string> five = body_of(file("el.p02"));
    ASSERT_EQ(five.size(), 7u);
    EXPECT_EQ(five[1], " X  5");
    EXPECT_EQ(five[2],
              "   0.0000000000   0.2500000000   0.5000000000   0.7500000000   1.0000000000");
    EXPECT_EQ(five[4], " DATA { u }");
    EXPECT_EQ(five[5], "{ Integral=1.5000000000e+00 }"); // INTEGRATE is on by default
    EXPECT_EQ(five[6],
              "   1.0000000000   1.2500000000   1.5000000000   1.7500000000   2.0000000000");

    const std::vector<std::string> lines = body_of(file("el.p03"));
    ASSERT_EQ(lines.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        double d = 0, x = 0, y = 0, u = 0;
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "%lf %lf %lf %lf", &d, &x, &y, &u), 4);
        EXPECT_NEAR(x, 0.5 * k, 1e-9);
        EXPECT_NEAR(y, 0.5 * k, 1e-9);
        EXPECT_NEAR(d, std::sqrt(0.5) * k, 1e-9); // the distance along the diagonal
        EXPECT_NEAR(u, 1.5 * k, 1e-9);
    }
}

// Regression: an elevation across a material interface or round a corner of
// its boundary printed the abscissa there twice, and an elevation against
// its axis printed it falling; TABLE refused both. Each reads back through
// TABLE now: k jumps from 1 to 10 at x = 0.5 (the table takes the side
// before the interface there), and the boundary's distance passes its
// corners once.
TEST_F(Tables, ElevationPrintsReadBackAcrossInterfacesAndCorners)
{
    const std::string text = "TITLE 'slabs'\nDEFINITIONS k = 1\n"
                             "BOUNDARIES\n"
                             "  REGION 'left' k = 1 START 'outer' (0,0) LINE TO (0.5,0)\n"
                             "    TO (0.5,1) TO (0,1) TO CLOSE\n"
                             "  REGION 'right' k = 10 START(0.5,0) LINE TO (1,0) TO (1,1)\n"
                             "    TO (0.5,1) TO CLOSE\n"
                             "PLOTS\n"
                             "  ELEVATION(k, x + y) FROM (0,0.5) TO (1,0.5) PRINTONLY\n"
                             "  ELEVATION(k) FROM (1,0.25) TO (0,0.25) PRINTONLY\n"
                             "  ELEVATION(x + 2*y) ON 'outer' PRINTONLY\n"
                             "END\n";
    ASSERT_TRUE(run_silent("slabs", text)) << log_of("slabs");
    const std::string reader =
        "TITLE 'read back'\n"
        "DEFINITIONS TABLEDEF('slabs.p01', k1, s1) k2 = TABLE('slabs.p02', x)\n"
        "  d3 = TABLE('slabs.p03', x)\n"
        "  a = val(k1, 0.25, 0) b = val(k1, 0.75, 0) c = val(s1, 0.3, 0)\n"
        "  d = val(k2, 0.25, 0) e = val(k2, 0.75, 0)\n"
        "  f = val(d3, 0.25, 0) g = val(d3, 0.75, 0) h = val(d3, 1.25, 0)\n"
        "BOUNDARIES REGION 1 START(0,0) LINE TO (3,0) TO (3,1) TO (0,1) TO CLOSE\n"
        "PLOTS SUMMARY PRINTONLY REPORT a REPORT b REPORT c REPORT d REPORT e\n"
        "  REPORT f REPORT g REPORT h\nEND\n";
    ASSERT_TRUE(run_silent("r", reader)) << log_of("r");
    const std::vector<std::string> reports = body_of(file("r.p01"));
    // Round the left region from (0,0): to (0.5,0), up to (0.5,1), on to
    // (0,1): x + 2 y at distances 0.25, 0.75 and 1.25.
    const std::vector<std::string> expected = {
        " a=  1.0000000", " b=  10.000000",  " c=  0.80000000", " d=  1.0000000",
        " e=  10.000000", " f=  0.25000000", " g=  1.0000000",  " h=  2.0000000"};
    EXPECT_EQ(reports, expected) << log_of("r");
}

// A vector PRINT gets the FORMAT "#x #y   #1 #2": points, then both
// components, labelled in pairs.
TEST_F(Tables, VectorPrintsWriteBothComponents)
{
    ASSERT_TRUE(run_silent("vp", square_run("  VECTOR(grad(u)) PRINTONLY EXPORT(3)\n")))
        << log_of("vp");
    const std::string text = file("vp.p01");
    EXPECT_NE(text.find("\n<X>  <Y>    <grad(u)>  <grad(u)> \n}\n"), std::string::npos) << text;
    const std::vector<std::string> lines = body_of(text);
    ASSERT_EQ(lines.size(), 9u);
    for (const std::string& line : lines) {
        double x = 0, y = 0, vx = 0, vy = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %lf", &x, &y, &vx, &vy), 4) << line;
        EXPECT_NEAR(vx, 1, 1e-9);
        EXPECT_NEAR(vy, 2, 1e-9);
    }
}

// Regression: a VECTOR on a 3D cut plane drew and printed the x and y
// components on every plane. u = z + x / 2 in the unit cube, grad(u) =
// (0.5, 0, 1): each plane's PRINT, read by numpy, gives the plane's own
// coordinates (its axes in the labels) and the components along its axes.
TEST_F(Tables, VectorPrintsOnCutPlanesAreInThePlane)
{
    const std::string text = "TITLE 'planes'\nCOORDINATES CARTESIAN3\n"
                             "SELECT NGRID = 2 ORDER = 1 REGRID = OFF\nVARIABLES u\n"
                             "DEFINITIONS g = vector(dx(u), dy(u), dz(u))\n"
                             "EQUATIONS u: div(grad(u)) = 0\n"
                             "EXTRUSION SURFACE 'bottom' z = 0 LAYER 'slab' SURFACE 'top' z = 1\n"
                             "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = z + x/2\n"
                             "  SURFACE 'top' VALUE(u) = z + x/2\n"
                             "  REGION 1 START(0,0) VALUE(u) = z + x/2\n"
                             "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "PLOTS\n"
                             "  VECTOR(grad(u)) ON y = 0.5 PRINTONLY EXPORT(3) POINTS = 5\n"
                             "  VECTOR(grad(u)) ON x = 0.5 PRINTONLY EXPORT(3) POINTS = 5\n"
                             "  VECTOR(g) ON z = 0.5 PRINTONLY EXPORT(3) POINTS = 5\n"
                             "END\n";
    ASSERT_TRUE(run_silent("planes", text)) << log_of("planes");
    const std::string numpy_rows = std::string(runtest::python_body) + R"(
import sys, numpy
for r in numpy.loadtxt(body(sys.argv[1]), ndmin=2):
    print(*[repr(float(v)) for v in r])
)";
    struct row
    {
        const char* file;
        const char* labels;
        double across, up;
    } rows[] = {{"planes.p01", "<X>  <Z> ", 0.5, 1},
                {"planes.p02", "<Y>  <Z> ", 0, 1},
                {"planes.p03", "<X>  <Y> ", 0.5, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string text = file(r.file);
        EXPECT_NE(text.find(std::string("\n") + r.labels), std::string::npos) << text;
        std::istringstream in(runtest::python_reads(dir, numpy_rows, dir + r.file));
        int points = 0;
        for (double s, t, a, b; in >> s >> t >> a >> b; ++points) {
            EXPECT_NEAR(s, 0.5 * (points % 3), 1e-9);
            EXPECT_NEAR(t, 0.5 * (points / 3), 1e-9);
            EXPECT_NEAR(a, r.across, 1e-9) << s << ", " << t;
            EXPECT_NEAR(b, r.up, 1e-9) << s << ", " << t;
        }
        EXPECT_EQ(points, 9);
    }
}

// The netCDF file of a cut plane did not say which plane it holds: it
// records the plane as written, its normal, and the point and directions in
// space of its grid's axes. u = z + x / 2 in the unit cube (exact at order
// 1): each grid point, placed in space by the attributes, lies on its plane
// and holds u there. netCDF4 reads the files with warnings as errors.
TEST_F(Tables, CutPlaneNetcdfFilesRecordTheirPlanes)
{
    const std::string text = "TITLE 'planes'\nCOORDINATES CARTESIAN3\n"
                             "SELECT NGRID = 2 ORDER = 1 REGRID = OFF\nVARIABLES u\n"
                             "EQUATIONS u: div(grad(u)) = 0\n"
                             "EXTRUSION SURFACE 'bottom' z = 0 LAYER 'slab' SURFACE 'top' z = 1\n"
                             "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = z + x/2\n"
                             "  SURFACE 'top' VALUE(u) = z + x/2\n"
                             "  REGION 1 START(0,0) VALUE(u) = z + x/2\n"
                             "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                             "PLOTS\n"
                             "  CDF(u) ON y = 0.5 POINTS = 4\n"
                             "  CDF(u) ON x + y = 1 POINTS = 4\n"
                             "END\n";
    ASSERT_TRUE(run_silent("cuts", text)) << log_of("cuts");
    const char* const reads = R"(import sys, warnings, netCDF4
warnings.simplefilter("error")
f = netCDF4.Dataset(sys.argv[1])
a, b = (f.variables[n] for n in list(f.dimensions))
print(f.plane)
print(*f.plane_normal, *f.plane_origin, *a.direction, *b.direction)
u = f.variables["u"][:]
for i in range(len(a)):
    for j in range(len(b)):
        print(repr(float(a[i])), repr(float(b[j])), repr(float(u[i, j])))
)";
    struct row
    {
        const char* file;
        const char* plane;
        double normal[3], offset; // the plane: normal . p = offset
    } rows[] = {{"cuts_01.cdf", "y = 0.5", {0, 1, 0}, 0.5},
                {"cuts_02.cdf",
                 "x + y = 1",
                 {0.5 * std::sqrt(2.0), 0.5 * std::sqrt(2.0), 0},
                 0.5 * std::sqrt(2.0)}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::istringstream in(runtest::python_reads(dir, reads, dir + r.file));
        std::string plane;
        std::getline(in, plane);
        EXPECT_EQ(plane, r.plane);
        double n[3], o[3], da[3], db[3];
        for (double* v : {n, o, da, db})
            ASSERT_TRUE(in >> v[0] >> v[1] >> v[2]);
        // The normal either way round; the axes of unit length across it.
        const double sign = n[0] * r.normal[0] + n[1] * r.normal[1] + n[2] * r.normal[2];
        EXPECT_NEAR(std::fabs(sign), 1, 1e-12);
        for (const double* d : {da, db}) {
            EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1, 1e-12);
            EXPECT_NEAR(d[0] * n[0] + d[1] * n[1] + d[2] * n[2], 0, 1e-12);
        }
        int points = 0;
        for (double s, t, u; in >> s >> t >> u; ++points) {
            const double p[3] = {o[0] + s * da[0] + t * db[0], o[1] + s * da[1] + t * db[1],
                                 o[2] + s * da[2] + t * db[2]};
            SCOPED_TRACE(testing::Message()
                         << "at (" << p[0] << ", " << p[1] << ", " << p[2] << ")");
            EXPECT_NEAR(r.normal[0] * p[0] + r.normal[1] * p[1] + r.normal[2] * p[2], r.offset,
                        1e-6);
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(p[k], -1e-6);
                EXPECT_LE(p[k], 1 + 1e-6);
            }
            EXPECT_NEAR(u, p[2] + p[0] / 2, 1e-5);
        }
        EXPECT_EQ(points, 16);
    }
}

// What a PRINT refuses, each at its plot command: two expressions of a 2D
// plot in one table layout, and grids of one point (the step would divide
// by zero).
TEST_F(Tables, RefusedPrints)
{
    struct row
    {
        const char* plot;
        const char* message;
        const char* place;
    } rows[] = {
        {"CONTOUR(u, x) PRINTONLY", "Too Many Table Functions", "Line 7 Col "},
        {"TABLE(u) EXPORT(1)", "An export grid needs at least two points along x", "Line 7 Col "},
        {"TABLE(u) POINTS=1", "An export grid needs at least two points along x", "Line 7 Col "},
        {"CONTOUR(u) PRINTONLY EXPORT(3, 1)", "at least two points along y", "Line 7 Col "},
        {"ELEVATION(u) FROM (0,0) TO (1,1) PRINTONLY EXPORT(1)",
         "at least two points along the elevation", "Line 7 Col "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.plot);
        EXPECT_FALSE(run_silent("no", square_run(std::string("  ") + r.plot + "\n")));
        const std::string log = log_of("no");
        EXPECT_NE(log.find(r.message), std::string::npos) << log;
        EXPECT_NE(log.find(r.place), std::string::npos) << log;
    }
}

// A 1D problem has one coordinate section.
TEST_F(Tables, A1DTableHasOneAxis)
{
    const std::string text = "TITLE 'rod'\nCOORDINATES CARTESIAN1\nVARIABLES u\n"
                             "EQUATIONS u: dx(dx(u)) = 0\n"
                             "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 1 LINE TO (2)"
                             " POINT VALUE(u) = 5\n"
                             "PLOTS TABLE(u) EXPORT(3)\nEND\n";
    ASSERT_TRUE(run_silent("rod", text)) << log_of("rod");
    const std::vector<std::string> body = body_of(file("rod_01.tbl"));
    const std::vector<std::string> expected = {
        "", " X 3",        "   0.0000000000   1.0000000000   2.0000000000",
        "", " DATA { u }", "   1.0000000000   3.0000000000   5.0000000000",
        ""};
    EXPECT_EQ(body, expected);
}

} // namespace

namespace {

// Coordinate names are held in upper case however the script writes them,
// and the tables and plot labels carry them so; ALIAS gives the display name
// as written. A TABLE section and the axes of a contour PRINT, in a whole run.
TEST_F(Tables, CoordinateNamesAreUpperCaseUnlessAliased)
{
    struct row
    {
        const char* name;
        const char* head; // between the title and VARIABLES
        const char* x;
        const char* y;
    };
    const row rows[] = {
        {"default", "", "X", "Y"},
        {"strings", "COORDINATES cartesian2('x', 'y')\n", "X", "Y"},
        {"names", "COORDINATES cartesian2(x, y)\n", "X", "Y"},
        {"alias", "SELECT ALIAS(x) = 'x' ALIAS(y) = 'Height'\n", "x", "Height"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string text =
            square_run("  TABLE(u) EXPORT(3, 2)\n  CONTOUR(u) PRINTONLY EXPORT(3, 2)\n", r.head);
        ASSERT_TRUE(run_silent(r.name, text)) << log_of(r.name);
        const std::vector<std::string> table = body_of(file(std::string(r.name) + "_01.tbl"));
        ASSERT_GE(table.size(), 5u);
        EXPECT_EQ(table[1], std::string(" ") + r.x + " 3");
        EXPECT_EQ(table[4], std::string(" ") + r.y + " 2");
        const std::vector<std::string> print = body_of(file(std::string(r.name) + ".p01"));
        ASSERT_GE(print.size(), 5u);
        EXPECT_EQ(print[1], std::string(" ") + r.x + " 3");
        EXPECT_EQ(print[4], std::string(" ") + r.y + " 2");
    }
}

} // namespace
