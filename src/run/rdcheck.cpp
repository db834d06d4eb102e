// The headless script checker.
#include "run/rdcheck.h"

#include "baselib/TraceGuard.h"
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rddump.h"
#include "reader/rddxf.h"
#include "reader/rdpde.h"
#include "run/control.h"
#include "trees/formulas.h"
#include "trees/params.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

std::string lower_case(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Points the thread's debug and log streams elsewhere for one check.
struct streams
{
    // Members are initialized in the order they are declared, so rec is set first and both streams
    // are saved through it before the constructor's body overwrites them.
    threadinfo* rec = threadinfo::current();
    FILE* dbf = rec->dbf;
    FILE* log = rec->log;
    streams(FILE* debug)
    {
        rec->dbf = debug;
        rec->log = nullptr;
    }
    ~streams()
    {
        rec->dbf = dbf;
        rec->log = log;
    }
};

void usage()
{
    std::fprintf(
        stderr,
        "usage: tolvane-check [--trace] [--listing] [--grammar] [--stage N] FILE.pde|FILE.dxf\n");
}

} // namespace

// The streams guard is built before the problem, so the problem is destroyed first, with the
// streams still redirected, and they are restored after it on every return.
int rdcheck::check(const char* path, const options& opt, FILE* out, FILE* err)
{
    TraceGuard tg("rdcheck::check");
    if (!err) err = out;
    streams redirect(opt.listing ? stderr : nullptr);
    pdedat problem;
    control::make_parts(&problem);
    problem.stage = opt.stage;
    try {
        if (!rdpde::open_script(&problem, path)) {
            std::fprintf(err, "Cannot open the script %s\n", path);
            return cannot_open;
        }
        // The reader is touched only after open_script succeeded, and its switches must be set
        // before run_parse starts reading.
        problem.reader->trace_on = opt.trace;
        problem.reader->grammar_only = opt.grammar;
        problem.reader->require_boundaries = opt.whole;
        rdpde::run_parse(&problem);
        // What the analysis would find of the definitions: their order and
        // the first recursion.
        if (!opt.grammar) params::param_dependencies(&problem.formulation->params);
    } catch (const rt_exception& e) {
        if (e.code != rt_exception::script_error) {
            std::fprintf(err, "%s\n", e.errmsg.c_str());
            return other_error;
        }
        // An error without a location gets a default Thrower. Either way the reference holds a
        // copy that lives to the end of the block.
        const Thrower& at = e.location ? *e.location : Thrower();
        const std::string& m = e.errmsg;
        std::fprintf(err, "***** %s:\n%s%s", at.place().c_str(), m.c_str(),
                     !m.empty() && m.back() == '\n' ? "" : "\n");
        return script_error;
    }
    // Reached only when nothing was thrown, so a script in error gives its error block and no
    // dump.
    rddump::options dopt;
    dopt.trace = opt.trace;
    rddump::dump(out, &problem, dopt);
    return read_ok;
}

int rdcheck::main(int argc, char** argv)
{
    TraceGuard tg("rdcheck::main");
    platform::thread_fp_setup();
    options opt;
    opt.whole = true;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0) {
            opt.trace = true;
        } else if (std::strcmp(argv[i], "--listing") == 0) {
            opt.listing = true;
        } else if (std::strcmp(argv[i], "--grammar") == 0) {
            // When --stage is the last argument it has no value, fails this test and falls to the
            // next branch, which prints the usage.
            opt.grammar = true;
        } else if (std::strcmp(argv[i], "--stage") == 0 && i + 1 < argc) {
            opt.stage = std::atoi(argv[++i]);
        } else if (argv[i][0] == '-' || file) {
            usage();
            return cannot_open;
        } else {
            file = argv[i];
        }
    }
    if (!file) {
        usage();
        return cannot_open;
    }
    // A drawing is converted into the script beside it, which is then checked;
    // a conversion that failed checks nothing (an older script may be there).
    std::string script = file;
    // The length test keeps a bare ".dxf" from counting as a drawing. "plate.DXF" passes in any
    // case of letters and becomes "plate.pde".
    if (script.size() > 4 && lower_case(script.substr(script.size() - 4)) == ".dxf") {
        dxfconv conv;
        script = script.substr(0, script.size() - 4) + ".pde";
        // Its notes and errors go to the log.
        const int failed = conv.scan_dxf(file, script);
        if (!conv.error.empty()) std::fprintf(stderr, "tolvane-check: %s\n", conv.error.c_str());
        if (!conv.kept.empty())
            std::fprintf(stderr, "tolvane-check: the script %s as it was is kept as %s\n",
                         script.c_str(), conv.kept.c_str());
        // An error text alone also stops the check: a nonzero count gives 1, an error text with a
        // count of zero gives 2.
        if (failed != 0 || !conv.error.empty()) {
            platform::fp_reset();
            return failed != 0 ? script_error : cannot_open;
        }
    }
    int result = check(script.c_str(), opt, stdout, stderr);
    std::fflush(stdout);
    platform::fp_reset();
    return result;
}
