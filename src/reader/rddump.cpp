// The canonical dump of a problem read by the script parser.
#include "reader/rddump.h"

#include "baselib/TraceGuard.h"
#include "fem/pdedat.h"
#include "reader/rdactions.h"
#include "reader/rddump_eqns.h"
#include "reader/rdpde.h"

#include <cstring>

namespace {

// A file name relative to the script's folder when it lies there.
const char* shown_name(const parse_pde& pp, const char* name)
{
    // An empty folder would match every name, hence the test of n. The result points into name and
    // is valid only as long as name is. With folder "runs/", the name "runs/heat.pde" is shown as
    // "heat.pde".
    std::size_t n = pp.folder.size();
    if (n > 0 && std::strncmp(name, pp.folder.c_str(), n) == 0) return name + n;
    return name;
}

} // namespace

void rddump::dump(FILE* out, const pdedat* problem, const options& opt)
{
    TraceGuard tg("rddump::dump");
    const parse_pde& pp = *problem->reader;
    files(out, pp);
    end(out, problem);
    // In a grammar-only read just the structural handlers ran, so there are no records to show
    // beyond the files and the end position.
    if (!pp.grammar_only) {
        rddump::problem(out, problem);
        variables(out, problem);
        names(out, problem);
        parameters(out, problem);
        rddump::arrays(out, problem);
        rddump::controls(out, problem);
        rddump::job(out, problem);
        rddump::equations(out, problem);
        rddump::fits(out, problem);
        timerange(out, problem);
        geometry(out, problem);
        plots(out, problem);
        loops(out, pp);
        notices(out, pp);
    }
    if (opt.trace) {
        if (!pp.grammar_only) actions(out, pp);
        trace(out, pp);
    }
}

void rddump::files(FILE* out, const parse_pde& pp)
{
    TraceGuard tg("rddump::files");
    for (int i = 1; i <= pp.files.count(); ++i) {
        const textfile* f = pp.files.file(i);
        std::fprintf(out, "%s %s (%d lines)\n", i == 1 ? "script" : "include",
                     shown_name(pp, f->name().c_str()), f->last_line());
    }
}

void rddump::end(FILE* out, const pdedat* problem)
{
    TraceGuard tg("rddump::end");
    const Thrower& e = problem->end_position;
    // Line numbers count from 1, so a line of 0 means that no END position was recorded.
    if (e.line > 0)
        std::fprintf(out, "end line %d col %d\n", e.line, e.col);
    else
        std::fprintf(out, "end none\n");
}

void rddump::actions(FILE* out, const parse_pde& pp)
{
    TraceGuard tg("rddump::actions");
    std::fprintf(out, "unhandled reductions %d\n", pp.unbuilt);
}

void rddump::trace(FILE* out, const parse_pde& pp)
{
    TraceGuard tg("rddump::trace");
    const parser::tableheader& h = pp.tables();
    for (int prod : pp.trace) {
        // The trace holds production numbers from 1, while prods is indexed from 0: production 1
        // is prods[0].
        const parser::production& p = h.prods[prod - 1];
        // Rules without an action only pass a value up and are left out.
        if (p.action == 0) continue;
        std::fprintf(out, "reduce %d %s %s\n", p.action, rdactions::action_name(p.action),
                     rdpde::symbol_text(pp, p.lhs));
    }
}
