// doplot_history: the recorded series of HISTORY records and what is made of
// them. A history point appends one value per series of every HISTORY of a
// problem (the abscissa, time or stage number, is the problem's own and shared
// by all of them); series that grow past the history limit are thinned to
// their envelope; the series of one stage are kept over to the next by the
// solver thread's save record. A HISTORY and an ELEVATION of arrays write
// their numbers as PRINT side files, and the integral of a sampled curve is
// the sum of the parabolas through its samples. Solver thread only; the
// records, the problem and the save record are borrowed.
#pragma once

#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/ivector.h"
#include "baselib/lvector.h"

class drawing;
class pdedat;
class plotrecvector;
struct plotrec;

// The series of the HISTORY records of a stage, kept for the next stage.
struct historysave
{
    dvector2 series;  // every saved series, in key order
    dvector2 versus;  // per record: its versus values (empty without VS)
    dvector abscissa; // the problem's history abscissa
    lvector keys;     // per saved series: record << 16 | function slot << 8 | series slot
    ivector counters; // per record: its draw counter
    bool empty() const { return keys.length() == 0 && abscissa.length() == 0; }
    void release();
};

namespace doplot {

// Records one point of every HISTORY of the problem at abscissa x (the time,
// or the stage number), under the plot lock. A series whose AT point lies
// outside the mesh records 0; the run log names each such point once.
void history_point(pdedat* problem, double x);
// Thins every series to about two thirds of the history limit, keeping the
// smallest and largest value of each run of points.
void compress_history(pdedat* problem);
// The integral of the curve sampled at (x[i], y[i]): the exact integral of
// the parabola through each pair of intervals, a last single interval by the
// trapezoid rule.
double curve_integral(const dvector& x, const dvector& y);
// A HISTORY: its shown points (WINDOW, VS), their ranges and integrals, its
// PRINT, and unless it prints only its legend (list 2: the heading, the
// function labels, the outline of the mesh with its AT points lettered) and
// curves (list 1) on the canvas when one is given. Returns whether it drew.
bool time_plot(plotrec& rec, pdedat* problem, double range[8], drawing* canvas = nullptr);
// An ELEVATION of array values: against their index or a VS array; drawn as
// time_plot draws. Returns whether it drew.
bool array_plot(plotrec& rec, pdedat* problem, double range[8], drawing* canvas = nullptr);
// A SUMMARY or MODE_SUMMARY page: the title and the REPORT lines on list 1,
// in further columns with a smaller font when they do not fit; with PRINT
// also written to its print file.
void summary_plot(plotrec& rec, pdedat* problem, drawing& canvas);
// Whether the HISTORY records of a problem record at all.
bool has_histories(const pdedat* problem);

} // namespace doplot

namespace plot {

// The series, versus values, abscissa and draw counters of the records into
// the save record (at the end of a stage), and back into the records of the
// next stage, which stand in the same order. A key that names no HISTORY is
// "Inconsistent History Restore".
void save_histories(const plotrecvector& records, historysave& save, const dvector& abscissa);
void restore_histories(plotrecvector& records, historysave& save, dvector& abscissa);

} // namespace plot
