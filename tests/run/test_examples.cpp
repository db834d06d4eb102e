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

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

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

class Example : public runtest::RunFixture, public ::testing::WithParamInterface<std::string>
{
protected:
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
    PageJob* job = open(script(name.c_str(), text.c_str()));
    thread_of(job)->steps.finalplots = read_answers;
    run_to_end(job);
    const bool defective = thread_of(job)->defective.load();
    close(job);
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
    bool run_example(const char* name)
    {
        const std::string text =
            runtest::read_file(std::string(TOLV_EXAMPLES) + "/" + name + ".pde");
        ccontrol::silent_mode = true;
        PageJob* job = open(script(name, text.c_str()));
        run_to_end(job);
        const bool defective = thread_of(job)->defective.load();
        close(job);
        return !defective;
    }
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

    const std::string csv = exported("table_grid_points.csv");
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

} // namespace
