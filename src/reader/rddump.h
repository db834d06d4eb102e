// rddump: the canonical text of what a parse of a script read, written by the
// checker (tolvane-check) and compared with expected texts by the tests. One
// section per kind of record, in a fixed order; file names are shown relative
// to the script's folder. A later part of the reader adds its records as a
// section function here (declared below, written in rddump.cpp) and calls it
// from dump() in the order the script's sections come in.
#pragma once

#include <cstdio>
#include <string>

class pdedat;
class parse_pde;
struct tree;

namespace rddump {

struct options
{
    bool trace = false; // the reductions with an action, one a line
};

// Every section of a problem that was read without error.
void dump(FILE* out, const pdedat* problem, const options& opt);

// The sections.
void files(FILE* out, const parse_pde& pp);   // "script" and "include" lines
void end(FILE* out, const pdedat* problem);   // where END stood
void actions(FILE* out, const parse_pde& pp); // reductions not handled yet (with the trace)
void trace(FILE* out, const parse_pde& pp);   // "reduce <code> <handler> <lhs>"

// The sections of declarations and definitions (rddump_defs.cpp); each is
// written only when it has something to show.
void problem(FILE* out, const pdedat* problem);    // title, coordinates, problem flags
void variables(FILE* out, const pdedat* problem);  // the variable records
void names(FILE* out, const pdedat* problem);      // the script's names of the global scope
void parameters(FILE* out, const pdedat* problem); // definitions, order, recursion, used set
void loops(FILE* out, const parse_pde& pp);        // the REPEAT passes read
void notices(FILE* out, const parse_pde& pp);      // one-time notices given
// The geometry sections (rddump_geom.cpp), written when they have something.
void timerange(FILE* out, const pdedat* problem); // TIME: range, halt, limit, critical times
void geometry(FILE* out, const pdedat* problem);  // the domain description and the BC table
// The output sections (rddump_plots.cpp): plot-time groups, plot records with
// their lists, the eigenvalue summary and the plot bases.
void plots(FILE* out, const pdedat* problem);
// A tree in one line, in prefix form: "(addop param#1:K 2)"; a Real Value is
// its shortest exact decimal, Real Zero "zero", a missing child "-".
std::string tree_text(const tree* t);
// The shortest decimal text that reads back as the same double.
std::string number_text(double x);

} // namespace rddump
