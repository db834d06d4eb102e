// The scripts of examples/ run as a user runs them, to the end of a silent
// run, and must report the answers written after their END:
//
//   name = value +- tolerance     the definition `name` at the end of the run
//   name < bound                  (its value below the bound)
//   name[k] = value +- tolerance  the same at mode k of an eigenvalue run
//
// A run that ends defective (an error, a section not carried out, an error
// estimate left above ERRLIM) fails its example. The answers are read from
// the SUMMARY export the run wrote (the REPORT lines of its PRINT file); as a
// cross-check, the definitions of the same names are evaluated by the
// engine's evaluator on the run's final solution, and must agree with what
// the SUMMARY wrote to the digits it wrote. The exports of some examples
// (tables, elevations, contours) are read back and checked further below.
#include "runanswers.h"
#include "runfixture.h"
#include "toolreads.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using runtest::program_reads;
using runtest::python_reads;

// One answer an example must report.
struct answer
{
    std::string name;
    int mode = 0;       // above 0: read at that mode of an eigenvalue run
    bool bound = false; // value < limit, else |value - limit| <= tolerance
    double limit = 0, tolerance = 0;
};

// The answers written after the END line of a script.
std::vector<answer> answers_of(const std::string& text)
{
    std::vector<answer> out;
    static const std::regex end_line(R"(^\s*END\s*$)", std::regex::icase);
    static const std::regex equal(R"(^\s*(\w+)(?:\[(\d+)\])?\s*=\s*(\S+)\s*\+-\s*(\S+)\s*$)");
    static const std::regex below(R"(^\s*(\w+)(?:\[(\d+)\])?\s*<\s*(\S+)\s*$)");
    std::istringstream in(text);
    std::string line;
    bool after = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!after) {
            after = std::regex_match(line, end_line);
            continue;
        }
        std::smatch m;
        const auto mode = [&] { return m[2].matched ? std::stoi(m[2]) : 0; };
        if (std::regex_match(line, m, equal))
            out.push_back({m[1], mode(), false, std::stod(m[3]), std::stod(m[4])});
        else if (std::regex_match(line, m, below))
            out.push_back({m[1], mode(), true, std::stod(m[3]), 0});
    }
    return out;
}

// What the final step of a run read; one run at a time.
std::vector<answer> asked;
std::map<std::string, double> evaluated;
std::string evaluation_error;

// The text of a file without its header block in braces, as lines.
std::vector<std::string> body_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    bool header = false, seen = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!seen && line == "{") {
            header = seen = true;
            continue;
        }
        if (header) {
            header = line != "}";
            continue;
        }
        out.push_back(line);
    }
    return out;
}

// The lines of a text.
std::vector<std::string> text_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The REPORT lines " label= value" of the SUMMARY prints a run wrote beside
// its script (name.p01, name.p02, ...), by label.
std::map<std::string, double> summary_reports(const std::string& dir, const std::string& name)
{
    std::map<std::string, double> out;
    // A time-dependent run numbers its prints by plot time (name_3.p01): the
    // last one written is the one at the end of the run.
    static const std::regex print_file(R"((?:_([0-9]+))?\.p[0-9][0-9]+)");
    static const std::regex report(R"(^ (\S[^=]*)= *(\S+)$)");
    std::map<int, std::vector<std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(name, 0) != 0) continue;
        const std::string rest = file.substr(name.size());
        std::smatch m;
        if (!std::regex_match(rest, m, print_file)) continue;
        files[m[1].matched ? std::stoi(m[1]) : 0].push_back(entry.path().string());
    }
    for (const auto& [count, paths] : files)
        for (const std::string& path : paths) {
            const std::string text = runtest::read_file(path);
            if (text.find("\nTitle: SUMMARY\n") == std::string::npos) continue;
            for (const std::string& line : body_lines(text)) {
                std::smatch m;
                if (std::regex_match(line, m, report)) out[m[1]] = std::stod(m[2]);
            }
        }
    return out;
}

// The key of an answer among the values: its name, and its mode.
std::string key_of(const answer& a)
{
    return a.mode > 0 ? a.name + "[" + std::to_string(a.mode) + "]" : a.name;
}

// Evaluates the asked definitions on the run's final solution (those of a
// mode with that mode current, as the plots of a mode read them), then ends
// the run as the final step does.
int read_answers(pdedat* p)
{
    const int kept = p->mode;
    for (const answer& a : asked) {
        p->mode = a.mode;
        const std::map<std::string, double> values =
            runanswers::evaluate(p, {a.name}, evaluation_error);
        if (auto it = values.find(a.name); it != values.end()) evaluated[key_of(a)] = it->second;
    }
    p->mode = kept;
    return control::do_finalplots(p);
}

std::vector<std::string> example_scripts()
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(TOLV_EXAMPLES))
        if (entry.path().extension() == ".pde") out.push_back(entry.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The files that scripts read beside them (table files, drawings) are put
// beside the copies of the scripts, as a user keeps them.
void copy_companions(const std::string& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(TOLV_EXAMPLES))
        if (entry.is_regular_file() && entry.path().extension() != ".pde")
            std::filesystem::copy_file(entry.path(), dir + entry.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
}

// The examples that read what another example wrote, and that other.
const std::pair<const char*, const char*> prerequisites[] = {{"transfer_read", "transfer_write"},
                                                             {"transfer3_read", "transfer3_write"}};

// Opens a netCDF file and reads every variable with warnings as errors.
const char* const strict_netcdf = R"(import sys, warnings, netCDF4
warnings.simplefilter("error")
f = netCDF4.Dataset(sys.argv[1])
for v in f.variables.values():
    v[:]
print("read")
)";

class Example : public runtest::RunFixture, public ::testing::WithParamInterface<std::string>
{
protected:
    // Runs an example whose files another one reads; false when it ended
    // defective.
    bool run_first(const char* name)
    {
        const std::string text =
            runtest::read_file(std::string(TOLV_EXAMPLES) + "/" + name + ".pde");
        ccontrol::silent_mode = true;
        PageJob* job = open(script(name, text.c_str()));
        run_to_end(job);
        const bool defective = ended_defective(job);
        return !defective;
    }
    // Whether the run ended defective, and closes it; a job that closed
    // itself (a failed silent run) counts as defective.
    bool ended_defective(PageJob* job)
    {
        if (!has_job(job)) return true;
        const bool defective = thread_of(job)->defective.load();
        close(job);
        return defective;
    }
    // Serves the run until it is idle again, with room for the slow builds.
    void run_to_end(PageJob* job)
    {
        PDEThread* t = thread_of(job);
        PageStack::runjob(job, 0);
        while (has_job(job) && t->run_state.load() != PDEThread::st_idle) {
            TaskList::task_loop();
            TaskList::wait_for_tasks(5);
        }
        TaskList::task_loop();
    }
};

TEST_P(Example, ReportsItsAnswers)
{
    const std::string name = GetParam();
    const std::string text = runtest::read_file(std::string(TOLV_EXAMPLES) + "/" + name + ".pde");
    asked = answers_of(text);
    evaluated.clear();
    evaluation_error.clear();
    ASSERT_FALSE(asked.empty()) << name << ".pde lists no answers after its END";
    ccontrol::silent_mode = true;
    copy_companions(dir);
    // A script that reads the transfer file of another runs after it.
    for (const auto& [reader, writer] : prerequisites)
        if (name == reader) run_first(writer);
    PageJob* job = open(script(name.c_str(), text.c_str()));
    thread_of(job)->steps.finalplots = read_answers;
    run_to_end(job);
    const bool defective = ended_defective(job);
    const std::string log = log_of(name.c_str());
    EXPECT_FALSE(defective) << log;
    EXPECT_EQ(evaluation_error, "") << log;
    const std::map<std::string, double> reported = summary_reports(dir, name);
    for (const answer& a : asked) {
        SCOPED_TRACE(key_of(a));
        auto def = evaluated.find(key_of(a));
        ASSERT_NE(def, evaluated.end()) << log;
        // The answers of a mode are read from the mode's solution (its SUMMARY
        // is not written per mode yet).
        if (a.mode > 0) {
            if (a.bound)
                EXPECT_LT(def->second, a.limit) << log;
            else
                EXPECT_NEAR(def->second, a.limit, a.tolerance) << log;
            continue;
        }
        auto it = reported.find(a.name);
        ASSERT_NE(it, reported.end()) << "the SUMMARY export does not report it\n" << log;
        if (a.bound)
            EXPECT_LT(it->second, a.limit) << log;
        else
            EXPECT_NEAR(it->second, a.limit, a.tolerance) << log;
        // The SUMMARY writes eight characters of a number.
        EXPECT_NEAR(it->second, def->second, 1e-5 * std::fabs(def->second) + 1e-12) << log;
    }
    // Every netCDF file the example wrote opens in netCDF4 without a warning
    // (an attribute that cannot be cast to its variable's type warns).
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".cdf") continue;
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(python_reads(dir, strict_netcdf, entry.path().string()), "read\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, Example, ::testing::ValuesIn(example_scripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// ---------------------------------------------------------------- exports read back

// A table file as another program reads it, parsed here on its own: text
// between braces is a comment (nested braces too); a file is coordinate
// sections (a name, a count, that many numbers) and then blocks of numbers,
// each after the word DATA.
struct tablefile
{
    std::vector<std::string> names;
    std::vector<std::vector<double>> axes;
    std::vector<std::vector<double>> data;
    std::string error;
};

tablefile parse_table(const std::string& text)
{
    tablefile t;
    std::vector<std::string> tokens;
    int depth = 0;
    std::string token;
    const auto flush = [&] {
        if (!token.empty()) tokens.push_back(token);
        token.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            flush();
            ++depth;
        } else if (c == '}') {
            if (depth == 0) t.error = "a brace closes no comment";
            depth = std::max(depth - 1, 0);
        } else if (depth > 0) {
            continue;
        } else if (c == '"') {
            flush();
            const std::size_t end = text.find('"', i + 1);
            if (end == std::string::npos) return t.error = "an open quote", t;
            tokens.push_back(text.substr(i + 1, end - i - 1));
            i = end;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            flush();
        } else {
            token += c;
        }
    }
    flush();
    const auto number = [&](const std::string& s, double& v) {
        char* end = nullptr;
        v = std::strtod(s.c_str(), &end);
        return end && *end == 0 && !s.empty();
    };
    std::size_t k = 0;
    while (k < tokens.size() && tokens[k] != "DATA") {
        t.names.push_back(tokens[k++]);
        double count = 0;
        if (k >= tokens.size() || !number(tokens[k++], count)) return t.error = "no count", t;
        std::vector<double> axis;
        for (int i = 0; i < static_cast<int>(count); ++i) {
            double v = 0;
            if (k >= tokens.size() || !number(tokens[k++], v)) return t.error = "short axis", t;
            axis.push_back(v);
        }
        t.axes.push_back(axis);
    }
    while (k < tokens.size()) {
        if (tokens[k++] != "DATA") return t.error = "numbers outside a DATA block", t;
        t.data.emplace_back();
        double v = 0;
        while (k < tokens.size() && tokens[k] != "DATA") {
            if (!number(tokens[k++], v)) return t.error = "not a number: " + tokens[k - 1], t;
            t.data.back().push_back(v);
        }
    }
    return t;
}

// The values of "{ Integral=v }" comment lines, in order.
std::vector<double> integrals_of(const std::string& text)
{
    std::vector<double> out;
    static const std::regex line(R"(\{ Integral=(\S+) \})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line);
         it != std::sregex_iterator(); ++it)
        out.push_back(std::stod((*it)[1]));
    return out;
}

class ExampleExports : public Example
{
protected:
    // Runs the example to its end; false when it ended defective.
    bool run_example(const char* name) { return run_first(name); }
    std::string exported(const std::string& file) { return runtest::read_file(dir + file); }
};

// Two tables on an 11 x 11 grid: the table layout with u and the exact
// solution, and the lines of its FORMAT with u and its x derivative.
TEST_F(ExampleExports, TableGridWritesTheGridBothWays)
{
    ASSERT_TRUE(run_example("table_grid")) << log_of("table_grid");
    const tablefile t = parse_table(exported("table_grid_01.tbl"));
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.names, (std::vector<std::string>{"X", "Y"}));
    for (const auto& axis : t.axes) {
        ASSERT_EQ(axis.size(), 11u);
        for (int i = 0; i < 11; ++i)
            EXPECT_NEAR(axis[i], 0.1 * i, 1e-12);
    }
    ASSERT_EQ(t.data.size(), 2u);
    const double pi = 4 * std::atan(1.0);
    const auto exact = [&](int i, int j) {
        return std::sin(pi * 0.1 * i) * std::sin(pi * 0.1 * j);
    };
    for (int j = 0; j < 11; ++j)
        for (int i = 0; i < 11; ++i) {
            SCOPED_TRACE("x " + std::to_string(i) + " y " + std::to_string(j));
            ASSERT_EQ(t.data[0].size(), 121u);
            EXPECT_NEAR(t.data[0][11 * j + i], exact(i, j), 1e-4);
            EXPECT_NEAR(t.data[1][11 * j + i], exact(i, j), 1e-10);
        }

    const std::string csv = exported("table_grid_points.txt");
    EXPECT_NE(csv.find("\n<X> ,<Y> ,<u> ,<dx(u)> \n}\n"), std::string::npos) << csv;
    const std::vector<std::string> lines = body_lines(csv);
    ASSERT_EQ(lines.size(), 121u);
    for (int k = 0; k < 121; ++k) {
        const int i = k % 11, j = k / 11;
        SCOPED_TRACE(lines[k]);
        std::vector<double> v;
        std::stringstream in(lines[k]);
        std::string field;
        while (std::getline(in, field, ','))
            v.push_back(std::stod(field));
        ASSERT_EQ(v.size(), 4u);
        EXPECT_NEAR(v[0], 0.1 * i, 1e-12);
        EXPECT_NEAR(v[1], 0.1 * j, 1e-12);
        EXPECT_NEAR(v[2], t.data[0][k], 1e-9);
        EXPECT_NEAR(v[3], pi * std::cos(pi * 0.1 * i) * std::sin(pi * 0.1 * j), 2e-2);
    }
}

// A table and a netCDF file on the cut plane z = 0.5 of a 3D run: their
// sections (dimensions) are the plane's own axes, x and y across the unit
// square; u is the exact solution within the run's ERRLIM (relative to the
// solution's size), and the exact solution, evaluated at the points mapped
// back into space, is exact.
TEST_F(ExampleExports, CubeViewsTabulatesTheCutPlane)
{
    ASSERT_TRUE(run_example("cube_views")) << log_of("cube_views");
    const tablefile t = parse_table(exported("cube_views_01.tbl"));
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.names, (std::vector<std::string>{"X", "Y"}));
    for (const auto& axis : t.axes) {
        ASSERT_EQ(axis.size(), 11u);
        for (int i = 0; i < 11; ++i)
            EXPECT_NEAR(axis[i], 0.1 * i, 1e-9);
    }
    ASSERT_EQ(t.data.size(), 2u);
    ASSERT_EQ(t.data[0].size(), 121u);
    ASSERT_EQ(t.data[1].size(), 121u);
    const double errlim = 1e-3, largest = std::sin(1.0) * std::cosh(1.0) + 0.5;
    for (int j = 0; j < 11; ++j)
        for (int i = 0; i < 11; ++i) {
            SCOPED_TRACE("x " + std::to_string(i) + " y " + std::to_string(j));
            const double exact = std::sin(0.1 * i) * std::cosh(0.1 * j) + 0.5;
            EXPECT_NEAR(t.data[0][11 * j + i], exact, errlim * largest);
            EXPECT_NEAR(t.data[1][11 * j + i], exact, 1e-9);
        }

    // The netCDF file of the same plane: its dimensions are the plane's axes.
    const char* const dump = R"(import sys, warnings, netCDF4
warnings.simplefilter("error")
f = netCDF4.Dataset(sys.argv[1])
x, y, u, e = (f.variables[n][:] for n in ("X", "Y", "u", "exact"))
print(*u.shape)
for i in range(len(x)):
    for j in range(len(y)):
        print(repr(float(x[i])), repr(float(y[j])), repr(float(u[i, j])), repr(float(e[i, j])))
)";
    std::istringstream in(python_reads(dir, dump, dir + "cube_views_02.cdf"));
    int nx = 0, ny = 0;
    ASSERT_TRUE(in >> nx >> ny);
    EXPECT_EQ(nx, 11);
    EXPECT_EQ(ny, 11);
    for (int n = 0; n < nx * ny; ++n) {
        double x, y, u, e;
        ASSERT_TRUE(in >> x >> y >> u >> e) << "point " << n;
        EXPECT_NEAR(x, 0.1 * (n / ny), 1e-6);
        EXPECT_NEAR(y, 0.1 * (n % ny), 1e-6);
        const double exact = std::sin(x) * std::cosh(y) + 0.5;
        EXPECT_NEAR(e, exact, 1e-6) << x << ", " << y;
        EXPECT_NEAR(u, exact, errlim * largest) << x << ", " << y;
    }
}

// Profiles of a solution the basis holds exactly: along a line, and the
// outward flux around the whole boundary, whose integral is the flux.
TEST_F(ExampleExports, DivergenceProfilesCarryTheirIntegrals)
{
    ASSERT_TRUE(run_example("divergence")) << log_of("divergence");
    const std::string line = exported("divergence.p02");
    const tablefile a = parse_table(line);
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.names, std::vector<std::string>{"X"});
    ASSERT_EQ(a.data.size(), 1u);
    const std::vector<double>& x = a.axes[0];
    ASSERT_EQ(a.data[0].size(), x.size());
    EXPECT_NEAR(x.front(), 0, 1e-12);
    EXPECT_NEAR(x.back(), 2, 1e-12);
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(x[i - 1], x[i]);
        }
        EXPECT_NEAR(a.data[0][i], 2.5 + x[i] / 2 - x[i] * x[i], 1e-9) << "at x = " << x[i];
    }
    ASSERT_EQ(integrals_of(line).size(), 1u);
    EXPECT_NEAR(integrals_of(line)[0], 10.0 / 3, 1e-4);

    const std::string around = exported("divergence.p03");
    const tablefile b = parse_table(around);
    ASSERT_EQ(b.error, "");
    ASSERT_EQ(b.names, std::vector<std::string>{"Distance"});
    const std::vector<double>& d = b.axes[0];
    EXPECT_NEAR(d.front(), 0, 1e-12);
    EXPECT_NEAR(d.back(), 8, 1e-9); // the perimeter
    // Along the first side, y = 0 from x = 0 to 2: the outward flux -du/dy = -x.
    for (std::size_t i = 0; i < d.size() && d[i] < 2 - 1e-9; ++i)
        EXPECT_NEAR(b.data[0][i], -d[i], 1e-9) << "at distance " << d[i];
    ASSERT_EQ(integrals_of(around).size(), 1u);
    EXPECT_NEAR(integrals_of(around)[0], -18, 1e-6);
}

// Regression: the boundary profile of the divergence example repeated its
// distance at every corner, and TABLE refused it. Both profiles read back
// through TABLE in another script: u along y = 0.5 at x = 1, the outward
// flux -x along the bottom and -3.5 halfway up the right side (both linear
// between their nodes, so exact).
TEST_F(ExampleExports, DivergenceProfilesReadBackThroughTable)
{
    ASSERT_TRUE(run_example("divergence")) << log_of("divergence");
    const char* reader = "TITLE 'read back'\n"
                         "DEFINITIONS along = TABLE('divergence.p02', x)\n"
                         "  around = TABLE('divergence.p03', x)\n"
                         "  a = val(along, 1, 0) b = val(around, 1, 0) c = val(around, 2.5, 0)\n"
                         "BOUNDARIES REGION 1 START(0,0) LINE TO (3,0) TO (3,1) TO CLOSE\n"
                         "PLOTS SUMMARY PRINTONLY REPORT a REPORT b REPORT c\nEND\n";
    PageJob* job = open(script("reader", reader));
    run_to_end(job);
    EXPECT_FALSE(ended_defective(job)) << log_of("reader");
    const std::map<std::string, double> r = summary_reports(dir, "reader");
    ASSERT_EQ(r.size(), 3u) << log_of("reader");
    EXPECT_NEAR(r.at("a"), 2, 1e-3);
    EXPECT_NEAR(r.at("b"), -1, 1e-5);
    EXPECT_NEAR(r.at("c"), -3.5, 1e-5);
}

// The history of the centre value of the heat example: one point at the
// start and after every step, its logarithm falling at -2 pi^2.
TEST_F(ExampleExports, HeatSquareHistoryDecaysAtItsRate)
{
    ASSERT_TRUE(run_example("heat_square")) << log_of("heat_square");
    const tablefile t = parse_table(exported("heat_square.p02"));
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.names, std::vector<std::string>{"T"});
    ASSERT_EQ(t.data.size(), 1u);
    const std::vector<double>& time = t.axes[0];
    const std::vector<double>& centre = t.data[0];
    ASSERT_EQ(centre.size(), time.size());
    ASSERT_GE(time.size(), 10u);
    EXPECT_EQ(time.front(), 0);
    EXPECT_NEAR(time.back(), 0.05, 1e-12);
    for (std::size_t i = 1; i < time.size(); ++i)
        EXPECT_LT(time[i - 1], time[i]);
    EXPECT_NEAR(centre.front(), 1, 5e-3); // the initial value on the mesh
    // The slope of ln(centre) over the run, fitted by least squares.
    double st = 0, sy = 0, stt = 0, sty = 0;
    const double n = static_cast<double>(time.size());
    for (std::size_t i = 0; i < time.size(); ++i) {
        const double y = std::log(centre[i]);
        st += time[i], sy += y, stt += time[i] * time[i], sty += time[i] * y;
    }
    const double rate = (n * sty - st * sy) / (n * stt - st * st);
    const double pi = 4 * std::atan(1.0);
    EXPECT_NEAR(rate, -2 * pi * pi, 0.005 * 2 * pi * pi);
}

// Contours that cross the interface of two materials: the temperature runs
// straight in each slab, and its gradient takes each slab's own value up to
// the interface.
TEST_F(ExampleExports, TwoMaterialsContoursCrossTheInterface)
{
    ASSERT_TRUE(run_example("two_materials")) << log_of("two_materials");
    const double q = 20.0 / 11; // the flux through both slabs
    const auto u = [&](double x) { return x <= 0.5 ? q * x : q * 0.5 + q / 10 * (x - 0.5); };
    // Plot values are taken a thousandth of the way into their cells: the
    // temperature is off by that much of a cell's width times its gradient;
    // the gradient, constant in each slab, is exact.
    struct row
    {
        const char* file;
        std::function<double(double)> exact;
        double tolerance;
    } rows[] = {{"two_materials.p02", u, 2e-4},
                {"two_materials.p03", [&](double x) { return x < 0.5 ? q : q / 10; }, 1e-9}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        const tablefile t = parse_table(exported(r.file));
        ASSERT_EQ(t.error, "");
        ASSERT_EQ(t.axes.size(), 2u);
        ASSERT_EQ(t.axes[0].size(), 10u);
        ASSERT_EQ(t.axes[1].size(), 10u);
        ASSERT_EQ(t.data.size(), 1u);
        ASSERT_EQ(t.data[0].size(), 100u);
        for (int j = 0; j < 10; ++j)
            for (int i = 0; i < 10; ++i) {
                const double x = t.axes[0][i];
                EXPECT_NEAR(t.data[0][10 * j + i], r.exact(x), r.tolerance)
                    << "at " << x << ", " << t.axes[1][j];
            }
    }
}

// ---------------------------------------------------------------- read by other programs

// The legacy VTK file as meshio reads it: per point its coordinates and
// values, per cell its type, material and points.
const char* const meshio_dump = R"(import sys, meshio
m = meshio.read(sys.argv[1])
names = sorted(m.point_data)
print("names", *names)
for i, p in enumerate(m.points):
    print("point", i, *[repr(float(v)) for v in p], *[repr(float(m.point_data[n][i])) for n in names])
for b, block in enumerate(m.cells):
    mats = m.cell_data["material"][b]
    for c, nodes in enumerate(block.data):
        print("cell", block.type, int(mats[c]), *[int(v) for v in nodes])
)";

struct vtkdump
{
    std::vector<std::string> names;
    std::vector<std::vector<double>> points; // x, y, z, then the values by name
    struct cell
    {
        std::string type;
        int material;
        std::vector<int> nodes;
    };
    std::vector<cell> cells;
};

vtkdump read_vtkdump(const std::string& text)
{
    vtkdump d;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string word;
        l >> word;
        if (word == "names") {
            for (std::string n; l >> n;)
                d.names.push_back(n);
        } else if (word == "point") {
            int i = 0;
            l >> i;
            std::vector<double> v;
            for (double x; l >> x;)
                v.push_back(x);
            d.points.push_back(v);
        } else if (word == "cell") {
            vtkdump::cell c;
            l >> c.type >> c.material;
            for (int n; l >> n;)
                c.nodes.push_back(n);
            d.cells.push_back(c);
        }
    }
    return d;
}

// The example's file of points is read by numpy as its comment says: after
// the header's closing brace, rows of four numbers apart by commas. (Its
// name said CSV, which a header in braces is not.)
TEST_F(ExampleExports, TableGridPointsAreReadByNumpy)
{
    ASSERT_TRUE(run_example("table_grid")) << log_of("table_grid");
    EXPECT_FALSE(std::filesystem::exists(dir + "table_grid_points.csv"));
    const char* const numpy_read = R"(import sys, numpy
lines = open(sys.argv[1]).read().split("\n")
a = numpy.loadtxt(lines[lines.index("}") + 1:], delimiter=",")
print(a.shape[0], a.shape[1], repr(float(a[60][0])), repr(float(a[60][1])), repr(float(a[60][2])))
)";
    std::istringstream in(python_reads(dir, numpy_read, dir + "table_grid_points.txt"));
    int rows = 0, columns = 0;
    double x = 0, y = 0, u = 0;
    ASSERT_TRUE(in >> rows >> columns >> x >> y >> u);
    EXPECT_EQ(rows, 121);
    EXPECT_EQ(columns, 4);
    EXPECT_NEAR(x, 0.5, 1e-12);
    EXPECT_NEAR(y, 0.5, 1e-12);
    EXPECT_NEAR(u, 1, 1e-4);
}

// The VTK file of two slabs, read by meshio: quadratic triangles in two
// materials; each point's temperature is the exact solution at its place
// and its conductivity the value of its own material, both sides of the
// interface, whose points are written once for each material.
TEST_F(ExampleExports, TransferWriteVtkIsReadByMeshio)
{
    ASSERT_TRUE(run_example("transfer_write")) << log_of("transfer_write");
    const vtkdump d = read_vtkdump(python_reads(dir, meshio_dump, dir + "transfer_write_01.vtk"));
    ASSERT_EQ(d.names, (std::vector<std::string>{"k", "u"}));
    ASSERT_GT(d.points.size(), 20u);
    ASSERT_GT(d.cells.size(), 4u);
    const double q = 20.0 / 11;
    const auto u = [&](double x) { return x <= 0.5 ? q * x : q * 0.5 + q / 10 * (x - 0.5); };
    std::vector<int> material_of(d.points.size(), 0);
    int interface_points[3] = {0, 0, 0};
    for (const auto& c : d.cells) {
        ASSERT_EQ(c.type, "triangle6");
        ASSERT_TRUE(c.material == 1 || c.material == 2) << c.material;
        ASSERT_EQ(c.nodes.size(), 6u);
        for (int n : c.nodes) {
            ASSERT_GE(n, 0);
            ASSERT_LT(n, static_cast<int>(d.points.size()));
            // A point belongs to the cells of one material only.
            if (material_of[n] == 0) material_of[n] = c.material;
            EXPECT_EQ(material_of[n], c.material) << "point " << n;
        }
        // Midside points lie halfway between their corners, in the format's order.
        const auto mid = [&](int a, int b, int m) {
            for (int x = 0; x < 2; ++x)
                EXPECT_NEAR(d.points[m][x], (d.points[a][x] + d.points[b][x]) / 2, 1e-9);
        };
        mid(c.nodes[0], c.nodes[1], c.nodes[3]);
        mid(c.nodes[1], c.nodes[2], c.nodes[4]);
        mid(c.nodes[2], c.nodes[0], c.nodes[5]);
    }
    for (std::size_t i = 0; i < d.points.size(); ++i) {
        const std::vector<double>& p = d.points[i];
        ASSERT_EQ(p.size(), 5u);
        ASSERT_NE(material_of[i], 0) << "a point no cell uses";
        const double x = p[0];
        EXPECT_LT(material_of[i] == 1 ? x : 1 - x, 0.5 + 1e-12);
        const double k = material_of[i] == 1 ? 1 : 10;
        // Which slab is the insulator is the mesher's choice of material
        // numbers: the conductivity says.
        const bool left = x < 0.5 - 1e-9 || (std::fabs(x - 0.5) < 1e-9 && p[3] == 1);
        EXPECT_EQ(p[3], left ? 1 : 10) << "at " << x;
        (void)k;
        EXPECT_NEAR(p[4], u(x), 1e-9) << "at " << x << ", " << p[1];
        if (std::fabs(x - 0.5) < 1e-9) ++interface_points[material_of[i]];
    }
    EXPECT_GT(interface_points[1], 0);
    EXPECT_EQ(interface_points[1], interface_points[2]);
}

// ---------------------------------------------------------------- transfer files

// The first value at each node of a transfer file, by the node's
// coordinates, as written (the text before the value).
std::map<std::string, std::string> transfer_values(const std::string& text, int dimension,
                                                   int& blocks)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    int left = 0;
    blocks = 0;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        if (left > 0) {
            --left;
            std::string at, word;
            for (int a = 0; a < dimension && l >> word; ++a)
                at += word + " ";
            l >> word;
            out[at] = word;
            continue;
        }
        int count = 0;
        std::string word;
        if (l >> count >> word && word == "NODES" && count > 0) {
            ++blocks;
            left = count;
        }
    }
    return out;
}

// The writer's mesh (coarser than the reader's script would make) becomes
// the reading run's mesh, and the saved items come back: a file written
// again from the transferred fields holds the very same nodes and values.
TEST_F(ExampleExports, TransferReadTakesTheSavedMeshAndItsValues)
{
    ASSERT_TRUE(run_example("transfer_write")) << log_of("transfer_write");
    const std::string written = exported("transfer_write_02.dat");
    // One constant, two material blocks, no faces in 2D, the end line.
    EXPECT_NE(written.find("\n 3 VARIABLES\nu\nk\nc = 2.5 \n"), std::string::npos) << written;
    EXPECT_EQ(written.find("FACES"), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 9), " 0 NODES\n");
    int blocks = 0;
    const auto saved = transfer_values(written, 2, blocks);
    EXPECT_EQ(blocks, 2);

    const std::string text = runtest::read_file(std::string(TOLV_EXAMPLES) + "/transfer_read.pde");
    std::string again = text;
    again.replace(again.find("PLOTS"), 5, "PLOTS\n  TRANSFER(um, km, cm) FILE 'again.dat'");
    PageJob* job = open(script("again", again.c_str()));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("again");
    close(job);
    const std::regex grid(R"(Grid 1: (\d+) nodes)");
    std::smatch a, b;
    const std::string first = log_of("transfer_write"), second = log_of("again");
    ASSERT_TRUE(std::regex_search(first, a, grid)) << first;
    ASSERT_TRUE(std::regex_search(second, b, grid)) << second;
    EXPECT_EQ(a[1], b[1]);
    // The reading script's slabs are alike: one material, one block.
    const auto read = transfer_values(exported("again.dat"), 2, blocks);
    EXPECT_EQ(blocks, 1);
    ASSERT_EQ(read.size(), saved.size());
    EXPECT_TRUE(read == saved);
    for (const auto& [at, value] : saved) {
        auto it = read.find(at);
        ASSERT_NE(it, read.end()) << at;
        EXPECT_EQ(it->second, value) << "at " << at;
    }
}

// TRANSFER alone on a finer mesh of other boundaries: the saved fields are
// interpolated where the new run evaluates them (the temperature is linear
// in each slab, which the saved quadratic cells hold exactly), and a point
// outside the saved mesh is an error of the run.
TEST_F(ExampleExports, TransferInterpolatesOnANewMesh)
{
    ASSERT_TRUE(run_example("transfer_write")) << log_of("transfer_write");
    const char* reader = "TITLE 'new mesh'\nSELECT NGRID = 30\nVARIABLES w\n"
                         "DEFINITIONS\n  TRANSFER('transfer_write_02.dat', ut, kt)\n"
                         "  q = 20/11\n"
                         "  exact = if x < 0.5 then q*x else q/2 + q/10*(x - 0.5)\n"
                         "  worst = globalmax(abs(ut - exact))\n"
                         "  left = val(kt, 0.2, 0.4)\n  right = val(kt, 0.8, 0.4)\n"
                         "EQUATIONS\n  w: div(grad(w)) = 0\n"
                         "BOUNDARIES\n  REGION 1\n"
                         "    START(0.1,0.1) VALUE(w) = 0 LINE TO (0.9,0.1) TO (0.9,0.9) "
                         "TO (0.1,0.9) TO CLOSE\n"
                         "PLOTS\n  SUMMARY PRINTONLY\n    REPORT worst\n    REPORT left\n"
                         "    REPORT right\nEND\n";
    PageJob* job = open(script("newmesh", reader));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("newmesh");
    close(job);
    const std::map<std::string, double> r = summary_reports(dir, "newmesh");
    ASSERT_EQ(r.count("worst"), 1u) << log_of("newmesh");
    EXPECT_LT(r.at("worst"), 1e-6);
    EXPECT_EQ(r.at("left"), 1);
    EXPECT_EQ(r.at("right"), 10);
}

// A time run's restart dump restarts a copy of its script at the saved time:
// the heat that decays from t = 0 to 0.05 in the first run goes on decaying
// to t = 0.1 in the second, which starts where the first stopped.
TEST_F(ExampleExports, ARestartDumpRestartsAtTheSavedTime)
{
    const std::string head = "TITLE 'heat'\nVARIABLES u\nDEFINITIONS\n";
    const std::string tail = "  middle = val(u, 0.5, 0.5)\n"
                             "EQUATIONS\n  u: dt(u) = div(grad(u))\n"
                             "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0) "
                             "TO (1,1) TO (0,1) TO CLOSE\n";
    const std::string first =
        head + tail + "INITIAL VALUES\n  u = sin(pi*x)*sin(pi*y)\n" + "TIME 0 TO 0.05\nEND\n";
    PageJob* job = open(script("heat", first.c_str()));
    thread_of(job)->restart_dump.store(1);
    run_to_end(job);
    close(job);
    EXPECT_NE(log_of("heat").find("A restart file has been written to"), std::string::npos)
        << log_of("heat");
    const std::string dump = exported("heat.rst");
    ASSERT_NE(dump.find("\nTIME = 0.05\n"), std::string::npos) << dump.substr(0, 400);
    ASSERT_NE(dump.find("\nDELTAT ="), std::string::npos);

    const std::string second =
        head + "  TRANSFERMESHTIME('heat.rst', u0)\n" + tail +
        "INITIAL VALUES\n  u = u0\nTIME 0 TO 0.1\n"
        "PLOTS\n  FOR t = 0.1\n  SUMMARY PRINTONLY\n    REPORT middle\nEND\n";
    job = open(script("again", second.c_str()));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("again");
    close(job);
    const std::map<std::string, double> r = summary_reports(dir, "again");
    ASSERT_EQ(r.count("middle"), 1u) << log_of("again");
    const double pi = 4 * std::atan(1.0);
    EXPECT_NEAR(r.at("middle"), std::exp(-2 * pi * pi * 0.1), 2e-3) << log_of("again");
}

// TecPlot and AcuMesh files, read by a parser of their point format written
// here: one zone of linear triangles per material, named after its region,
// with its own node numbers; the temperature at each node is the solution.
TEST_F(ExampleExports, TecPlotZonesAreTheMaterials)
{
    std::string text = runtest::read_file(std::string(TOLV_EXAMPLES) + "/transfer_write.pde");
    const std::size_t plots = text.find("PLOTS");
    text = text.substr(0, plots) + "PLOTS\n  TECPLOT(u, k)\n  ACUMESH(u, k)\nEND\n";
    PageJob* job = open(script("zones", text.c_str()));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("zones");
    close(job);
    const double q = 20.0 / 11;
    const auto u = [&](double x) { return x <= 0.5 ? q * x : q * 0.5 + q / 10 * (x - 0.5); };
    for (const char* file : {"zones_01.dat", "zones_02.acu"}) {
        SCOPED_TRACE(file);
        std::istringstream in(exported(file));
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "TITLE=\"transfer write - u\"");
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "VARIABLES=\"X\",\"Y\",\"u\",\"k\"");
        std::vector<std::string> titles;
        static const std::regex zone(
            R"re(ZONE N=(\d+) E=(\d+) ET=TRIANGLE F=FEPOINT T="([^"]*)")re");
        while (std::getline(in, line)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, zone)) << line;
            titles.push_back(m[3]);
            const int n = std::stoi(m[1]), e = std::stoi(m[2]);
            ASSERT_GT(n, 3);
            ASSERT_GT(e, 0);
            double k = 0;
            for (int i = 0; i < n; ++i) {
                ASSERT_TRUE(std::getline(in, line));
                std::istringstream l(line);
                double x, y, value, kk;
                ASSERT_TRUE(l >> x >> y >> value >> kk) << line;
                EXPECT_NEAR(value, u(x), 1e-9) << line;
                if (i == 0) k = kk;
                EXPECT_EQ(kk, k) << "one material, one conductivity";
            }
            EXPECT_EQ(k, titles.back() == "insulator" ? 1 : 10);
            std::vector<int> used(static_cast<std::size_t>(n) + 1, 0);
            for (int i = 0; i < e; ++i) {
                ASSERT_TRUE(std::getline(in, line));
                std::istringstream l(line);
                int a, b, c;
                ASSERT_TRUE(l >> a >> b >> c) << line;
                for (int v : {a, b, c}) {
                    ASSERT_GE(v, 1);
                    ASSERT_LE(v, n);
                    used[static_cast<std::size_t>(v)] = 1;
                }
            }
            EXPECT_EQ(std::count(used.begin(), used.end(), 1), n) << "every node in a cell";
        }
        EXPECT_EQ(titles, (std::vector<std::string>{"insulator", "conductor"}));
    }
}

// The netCDF file of a steady run, read by ncdump and by the netCDF4 module
// of Python: the grid's dimensions and coordinate variables, one variable
// per expression over them, and the values of the solution at the grid
// points.
TEST_F(ExampleExports, CdfIsReadByNcdumpAndPython)
{
    std::string text = runtest::read_file(std::string(TOLV_EXAMPLES) + "/transfer_write.pde");
    text = text.substr(0, text.find("PLOTS")) + "PLOTS\n  CDF(u, k) POINTS = (11, 6)\nEND\n";
    PageJob* job = open(script("grid", text.c_str()));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("grid");
    close(job);
    const std::string header = program_reads(dir, "ncdump -h '" + dir + "grid_01.cdf'");
    for (const char* line : {"\tX = 11 ;", "\tY = 6 ;", "\tfloat X(X) ;", "\tfloat u(X, Y) ;",
                             "\tfloat k(X, Y) ;", "\t\tu:valid_range = ",
                             "\t\tu:missing_value = 1.e+37f ;", ":title = \"transfer write\" ;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;

    const char* const dump = R"(import sys, netCDF4
f = netCDF4.Dataset(sys.argv[1])
print(len(f.dimensions["X"]), len(f.dimensions["Y"]))
x, y, u, k = (f.variables[n][:] for n in ("X", "Y", "u", "k"))
print(*[repr(float(v)) for v in f.variables["u"].valid_range])
for i in range(len(x)):
    for j in range(len(y)):
        print(repr(float(x[i])), repr(float(y[j])), repr(float(u[i, j])), repr(float(k[i, j])))
)";
    std::istringstream in(python_reads(dir, dump, dir + "grid_01.cdf"));
    int nx = 0, ny = 0;
    double lo = 0, hi = 0;
    ASSERT_TRUE(in >> nx >> ny >> lo >> hi);
    EXPECT_EQ(nx, 11);
    EXPECT_EQ(ny, 6);
    const double q = 20.0 / 11;
    const auto exact = [&](double x) { return x <= 0.5 ? q * x : q * 0.5 + q / 10 * (x - 0.5); };
    double seen_lo = 1e300, seen_hi = -1e300;
    for (int n = 0; n < nx * ny; ++n) {
        double x, y, u, k;
        ASSERT_TRUE(in >> x >> y >> u >> k) << "point " << n;
        EXPECT_NEAR(x, 0.1 * (n / ny), 1e-6);
        EXPECT_NEAR(y, 0.2 * (n % ny), 1e-6);
        EXPECT_NEAR(u, exact(x), 1e-6) << "at " << x << ", " << y;
        if (std::fabs(x - 0.5) > 1e-3) {
            EXPECT_EQ(k, x < 0.5 ? 1 : 10) << "at " << x;
        }
        seen_lo = std::min(seen_lo, u), seen_hi = std::max(seen_hi, u);
    }
    EXPECT_NEAR(lo, seen_lo, 1e-6);
    EXPECT_NEAR(hi, seen_hi, 1e-6);
}

// A time run adds one record per output along the time dimension.
TEST_F(ExampleExports, CdfOfATimeRunHoldsARecordPerOutput)
{
    std::string text = runtest::read_file(std::string(TOLV_EXAMPLES) + "/heat_rod.pde");
    text = text.substr(0, text.find("PLOTS")) +
           "PLOTS\n  FOR t = 0.02 BY 0.02 TO 0.06\n  CDF(u) POINTS = 5\nEND\n";
    PageJob* job = open(script("rod", text.c_str()));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("rod");
    close(job);
    const char* const dump = R"(import sys, netCDF4
f = netCDF4.Dataset(sys.argv[1])
t = f.variables["T"][:]
print(len(t), *[repr(float(v)) for v in t])
u = f.variables["u"][:]
print(*[repr(float(v)) for v in u[-1]])
)";
    std::istringstream in(python_reads(dir, dump, dir + "rod_01.cdf"));
    int records = 0;
    ASSERT_TRUE(in >> records) << program_reads(dir, "ncdump '" + dir + "rod_01.cdf'");
    ASSERT_GE(records, 3);
    std::vector<double> t(static_cast<std::size_t>(records));
    for (double& v : t)
        ASSERT_TRUE(in >> v);
    EXPECT_NEAR(t.back(), 0.06, 1e-6);
    for (std::size_t i = 1; i < t.size(); ++i)
        EXPECT_LT(t[i - 1], t[i]);
    const double pi = 4 * std::atan(1.0);
    for (int i = 0; i < 5; ++i) {
        double u = 0;
        ASSERT_TRUE(in >> u);
        EXPECT_NEAR(u, std::exp(-pi * pi * 0.06) * std::sin(pi * 0.25 * i), 2e-3) << i;
    }
}

// The L-shape's grid over its box: the points of the missing quarter
// (x > 0, y < 0) are missing in the netCDF file (netCDF4 masks them) and
// nan in the table (numpy's missing value); the others, those on the
// boundary of the quarter too, hold u near the exact solution beside it.
TEST_F(ExampleExports, LshapeGridsLeaveTheMissingQuarterEmpty)
{
    ASSERT_TRUE(run_example("lshape")) << log_of("lshape");
    const char* const cdf = R"(import sys, warnings, numpy, netCDF4
warnings.simplefilter("error")
f = netCDF4.Dataset(sys.argv[1])
x, y, u, e = (f.variables[n][:] for n in ("X", "Y", "u", "exact"))
for i in range(len(x)):
    for j in range(len(y)):
        missing = numpy.ma.is_masked(u[i, j])
        print(repr(float(x[i])), repr(float(y[j])), "missing" if missing else repr(float(u[i, j])),
              "missing" if missing else repr(float(e[i, j])))
)";
    const std::string table = std::string(runtest::python_body) + R"(
import sys, numpy
words = " ".join(body(sys.argv[1])).split()
x = numpy.array(words[2:11], float)
y = numpy.array(words[13:22], float)
blocks = " ".join(words).split("DATA")[1:]
u, e = (numpy.array(b.split("}")[1].split(), float).reshape(9, 9) for b in blocks)
for i in range(9):
    for j in range(9):
        missing = numpy.isnan(u[j, i])
        print(repr(x[i]), repr(y[j]), "missing" if missing else repr(u[j, i]),
              "missing" if missing else repr(e[j, i]))
)";
    for (const auto& [file, reader] :
         {std::pair<std::string, std::string>{"lshape_01.cdf", cdf}, {"lshape_02.tbl", table}}) {
        SCOPED_TRACE(file);
        std::istringstream in(python_reads(dir, reader, dir + file));
        int points = 0, missing = 0;
        for (std::string sx, sy, su, se; in >> sx >> sy >> su >> se; ++points) {
            SCOPED_TRACE(sx + ", " + sy);
            const double x = std::stod(sx), y = std::stod(sy);
            const bool outside = x > 1e-6 && y < -1e-6;
            EXPECT_EQ(su == "missing", outside);
            EXPECT_EQ(se == "missing", outside);
            if (su == "missing") {
                ++missing;
                continue;
            }
            EXPECT_NEAR(std::stod(su), std::stod(se), 2e-3);
        }
        EXPECT_EQ(points, 81);
        EXPECT_EQ(missing, 16);
    }
}

// The time series of the rod: one netCDF file whose record coordinate holds
// the times unrounded; one TecPlot file whose zones say their time; a VTK
// file per time, which meshio reads, with the time in its title line and in
// its field data.
TEST_F(ExampleExports, HeatRodExportsSayTheirTimes)
{
    ASSERT_TRUE(run_example("heat_rod")) << log_of("heat_rod");
    const char* const cdf = R"(import sys, warnings, netCDF4
warnings.simplefilter("error")
f = netCDF4.Dataset(sys.argv[1])
print(f.variables["T"].dtype, *[repr(float(t)) for t in f.variables["T"][:]])
)";
    EXPECT_EQ(python_reads(dir, cdf, dir + "heat_rod_01.cdf"), "float64 0.02 0.04 0.06 0.08 0.1\n");
    std::vector<std::string> zones;
    static const std::regex zone(R"re(ZONE [^\n]*T="([^"]*)"\nSOLUTIONTIME=(\S+))re");
    const std::string tecplot = exported("heat_rod_02.dat");
    for (auto it = std::sregex_iterator(tecplot.begin(), tecplot.end(), zone);
         it != std::sregex_iterator(); ++it)
        zones.push_back((*it)[1].str() + " at " + (*it)[2].str());
    EXPECT_EQ(zones, (std::vector<std::string>{
                         "MATERIAL 1 TIME=0.02 at 0.02", "MATERIAL 1 TIME=0.04 at 0.04",
                         "MATERIAL 1 TIME=0.06 at 0.06", "MATERIAL 1 TIME=0.08 at 0.08",
                         "MATERIAL 1 TIME=0.1 at 0.1"}));
    for (int k = 1; k <= 5; ++k) {
        const std::string file = "heat_rod_03_" + std::to_string(k) + ".vtk";
        SCOPED_TRACE(file);
        const vtkdump d = read_vtkdump(python_reads(dir, meshio_dump, dir + file));
        EXPECT_GT(d.cells.size(), 4u);
        const std::vector<std::string> lines = text_lines(exported(file));
        ASSERT_GE(lines.size(), 8u);
        char time[16];
        std::snprintf(time, sizeof time, "%g", 0.02 * k);
        EXPECT_NE(lines[1].find(std::string(", Time ") + time + "\""), std::string::npos)
            << lines[1];
        EXPECT_EQ(lines[4], "FIELD FieldData 1");
        EXPECT_EQ(lines[5], "TIME 1 1 double");
        EXPECT_NEAR(std::stod(lines[6]), 0.02 * k, 1e-15);
    }
}

// The modes of the membrane: one netCDF file with a record per mode and the
// mode's eigenvalue beside its number; one TecPlot file whose zones name
// their mode and eigenvalue; a VTK file per mode with both in its title line
// and its field data.
TEST_F(ExampleExports, MembraneModesExportsSayTheirModes)
{
    ASSERT_TRUE(run_example("membrane_modes")) << log_of("membrane_modes");
    const double pi2 = 4 * std::atan(1.0) * 4 * std::atan(1.0);
    const double ratios[6] = {2, 5, 5, 8, 10, 10};
    const char* const cdf = R"(import sys, warnings, netCDF4
warnings.simplefilter("error")
f = netCDF4.Dataset(sys.argv[1])
for m, e in zip(f.variables["Mode"][:], f.variables["Eigenvalue"][:]):
    print(int(m), repr(float(e)))
)";
    std::istringstream in(python_reads(dir, cdf, dir + "membrane_modes_01.cdf"));
    std::vector<double> eigenvalues;
    for (int m = 0, expected = 1; in >> m; ++expected) {
        double e = 0;
        ASSERT_TRUE(in >> e);
        EXPECT_EQ(m, expected);
        eigenvalues.push_back(e);
    }
    ASSERT_EQ(eigenvalues.size(), 6u);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(eigenvalues[k] / pi2, ratios[k], 1e-3 * ratios[k]) << "mode " << k + 1;

    std::vector<std::string> zones;
    static const std::regex zone(R"re(ZONE [^\n]*T="([^"]*)")re");
    // Regression: the copies of a command for each mode took list positions
    // of their own (TecPlot, the second export, was numbered 07 and VTK 13):
    // a command's files carry its place among the commands.
    const std::string tecplot = exported("membrane_modes_02.dat");
    for (auto it = std::sregex_iterator(tecplot.begin(), tecplot.end(), zone);
         it != std::sregex_iterator(); ++it)
        zones.push_back((*it)[1]);
    ASSERT_EQ(zones.size(), 6u);
    for (int k = 1; k <= 6; ++k) {
        char title[96];
        std::snprintf(title, sizeof title, "MATERIAL 1 MODE=%d EIGENVALUE=%.12g", k,
                      eigenvalues[k - 1]);
        EXPECT_EQ(zones[k - 1], title);
        const std::string file = "membrane_modes_03_" + std::to_string(k) + ".vtk";
        SCOPED_TRACE(file);
        const vtkdump d = read_vtkdump(python_reads(dir, meshio_dump, dir + file));
        EXPECT_GT(d.cells.size(), 4u);
        const std::vector<std::string> lines = text_lines(exported(file));
        ASSERT_GE(lines.size(), 10u);
        std::snprintf(title, sizeof title, ", Mode %d (eigenvalue %.12g)\"", k, eigenvalues[k - 1]);
        EXPECT_NE(lines[1].find(title), std::string::npos) << lines[1];
        EXPECT_EQ(lines[4], "FIELD FieldData 2");
        EXPECT_EQ(lines[5], "MODE 1 1 int");
        EXPECT_EQ(lines[6], std::to_string(k));
        EXPECT_EQ(lines[7], "EIGENVALUE 1 1 double");
        EXPECT_NEAR(std::stod(lines[8]), eigenvalues[k - 1], 1e-9 * eigenvalues[k - 1]);
    }
}

// A script of an example with its PLOTS section replaced.
std::string with_plots(const char* example, const std::string& plots,
                       const std::string& select = "")
{
    std::string text = runtest::read_file(std::string(TOLV_EXAMPLES) + "/" + example + ".pde");
    text = text.substr(0, text.find("PLOTS")) + "PLOTS\n" + plots + "END\n";
    if (!select.empty()) text.insert(text.find("VARIABLES"), "SELECT " + select + "\n");
    return text;
}

// VTKLIN of the two slabs: the quadratic triangles split into four linear
// ones each, in the same two materials, with the same exact temperature at
// every point.
TEST_F(ExampleExports, VtkLinSplitsTheQuadraticTriangles)
{
    PageJob* job =
        open(script("lin", with_plots("transfer_write", "  VTK(u)\n  VTKLIN(u)\n").c_str()));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("lin");
    close(job);
    const vtkdump quadratic = read_vtkdump(python_reads(dir, meshio_dump, dir + "lin_01.vtk"));
    const vtkdump linear = read_vtkdump(python_reads(dir, meshio_dump, dir + "lin_02.vtk"));
    ASSERT_GT(quadratic.cells.size(), 4u);
    EXPECT_EQ(linear.cells.size(), 4 * quadratic.cells.size());
    const double q = 20.0 / 11;
    const auto u = [&](double x) { return x <= 0.5 ? q * x : q * 0.5 + q / 10 * (x - 0.5); };
    int materials[3] = {0, 0, 0};
    for (const auto& c : linear.cells) {
        ASSERT_EQ(c.type, "triangle");
        ASSERT_EQ(c.nodes.size(), 3u);
        ASSERT_TRUE(c.material == 1 || c.material == 2) << c.material;
        ++materials[c.material];
        for (int n : c.nodes) {
            ASSERT_GE(n, 0);
            ASSERT_LT(n, static_cast<int>(linear.points.size()));
        }
        const auto& a = linear.points[c.nodes[0]];
        const auto& b = linear.points[c.nodes[1]];
        const auto& d = linear.points[c.nodes[2]];
        const double area = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
        EXPECT_GT(std::fabs(area), 1e-12) << "a degenerate triangle";
    }
    EXPECT_GT(materials[1], 0);
    EXPECT_GT(materials[2], 0);
    for (const auto& p : linear.points) {
        ASSERT_EQ(p.size(), 4u);
        EXPECT_NEAR(p[3], u(p[0]), 1e-9) << "at " << p[0] << ", " << p[1];
    }
}

// A rod of 3-node edges, read by meshio: each edge is written ends first,
// then its middle, halfway between them; the points are the nodes once each
// (one material) with the exact solution u = x^2 at every one; a label with
// blanks is written as one word the reader takes.
TEST_F(ExampleExports, VtkWritesQuadraticEdgesEndsFirstAndLabelsAsOneWord)
{
    PageJob* job = open(script("rod", "TITLE 'rod'\nCOORDINATES CARTESIAN1\nVARIABLES u\n"
                                      "EQUATIONS u: dx(dx(u)) = 2\n"
                                      "BOUNDARIES REGION 1 START(0) POINT VALUE(u) = 0 LINE TO "
                                      "(0.5) TO (1) POINT VALUE(u) = 1\n"
                                      "PLOTS VTK(u, u + 1)\nEND\n"));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("rod");
    close(job);
    const vtkdump d = read_vtkdump(python_reads(dir, meshio_dump, dir + "rod_01.vtk"));
    ASSERT_EQ(d.names, (std::vector<std::string>{"u", "u%20+%201"}));
    ASSERT_GT(d.cells.size(), 4u);
    EXPECT_EQ(d.points.size(), 2 * d.cells.size() + 1);
    double length = 0;
    for (const auto& c : d.cells) {
        ASSERT_EQ(c.type, "line3");
        ASSERT_EQ(c.material, 1);
        ASSERT_EQ(c.nodes.size(), 3u);
        for (int n : c.nodes) {
            ASSERT_GE(n, 0);
            ASSERT_LT(n, static_cast<int>(d.points.size()));
        }
        const double a = d.points[c.nodes[0]][0], b = d.points[c.nodes[1]][0];
        EXPECT_NEAR(d.points[c.nodes[2]][0], (a + b) / 2, 1e-11) << "the middle is not last";
        EXPECT_GT(std::fabs(b - a), 1e-6);
        length += std::fabs(b - a);
    }
    EXPECT_NEAR(length, 1, 1e-11);
    for (const auto& p : d.points) {
        ASSERT_EQ(p.size(), 5u);
        EXPECT_NEAR(p[3], p[0] * p[0], 1e-9) << "at " << p[0];
        EXPECT_NEAR(p[4], p[3] + 1, 1e-11) << "at " << p[0];
    }
}

// Regression: a CUBIC basis with VTK, TECPLOT or ACUMESH ended a silent run
// before anything was solved. The format has no type for cubic cells: each
// file holds them split into linear ones (nine triangles each), read by
// meshio and by the TecPlot zone's counts, with u = x (1 - x) + y (1 - y)
// at every point, which the cubic basis holds exactly.
TEST_F(ExampleExports, CubicCellsAreWrittenSplitIntoLinearOnes)
{
    const char* text = "TITLE 'cubic'\nSELECT CUBIC REGRID = OFF\nVARIABLES u\n"
                       "EQUATIONS u: div(grad(u)) = -4\n"
                       "BOUNDARIES REGION 1 START(0,0) VALUE(u) = x*(1 - x) + y*(1 - y) LINE TO "
                       "(1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS VTK(u) VTKLIN(u) TECPLOT(u) "
                       "ACUMESH(u)\nEND\n";
    ccontrol::silent_mode = true;
    PageJob* job = open(script("cubic", text));
    run_to_end(job);
    ASSERT_TRUE(has_job(job)) << log_of("cubic");
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("cubic");
    close(job);
    const auto exact = [](double x, double y) { return x * (1 - x) + y * (1 - y); };
    std::size_t cells = 0;
    for (const char* file : {"cubic_01.vtk", "cubic_02.vtk"}) {
        SCOPED_TRACE(file);
        const vtkdump d = read_vtkdump(python_reads(dir, meshio_dump, dir + file));
        ASSERT_GT(d.cells.size(), 9u);
        EXPECT_EQ(d.cells.size() % 9, 0u);
        if (cells == 0) cells = d.cells.size();
        EXPECT_EQ(d.cells.size(), cells) << "VTK and VTKLIN write the same cells";
        for (const auto& c : d.cells)
            ASSERT_EQ(c.type, "triangle");
        for (const auto& p : d.points)
            EXPECT_NEAR(p[3], exact(p[0], p[1]), 1e-9) << p[0] << ", " << p[1];
    }
    for (const char* file : {"cubic_03.dat", "cubic_04.acu"}) {
        SCOPED_TRACE(file);
        const std::string t = exported(file);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(t, m, std::regex(R"(ZONE N=\d+ E=(\d+) ET=TRIANGLE )")))
            << t.substr(0, 300);
        EXPECT_EQ(std::stoul(m[1]), cells);
    }
}

// One run of the unit cube (quadratic tetrahedra) for the exports of 3D
// meshes: VTK, VTKLIN, AcuMesh with and without its surface tags, TecPlot
// and netCDF.
class CubeExports : public ExampleExports
{
protected:
    static double exact(double x, double y, double z)
    {
        const double pi = 4 * std::atan(1.0);
        return std::sin(pi * x) * std::sin(pi * y) * std::sin(pi * z);
    }
    void run_cube(const char* name, const std::string& plots, const std::string& select = "")
    {
        PageJob* job = open(script(name, with_plots("poisson_cube", plots, select).c_str()));
        run_to_end(job);
        EXPECT_FALSE(thread_of(job)->defective.load()) << log_of(name);
        close(job);
    }
};

// The 10-node tetrahedra in the format's order: corners first, then the
// middles of the edges 0-1, 1-2, 2-0, 0-3, 1-3, 2-3, each halfway between
// its corners, the corners turned so that the fourth lies on the side the
// first three face; the values at the points are the solution. VTKLIN
// writes eight linear tetrahedra for each.
TEST_F(CubeExports, VtkWritesQuadraticTetrahedraInTheFormatsOrder)
{
    run_cube("cube", "  VTK(u)\n  VTKLIN(u)\n");
    const vtkdump d = read_vtkdump(python_reads(dir, meshio_dump, dir + "cube_01.vtk"));
    ASSERT_EQ(d.names, (std::vector<std::string>{"u"}));
    ASSERT_GT(d.cells.size(), 10u);
    static const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    for (const auto& c : d.cells) {
        ASSERT_EQ(c.type, "tetra10");
        ASSERT_EQ(c.nodes.size(), 10u);
        EXPECT_EQ(c.material, 1);
        std::vector<const std::vector<double>*> at;
        for (int n : c.nodes) {
            ASSERT_GE(n, 0);
            ASSERT_LT(n, static_cast<int>(d.points.size()));
            at.push_back(&d.points[static_cast<std::size_t>(n)]);
        }
        for (int e = 0; e < 6; ++e)
            for (int x = 0; x < 3; ++x)
                EXPECT_NEAR((*at[4 + e])[x], ((*at[edges[e][0]])[x] + (*at[edges[e][1]])[x]) / 2,
                            1e-9)
                    << "edge " << e;
        double a[3], b[3], h[3];
        for (int x = 0; x < 3; ++x) {
            a[x] = (*at[1])[x] - (*at[0])[x];
            b[x] = (*at[2])[x] - (*at[0])[x];
            h[x] = (*at[3])[x] - (*at[0])[x];
        }
        const double volume = (a[1] * b[2] - a[2] * b[1]) * h[0] +
                              (a[2] * b[0] - a[0] * b[2]) * h[1] +
                              (a[0] * b[1] - a[1] * b[0]) * h[2];
        EXPECT_GT(volume, 0) << "a tetrahedron turned inside out";
    }
    for (const auto& p : d.points) {
        ASSERT_EQ(p.size(), 4u);
        EXPECT_NEAR(p[3], exact(p[0], p[1], p[2]), 3e-3) << p[0] << ", " << p[1] << ", " << p[2];
    }

    const vtkdump lin = read_vtkdump(python_reads(dir, meshio_dump, dir + "cube_02.vtk"));
    EXPECT_EQ(lin.cells.size(), 8 * d.cells.size());
    for (const auto& c : lin.cells) {
        ASSERT_EQ(c.type, "tetra");
        ASSERT_EQ(c.nodes.size(), 4u);
    }
    for (const auto& p : lin.points)
        EXPECT_NEAR(p[3], exact(p[0], p[1], p[2]), 3e-3) << p[0] << ", " << p[1] << ", " << p[2];
}

// VTKLIN of the cube meshed in 10-node and in 20-node tetrahedra: the
// linear cells meet face to face (every face inside the cube is shared by
// exactly two, every other lies on the cube's sides), none is turned inside
// out, and their volumes sum to the cube's.
TEST_F(CubeExports, VtkLinCellsMeetFaceToFace)
{
    for (const char* order : {"2", "3"}) {
        SCOPED_TRACE(std::string("ORDER ") + order);
        const std::string name = std::string("lin") + order;
        run_cube(name.c_str(), "  VTKLIN(u)\n", std::string("ORDER = ") + order + " REGRID = OFF");
        const vtkdump lin = read_vtkdump(python_reads(dir, meshio_dump, dir + name + "_01.vtk"));
        ASSERT_GT(lin.cells.size(), 100u);
        using corner = std::array<long long, 3>;
        std::map<std::array<corner, 3>, int> faces;
        double total = 0;
        for (const auto& c : lin.cells) {
            ASSERT_EQ(c.type, "tetra");
            ASSERT_EQ(c.nodes.size(), 4u);
            std::array<corner, 4> k;
            double e[3][3];
            for (int j = 0; j < 4; ++j) {
                const auto& p = lin.points.at(static_cast<std::size_t>(c.nodes[j]));
                for (int x = 0; x < 3; ++x) {
                    k[j][x] = std::llround(p[x] * 1e9);
                    if (j > 0) e[j - 1][x] = p[x] - lin.points[c.nodes[0]][x];
                }
            }
            const double volume = ((e[0][1] * e[1][2] - e[0][2] * e[1][1]) * e[2][0] +
                                   (e[0][2] * e[1][0] - e[0][0] * e[1][2]) * e[2][1] +
                                   (e[0][0] * e[1][1] - e[0][1] * e[1][0]) * e[2][2]) /
                                  6;
            EXPECT_GT(volume, 0) << "a tetrahedron turned inside out";
            total += volume;
            for (int j = 0; j < 4; ++j) {
                std::array<corner, 3> f;
                for (int i = 0, n = 0; i < 4; ++i)
                    if (i != j) f[n++] = k[i];
                std::sort(f.begin(), f.end());
                ++faces[f];
            }
        }
        EXPECT_NEAR(total, 1, 1e-9);
        int outer = 0, unmatched = 0, crowded = 0;
        for (const auto& [f, count] : faces) {
            bool side = false;
            for (int x = 0; x < 3; ++x)
                for (const long long at : {0LL, 1000000000LL})
                    side = side || (f[0][x] == at && f[1][x] == at && f[2][x] == at);
            outer += count == 1 && side;
            unmatched += count == 1 && !side;
            crowded += count > 2;
        }
        EXPECT_EQ(unmatched, 0) << "inner faces met by one cell only";
        EXPECT_EQ(crowded, 0) << "faces met by three cells or more";
        EXPECT_GT(outer, 0);
    }
}

// The AcuMesh file of the cube: after " : " each tetrahedron line tags its
// four faces (face j opposite corner j) with the surface each lies on, 1 at
// the bottom, 2 at the top, 0 on the sidewalls and inside; under SURFTAGS
// off, and in the TecPlot file, the lines hold the corners alone.
TEST_F(CubeExports, AcuMeshTagsTheFacesWithTheirSurfaces)
{
    run_cube("tags", "  ACUMESH(u)\n  TECPLOT(u)\n");
    run_cube("plain", "  ACUMESH(u)\n", "SURFTAGS = OFF");
    struct row
    {
        const char* file;
        bool tagged;
    } rows[] = {{"tags_01.acu", true}, {"tags_02.dat", false}, {"plain_01.acu", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        std::istringstream in(exported(r.file));
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "VARIABLES=\"X\",\"Y\",\"Z\",\"u\"");
        ASSERT_TRUE(std::getline(in, line));
        static const std::regex zone(
            R"re(ZONE N=(\d+) E=(\d+) ET=TETRAHEDRON F=FEPOINT T="[^"]*")re");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, zone)) << line;
        const int n = std::stoi(m[1]), e = std::stoi(m[2]);
        std::vector<std::array<double, 3>> xyz;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(std::getline(in, line));
            std::istringstream l(line);
            std::array<double, 3> x{};
            double u = 0;
            ASSERT_TRUE(l >> x[0] >> x[1] >> x[2] >> u) << line;
            EXPECT_NEAR(u, exact(x[0], x[1], x[2]), 3e-3) << line;
            xyz.push_back(x);
        }
        int tags[3] = {0, 0, 0};
        for (int i = 0; i < e; ++i) {
            ASSERT_TRUE(std::getline(in, line));
            const std::size_t colon = line.find(':');
            ASSERT_EQ(colon != std::string::npos, r.tagged) << line;
            std::istringstream corners(line.substr(0, colon));
            int v[4];
            ASSERT_TRUE(corners >> v[0] >> v[1] >> v[2] >> v[3]) << line;
            for (int k : v) {
                ASSERT_GE(k, 1);
                ASSERT_LE(k, n);
            }
            if (!r.tagged) continue;
            std::istringstream faces(line.substr(colon + 1));
            for (int j = 0; j < 4; ++j) {
                int tag = -1;
                ASSERT_TRUE(faces >> tag) << line;
                bool bottom = true, top = true;
                for (int k = 0; k < 4; ++k) {
                    if (k == j) continue;
                    const double z = xyz[static_cast<std::size_t>(v[k] - 1)][2];
                    bottom = bottom && std::fabs(z) < 1e-9;
                    top = top && std::fabs(z - 1) < 1e-9;
                }
                EXPECT_EQ(tag, bottom ? 1 : top ? 2 : 0) << line << " face " << j + 1;
                ++tags[tag >= 0 && tag <= 2 ? tag : 0];
            }
        }
        if (r.tagged) {
            EXPECT_GT(tags[1], 0);
            EXPECT_GT(tags[2], 0);
        }
        EXPECT_FALSE(std::getline(in, line)) << "one zone: " << line;
    }
}

// The netCDF file of the cube: three dimensions, the values over (X, Y, Z)
// with Z varying fastest, and the solution at the grid points.
TEST_F(CubeExports, CdfHoldsTheGridOfTheCube)
{
    run_cube("grid3", "  CDF(u) POINTS = (5, 4, 3)\n");
    const std::string header = program_reads(dir, "ncdump -h '" + dir + "grid3_01.cdf'");
    for (const char* line :
         {"\tX = 5 ;", "\tY = 4 ;", "\tZ = 3 ;", "\tfloat Z(Z) ;", "\tfloat u(X, Y, Z) ;"})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    const char* const dump = R"(import sys, netCDF4
f = netCDF4.Dataset(sys.argv[1])
x, y, z, u = (f.variables[n][:] for n in ("X", "Y", "Z", "u"))
print(u.shape[0], u.shape[1], u.shape[2])
for i in range(len(x)):
    for j in range(len(y)):
        for k in range(len(z)):
            print(repr(float(x[i])), repr(float(y[j])), repr(float(z[k])), repr(float(u[i, j, k])))
)";
    std::istringstream in(python_reads(dir, dump, dir + "grid3_01.cdf"));
    int nx = 0, ny = 0, nz = 0;
    ASSERT_TRUE(in >> nx >> ny >> nz);
    EXPECT_EQ(nx, 5);
    EXPECT_EQ(ny, 4);
    EXPECT_EQ(nz, 3);
    for (int n = 0; n < nx * ny * nz; ++n) {
        double x, y, z, u;
        ASSERT_TRUE(in >> x >> y >> z >> u) << "point " << n;
        EXPECT_NEAR(x, 0.25 * (n / (ny * nz)), 1e-6);
        EXPECT_NEAR(y, (n / nz % ny) / 3.0, 1e-6);
        EXPECT_NEAR(z, 0.5 * (n % nz), 1e-6);
        EXPECT_NEAR(u, exact(x, y, z), 3e-3) << "at " << x << ", " << y << ", " << z;
    }
}

// Regression: a grid column that met the domain at no grid point was taken
// again a little way in, and its points outside the domain written with the
// values from there. On a diamond, the columns at its left and right corners
// (x = 0 and 1) lie outside but for the corners themselves, which are no
// grid points: every point of them is missing; inside, u is the linear
// solution, and the points outside the diamond are missing too.
TEST_F(ExampleExports, CdfLeavesThePointsOutsideADiamondMissing)
{
    const char* text = "TITLE 'diamond'\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\n"
                       "BOUNDARIES REGION 1 START (0,0.5) VALUE(u) = x + 2*y\n"
                       "  LINE TO (0.5,0) TO (1,0.5) TO (0.5,1) TO CLOSE\n"
                       "PLOTS\n  CDF(u) POINTS = (5, 4)\nEND\n";
    PageJob* job = open(script("diamond", text));
    run_to_end(job);
    EXPECT_FALSE(thread_of(job)->defective.load()) << log_of("diamond");
    close(job);
    const char* const dump = R"(import sys, warnings, numpy, netCDF4
warnings.simplefilter("error")
f = netCDF4.Dataset(sys.argv[1])
x, y, u = (f.variables[n][:] for n in ("X", "Y", "u"))
for i in range(len(x)):
    for j in range(len(y)):
        v = u[i, j]
        print(repr(float(x[i])), repr(float(y[j])), "missing" if numpy.ma.is_masked(v) else repr(float(v)))
)";
    std::istringstream in(python_reads(dir, dump, dir + "diamond_01.cdf"));
    int points = 0, found = 0;
    for (std::string sx, sy, su; in >> sx >> sy >> su; ++points) {
        const double x = std::stod(sx), y = std::stod(sy);
        SCOPED_TRACE(sx + ", " + sy);
        // Inside the diamond |x - 0.5| + |y - 0.5| <= 0.5 (within the
        // coordinates' float rounding).
        const bool inside = std::fabs(x - 0.5) + std::fabs(y - 0.5) <= 0.5 + 1e-6;
        EXPECT_EQ(su != "missing", inside);
        if (su == "missing") continue;
        ++found;
        EXPECT_NEAR(std::stod(su), x + 2 * y, 1e-6);
    }
    EXPECT_EQ(points, 20);
    EXPECT_EQ(found, 8); // two at x = 0.25 and at 0.75, four at 0.5 (two corners)
}

} // namespace
