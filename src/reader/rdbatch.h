// rdbatch: a script that is a BATCH list of further scripts. Its actions fill
// the job's batch list (fem/runsettings.h, jobsettings) with the scripts in
// the order written, each resolved to an existing ".pde" file beside the batch
// script or as written, set the delay between two runs and mark the job as a
// batch job; the run control then runs the list. The list belongs to the job.
#pragma once

#include "reader/rdactions.h"

#include <string>

class Thrower;

namespace rdbatch {

void batchlist1(parse_pde& pp, parsecell* cell, int count); // BATCH
void batchname(parse_pde& pp, parsecell* cell, int count);  // a name: appended
void batcheck1(parse_pde& pp, parsecell* cell, int count);  // list name: resolved
void batcheck2(parse_pde& pp, parsecell* cell, int count);  // list , name: resolved
void batchdelay(parse_pde& pp, parsecell* cell, int count); // DELAY [=] value
void batch(parse_pde& pp, parsecell* cell, int count);      // END or the end of the file

// The file an entry names: its extension becomes ".pde"; it is looked for in
// the batch script's folder, then as written ("Missing File: %s" with the
// candidate at the position when neither exists).
std::string resolve(parse_pde& pp, const char* entry, const Thrower& where);

std::span<const rdactions::binding> bindings();

} // namespace rdbatch
