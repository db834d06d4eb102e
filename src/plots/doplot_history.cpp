// doplot_history: the history points of a run, the thinning of long series,
// the integral of a sampled curve and the save record of the series across
// the stages of a run.
#include "plots/doplot_history.h"
#include "evaluator/fitcompute.h"

#include "baselib/Mutex.h"
#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "plots/plotcontext.h"
#include "plots/pointfinder.h"
#include "problem/pdedat.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"
#include "trees/tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// AT points are found in their cells within this much (barycentric).
constexpr double at_tolerance = 0.01;

// Gives null for an index out of range and for a record of another kind; the loops over
// p->histories pass over such entries.
plotrec* history_record(pdedat* p, int index)
{
    if (!p->records || index < 1 || index > p->records->count()) return nullptr;
    plotrec* rec = (*p->records)[index];
    return rec && rec->kind == plotkind::historyplot ? rec : nullptr;
}

// The current mode of an eigenvalue history; the fits that follow the mode
// are stale after a change and brought up to date again.
void select_mode(pdedat* p, plotrec& rec, int mode)
{
    // Nothing happens when the mode is already current, which spares the fits. Otherwise the mode
    // is set first, then the fits are marked stale and those of this record computed again, so the
    // order of the steps matters.
    if (p->mode == mode) return;
    p->mode = mode;
    fitcompute::invalidate_fits(p, 3, 0);
    fitcompute::validate_fits(p, rec.fits);
}

// The first tree of a function (histories without AT points read no cell).
const tree* first_tree(const plotrec& rec, int function)
{
    if (function < 1 || function > rec.trees.count()) return nullptr;
    const treevector& t = rec.trees[function];
    for (int r = 1; r <= t.count(); ++r)
        if (t[r]) return t[r];
    return nullptr;
}

// A function or series number without a slot is ignored: no slot is created here, so the record
// must have its series laid out before the first point.
void append_value(plotrec& rec, int function, int series, double v)
{
    if (function < 1 || function > rec.history.length()) return;
    dvector2& slots = rec.history[function];
    if (series < 1 || series > slots.length()) return;
    slots[series].append(v);
}

// Where AT point j stands now: the mesh node of a named point, else the
// value of its point expression.
dpoint3 at_position(const plotrec& rec, pdedat* p, treeval& ev, int j)
{
    // Read anew for each history point, so a named point follows its node when the mesh moves. A
    // number that is missing, 0 or beyond the mesh falls through to the expression.
    const int node = j <= rec.at_numbers.length() ? rec.at_numbers[j] : 0;
    if (node > 0 && p->mesh && node <= p->mesh->nnodes) return p->mesh->xyz[node];
    dpoint3 q;
    // A point expression is evaluated with the evaluator placed at the default point, not wherever
    // the last evaluation left it.
    plotcontext::place(ev, dpoint3{});
    ev.eval_point(q, rec.at_points[j], std::clamp(p->dimension, 1, 3));
    return q;
}

// The run log names an AT point outside the mesh once.
void note_outside(plotrec& rec, pdedat* p, int j, const dpoint3& q)
{
    // The flags are made when the first point falls outside. They are not cleared here, so a point
    // that comes back and leaves again is not named a second time.
    if (rec.at_outside.length() < rec.at_points.count())
        rec.at_outside.resize(rec.at_points.count(), rec.at_points.count());
    if (rec.at_outside[j]) return;
    rec.at_outside[j] = 1;
    char text[256];
    if (p->dimension <= 1)
        std::snprintf(text, sizeof text, "HISTORY(%s): AT point %d (%g) is outside the mesh",
                      rec.title(), j, q.x);
    else if (p->dimension == 2)
        std::snprintf(text, sizeof text, "HISTORY(%s): AT point %d (%g,%g) is outside the mesh",
                      rec.title(), j, q.x, q.y);
    else
        std::snprintf(text, sizeof text, "HISTORY(%s): AT point %d (%g,%g,%g) is outside the mesh",
                      rec.title(), j, q.x, q.y, q.z);
    p->log(text, ": its values are recorded as 0\n");
}

void record_at_points(plotrec& rec, pdedat* p, treeval& ev, std::unique_ptr<pointfinder>& finder)
{
    TraceGuard tg("doplot::record_at_points");
    compmesh* mesh = p->mesh;
    const int points = rec.at_points.count();
    const int functions = rec.history.length();
    // Made by the first history with AT points and shared with the later ones through the
    // reference. It belongs to one history_point call, so the next call starts with a finder for
    // the mesh of that time.
    if (mesh && !finder) finder = std::make_unique<pointfinder>(*mesh);
    rec.at_coords.resize(points, points);
    for (int j = 1; j <= points; ++j) {
        const dpoint3 q = at_position(rec, p, ev, j);
        // The position used is kept with the record, also for a point outside the mesh.
        rec.at_coords[j] = q;
        // The search also sets the evaluator's point, which the evaluations below rely on. Without
        // a mesh the cell is 0, and the point counts as outside.
        const int c = finder ? finder->find(q, at_tolerance, *ev.point) : 0;
        if (c <= 0) note_outside(rec, p, j, q);
        // Each function appends a value for this point even when it is outside, so the series keep
        // the length of the abscissa.
        for (int k = 1; k <= functions; ++k) {
            double v = 0;
            if (c > 0) {
                if (rec.mode_layout == 1) {
                    // In layout 1 the functions of the history are the modes of one expression:
                    // history[2] takes tree 1 evaluated in mode 2. In the other layouts function k
                    // has tree k.
                    select_mode(p, rec, k);
                    // The mode change may have moved the evaluator: find
                    // the point again.
                    finder->find(q, at_tolerance, *ev.point);
                }
                const int f = rec.mode_layout == 1 ? 1 : k;
                const int region = mesh->region[c];
                const treevector* t = f <= rec.trees.count() ? &rec.trees[f] : nullptr;
                if (!t || region < 1 || region > t->count() || !(*t)[region])
                    Thrower::internal_error("A history function without its tree for the region");
                v = ev.eval((*t)[region]);
            }
            append_value(rec, k, j, v);
        }
    }
}

void record_values(plotrec& rec, pdedat* p, treeval& ev)
{
    TraceGuard tg("doplot::record_values");
    const int functions = rec.history.length();
    for (int j = 1; j <= functions; ++j) {
        // The series count comes from the slots laid out in the record. In layout 2 series k
        // belongs to mode k; otherwise each series gets the value in the current mode.
        const int series = rec.history[j].length();
        const tree* t = first_tree(rec, j);
        if (!t) Thrower::internal_error("A history function without its tree");
        for (int k = 1; k <= series; ++k) {
            if (rec.mode_layout == 2) select_mode(p, rec, k);
            // Placed again for each value, because the change of mode and the evaluation before it
            // may have moved the evaluator.
            plotcontext::place(ev, dpoint3{});
            append_value(rec, j, k, ev.eval(t));
        }
    }
}

// The runs of the thinning: first and last index of each.
std::vector<std::pair<int, int>> thinning_runs(const dvector& t, double w)
{
    // Each run goes on to the first index at least w away from its start, that one included, and
    // the next begins just after it. For t = 0, 1, ..., 7 and w = 2.5 the runs are (1,4) and
    // (5,8). Together they cover each index exactly once.
    std::vector<std::pair<int, int>> runs;
    const int n = t.length();
    int j = 1;
    while (j <= n) {
        int h = j + 1;
        while (h < n && t[h] - t[j] < w)
            ++h;
        // Only a run that starts at the last index gets here with h beyond n; it becomes a run of
        // one.
        if (h > n) h = n;
        runs.emplace_back(j, h);
        j = h + 1;
    }
    return runs;
}

// A vector with each run of three or more values replaced by its smallest
// and largest value.
void thin_envelope(dvector& v, const std::vector<std::pair<int, int>>& runs)
{
    dvector out;
    out.create(0, v.length());
    for (const auto& [j, h] : runs) {
        // The runs come from the abscissa. A shorter vector ends the loop here, or has its last
        // run cut by the line below.
        if (j > v.length()) break;
        const int last = std::min(h, v.length());
        // The values 3, 9, 1, 5 become 1, 9. The smaller comes first whatever the order in time,
        // so peaks survive but their exact place does not. Runs of one or two values are copied.
        if (last - j >= 2) {
            double lo = v[j], hi = v[j];
            for (int i = j + 1; i <= last; ++i)
                lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
            out.append(lo);
            out.append(hi);
        } else {
            for (int i = j; i <= last; ++i)
                out.append(v[i]);
        }
    }
    v.move_from(out);
}

} // namespace

// save_histories calls this before it fills the record and restore_histories after reading it, so
// one save serves one restore.
void historysave::release()
{
    series.Release();
    versus.Release();
    abscissa.release();
    keys.release();
    counters.release();
}

bool doplot::has_histories(const pdedat* p)
{
    return p && p->histories.length() > 0 && p->records;
}

void doplot::history_point(pdedat* p, double x)
{
    TraceGuard tg("doplot::history_point");
    if (!has_histories(p)) return;
    // Held to the end, through the thinning as well, so whoever takes the plot lock sees the
    // abscissa and the series at matching lengths.
    MutexGuard hold(&p->plot_lock, "history_point");
    p->history_abscissa.append(x);
    treeval& ev = plotcontext::bind(p, p->mesh);
    // Expressions that read the time must see the time of this point, so it is set before the
    // first evaluation.
    if (p->timedep) ev.time = x;
    // Remembered because histories by mode step through the modes and must not leave the run in
    // the last one.
    const int mode = p->mode;
    std::unique_ptr<pointfinder> finder;
    for (int h = 1; h <= p->histories.length(); ++h) {
        plotrec* rec = history_record(p, p->histories[h]);
        if (!rec) continue;
        // The fits of a record are brought up to date before any of its expressions is evaluated.
        fitcompute::validate_fits(p, rec->fits);
        if (rec->at_points.count() > 0)
            record_at_points(*rec, p, ev, finder);
        else
            record_values(*rec, p, ev);
        // Puts the run's own mode back and marks the fits that follow it stale, so that the next
        // history has them computed for that mode.
        if (rec->mode_layout != 0 && p->mode != mode) {
            p->mode = mode;
            fitcompute::invalidate_fits(p, 3, 0);
        }
        // The versus value is taken once per point, after the mode is back, and stays in step with
        // the abscissa.
        if (rec->versus) {
            plotcontext::place(ev, dpoint3{});
            rec->versus_values.append(ev.eval(rec->versus));
        }
    }
    if (p->history_abscissa.length() > p->ctl.history_limit) compress_history(p);
}

// Takes no lock of its own; history_point calls it with the plot lock held.
void doplot::compress_history(pdedat* p)
{
    TraceGuard tg("doplot::compress_history");
    dvector& t = p->history_abscissa;
    const int n = t.length();
    if (n < 3) return;
    // A limit below 6 leaves no window: it thins as the smallest that does.
    const int windows = std::max(p->ctl.history_limit, 6) / 3 - 1;
    // With a limit of 300 there are 300 / 3 - 1 = 99 windows. For a rising abscissa each run but
    // the last spans at least w, so there are at most 100 runs of at most two values, 200 in all,
    // which leaves room before the next thinning. A limit of 5 would give no window and a division
    // by zero without the floor of 6.
    const double w = (t[n] - t[1]) / windows;
    const std::vector<std::pair<int, int>> runs = thinning_runs(t, w);
    dvector abscissa;
    abscissa.create(0, n);
    for (const auto& [j, h] : runs) {
        // The same test as in thin_envelope, so abscissa and values shrink by equal amounts. The
        // two values of a run from 0 to 4 are put at 1 and 3, not at the places where they
        // occurred.
        if (h - j >= 2) {
            abscissa.append(t[j] + 0.25 * (t[h] - t[j]));
            abscissa.append(t[j] + 0.75 * (t[h] - t[j]));
        } else {
            for (int i = j; i <= h; ++i)
                abscissa.append(t[i]);
        }
    }
    // The runs were worked out from the old abscissa and are kept for the series below. Computing
    // them again from the thinned one would no longer fit the values.
    t.move_from(abscissa);
    for (int k = 1; k <= p->histories.length(); ++k) {
        plotrec* rec = history_record(p, p->histories[k]);
        if (!rec) continue;
        for (int f = 1; f <= rec->history.length(); ++f)
            for (int s = 1; s <= rec->history[f].length(); ++s)
                thin_envelope(rec->history[f][s], runs);
        if (rec->versus_values.length() > 0) thin_envelope(rec->versus_values, runs);
    }
}

double doplot::curve_integral(const dvector& x, const dvector& y)
{
    TraceGuard tg("doplot::curve_integral");
    // The shorter vector sets the number of points; none or a single one gives 0.
    const int n = std::min(x.length(), y.length());
    double sum = 0;
    int i = 1;
    // Takes two intervals at a time, the last point of one pair being the first of the next.
    for (; i + 2 <= n; i += 2) {
        const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2];
        const double y0 = y[i], y1 = y[i + 1], y2 = y[i + 2];
        const double H = x2 - x0, h0 = x1 - x0;
        if (h0 == 0 || x2 == x1) {
            // Repeated abscissas: no parabola passes through; trapezoids.
            sum += 0.5 * (y0 + y1) * h0 + 0.5 * (y1 + y2) * (x2 - x1);
            continue;
        }
        // Integrates the parabola y0 + b s + c s (s - h0) through the three points, with s counted
        // from x0, so the intervals may differ in length. For x = 0, 1, 3 and y = 0, 1, 9, b = 1
        // and c = 1, which gives 0 + 0 + 27 / 3 = 9, the exact integral of x squared.
        const double b = (y1 - y0) / h0;
        const double c = ((y2 - y0) / H - b) / (x2 - x1);
        sum += y0 * H + (b - c * h0) * H * H / 2 + c * H * H * H / 3;
    }
    // An even number of points leaves one interval over, which is added as a trapezoid: with four
    // points the parabola covers the first three.
    if (i + 1 <= n) sum += 0.5 * (y[i] + y[i + 1]) * (x[i + 1] - x[i]);
    return sum;
}

// ---------------------------------------------------------------- stages

void plot::save_histories(const plotrecvector& records, historysave& save, const dvector& abscissa)
{
    TraceGuard tg("plot::save_histories");
    // Emptied first, because the series and keys below are appended to what is there.
    save.release();
    save.abscissa.assign(abscissa);
    const int n = records.count();
    save.counters.create(n, n);
    save.versus.Resize(n, n);
    for (int r = 1; r <= n; ++r) {
        const plotrec& rec = *records[r];
        // The counter is kept for each record, not only for histories. The restore reads it back
        // through an unsigned 16-bit type, so 40000, stored as -25536, returns as 40000.
        save.counters[r] = static_cast<std::int16_t>(rec.draw_count);
        if (rec.kind != plotkind::historyplot) continue;
        if (rec.versus_given) save.versus[r].assign(rec.versus_values);
        // Function and series number get eight bits each in the key, hence the limit of 255 for
        // both.
        for (int f = 1; f <= rec.history.length() && f <= 255; ++f)
            for (int s = 1; s <= rec.history[f].length() && s <= 255; ++s) {
                const int k = save.series.length() + 1;
                save.series.Resize(k, -1);
                save.series[k].assign(rec.history[f][s]);
                // Packs record, function and series into one number: 3, 2 and 1 give 3 * 65536 + 2
                // * 256 + 1 = 197121. Key k belongs to series k, so the two lists must grow
                // together.
                save.keys.append(r << 16 | f << 8 | s);
            }
    }
}

// The records must already have their functions and series laid out as they were at the save; only
// values are put in.
void plot::restore_histories(plotrecvector& records, historysave& save, dvector& abscissa)
{
    TraceGuard tg("plot::restore_histories");
    abscissa.assign(save.abscissa);
    for (int r = 1; r <= records.count() && r <= save.counters.length(); ++r)
        records[r]->draw_count = static_cast<std::uint16_t>(save.counters[r]);
    for (int k = 1; k <= save.keys.length(); ++k) {
        const int key = save.keys[k];
        // The shift binds tighter than the mask: 197121 gives back record 3, function 2 and series
        // 1.
        const int r = key >> 16, f = key >> 8 & 255, s = key & 255;
        plotrec* rec = r >= 1 && r <= records.count() ? records[r] : nullptr;
        // A key that finds no history, function or series means that the records no longer match
        // the save, which is an internal error.
        if (!rec || rec->kind != plotkind::historyplot || f > rec->history.length() ||
            s > rec->history[f].length())
            Thrower::internal_error("Inconsistent History Restore");
        rec->history[f][s].assign(save.series[k]);
        // Done along with each series of the record, with the same values every time.
        if (r <= save.versus.length() && rec->versus_given)
            rec->versus_values.assign(save.versus[r]);
    }
    // The save is empty from here on; another restore needs a new save_histories first.
    save.release();
}
