// The scripts of examples/ run as a user runs them, to the end of a silent
// run, and must report the answers written after their END:
//
//   name = value +- tolerance     the definition `name` at the end of the run
//   name < bound                  (its value below the bound)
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
    bool bound = false; // value < limit, else |value - limit| <= tolerance
    double limit = 0, tolerance = 0;
};

// The answers written after the END line of a script.
std::vector<answer> answers_of(const std::string& text)
{
    std::vector<answer> out;
    static const std::regex end_line(R"(^\s*END\s*$)", std::regex::icase);
    static const std::regex equal(R"(^\s*(\w+)\s*=\s*(\S+)\s*\+-\s*(\S+)\s*$)");
    static const std::regex below(R"(^\s*(\w+)\s*<\s*(\S+)\s*$)");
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
        if (std::regex_match(line, m, equal))
            out.push_back({m[1], false, std::stod(m[2]), std::stod(m[3])});
        else if (std::regex_match(line, m, below))
            out.push_back({m[1], true, std::stod(m[2]), 0});
    }
    return out;
}

// What the final step of a run read; one run at a time.
std::vector<answer> asked;
std::map<std::string, double> reported;
std::string evaluation_error;

// Evaluates the asked definitions on the run's final solution, then ends the
// run as the final step does.
int read_answers(pdedat* p)
{
    std::vector<std::string> names;
    for (const answer& a : asked)
        names.push_back(a.name);
    reported = runanswers::evaluate(p, names, evaluation_error);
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
        SCOPED_TRACE(a.name);
        auto it = reported.find(a.name);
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
