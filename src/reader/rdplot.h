// rdplot: the reader's actions of PLOTS, MONITORS and HISTORIES. Every plot,
// history or export command becomes a plot record with its plot base in the
// problem's lists (and, in a time-dependent problem, in the current plot-time
// group); the modifiers that follow change that record and plot base at once.
// rdplot.cpp: section starts, the plot commands, labels, argument expansion,
// REPORT items and the end of a command. rdplot_mods.cpp: the modifiers and
// the SELECT view options. rdplot_exports.cpp: the exports and FILE.
// rdplot_hist.cpp: HISTORY. rdplot_times.cpp: the FOR time selectors. The
// state between actions lives in the parser (rdplot_state.h).
#pragma once

#include "reader/rdactions.h"

#include <string>

class bstring;
class Thrower;
struct plotbase;
struct plotrec;
struct tree;

namespace rdplot {

// ---- sections and the end of a command (rdplot.cpp)
void startplots(parse_pde& pp, parsecell* cell, int count); // PLOTS
// Notes an output section the run reads but does not carry out yet ("PLOTS",
// "MONITORS", "HISTORIES"), once: the run says so and is marked defective.
void note_section(parse_pde& pp, const char* section);
void startmons(parse_pde& pp, parsecell* cell, int count); // MONITORS
void packplot(parse_pde& pp, parsecell* cell, int count);  // a complete plot command

// ---- plot commands (rdplot.cpp)
void startctour(parse_pde& pp, parsecell* cell, int count);       // CONTOUR ( e )
void startctour2(parse_pde& pp, parsecell* cell, int count);      // CONTOUR ( e1 , e2 )
void startsurf(parse_pde& pp, parsecell* cell, int count);        // SURFACE ( e )
void startgrid1(parse_pde& pp, parsecell* cell, int count);       // GRID ( x )
void startgrid(parse_pde& pp, parsecell* cell, int count);        // GRID ( x , y )
void startgrid3(parse_pde& pp, parsecell* cell, int count);       // GRID ( x , y , z )
void startvec1(parse_pde& pp, parsecell* cell, int count);        // VECTOR ( v )
void startvec2(parse_pde& pp, parsecell* cell, int count);        // VECTOR ( ex , ey )
void startsummary(parse_pde& pp, parsecell* cell, int count);     // SUMMARY
void startmodesummary(parse_pde& pp, parsecell* cell, int count); // MODE_SUMMARY
void labeledsummary(parse_pde& pp, parsecell* cell, int count);   // either ( s )
void startelev(parse_pde& pp, parsecell* cell, int count);        // ELEVATION (
void firstelev(parse_pde& pp, parsecell* cell, int count);        // ... e1
void nextelev(parse_pde& pp, parsecell* cell, int count);         // ... , e
void onedplot(parse_pde& pp, parsecell* cell, int count);         // ... )

// ---- REPORT items (rdplot.cpp)
void plotreport0(parse_pde& pp, parsecell* cell, int count);   // REPORT e
void plotreport(parse_pde& pp, parsecell* cell, int count);    // REPORT e AS s
void stringreport1(parse_pde& pp, parsecell* cell, int count); // REPORT s
void stringreport2(parse_pde& pp, parsecell* cell, int count); // REPORT ( s )

// ---- modifiers (rdplot_mods.cpp)
void plotvs(parse_pde& pp, parsecell* cell, int count);          // VS e
void plotas(parse_pde& pp, parsecell* cell, int count);          // AS title
void printformat(parse_pde& pp, parsecell* cell, int count);     // FORMAT s
void plotmods(parse_pde& pp, parsecell* cell, int count);        // a modifier word
void plotmerge(parse_pde& pp, parsecell* cell, int count);       // MERGE
void pplotmods(parse_pde& pp, parsecell* cell, int count);       // name ( n )
void pplotmods2(parse_pde& pp, parsecell* cell, int count);      // name ( n , m )
void plotvals(parse_pde& pp, parsecell* cell, int count);        // name = n
void plotprint(parse_pde& pp, parsecell* cell, int count);       // PRINT, EXPORT, PRINTONLY
void pronly(parse_pde& pp, parsecell* cell, int count);          // PRINTONLY
void printstar(parse_pde& pp, parsecell* cell, int count);       // PRINT *: refused
void printnum(parse_pde& pp, parsecell* cell, int count);        // PRINT ( n )
void printnum2(parse_pde& pp, parsecell* cell, int count);       // PRINT ( n , m )
void zoomonly(parse_pde& pp, parsecell* cell, int count);        // ZOOM
void plotzoom(parse_pde& pp, parsecell* cell, int count);        // ZOOM ( x , y , w , h )
void plotzoom3(parse_pde& pp, parsecell* cell, int count);       // ZOOM ( x , y , z , w , h , d )
void plotframe(parse_pde& pp, parsecell* cell, int count);       // FRAME ( x , y , w , h )
void plotframe3(parse_pde& pp, parsecell* cell, int count);      // FRAME ( x , y , z , w , h , d )
void plotview(parse_pde& pp, parsecell* cell, int count);        // VIEWPOINT ( x , y , e )
void plotviewangle2(parse_pde& pp, parsecell* cell, int count);  // VIEWANGLE ( a , b )
void plotviewangle3(parse_pde& pp, parsecell* cell, int count);  // VIEWANGLE ( d , a , b )
void plotview0(parse_pde& pp, parsecell* cell, int count);       // SELECT VIEWPOINT
void plotviewangle0(parse_pde& pp, parsecell* cell, int count);  // SELECT VIEWANGLE ( a , b )
void plotviewangle1(parse_pde& pp, parsecell* cell, int count);  // SELECT VIEWANGLE ( d , a , b )
void fromto1d(parse_pde& pp, parsecell* cell, int count);        // FROM p TO q
void ploton(parse_pde& pp, parsecell* cell, int count);          // ON 'name'
void onname(parse_pde& pp, parsecell* cell, int count);          // ON REGION(S), ON LAYER(S)
void plotonregionum(parse_pde& pp, parsecell* cell, int count);  // ... n
void plotonregioname(parse_pde& pp, parsecell* cell, int count); // ... 'name'
void plotonlayernum(parse_pde& pp, parsecell* cell, int count);  // ... n
void plotonlayername(parse_pde& pp, parsecell* cell, int count); // ... 'name'
void plotonsurfnum(parse_pde& pp, parsecell* cell, int count);   // ON SURFACE n
void plotonsurfname(parse_pde& pp, parsecell* cell, int count);  // ON SURFACE 'name'
void plotonsurfeqn(parse_pde& pp, parsecell* cell, int count);   // ON SURFACE a = b
void plotoneqn(parse_pde& pp, parsecell* cell, int count);       // ON a = b
void contourongrid(parse_pde& pp, parsecell* cell, int count);   // ON GRID ( x , y )
void startlevels(parse_pde& pp, parsecell* cell, int count);     // LEVELS = a
void nextlevel(parse_pde& pp, parsecell* cell, int count);       // ... , b
void pointspec0(parse_pde& pp, parsecell* cell, int count);      // POINTS = n
void pointspec1(parse_pde& pp, parsecell* cell, int count);      // POINTS = ( n )
void pointspec2(parse_pde& pp, parsecell* cell, int count);      // POINTS = ( n , m )
void pointspec3(parse_pde& pp, parsecell* cell, int count);      // POINTS = ( n , m , k )
void plotrange(parse_pde& pp, parsecell* cell, int count);       // RANGE ( a , b )
void ploterange(parse_pde& pp, parsecell* cell, int count);      // RANGE = ( a , b )
void plotfrange(parse_pde& pp, parsecell* cell, int count);      // FIXED RANGE ( a , b )
void plotefrange(parse_pde& pp, parsecell* cell, int count);     // FIXED RANGE = ( a , b )
void plotat(parse_pde& pp, parsecell* cell, int count);          // AT after a plot: refused

// ---- exports and FILE (rdplot_exports.cpp)
void startexport(parse_pde& pp, parsecell* cell, int count);  // exporter ( e
void startexport0(parse_pde& pp, parsecell* cell, int count); // exporter (
void nextexport(parse_pde& pp, parsecell* cell, int count);   // ... , e
void printfile(parse_pde& pp, parsecell* cell, int count);    // FILE 'name'

// ---- HISTORY (rdplot_hist.cpp)
void starthists(parse_pde& pp, parsecell* cell, int count); // HISTORIES
void packhist(parse_pde& pp, parsecell* cell, int count);   // a complete history
void histarg1(parse_pde& pp, parsecell* cell, int count);   // HISTORY ( e
void histarg2(parse_pde& pp, parsecell* cell, int count);   // ... , e
void histat(parse_pde& pp, parsecell* cell, int count);     // AT p
void nextat1(parse_pde& pp, parsecell* cell, int count);    // p
void nextat2(parse_pde& pp, parsecell* cell, int count);    // , p
void histwindow(parse_pde& pp, parsecell* cell, int count); // WINDOW ( a , b ), WINDOW = w
void histvs(parse_pde& pp, parsecell* cell, int count);     // VS e

// ---- time selectors (rdplot_times.cpp)
void fortime(parse_pde& pp, parsecell* cell, int count);  // FOR name = t
void fortimet(parse_pde& pp, parsecell* cell, int count); // FOR TIME = t
void nextime(parse_pde& pp, parsecell* cell, int count);  // ... t
void bytime(parse_pde& pp, parsecell* cell, int count);   // ... BY step TO end

// ---- what the actions share
// A new plot record of the kind at the position, made current and filed in
// the section's list and the current plot-time group ("No Plot Time
// Specified" in a time-dependent problem without one).
plotrec* new_plotrec(parse_pde& pp, int kind, const Thrower& where, int paint);
// A new plot base with the resolution and resample flag, made current.
plotbase* new_meshrec(parse_pde& pp, int resolution, const Thrower& where, int refine);
// The current record; a modifier outside a command is an internal error.
plotrec& record(parse_pde& pp);
// The current record's plot base; "Illegal PLOT Qualifier" at the position for
// a record without one (the eigenvalue summary).
plotbase& base(parse_pde& pp, const Thrower& where);
// The current record's function, title and function label lists become the
// one expression (taken over) and the label.
void start_plotlist(parse_pde& pp, tree* e, const bstring& label);
// A new title after the record's titles, and a text added to the last title.
void append_title(parse_pde& pp, const std::string& text);
void extend_title(parse_pde& pp, const std::string& text);
// The script text between two positions: from just after the first to the
// end of the second, tabs as blanks, without leading or trailing blanks.
void argtext(parse_pde& pp, bstring& out, const Thrower& from, const Thrower& to);
// The position where a keyword cell's token starts.
Thrower keyword_start(parse_pde& pp, const parsecell& keyword);
// Expands one plot argument (taken over) by its value class into the current
// record's functions and labels.
void list_plot_arg(parse_pde& pp, tree* e, const bstring& text);
// An ELEVATION or export argument (its tree taken from the cell) and its
// text wait for the end of the command.
void pend_argument(parse_pde& pp, parsecell& arg, const bstring& text);
// Opens a new plot-time group and makes it current; returns its index.
int new_timerec(parse_pde& pp);

std::span<const rdactions::binding> bindings();
std::span<const rdactions::binding> modifier_bindings();
std::span<const rdactions::binding> export_bindings();
std::span<const rdactions::binding> history_bindings();
std::span<const rdactions::binding> time_bindings();

} // namespace rdplot
