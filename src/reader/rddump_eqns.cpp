// The dump sections of equations, fits, arrays, run controls and the job.
#include "reader/rddump_eqns.h"

#include "baselib/TraceGuard.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "reader/rddump.h"
#include "reader/rdpde.h"
#include "reader/switches.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/paramtable.h"
#include "trees/tree.h"

#include <cstring>
#include <string>

namespace {

// Variable numbers count from 1. Zero, a negative number or one past the table gives "?" instead
// of an index outside it. The pointer returned belongs to the variable's record.
const char* var_name(const pdedat* p, int k)
{
    return k >= 1 && k <= p->variables.count() ? p->variables[k]->name.c_str() : "?";
}

// "label: u v" for a list of variable numbers.
void var_list(FILE* out, const pdedat* p, const char* label, const nvector& list)
{
    // The label is written even for an empty list, so callers that want silence test the length
    // first.
    std::fprintf(out, "%s:", label);
    for (int i = 1; i <= list.length(); ++i)
        std::fprintf(out, " %s", var_name(p, list[i]));
    std::fprintf(out, "\n");
}

// A file name relative to the script's folder when it lies there.
const char* shown_file(const pdedat* p, const char* name)
{
    const std::string& folder = p->reader->folder;
    // An empty folder leaves the name whole. With folder "/a/b/", the name "/a/b/c.txt" comes back
    // as "c.txt", a pointer into the same string, so the name must outlive the result.
    if (!folder.empty() && std::strncmp(name, folder.c_str(), folder.size()) == 0)
        return name + folder.size();
    return name;
}

// Unlike var_list, this writes nothing for an empty list, so callers need no test. The numbers are
// printed raw, and the label brings its own indent.
void number_list(FILE* out, const char* label, const nvector& list)
{
    if (list.length() == 0) return;
    std::fprintf(out, "%s", label);
    for (int i = 1; i <= list.length(); ++i)
        std::fprintf(out, " %d", list[i]);
    std::fprintf(out, "\n");
}

// The position in eqs is also the variable number, which is why var_name takes i. Null slots are
// variables without an entry here; skipping them leaves the other numbers unchanged.
void equation_list(FILE* out, const pdedat* p, const char* label, const eqnvector& eqs)
{
    for (int i = 1; i <= eqs.count(); ++i)
        if (eqs[i]->equation)
            std::fprintf(out, "  %s %s: %s\n", label, var_name(p, i),
                         rddump::tree_text(eqs[i]->equation).c_str());
}

} // namespace

void rddump::equations(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::equations");
    const formulas& f = *p->formulation;
    // This decides whether the header appears. A problem with no equations but one initial value
    // still passes and opens with "equations 0".
    bool any = p->neq > 0 || f.initial_values.count() > 0 || f.initial_lambda ||
               f.constraints.count() > 0 || p->resolve.length() > 0 || p->front.length() > 0;
    if (!any) return;
    std::fprintf(out, "equations %d%s%s\n", p->neq, p->lagrangian ? " lagrangian" : "",
                 p->divgrad ? " divgrad" : "");
    // An empty group keeps its line, so the group numbers shown stay the indices of eqsets.
    for (int g = 1; g <= p->eqsets.length(); ++g)
        var_list(out, p, ("  group " + std::to_string(g)).c_str(), p->eqsets[g]);
    if (p->final_set.length() > 0) var_list(out, p, "  finally", p->final_set);
    if (p->initial_set.length() > 0) var_list(out, p, "  initial equations", p->initial_set);
    equation_list(out, p, "equation", f.equations);
    equation_list(out, p, "initial equation", f.initial_equations);
    // Global equations are numbered by their own position and not by variable, so equation_list
    // does not fit them.
    for (int i = 1; i <= f.globals.count(); ++i)
        std::fprintf(out, "  global equation %d: %s\n", i,
                     tree_text(f.globals[i]->formula).c_str());
    // Only variables with one of the two flags get a line; one with both reads "u time derivative
    // divgrad".
    for (int i = 1; i <= p->variables.count(); ++i) {
        const varrec* v = p->variables[i];
        if (v->timederiv || v->divgrad)
            std::fprintf(out, "  %s%s%s\n", v->name.c_str(), v->timederiv ? " time derivative" : "",
                         v->divgrad ? " divgrad" : "");
    }
    for (int i = 1; i <= f.initial_values.count(); ++i)
        if (f.initial_values[i])
            std::fprintf(out, "  initial %s = %s\n", var_name(p, i),
                         tree_text(f.initial_values[i]).c_str());
    if (f.initial_lambda)
        std::fprintf(out, "  initial lambda = %s\n", tree_text(f.initial_lambda).c_str());
    // Entries are dereferenced without a test, so the list must hold no null record, unlike
    // initial_values above.
    for (int i = 1; i <= f.constraints.count(); ++i)
        std::fprintf(out, "  constraint %d: %s\n", i, tree_text(f.constraints[i]->formula).c_str());
    number_list(out, "  resolve", p->resolve);
    number_list(out, "  front", p->front);
}

void rddump::fits(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::fits");
    const fitting& fits = p->formulation->fits;
    if (fits.count() == 0) return;
    std::fprintf(out, "fits %d\n", fits.count());
    for (int i = 1; i <= fits.count(); ++i) {
        const fitrec* r = fits[i];
        std::string line =
            "  " + std::to_string(i) + " " + oprow(r->op).name + " " + tree_text(r->arg);
        // Both keys are written when either is set, so the place tells them apart: 0 and 3 give
        // "keys 0 3". The two variable numbers below follow the same rule.
        if (r->key1 || r->key2)
            line += " keys " + std::to_string(r->key1) + " " + std::to_string(r->key2);
        if (r->real != 0) line += " real " + number_text(r->real);
        // Empty names are left out, so the text does not tell which slot a remaining name came
        // from.
        for (const bstring& n : r->names)
            if (!n.empty()) line += std::string(" '") + n.c_str() + "'";
        if (r->second) line += " with " + tree_text(r->second);
        if (r->var1 || r->var2)
            line += " vars " + std::to_string(r->var1) + " " + std::to_string(r->var2);
        if (r->argref) line += " argument";
        std::fprintf(out, "%s\n", line.c_str());
    }
    // These two lists belong to the fits section: the early return for a problem without fit
    // records leaves them out too.
    number_list(out, "  time integrals", p->timeints);
    number_list(out, "  jacobians", p->jacobians);
}

void rddump::arrays(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::arrays");
    const paramtable& table = p->formulation->params;
    for (int i = 1; i <= table.count(); ++i) {
        const paramrec* rec = table[i];
        const char* name = rec->namerec ? rec->namerec->name.c_str() : "?";
        if (!rec->elements_set) continue; // a definition, shown with the parameters
        // The class of the name picks the layout, because an array keeps its elements in items and
        // a matrix keeps them in rows. A record of another class writes nothing.
        if (rec->namerec && rec->namerec->idclass == idclass::ArrayName) {
            std::string line =
                std::string("array ") + name + " [" + std::to_string(rec->items.count()) + "]";
            // The first element follows a space and the others a comma, as in "array a [3] 1, 2,
            // 3".
            for (int k = 1; k <= rec->items.count(); ++k)
                line += (k == 1 ? " " : ", ") + tree_text(rec->items[k]);
            std::fprintf(out, "%s\n", line.c_str());
        } else if (rec->namerec && rec->namerec->idclass == idclass::MatrixName) {
            // The width shown is that of the first row, and a matrix without rows gives 0 without
            // touching rows[1]. The loop below uses each row's own count.
            int cols = rec->rows.count() > 0 ? rec->rows[1].count() : 0;
            std::fprintf(out, "matrix %s [%d x %d]\n", name, rec->rows.count(), cols);
            for (int r = 1; r <= rec->rows.count(); ++r) {
                std::string line = "  ";
                for (int k = 1; k <= rec->rows[r].count(); ++k)
                    line += (k == 1 ? "" : ", ") + tree_text(rec->rows[r][k]);
                std::fprintf(out, "%s\n", line.c_str());
            }
        }
    }
}

void rddump::controls(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::controls");
    switches::print_controls(out, p->ctl, true);
    // The letters pair with coord_names by a index from 0, unlike the tables that count from 1: k
    // = 1 gives Y.
    static const char axis[] = "XYZ";
    for (int k = 0; k < 3; ++k)
        if (!p->coord_names[k].empty())
            std::fprintf(out, "ALIAS %c = '%s'\n", axis[k], p->coord_names[k].c_str());
    if (!p->fourth_name.empty()) std::fprintf(out, "ALIAS T = '%s'\n", p->fourth_name.c_str());
}

void rddump::job(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::job");
    const jobsettings& j = p->job;
    if (j.batch_script) {
        std::fprintf(out, "batch delay %d\n", j.batch_delay);
        // Batch scripts are shown relative to the script's folder, whereas the names in
        // delete_list below are printed as they are stored.
        for (int i = 1; i <= j.batch_list.length(); ++i)
            std::fprintf(out, "  %s\n", shown_file(p, j.batch_list[i].c_str()));
    }
    for (int i = 1; i <= j.delete_list.length(); ++i)
        std::fprintf(out, "delete %s\n", j.delete_list[i].c_str());
    // The configured count is raised to at least 1 before comparing. With config::threads at 0, a
    // job of 1 thread prints nothing and a job of 4 prints "threads 4".
    if (j.threads != (config::threads < 1 ? 1 : config::threads))
        std::fprintf(out, "threads %d\n", j.threads);
    if (j.seeded)
        std::fprintf(out, "random seeded %d %d %d\n", j.random.ix1, j.random.ix2, j.random.ix3);
}
