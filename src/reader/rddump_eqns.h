// rddump (equations and run settings): the dump sections of equations and
// their groups, initial values, constraints, fit records, ARRAY and MATRIX
// elements, the run controls the script changed and what it asks of its job.
// Each section is written only when it has something to show; nothing is owned.
#pragma once

#include <cstdio>

class pdedat;

namespace rddump {

void equations(FILE* out, const pdedat* problem); // groups, equations, initial values, constraints
void fits(FILE* out, const pdedat* problem);      // the fit records
void arrays(FILE* out, const pdedat* problem);    // ARRAY and MATRIX elements
void controls(FILE* out, const pdedat* problem);  // changed controls, debug and print switches
void job(FILE* out, const pdedat* problem);       // batch list, delay, deletions, threads, seed

} // namespace rddump
