// The dump sections of declarations and definitions, and the one-line text of
// a tree.
#include "reader/rddump.h"

#include "baselib/TraceGuard.h"
#include "numerics/tableinterp.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/metrics.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/tables.h"
#include "trees/tree.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Selects the classes listed in the names section; collect passes over records of other classes in
// the same scope.
bool script_class(int cls)
{
    switch (cls) {
    case idclass::Variable:
    case idclass::VariableArray:
    case idclass::ComplexVariable:
    case idclass::VectorVariable:
    case idclass::Parameter:
    case idclass::StagedParameter:
    case idclass::FunctionParameter:
    case idclass::String:
    case idclass::ArrayName:
    case idclass::MatrixName:
    case idclass::PointParameter:
    case idclass::StringParameter:
        return true;
    default:
        return false;
    }
}

// The text of one node without its operands: a whole leaf, or the head of an
// operator ("(name" with its index, payload and derivatives).
void append_node(std::string& s, const tree* t)
{
    if (!t) {
        s += "-";
        return;
    }
    // The three literal kinds return before an opening parenthesis is written. has_operands names
    // the same three, so append_tree adds no closing one for them.
    if (t->op == ops::realval) {
        s += rddump::number_text(t->slot[0].real);
        return;
    }
    if (t->op == ops::realzero) {
        s += "zero";
        return;
    }
    if (t->op == ops::treestring) {
        s += "'";
        if (t->slot[0].text) s += t->slot[0].text->c_str();
        s += "'";
        return;
    }
    // This test must stay in step with has_operands: each node that opens a parenthesis here gets
    // its ")" from append_tree, and a leaf gets none.
    const bool leaf = t->opclass == leafop;
    if (!leaf) s += "(";
    s += oprow(t->op).name;
    if (t->index != 0) s += "#" + std::to_string(t->index);
    if (t->payload) {
        s += ":";
        s += t->payload->c_str();
    }
    // The meaning of the slots depends on the operator, so this word is read only for these two.
    // With index 2 and word 3, a varble ends in "#2@3".
    if ((t->op == ops::varble || t->op == ops::eigvec) && t->slot[0].word != 0)
        s += "@" + std::to_string(t->slot[0].word);
    if (t->op == ops::varrayref) s += "[" + std::to_string(t->slot[1].word) + "]";
    // The first entry decides whether there is a derivative at all. Codes 1 to 4 pick x, y, z and
    // t from the string, whose "?" at place 0 only shifts the index; zeros are skipped and higher
    // codes give "?". Entries 1, 2, 0 are written ".xy".
    if (t->dcoord[0] != 0) { // the coordinates of a derivative, in order: ".xy"
        s += ".";
        for (std::uint8_t d : t->dcoord)
            if (d != 0) s += d <= 4 ? "?xyzt"[d] : '?';
    }
}

bool has_operands(const tree* t)
{
    return t && t->op != ops::realval && t->op != ops::realzero && t->op != ops::treestring &&
           t->opclass != leafop;
}

// The prefix text of a tree. The walk keeps its own stack: a sum of tens of
// thousands of terms is a tree as deep as it is long.
void append_tree(std::string& s, const tree* root)
{
    struct item
    {
        const tree* t;    // a node to write, unless text is set
        const char* text; // a fixed piece: " " or ")"
    };
    // The root is queued even when it is null: an item with neither tree nor text is a missing
    // node, which append_node writes as "-" and has_operands then turns away.
    std::vector<item> work{{root, nullptr}};
    while (!work.empty()) {
        const item it = work.back();
        work.pop_back();
        if (it.text) {
            s += it.text;
            continue;
        }
        append_node(s, it.t);
        if (!has_operands(it.t)) continue;
        // At most three children are walked, whatever arity says.
        const int n = std::min<int>(it.t->arity, 3);
        // The last piece pushed is the first one written, so everything goes on in reverse: the
        // closing parenthesis, then the children from last to first, each followed by the blank
        // that stands before it. For two children a and b, the pops give blank, a, blank, b and
        // ")".
        work.push_back({nullptr, ")"});
        for (int k = n; k >= 1; --k) {
            work.push_back({it.t->child(k), nullptr});
            work.push_back({nullptr, " "});
        }
    }
}

// A parameter without a name record is shown as "?", so the sections below can print any record of
// the table.
const char* name_of(const paramrec* rec)
{
    return rec->namerec ? rec->namerec->name.c_str() : "?";
}

void collect(const SYMnode* n, std::vector<const idrec*>& list)
{
    // An explicit stack instead of recursion, so a lopsided symbol tree cannot exhaust the call
    // stack. The order of the visits does not matter, because names sorts the result.
    std::vector<const SYMnode*> work;
    if (n) work.push_back(n);
    while (!work.empty()) {
        const SYMnode* x = work.back();
        work.pop_back();
        // A node that is not an idrec gives null and is not listed, but its two subtrees are still
        // walked.
        auto* rec = dynamic_cast<const idrec*>(x);
        if (rec && script_class(rec->idclass)) list.push_back(rec);
        if (x->lesser) work.push_back(x->lesser);
        if (x->greater) work.push_back(x->greater);
    }
}

} // namespace

std::string rddump::number_text(double x)
{
    char buf[64];
    // Without a format argument, to_chars writes the shortest text that reads back as the same
    // double, independent of the locale: 2.0 gives "2" and 0.1 gives "0.1". The buffer is far
    // larger than such a text needs, so the error code is not looked at.
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buf, r.ptr);
}

std::string rddump::tree_text(const tree* t)
{
    TraceGuard tg("rddump::tree_text");
    std::string s;
    append_tree(s, t);
    return s;
}

void rddump::problem(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::problem");
    if (!p->title_text.empty()) std::fprintf(out, "title '%s'\n", p->title_text.c_str());
    if (p->coords->coords_done) {
        std::fprintf(out, "coordinates");
        // Entries 1 to 3 of the coordinate list are the space coordinates and entry 4 is time. The
        // loop stops at the smallest of three, the dimension and the list's length, so a 2D
        // problem shows two names even when the list is longer.
        for (int k = 1; k <= 3 && k <= p->coords->dimension && k <= p->coord_list.length(); ++k)
            std::fprintf(out, " %s", p->coord_list[k].c_str());
        std::fprintf(out, " (%dD)", p->dimension);
        if (p->coord_list.length() >= 4) std::fprintf(out, " time %s", p->coord_list[4].c_str());
        std::fprintf(out, "\n");
    }
    if (p->timedep) std::fprintf(out, "time dependent\n");
    if (p->ctl.stages > 0 || p->nstagevalues > 0)
        std::fprintf(out, "stages %d (fewest staged values %d)\n", p->ctl.stages, p->nstagevalues);
    if (p->stage_geometry) std::fprintf(out, "geometry depends on the stage\n");
    if (p->moving) {
        std::fprintf(out, "moving mesh:");
        for (int k = 1; k <= p->movers.length(); ++k)
            std::fprintf(out, " %d", p->movers[k]);
        std::fprintf(out, "\n");
    }
    if (p->need_error) std::fprintf(out, "error estimate used\n");
}

void rddump::variables(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::variables");
    const variablevector& vars = p->variables;
    if (vars.count() == 0) return;
    std::fprintf(out, "variables %d (%d field, %d global)\n", vars.count(), p->nvars, p->nscalars);
    for (int i = 1; i <= vars.count(); ++i) {
        const varrec* v = vars[i];
        std::string line = "  " + std::to_string(i) + " " + v->name.c_str();
        // The name list normally repeats the names of the records; an entry is shown only where
        // the two differ, which makes a mismatch visible in the dump.
        if (i <= p->varnames.length() && std::strcmp(p->varnames[i].c_str(), v->name.c_str()) != 0)
            line += std::string(" listed as ") + p->varnames[i].c_str();
        // From here on, only settings that differ from their plain value are written: a threshold
        // of 0, a weight of 1 and unset marks leave no text.
        if (v->global) line += " global";
        if (v->threshold != 0) line += " threshold " + number_text(v->threshold);
        if (v->weight != 1) line += " weight " + number_text(v->weight);
        if (v->simplex) line += " simplex";
        if (v->component) line += " component " + std::to_string(v->component);
        if (v->moved) line += " moves " + std::to_string(v->moved);
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void rddump::names(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::names");
    // Scope 1 is the global scope.
    const SYMtable* global = p->symbols.scope(1);
    if (!global) return;
    std::vector<const idrec*> list;
    collect(global->root(), list);
    if (list.empty()) return;
    // Sorted by character code, so the text does not depend on the shape of the symbol tree or on
    // the order of the definitions.
    std::sort(list.begin(), list.end(), [](const idrec* a, const idrec* b) {
        return std::strcmp(a->name.c_str(), b->name.c_str()) < 0;
    });
    std::fprintf(out, "names\n");
    for (const idrec* rec : list) {
        std::string line = std::string("  ") + rec->name.c_str() + " " +
                           idtable::class_name(rec->idclass) + " " + std::to_string(rec->index);
        // The extra fields are class-specific: second is a number of elements for a variable array
        // but a dimension for a point parameter, so each is printed under its own word.
        switch (rec->idclass) {
        case idclass::VariableArray:
            line += " elements " + std::to_string(rec->second);
            break;
        case idclass::VectorVariable:
            line += " components";
            for (int c : rec->components)
                line += " " + std::to_string(c);
            break;
        case idclass::FunctionParameter:
            line += " arguments " + std::to_string(rec->argcount) + " mask " +
                    std::to_string(rec->argmask);
            break;
        case idclass::PointParameter:
            line += " dimension " + std::to_string(rec->second);
            break;
        default:
            break;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void rddump::parameters(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::parameters");
    const paramtable& table = p->formulation->params;
    if (table.count() == 0) return;
    std::fprintf(out, "parameters %d\n", table.count());
    for (int i = 1; i <= table.count(); ++i) {
        const paramrec* rec = table[i];
        std::string line = "  " + std::to_string(i) + " " + name_of(rec) + " = ";
        // A parameter with no general definition shows "-"; its definitions by region or layer may
        // still follow below.
        line += rec->definition ? tree_text(rec->definition) : "-";
        if (!rec->string.empty()) line += std::string(" string '") + rec->string.c_str() + "'";
        std::fprintf(out, "%s\n", line.c_str());
        // A slot of this list may be empty, so only filled ones are printed, each with its own
        // number: definitions in regions 1 and 3 give two lines, and the missing 2 stays visible.
        // The layer lists are treated the same way.
        for (int r = 1; r <= rec->regiondefs.count(); ++r)
            if (rec->regiondefs[r])
                std::fprintf(out, "    region %d = %s\n", r, tree_text(rec->regiondefs[r]).c_str());
        for (int l = 1; l <= rec->layerdefs.count(); ++l)
            if (rec->layerdefs[l])
                std::fprintf(out, "    layer %d = %s\n", l, tree_text(rec->layerdefs[l]).c_str());
        for (int l = 1; l <= rec->layerregiondefs.count(); ++l)
            for (int r = 1; r <= rec->layerregiondefs[l].count(); ++r)
                if (rec->layerregiondefs[l][r])
                    std::fprintf(out, "    layer %d region %d = %s\n", l, r,
                                 tree_text(rec->layerregiondefs[l][r]).c_str());
        // The list holds parameter numbers, which are turned into names through the table; the
        // declared, order and used lists further down work the same way.
        if (rec->dependencies.length() > 0) {
            std::fprintf(out, "    depends on");
            for (int k = 1; k <= rec->dependencies.length(); ++k)
                std::fprintf(out, " %s", name_of(table[rec->dependencies[k]]));
            std::fprintf(out, "\n");
        }
    }
    if (p->declared.length() > 0) {
        std::fprintf(out, "declared");
        for (int k = 1; k <= p->declared.length(); ++k)
            std::fprintf(out, " %s", name_of(table[p->declared[k]]));
        std::fprintf(out, "\n");
    }
    if (table.order.length() > 0) {
        std::fprintf(out, "order");
        for (int k = 1; k <= table.order.length(); ++k)
            std::fprintf(out, " %s", name_of(table[table.order[k]]));
        std::fprintf(out, "\n");
    }
    // Zero means that no recursion was found. A number beyond the table is shown as "?" instead of
    // being used as an index, and the compartment is added only when it is positive.
    if (table.recursion_param != 0) {
        int q = static_cast<int>(table.recursion_param);
        const char* n = q <= table.count() ? name_of(table[q]) : "?";
        if (table.recursion_compartment > 0)
            std::fprintf(out, "recursion %s in compartment %d\n", n, table.recursion_compartment);
        else
            std::fprintf(out, "recursion %s\n", n);
    }
    if (table.used.length() > 0) {
        std::fprintf(out, "used");
        for (int k = 1; k <= table.used.length(); ++k)
            std::fprintf(out, " %s", name_of(table[table.used[k]]));
        std::fprintf(out, "\n");
    }
}

namespace {

// What a table axis stands for: a coordinate, a variable or a parameter.
std::string axis_name(const pdedat* p, int code)
{
    // The code range tells the kind of axis: 1 to 4 are coordinates, 5 to 99 variables counted
    // from 5, and those above 100 parameters counted from 101. So 3 is the third coordinate, 5 the
    // first variable and 101 the first parameter.
    const paramtable& table = p->formulation->params;
    if (code >= 1 && code <= 4 && code <= p->coord_list.length())
        return p->coord_list[code].c_str();
    if (code >= 5 && code < 100 && code - 4 <= p->variables.count())
        return p->variables[code - 4]->name.c_str();
    if (code > 100 && code - 100 <= table.count()) return name_of(table[code - 100]);
    // Reached by codes outside the ranges, such as 100, and by codes inside a range with no entry
    // behind them: 7 gives "?7" when there are only two variables.
    return "?" + std::to_string(code);
}

} // namespace

void rddump::tables(FILE* out, const pdedat* p)
{
    TraceGuard tg("rddump::tables");
    const Tablevec& set = p->formulation->params.tables;
    if (set.count() == 0) return;
    std::fprintf(out, "tables %d\n", set.count());
    // Indexed by the low two bits of kind, so the index stays within the four entries; 0 is a grid
    // and the three others are splines.
    static const char* const kinds[] = {"grid", "spline", "spline", "spline"};
    for (int k = 1; k <= set.count(); ++k) {
        const tablerec* rec = set[k];
        const char* name = rec->name.c_str();
        // Only the part after the last slash is shown, so the text does not depend on the folder
        // the table was read from.
        if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
        std::string line = "  " + std::to_string(k) + " " + name + " " + kinds[rec->kind & 3];
        const tableinterp* g = rec->grid;
        const dvector* axes[3] = {};
        // Without a grid the three pointers stay null, and the loop below then writes the axis
        // names without their lengths.
        if (g) axes[0] = &g->xaxis, axes[1] = &g->yaxis, axes[2] = &g->zaxis;
        // Bounded by 3 as well as by the dimension, because axes has three entries.
        for (int a = 0; a < rec->dimension && a < 3; ++a) {
            line += " " + axis_name(p, rec->args[a]);
            if (axes[a]) line += " " + std::to_string(axes[a]->length());
        }
        if (g && g->triangulated) line += " simplex";
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void rddump::loops(FILE* out, const parse_pde& pp)
{
    TraceGuard tg("rddump::loops");
    // One line for each recorded pass, in the order of the list, with the value in the same
    // shortest form as in the trees.
    for (const auto& pass : pp.passes)
        std::fprintf(out, "repeat %s = %s\n", pass.first.c_str(), number_text(pass.second).c_str());
}

void rddump::notices(FILE* out, const parse_pde& pp)
{
    TraceGuard tg("rddump::notices");
    for (const std::string& n : pp.notices)
        std::fprintf(out, "notice %s\n", n.c_str());
}
