// rddump: the canonical text of what a parse of a script read, written by the
// checker (tolvane-check) and compared with expected texts by the tests. One
// section per kind of record, in a fixed order; file names are shown relative
// to the script's folder. A later part of the reader adds its records as a
// section function here (declared below, written in rddump.cpp) and calls it
// from dump() in the order the script's sections come in.
#pragma once

#include <cstdio>

class pdedat;
class parse_pde;

namespace rddump {

struct options
{
    bool trace = false; // the reductions with an action, one a line
};

// Every section of a problem that was read without error.
void dump(FILE* out, const pdedat* problem, const options& opt);

// The sections.
void files(FILE* out, const parse_pde& pp);    // "script" and "include" lines
void end(FILE* out, const pdedat* problem);     // where END stood
void actions(FILE* out, const parse_pde& pp);   // reductions not handled yet
void trace(FILE* out, const parse_pde& pp);     // "reduce <code> <handler> <lhs>"

} // namespace rddump
