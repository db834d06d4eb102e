// The plot record: construction with the problem's defaults, the copy of its
// settings for per-mode records, and the vector of records.
#include "plots/plotrec.h"

#include "baselib/TraceGuard.h"
#include "fem/runsettings.h"
#include "trees/trees.h"

#include <algorithm>

// Creates, fills, copies and frees plot records, and lets the vector add and drop them. A new
// record starts from its member defaults; construct_fields then stores its number, kind, owner and
// the run's settings, while copy_settings overwrites its settings from another record. The trees
// range_min, range_max and versus belong to one record alone, so they are copied with copy_tree,
// not shared, and the destructor releases them. The constructor charges the size of the record
// itself and the destructor takes the same amount back.
plotrec::plotrec()
{
    TraceGuard tg("plotrec::construct");
    threadinfo::count_bytes(static_cast<std::int64_t>(sizeof(plotrec)));
}

// Untraced: records are released inside destructors, which never throw.
plotrec::~plotrec()
{
    trees::release_tree(range_min);
    trees::release_tree(range_max);
    trees::release_tree(versus);
    threadinfo::count_bytes(-static_cast<std::int64_t>(sizeof(plotrec)));
}

void plotrec::construct_fields(int index, int plot_kind, int paint, pdedat* problem,
                               const runsettings& ctl)
{
    TraceGuard tg("plotrec::construct_fields");
    // Stored in 16 bits, so an index must not exceed 32767.
    number = static_cast<std::int16_t>(index);
    kind = plot_kind;
    // The test comes before the narrowing: a paint of 256 cast directly to 8 bits would give 0,
    // while here it gives 1.
    painted = static_cast<std::uint8_t>(paint != 0);
    owner = problem;
    no_tips = ctl.notips;
    merge = ctl.printmerge;
    minmax = ctl.minmax;
    no_tags = ctl.notags;
    log_limit = static_cast<std::int16_t>(ctl.loglimit);
    colour_mode = ctl.colormode;
    contours = static_cast<std::uint16_t>(ctl.contours);
}

// Leaves title, stored and owner as they are in this record, but takes over number, mode and pane,
// so a caller that needs its own values must set them after the call. The argument must be a
// different record, because the old trees are deleted before the new ones are copied.
void plotrec::copy_settings(const plotrec& from)
{
    TraceGuard tg("plotrec::copy_settings");
    acumesh = from.acumesh;
    array_plot = from.array_plot;
    trace = from.trace;
    minmax = from.minmax;
    dropout = from.dropout;
    fixed_range = from.fixed_range;
    format_given = from.format_given;
    integrate = from.integrate;
    monitor = from.monitor;
    matrix_plot = from.matrix_plot;
    merge = from.merge;
    file_given = from.file_given;
    no_header = from.no_header;
    norm = from.norm;
    no_tags = from.no_tags;
    no_tips = from.no_tips;
    painted = from.painted;
    paint_regions = from.paint_regions;
    print = from.print;
    print_only = from.print_only;
    mesh = from.mesh;
    versus_given = from.versus_given;
    integral_kind = from.integral_kind;
    log_limit = from.log_limit;
    base = from.base;
    contours = from.contours;
    std::copy(std::begin(from.print_points), std::end(from.print_points), print_points);
    number = from.number;
    mode = from.mode;
    list_number = from.list_number;
    pane = from.pane;
    std::copy(std::begin(from.image_size), std::end(from.image_size), image_size);
    std::copy(std::begin(from.image_pen), std::end(from.image_pen), image_pen);
    kind = from.kind;
    colour_mode = from.colour_mode;
    log_axes = from.log_axes;
    position = from.position;
    format_position = from.format_position;
    file_name = from.file_name;
    format = from.format;
    titles.assign(from.titles);
    levels.assign(from.levels);
    view = from.view;
    // The old tree goes first, since overwriting the pointer would lose it.
    trees::delete_tree(range_min);
    range_min = trees::copy_tree(from.range_min);
    trees::delete_tree(range_max);
    range_max = trees::copy_tree(from.range_max);
    report_labels.assign(from.report_labels);
    reports.copy(from.reports);
    built_reports.copy(from.built_reports);
    functions.copy(from.functions);
    function_labels.assign(from.function_labels);
    at_points.copy(from.at_points);
    at_numbers.assign(from.at_numbers);
    trees::delete_tree(versus);
    versus = trees::copy_tree(from.versus);
    versus_label = from.versus_label;
    window = from.window;
    window_start = from.window_start;
    window_end = from.window_end;
}

// The returned number is the position in the vector; the record's own number field is not set here
// but by construct_fields or copy_settings.
int plotrecvector::push()
{
    TraceGuard tg("plotrecvector::push");
    return append(new plotrec());
}

void plotrecvector::release()
{
    TraceGuard tg("plotrecvector::release");
    release_all();
}
