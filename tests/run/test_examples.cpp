// The scripts of examples/ run as a user runs them, to the end of a silent
// run, and must report the answers written after their END:
//
//   name = value +- tolerance     the definition `name` at the end of the run
//   name < bound                  (its value below the bound)
//   name[k] = value +- tolerance  the same at mode k of an eigenvalue run
//
// A run that ends defective (an error, a section not carried out, an error
// estimate left above ERRLIM) fails its example. Until the SUMMARY export
// reports them, the definitions are evaluated by the engine's evaluator on
// the run's final solution, as the run evaluates them.
#include "runanswers.h"
#include "runfixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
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
std::map<std::string, double> reported;
std::string evaluation_error;

// The key of an answer among the reported values: its name, and its mode.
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
        if (auto it = values.find(a.name); it != values.end()) reported[key_of(a)] = it->second;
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
    reported.clear();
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
    for (const answer& a : asked) {
        SCOPED_TRACE(key_of(a));
        auto it = reported.find(key_of(a));
        ASSERT_NE(it, reported.end()) << log;
        if (a.bound)
            EXPECT_LT(it->second, a.limit) << log;
        else
            EXPECT_NEAR(it->second, a.limit, a.tolerance) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, Example, ::testing::ValuesIn(example_scripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

} // namespace
