// doplot: the plot records of a run carried out on its solver thread: the
// PLOTS group at the end of a steady or staged run (per mode in an
// eigenvalue run) and the exports, one record at a time: its fits brought up
// to date, its plot mesh validated, its data built, its integrals taken and
// its tables written (the TABLE export, the PRINT of elevations, 2D plots and
// summaries) and its picture drawn, stored and written to picture files
// (ELEVATION, GRID, CONTOUR, SURFACE, VECTOR); carried_out tells which
// records a run carries out whole. Also the texts of a plot page (doplot_labels.cpp):
// the status line, the information line, the page frame and the eigenvalue
// list. The records and the problem are borrowed.
#pragma once

#include <string>

class canvaswindow;
class drawing;
class nvector;
class pdedat;
struct plotrec;
struct tree;

namespace doplot {

// ---- the driver (doplot.cpp)
// The records of a PLOTS list, in list order, under the plot lock.
void show_plots(pdedat* problem, const nvector& list);
// The PLOTS of an eigenvalue run: the eigenvalue list, then mode by mode the
// records of that mode, then those of no mode; all stored as one group.
void show_eig_plots(pdedat* problem, const nvector& list);
// The records of a MONITORS list, unless fewer than interval ms passed since
// the last monitor drawing (BUSYMON draws them all the same). With
// HARDMONITOR they are counted and stored as a group. Returns the ms the
// drawing took, 0 when nothing was drawn.
int show_monitors(pdedat* problem, const nvector& list, int interval);
// The MONITORS of an eigenvalue run: the eigenvalue list, then mode by mode;
// never stored.
void show_eig_monitors(pdedat* problem);
// The export records of a list (per mode in an eigenvalue run).
void do_exports(pdedat* problem, const nvector& list);
// One record: its data, tables and picture. write: its picture goes to the
// stored plot file; count: a new output of the record (its draw counter
// advances and its picture files are written).
void do_plot(plotrec& rec, bool write, bool count);
// Whether everything the record asks for is written by do_plot.
bool carried_out(const plotrec& rec);
// The picture files of a counted drawing (pictures.cpp): per format asked
// for, the record's export name with the format's extension.
void picture_exports(plotrec& rec, drawing& canvas);
// A SURFACE or 3D GRID record drawn again from its kept data in its
// (turned) viewpoint into the window (doplot_redo.cpp); GUI thread, under
// the plot lock.
void redo_plot(plotrec& rec, canvaswindow* window);
// What a record is, in the script's words: "CONTOUR(u)", "SUMMARY".
std::string describe(const plotrec& rec);
// Whether the tree reads the current mode: its eigenvalue, its eigenvector
// (the variables of an eigenvalue problem) or the mode number.
bool mode_dependent(const tree* t);
// The PRINT of a SUMMARY: its REPORT lines.
void summary_print(plotrec& rec, pdedat* problem);

// ---- texts of a plot page (doplot_labels.cpp)
// "name:  Grid#n  Pn  Nodes=n Cells=n RMS Err=e" (time-dependent runs:
// "Cycle=n  Time=t  dt=d" in place of the grid).
std::string status_string(pdedat* problem);
// The information line: mode and eigenvalue, stage, REPORT values and the
// integrals of the plot.
std::string info_line(const plotrec& rec, pdedat* problem, bool with_reports);
// A REPORT line: its label and, for an expression, "= " and its value.
std::string report_line(const plotrec& rec, pdedat* problem, int report);
// The page frame of a record on list 0 of the canvas: title, status line,
// information line, time stamp and version.
void plot_labels(drawing& canvas, const plotrec& rec, pdedat* problem, bool with_reports);
// The eigenvalue list on list 1 of the canvas (and, with print and the
// eigenvalue summary's PRINT, in its print file).
void eig_list(drawing& canvas, pdedat* problem, bool print = true);

} // namespace doplot
