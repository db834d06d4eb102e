// control: the run steps that the solver thread's state loop calls in turn,
// each taking the problem and returning the next run state; the settings steps
// that give a run its controls; and the writers of the files a run leaves
// beside its script. They run on the solver thread and own nothing.
#pragma once

#include <cstdio>

class bstring;
class pdedat;

namespace control {
// Writes the script of a new problem (the template the New command starts
// from) to an open stream.
void build_newfile(FILE* out);
// The parts a problem of a run has from the start (problemparts.cpp): the
// metric, the formulation, the domain description (also the active domain)
// and the empty plot and transfer records.
void make_parts(pdedat* problem);

// Run steps (control.cpp).
int parse_file(pdedat* problem);
int do_parse(pdedat* problem);
int do_gridgen(pdedat* problem);
int do_analyze(pdedat* problem);
int do_runjob(pdedat* problem);
int do_finalplots(pdedat* problem);
int do_nextstage(pdedat* problem);
int do_stop(pdedat* problem, int state);
int do_close(pdedat* problem);
// Run-log lines of the steps: the size of a new grid, the sections not
// carried out.
void log_grid(pdedat* problem);
void log_unwritten(pdedat* problem);

// Settings (control_settings.cpp).
void preset(pdedat* problem);
void sizes(pdedat* problem);
void set_debug(pdedat* problem);
void aliases(pdedat* problem);
// Joins the solution vectors to the mesh's node vectors, so they follow regridding.
void ulinks(pdedat* problem);
int find_magic(pdedat* problem, const char* name);
// The job's part of a parse: its record gets its defaults (preset calls it)
// and, after the parse, goes to the solver thread when there is one.
void preset_job(pdedat* problem);
void hand_job(pdedat* problem);
void build_header(pdedat* problem);
int basis_of(int dimension, int order); // the basis selector; 0 for a bad pair

// Files of a run (runfiles.cpp).
void initialize_plots(pdedat* problem);
void eig_caption(pdedat* problem, int mode, int pane, const char* title);
void eig_write(pdedat* problem);
void restart_dump(pdedat* problem);
// The current local time as "%02d:%02d:%02d %d/%d/%02d".
void time_text(bstring& out);
} // namespace control
