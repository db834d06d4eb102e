// SELECT options, DEBUG flags, PRINT items, DELETE names and ALIAS.
#include "reader/switches.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "numerics/mathfun.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_defs.h"
#include "reader/rdpde.h"
#include "trees/tree.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// What an option does besides setting its control.
enum class effect : std::uint8_t {
    // In a numeric row this means the value goes only through the row's member pointer. In an
    // on/off row it also promises that the byte pointer b is set, because selectbool writes
    // through it without a test.
    none,
    // numeric options
    stages,
    featureplot,
    nofeatureplot,
    nodelimit,
    gridcount,
    iccg,
    iluprecon,
    scaling,
    random_seed,
    textsize,
    modes,
    usevolj,
    font,
    threads,
    bandlu,
    fixdt,
    smoothinit,
    mergedist,
    tcenter,
    // on/off options
    inverse,
    featureplot_on,
    method,
    noprecon,
    cubic,
    quadratic,
    prefer_speed,
    prefer_stability,
    mono,
    black
};

// One row of the SELECT name = number table. At most one of i and d is set, and d also decides how
// the value is read: with d set it is stored as a real, otherwise it must pass as a whole number,
// even in a row where both pointers are null.
struct numeric_option
{
    // Matched with strcmp, so the case must agree exactly with the name that the parser cell
    // carries.
    const char* name;
    std::int32_t runsettings::*i; // an integer control, or
    double runsettings::*d;       // a real control (neither: see the effect)
    // Selects the extra work in selectvalue, some of it checked before the value is stored and
    // some done after it.
    effect what;
};

using rs = runsettings;
// Typed null member pointers keep the table columns readable. A row with both of them has no
// control that the generic code can store, so its effect must do everything.
constexpr std::int32_t rs::*no_int = nullptr;
constexpr double rs::*no_real = nullptr;

// clang-format off
const numeric_option numeric_options[] = {
    {"NGRID", &rs::ngrid, no_real, effect::gridcount},
    {"NGRIDX", &rs::ngridx, no_real, effect::none},
    {"NGRIDY", &rs::ngridy, no_real, effect::none},
    {"NGRIDZ", &rs::ngridz, no_real, effect::none},
    {"STAGES", &rs::stages, no_real, effect::stages},
    {"ITERATE", &rs::iterate, no_real, effect::none},
    {"NEWTON", &rs::newton, no_real, effect::none},
    {"NRUPDATE", &rs::newton, no_real, effect::none},
    {"FEATUREPLOT", no_int, no_real, effect::featureplot},
    {"NOFEATUREPLOT", no_int, no_real, effect::nofeatureplot},
    {"FEATURE_INDUCTION", &rs::feature_induction, no_real, effect::none},
    {"LINUPDATE", &rs::linupdate, no_real, effect::none},
    {"ENORM", &rs::enorm, no_real, effect::none},
    {"AREA_CUTOFF", &rs::area_cutoff, no_real, effect::none},
    {"NODELIMIT", &rs::nodelimit, no_real, effect::nodelimit},
    {"GRIDLIMIT", &rs::gridlimit, no_real, effect::none},
    {"HISTORY_LIMIT", &rs::history_limit, no_real, effect::none},
    {"ICCG", &rs::iccg_level, no_real, effect::iccg},
    {"ILUPRECON", &rs::ilu_level, no_real, effect::iluprecon},
    {"INITGRIDLIMIT", &rs::initgridlimit, no_real, effect::none},
    {"DEADTIME", &rs::deadtime, no_real, effect::none},
    {"CONTOURGRID", &rs::contourgrid, no_real, effect::none},
    {"SURFACEGRID", &rs::surfacegrid, no_real, effect::none},
    {"VECTORGRID", &rs::vectorgrid, no_real, effect::none},
    {"ELEVATIONGRID", &rs::elevationgrid, no_real, effect::none},
    {"EXPORTGRID", &rs::exportgrid, no_real, effect::none},
    {"CDFGRID", &rs::cdfgrid, no_real, effect::none},
    {"COLORCYCLE", &rs::colorcycle, no_real, effect::none},
    {"LOGLIMIT", &rs::loglimit, no_real, effect::none},
    {"ORDER", &rs::order, no_real, effect::none},
    {"PENWIDTH", &rs::penwidth, no_real, effect::none},
    {"SCALING", &rs::scaling, no_real, effect::scaling},
    {"RANDOM_SEED", no_int, no_real, effect::random_seed},
    {"STATUS_WINDOW", &rs::status_window, no_real, effect::none},
    {"TEXTSIZE", no_int, no_real, effect::textsize},
    {"TORDER", &rs::torder, no_real, effect::none},
    {"MODES", &rs::modes, no_real, effect::modes},
    {"USEVOLJ", no_int, no_real, effect::usevolj},
    {"CONTOURS", &rs::contours, no_real, effect::none},
    {"FONT", no_int, no_real, effect::font},
    {"OPTION", &rs::option, no_real, effect::none},
    {"SUBSPACE", &rs::subspace, no_real, effect::none},
    {"RELAX3", &rs::relax3, no_real, effect::none},
    {"RELAX2", &rs::relax2, no_real, effect::none},
    {"RECONNECT", &rs::reconnect, no_real, effect::none},
    {"RESTART", &rs::restart, no_real, effect::none},
    {"THREADS", no_int, no_real, effect::threads},
    {"TPOWER", &rs::tpower, no_real, effect::none},
    {"BANDLU", no_int, no_real, effect::bandlu},
    {"RESOLVE_CURVATURE", &rs::resolve_curvature, no_real, effect::none},
    {"ASPECT", no_int, &rs::aspect, effect::none},
    {"BEND_FRACTION", no_int, &rs::bend_fraction, effect::none},
    {"CHANGECLAMP", no_int, &rs::changeclamp, effect::none},
    {"CHANGELIM", no_int, &rs::changelim, effect::none},
    {"CONTROL2", no_int, &rs::control2, effect::none},
    {"CURVATURE", no_int, &rs::curvature, effect::none},
    {"CURVEFACTOR", no_int, &rs::curvefactor, effect::none},
    {"DEADSHARE", no_int, &rs::deadshare, effect::none},
    {"DEGRADECG", no_int, &rs::degradecg, effect::none},
    {"COSWINDOW", no_int, &rs::coswindow, effect::none},
    {"EXCLUDERANGE", no_int, &rs::excluderange, effect::none},
    {"ENDTIME", no_int, &rs::endtime, effect::none},
    {"ERRFAC", no_int, &rs::errfac, effect::none},
    {"ERR2", no_int, &rs::err2, effect::none},
    {"FIXDT", no_int, &rs::deltat, effect::fixdt},
    {"GRIDARC", no_int, &rs::gridarc, effect::none},
    {"GROFAC", no_int, &rs::grow2, effect::none},
    {"GROW2", no_int, &rs::grow2, effect::none},
    {"GROW3", no_int, &rs::grow3, effect::none},
    {"HYSTERESIS", no_int, &rs::hysteresis, effect::none},
    {"HISTORY_WINDOW", no_int, &rs::history_window, effect::none},
    {"MERGERR", no_int, &rs::mergerr, effect::none},
    {"MIN_FEATURE", no_int, &rs::min_feature, effect::none},
    {"NRMINSTEP", no_int, &rs::nrminstep, effect::none},
    {"NRSLOPE", no_int, &rs::nrslope, effect::none},
    {"OVERSHOOT", no_int, &rs::overshoot, effect::none},
    {"OVERSPLIT", no_int, &rs::oversplit, effect::none},
    {"SMOOTHINIT", no_int, &rs::smoothinit_value, effect::smoothinit},
    {"STARTTIME", no_int, &rs::starttime, effect::none},
    {"SIZECHANGE", no_int, &rs::sizechange, effect::none},
    {"FUZZDIST", no_int, &rs::fuzzdist, effect::none},
    {"MERGEDIST", no_int, &rs::mergedist, effect::mergedist},
    {"XMERGEDIST", no_int, &rs::xmergedist, effect::none},
    {"YMERGEDIST", no_int, &rs::ymergedist, effect::none},
    {"ZMERGEDIST", no_int, &rs::zmergedist, effect::none},
    {"TCENTER", no_int, no_real, effect::tcenter},
    {"TGROWTH", no_int, &rs::tgrowth, effect::none},
    {"UPFACTOR", no_int, &rs::upfactor, effect::none},
};

// One row of the on/off table. Rows with effect none or inverse need b, and rows with effect
// method need m, since selectbool dereferences that pointer directly. The remaining effects write
// their controls by name, and any pointer in such a row serves print_controls.
struct onoff_option
{
    const char* name;
    std::uint8_t runsettings::*b;  // an on/off control, or
    std::int32_t runsettings::*m;  // a method control (2 on, 1 off)
    // Inverse marks an option that is the negation of its control, such as NOMINMAX over minmax;
    // it is honoured both on setting and on printing.
    effect what;
};

constexpr std::uint8_t rs::*no_byte = nullptr;

// Some names, such as FEATUREPLOT, FIXDT, SCALING, SMOOTHINIT and ICCG, stand in the numeric table
// too, and often with a different control. The grammar action decides which table is searched:
// selector comes here, while selectval and selectlit go to the numeric one. Row order matters
// among rows that share a control, because print_controls shows the first.
const onoff_option onoff_options[] = {
    {"AUTOHIST", &rs::autohist, no_int, effect::none},
    {"AUTOSTAGE", &rs::autostage, no_int, effect::none},
    {"BLINDINTEGRALS", &rs::blindintegrals, no_int, effect::none},
    {"BANDMIN", &rs::bandmin, no_int, effect::none},
    {"BREAKS", &rs::breaks, no_int, effect::none},
    {"BUSYMON", &rs::busymon, no_int, effect::none},
    {"CDFDOUBLE", &rs::cdfdouble, no_int, effect::none},
    {"CDFEXTEND", &rs::cdfextend, no_int, effect::none},
    {"CHECK_SS", &rs::check_ss, no_int, effect::none},
    {"COUPLEVBC", &rs::couplevbc, no_int, effect::none},
    {"CSE", &rs::cse, no_int, effect::none},
    {"CURVEGRID", &rs::curvegrid, no_int, effect::none},
    {"CURVEALL", &rs::curveall, no_int, effect::none},
    {"DENSE", &rs::dense, no_int, effect::none},
    {"DIRECT", &rs::direct, no_int, effect::none},
    {"DODD", &rs::dodd, no_int, effect::none},
    {"DONTCOMPRESS", &rs::dontcompress, no_int, effect::none},
    {"EISPACK", &rs::eispack, no_int, effect::none},
    {"FEATUREPLOT", &rs::featureplot, no_int, effect::featureplot_on},
    {"FIRSTPARTS", &rs::firstparts, no_int, effect::none},
    {"FIXDT", &rs::fixdt, no_int, effect::none},
    {"FORCEREGRID", &rs::forceregrid, no_int, effect::none},
    {"FORWARD_MATRIX", &rs::forward_matrix, no_int, effect::none},
    {"FORWARD_SEQUENCE", &rs::forward_sequence, no_int, effect::none},
    {"FULLERR", &rs::fullerr, no_int, effect::none},
    {"GALERKIN1", &rs::galerkin1, no_int, effect::none},
    {"GHOST_BOUNDARIES", &rs::ghost_boundaries, no_int, effect::none},
    {"SQERROR1", &rs::galerkin1, no_int, effect::inverse},
    {"HARDMONITOR", &rs::hardmonitor, no_int, effect::none},
    {"MOVEJAC", &rs::movejac, no_int, effect::none},
    {"MOVING", &rs::moving, no_int, effect::none},
    {"NBCMEASURE", &rs::nbcmeasure, no_int, effect::none},
    {"NOMINMAX", &rs::minmax, no_int, effect::inverse},
    {"NONLINEAR", &rs::nonlinear, no_int, effect::none},
    {"NONSYMMETRIC", &rs::symmetric, no_int, effect::inverse},
    {"NOTIFY_DONE", &rs::notify_done, no_int, effect::none},
    {"NOTAGS", &rs::notags, no_int, effect::none},
    {"NOTIPS", &rs::notips, no_int, effect::none},
    {"NRUPFIT", &rs::nrupfit, no_int, effect::none},
    {"PAINTED", &rs::painted, no_int, effect::none},
    {"PAINTGRID", &rs::paintgrid, no_int, effect::none},
    {"PAINTMATERIALS", &rs::paintregions, no_int, effect::inverse},
    {"PAINTREGIONS", &rs::paintregions, no_int, effect::none},
    {"PAUSEPLOTS", &rs::pauseplots, no_int, effect::none},
    {"PLOTINTEGRATE", &rs::plotintegrate, no_int, effect::none},
    {"POINTEQS", &rs::pointeqs, no_int, effect::none},
    {"POINTERRS", &rs::pointerrs, no_int, effect::none},
    {"PRINTMERGE", &rs::printmerge, no_int, effect::none},
    {"PROXIMITY", &rs::proximity, no_int, effect::none},
    {"MIDPUSH", &rs::midpush, no_int, effect::none},
    {"REGRID", &rs::regrid, no_int, effect::none},
    {"REGULAR_MESH", &rs::regular_mesh, no_int, effect::none},
    {"REINITIALIZE", &rs::reinitialize, no_int, effect::none},
    {"RELAX", &rs::relax, no_int, effect::none},
    {"REMATRIX", &rs::rematrix, no_int, effect::none},
    {"REORDER", &rs::reorder, no_int, effect::none},
    {"RENUMBER_FINDER", &rs::renumber_finder, no_int, effect::none},
    {"RMSERROR", &rs::rmserror, no_int, effect::none},
    {"ROLLTABLE", &rs::rolltable, no_int, effect::none},
    {"SCALING", &rs::scaling_on, no_int, effect::none},
    {"SHEETLINKS", &rs::sheetlinks, no_int, effect::none},
    {"SMOOTHINIT", &rs::smoothinit, no_int, effect::none},
    {"SS_TIMECHECK", &rs::ss_timecheck, no_int, effect::none},
    {"STAGEGRID", &rs::stagegrid, no_int, effect::none},
    {"SUBSPLITS", &rs::subsplits, no_int, effect::none},
    {"SURFPLOTS", &rs::surfplots, no_int, effect::none},
    {"SURFTAGS", &rs::surftags, no_int, effect::none},
    {"SPECTRAL_COLORS", &rs::thermal_colors, no_int, effect::inverse},
    {"STAGGER", &rs::stagger, no_int, effect::none},
    {"THERMAL_COLORS", &rs::thermal_colors, no_int, effect::none},
    {"TRIGINIT", &rs::triginit, no_int, effect::none},
    {"TMOVEJ", &rs::tmovej, no_int, effect::none},
    {"UPWIND", &rs::upwind, no_int, effect::none},
    {"USEVOLJ", no_byte, no_int, effect::usevolj},
    {"PRECONDITION", no_byte, &rs::precondition, effect::method},
    {"NOPRECON", no_byte, &rs::precondition, effect::noprecon},
    {"ATAPRECON", no_byte, &rs::atprecon, effect::method},
    {"ILUPRECON", no_byte, &rs::iluprecon, effect::method},
    {"BIPRECON", no_byte, &rs::biprecon, effect::method},
    {"DIPRECON", no_byte, &rs::diprecon, effect::method},
    {"ICCG", no_byte, &rs::iccg, effect::method},
    {"LSQR", no_byte, &rs::lsqr, effect::method},
    {"FILL_LU", no_byte, &rs::fill_lu, effect::method},
    {"LANCZOS", no_byte, &rs::lanczos, effect::method},
    {"BICGSTAB", no_byte, &rs::bicgstab, effect::method},
    {"ORTHOMIN", no_byte, &rs::orthomin, effect::method},
    {"PCG", no_byte, &rs::pcg, effect::method},
    {"VANDENBERG", no_byte, &rs::vandenberg, effect::method},
    {"CURVATURE_ERROR", no_byte, &rs::curvature_error, effect::method},
    {"GALERKIN_ERROR", no_byte, &rs::galerkin_error, effect::method},
    {"CENTER_ERROR", no_byte, &rs::center_error, effect::method},
    {"SQUEEZE", no_byte, &rs::squeeze, effect::method},
    {"CUBIC", no_byte, no_int, effect::cubic},
    {"QUADRATIC", no_byte, no_int, effect::quadratic},
    {"PREFER_SPEED", no_byte, no_int, effect::prefer_speed},
    {"PREFER_STABILITY", no_byte, no_int, effect::prefer_stability},
    {"MONO", no_byte, no_int, effect::mono},
    {"GRAY", no_byte, no_int, effect::mono},
    {"BLACK", no_byte, no_int, effect::black},
};

// DEBUG flags: the topic each sets, and how.
enum class level : std::uint8_t { byte, nonzero, whole, one };

// One row of the DEBUG table; several names may set the same topic, as EXPORT and EXPORTER do.
struct debug_flag
{
    const char* name;
    dbg::topic topic;
    // How dbsetter turns the script's integer into the stored level: byte keeps the low 8 bits,
    // nonzero reduces it to 0 or 1, whole keeps it unchanged, and one stores 1.
    level how;
};

// Where two names share a topic, the one listed first is the name that print_controls reports.
const debug_flag debug_flags[] = {
    {"BUILDEQ", dbg::BUILDEQ, level::byte}, {"COUPLING", dbg::COUPLING, level::byte},
    {"EIGEN", dbg::EIGEN, level::byte}, {"FEAT", dbg::FEAT, level::byte},
    {"HISTORY", dbg::HISTORY, level::byte}, {"INIT", dbg::INIT, level::byte},
    {"MEASURE", dbg::MEASURE, level::byte}, {"MESH", dbg::MESH, level::byte},
    {"MODES", dbg::MODES, level::byte}, {"MOVING", dbg::MOVING, level::byte},
    {"MXMODES", dbg::MXMODES, level::byte}, {"READ", dbg::READ, level::byte},
    {"SIDEWALLS", dbg::SIDEWALLS, level::byte}, {"SOLVE", dbg::SOLVE, level::byte},
    {"TIMEDEP", dbg::TIMEDEP, level::byte}, {"DIVTRAP", dbg::DIVTRAP, level::nonzero},
    {"DOMAIN", dbg::DOMAIN, level::byte}, {"DRAWING", dbg::DRAWING, level::byte},
    {"DRAWLIST", dbg::DRAWLIST, level::byte}, {"FINDER", dbg::FINDER, level::byte},
    {"JOINTS", dbg::JOINTS, level::byte}, {"LOADING", dbg::LOADING, level::byte},
    {"LOCATOR", dbg::LOCATOR, level::byte}, {"PLAYLIST", dbg::PLAYLIST, level::byte},
    {"PLOTFRAME", dbg::PLOTFRAME, level::byte}, {"REFINE", dbg::REFINE, level::byte},
    {"RELAX", dbg::RELAX, level::byte}, {"SPARSECG", dbg::SPARSECG, level::byte},
    {"SPARSEMX", dbg::SPARSEMX, level::byte}, {"SYMTAB", dbg::SYMTAB, level::byte},
    {"TABLE", dbg::TABLE, level::byte}, {"TREEMODS", dbg::TREEMODS, level::byte},
    {"TREEVAL", dbg::TREEVAL, level::byte}, {"EXPORT", dbg::EXPORT, level::byte},
    {"EXPORTER", dbg::EXPORT, level::byte}, {"TRANSFER", dbg::TRANSFER, level::byte},
    {"XFER", dbg::TRANSFER, level::byte}, {"EDGES", dbg::EDGES, level::byte},
    {"FITTING", dbg::FITTING, level::byte}, {"FORMULAS", dbg::FORMULAS, level::byte},
    {"GRID", dbg::GRID, level::byte}, {"GRID3", dbg::GRID3, level::byte},
    {"PLOT", dbg::PLOT, level::byte}, {"TEXTIN", dbg::TEXTIN, level::byte},
    {"TREES", dbg::TREES, level::byte}, {"PARSER", dbg::PARSER, level::byte},
    {"SHOWRECONNECT", dbg::SHOWRECONNECT, level::whole},
    {"SHOWREGION", dbg::SHOWREGION, level::whole},
    {"SHOWRELAX", dbg::SHOWRELAX, level::whole}, {"SHOWREJECT", dbg::SHOWREJECT, level::whole},
    {"SHOWMERGE", dbg::SHOWMERGE, level::whole}, {"SHOWVERTEX", dbg::SHOWVERTEX, level::whole},
    {"SHOWVERTEX2", dbg::SHOWVERTEX2, level::whole},
    {"SHOWADVANCE", dbg::SHOWADVANCE, level::whole},
    {"SHOWENCROACH", dbg::SHOWENCROACH, level::whole},
    {"SHOWSPLITS", dbg::SHOWSPLITS, level::whole}, {"SHOWFACE", dbg::SHOWFACE, level::whole},
    {"LINKCHECK", dbg::LINKCHECK, level::nonzero}, {"LINKMOVIE", dbg::LINKMOVIE, level::one},
    {"LINKHALT", dbg::LINKHALT, level::one},
};
// clang-format on

// The colour of the named-colour table that FEATUREPLOT=ON selects.
constexpr std::uint8_t feature_colour = 12;

// Names of the files of a run, which DELETE may never name.
const char* const kept_extensions[] = {"pde", "pg6", "log", "eig", "rst", "dbg"};

// Ties each grammar action to its handler. An action missing from this list would not reach its
// handler through bindings().
const rdactions::binding switches_bindings[] = {
    {pde_grammar::act_switches_startselect, switches::startselect},
    {pde_grammar::act_switches_selector, switches::selector},
    {pde_grammar::act_switches_selectval, switches::selectval},
    {pde_grammar::act_switches_selectlit, switches::selectlit},
    {pde_grammar::act_switches_selectstring, switches::selectstring},
    {pde_grammar::act_switches_selectdt, switches::selectdt},
    {pde_grammar::act_switches_selectalias, switches::selectalias},
    {pde_grammar::act_switches_alignswitch, switches::alignswitch},
    {pde_grammar::act_switches_setdelete, switches::setdelete},
    {pde_grammar::act_switches_setdbident, switches::setdbident},
    {pde_grammar::act_switches_setdebug, switches::setdebug},
    {pde_grammar::act_switches_setdebugint, switches::setdebugint},
    {pde_grammar::act_switches_setprint, switches::setprint},
};

// Shared ending of both option lookups. It never returns, which is why selectvalue and selectbool
// can dereference the row pointer straight after calling it for a null one.
[[noreturn]] void undefined_selector(const char* name, const Thrower& where)
{
    // The debug file may be absent. The line is flushed at once because parse_error leaves this
    // function without returning.
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "BAD SELECT: %s\n", name);
        std::fflush(dbf);
    }
    where.parse_error("Undefined SELECTOR");
}

// An integer option takes the value truncated toward zero; a real option is
// read as an integer only by its effect, where the nearest end of the 32-bit
// range does.
std::int32_t truncated(double value)
{
    // Both tests are written negated so that NaN, for which every comparison is false, ends here
    // as INT32_MIN and never reaches the cast, whose result would be undefined for it. A value of
    // 3.9 gives 3, -3.9 gives -3, and 1e12 gives INT32_MAX.
    if (!(value > -2147483648.0)) return INT32_MIN;
    if (!(value < 2147483647.0)) return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

// The shortest text that reads back as the value.
void put_real(FILE* out, double v)
{
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room. One byte is held back because to_chars writes no terminator.
    char text[40];
    std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, v);
    *r.ptr = 0;
    std::fputs(text, out);
}

// The option's value as the option reads it: -1 when the row sets no control.
bool option_value(const numeric_option& o, const runsettings& c, double& v)
{
    // Rows without a pointer are covered only where their effect keeps a value in the settings.
    // For the others, such as THREADS or FONT, the function returns false and leaves v as it was.
    if (o.i)
        v = c.*o.i;
    else if (o.d)
        v = c.*o.d;
    else if (o.what == effect::featureplot)
        v = c.featureplot;
    else if (o.what == effect::bandlu)
        v = c.bandlu_size;
    else
        return false;
    return true;
}

// Gives the value in the option's own sense: with minmax at 1, NOMINMAX reads as 0. Method rows
// give the raw three-way value, and a row with neither pointer returns false with v untouched.
bool option_value(const onoff_option& o, const runsettings& c, int& v)
{
    if (o.b)
        v = o.what == effect::inverse ? (c.*o.b ? 0 : 1) : c.*o.b;
    else if (o.m)
        v = c.*o.m;
    else
        return false;
    return true;
}

// The address of the control an option shows (its value's place in c).
const void* control_of(const numeric_option& o, const runsettings& c)
{
    // The address serves as the identity of a control, so that two options over the same member
    // can be recognised. The order of the tests has to match option_value.
    if (o.i) return &(c.*o.i);
    if (o.d) return &(c.*o.d);
    if (o.what == effect::featureplot) return &c.featureplot;
    // Reached for BANDLU, but also for any row without a control, so call this only after
    // option_value has returned true for the same row.
    return &c.bandlu_size;
}

const void* control_of(const onoff_option& o, const runsettings& c)
{
    // Assumes that b or m is set; with both null the member access would be undefined. As above,
    // option_value must have accepted the row first.
    return o.b ? static_cast<const void*>(&(c.*o.b)) : static_cast<const void*>(&(c.*o.m));
}

} // namespace

// The span views a static table, so it stays valid for the whole run.
std::span<const rdactions::binding> switches::bindings()
{
    return switches_bindings;
}

int switches::numeric_count()
{
    // Counts rows, not distinct controls: GROFAC and GROW2 count as two although both set grow2.
    return static_cast<int>(std::size(numeric_options));
}

int switches::onoff_count()
{
    return static_cast<int>(std::size(onoff_options));
}

int switches::debug_count()
{
    return static_cast<int>(std::size(debug_flags));
}

// ---------------------------------------------------------------- handlers

void switches::startselect(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("switches::startselect");
    pp.section = section::select;
}

void switches::selector(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("switches::selector");
    // The action serves a bare option name as well as one with a value; with fewer than two cells
    // there is no value and the option is switched on.
    int value = count >= 2 ? cell[2].integer : 1;
    selectbool(pp, cell[1].text.c_str(), value, cell[1].position);
}

void switches::selectval(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::selectval");
    const char* name = cell[1].text.c_str();
    // These names have no row in the numeric table, so they must be taken out before the lookup,
    // and before constize would reduce the formula to a single number. Passing cell + 1 puts the
    // name at index 0 and the expression at index 2, the layout that define is given in selectlit
    // too.
    if (std::strcmp(name, "ERRLIM") == 0 || std::strcmp(name, "XERRLIM") == 0 ||
        std::strcmp(name, "TERRLIM") == 0) {
        // A formula, possibly staged: defined as a parameter of that name.
        rdexpr::define(pp, cell + 1, 2);
        return;
    }
    // The expression is reduced to a number here, while the script is being read; the option keeps
    // that number and not the formula.
    double value = rdexpr::constize(pp, cell[3]);
    selectvalue(pp, name, value, cell[1].position);
}

void switches::selectlit(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::selectlit");
    const char* name = cell[1].text.c_str();
    if (std::strcmp(name, "ERRLIM") != 0) {
        selectvalue(pp, name, cell[2].real, cell[1].position);
        return;
    }
    // ERRLIM number: a parameter whose formula is the number.
    parsecell d[3];
    // The name pointer refers to the text of cell[1], so it must not be used after this move. Cell
    // d[1] stays empty, which gives define the same layout of name at 0 and expression at 2 as in
    // selectval.
    parsecell::move(d[0], cell[1]);
    // define expects an expression tree, so the literal is wrapped in a new node. Its number and
    // position are copied beside it to make d[2] look like a parsed expression cell.
    d[2].expr = rdexpr::init_realval(new tree, cell[2].real, cell[2].position);
    d[2].real = cell[2].real;
    d[2].position = cell[2].position;
    rdexpr::define(pp, d, 2);
}

void switches::selectstring(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::selectstring");
    // FONT is the one option that takes a string. Here the font is chosen by its text, while FONT
    // with a number goes through selectvalue to an index.
    if (std::strcmp(cell[1].text.c_str(), "FONT") != 0)
        cell[1].position.parse_error("BAD SELECTITEM");
    pp.problem->allfonts(cell[2].text.c_str());
}

void switches::selectdt(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::selectdt");
    // Stores the step without touching the fixdt flag, unlike FIXDT with a number, which sets
    // both.
    pp.problem->ctl.deltat = rdexpr::constize(pp, cell[3]);
}

void switches::selectalias(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::selectalias");
    static const char* const axes[4] = {"X", "Y", "Z", "T"};
    pdedat* p = pp.problem;
    // Compares the axis text with each of the four letters; a text that matches none leaves the
    // names unchanged.
    for (int k = 0; k < 4; ++k)
        if (std::strcmp(cell[3].text.c_str(), axes[k]) == 0) {
            // The first three axes index coord_names from 0, so Y is entry 1. T has a field of its
            // own.
            bstring& target = k < 3 ? p->coord_names[k] : p->fourth_name;
            target = cell[5].text;
        }
}

void switches::alignswitch(parse_pde& pp, parsecell*, int)
{
    TraceGuard tg("switches::alignswitch");
    pp.problem->ctl.align_mesh = 1;
}

void switches::setdelete(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::setdelete");
    bstring ext = cell[1].text;
    // Lower-casing comes before the checks because the comparison with kept_extensions is exact:
    // PG6 must be refused just as pg6 is.
    ext.lower();
    const char* e = ext.c_str();
    // An empty name or one holding either path separator is refused along with the listed
    // extensions, so an entry cannot name another directory through a slash or backslash.
    bool kept = !*e || std::strchr(e, '/') || std::strchr(e, '\\');
    for (const char* k : kept_extensions)
        kept = kept || std::strcmp(e, k) == 0;
    // parse_error does not return, so a refused name never reaches the list below.
    if (kept)
        cell[1].position.parse_error(
            threadinfo::format("DELETE may not name the script or a file of its run: %s", e));
    jobsettings& job = pp.problem->job;
    // ifind gives 0 for a name that is not in the list, so repeating a DELETE item adds nothing.
    if (job.delete_list.ifind(ext) == 0) job.delete_list.append(ext);
}

void switches::setdbident(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::setdbident");
    // Keeps the item name for the action that follows. setdebug, setdebugint and setprint take the
    // name from work1 and not from their own cells, so this must run first and nothing in between
    // may overwrite work1.
    pp.work1 = cell[0].text;
}

void switches::setdebug(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::setdebug");
    // A flag without a number counts as 1; the name is the one that setdbident left in work1.
    dbsetter(pp.problem, pp.work1.c_str(), 1, cell[1].position);
}

void switches::setdebugint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::setdebugint");
    dbsetter(pp.problem, pp.work1.c_str(), cell[3].integer, cell[1].position);
}

void switches::setprint(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("switches::setprint");
    const char* item = pp.work1.c_str();
    runsettings& c = pp.problem->ctl;
    // Unlike an unknown DEBUG flag, an unknown PRINT item does not stop the parse: it is noted in
    // the debug file if there is one and otherwise passed over.
    if (std::strcmp(item, "MATRIX") == 0) {
        c.print_matrix = 1;
    } else if (std::strcmp(item, "GRID") == 0) {
        c.print_grid = 1;
    } else if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "BAD PRINT: %s\n", item);
        std::fflush(dbf);
    }
    (void)cell;
}

// ---------------------------------------------------------------- the steps

void switches::selectvalue(parse_pde& pp, const char* name, double value, const Thrower& where)
{
    TraceGuard tg("switches::selectvalue");
    const numeric_option* o = nullptr;
    // A linear search that stops at the first match, so of two rows with the same name only the
    // earlier one could take effect.
    for (const numeric_option& row : numeric_options)
        if (std::strcmp(row.name, name) == 0) {
            o = &row;
            break;
        }
    if (!o) undefined_selector(name, where);
    pdedat* p = pp.problem;
    runsettings& c = p->ctl;
    // An option that holds an integer refuses a value beyond the integer range.
    const std::int32_t n = o->d ? truncated(value) : rdexpr::whole_number(value, where);
    // The first switch holds the checks that must come before anything is stored, so a refused
    // value leaves its control alone. Effects that add to or override the stored value wait for
    // the second switch.
    switch (o->what) {
    case effect::stages:
        // An nstagevalues of 0 means that no staged list has fixed a count yet. After a list of 3
        // values, STAGES = 4 is an error while STAGES = 2 is accepted.
        if (p->nstagevalues > 0 && n > p->nstagevalues)
            where.parse_error("STAGE count conflicts with earlier definition");
        break;
    case effect::nodelimit:
        // The limit can only be lowered: from 1000, a request for 500 gives 500 and a later one
        // for 2000 still leaves 500. The early return is needed because the general store further
        // down would overwrite the minimum with n.
        c.nodelimit = std::min(c.nodelimit, n);
        c.nodelimit_given = 1;
        return;
    case effect::gridcount:
        // The mesher divides the domain's extent by it.
        if (n < 1) where.parse_error("NGRID must be a positive number of cells");
        break;
    // No break is needed, as parse_error does not return.
    case effect::tcenter:
        where.parse_error(
            "TCENTER is no longer supported\nYour problem should run stably without it.");
    default:
        break;
    }
    // The general store. Rows with neither pointer skip both lines and rely on the second switch.
    if (o->i) c.*o->i = n;
    if (o->d) c.*o->d = value;
    // GRIDLIMIT and OVERSHOOT have no effect of their own, so the row is recognised by its member
    // pointer. The flags record that the script set the value.
    if (o->i == &rs::gridlimit) c.gridlimit_given = 1;
    // Only a positive overshoot counts as given; zero or a negative number is stored but clears
    // the flag again.
    if (o->d == &rs::overshoot) c.overshoot_given = value > 0 ? 1 : 0;
    switch (o->what) {
    case effect::featureplot:
        c.featureplot = static_cast<std::uint8_t>(n);
        break;
    case effect::nofeatureplot:
        // 255 is also what FEATUREPLOT = OFF stores in selectbool. The number given with
        // NOFEATUREPLOT plays no part.
        c.featureplot = 255;
        break;
    case effect::iccg:
        // The level has already been stored; a positive one also turns the method on. Zero does
        // not turn the method off but leaves it as it was. ILUPRECON works the same way.
        if (n > 0) c.iccg = tristate::on;
        break;
    case effect::iluprecon:
        if (n > 0) c.iluprecon = tristate::on;
        break;
    case effect::scaling:
        // Here the switch follows the number in both directions, so SCALING = 0 turns scaling off.
        c.scaling_on = n > 0 ? 1 : 0;
        break;
    case effect::random_seed:
        // A negative seed wraps to the unsigned range, so -1 seeds with 4294967295. The seed lives
        // in the job and not in the run settings, so print_controls does not list it.
        mathfun::seed_ranf(p->job.random, static_cast<std::uint32_t>(n));
        p->job.seeded = 1;
        break;
    case effect::textsize:
        // The second size is derived from the first: TEXTSIZE = 10 passes 10 and 17.
        p->set_textsize(n, n + 7);
        break;
    case effect::modes:
        // Only a positive count makes this an eigenvalue problem, but the names LAMBDA and MODE
        // are enabled whatever the count is.
        p->eigen = n > 0 ? 1 : 0;
        p->modes_position = where;
        rdpde::enable_name(pp, "LAMBDA");
        rdpde::enable_name(pp, "MODE");
        break;
    case effect::usevolj:
        rdpde::enable_name(pp, "VOLJ");
        break;
    case effect::font:
        // Scripts number fonts from 1 and allfonts is given an index from 0, so FONT = 1 passes 0.
        p->allfonts(n - 1);
        break;
    case effect::threads:
        p->job.threads = n;
        break;
    case effect::bandlu:
        // Zero or a negative number changes nothing, including a size set earlier.
        if (n > 0) {
            c.bandlu = tristate::on;
            c.dense = 1;
            // 1 is taken as plain on and gives the default size of 10; any larger number is the
            // size itself, so BANDLU = 2 gives 2.
            c.bandlu_size = n == 1 ? 10 : n;
        }
        break;
    case effect::fixdt:
        // The step itself went into deltat through the row's real pointer; this flag makes it
        // fixed.
        c.fixdt = 1;
        break;
    case effect::smoothinit:
        c.smoothinit = 1;
        break;
    case effect::mergedist:
        // Overwrites all three axis distances, so the order in the script matters: XMERGEDIST has
        // to follow MERGEDIST to keep a value of its own.
        c.xmergedist = c.ymergedist = c.zmergedist = value;
        break;
    default:
        break;
    }
}

void switches::selectbool(parse_pde& pp, const char* name, int value, const Thrower& where)
{
    TraceGuard tg("switches::selectbool");
    const onoff_option* o = nullptr;
    for (const onoff_option& row : onoff_options)
        if (std::strcmp(row.name, name) == 0) {
            o = &row;
            break;
        }
    if (!o) undefined_selector(name, where);
    pdedat* p = pp.problem;
    runsettings& c = p->ctl;
    // Reduces the script's integer to 0 or 1, so that a control never holds another number: an
    // option set to 5 is stored as 1.
    const std::uint8_t on = value ? 1 : 0;
    switch (o->what) {
    case effect::none:
        // Relies on the table rule that a row with effect none has its byte pointer set; a new row
        // with only a method pointer must use effect method.
        c.*o->b = on;
        break;
    case effect::inverse:
        c.*o->b = on ? 0 : 1;
        break;
    case effect::method:
        // Off is stored as a value of its own and not as zero, so a method switched off by the
        // script differs from a control holding 0.
        c.*o->m = on ? tristate::on : tristate::off;
        break;
    case effect::noprecon:
        c.precondition = tristate::off;
        break;
    case effect::featureplot_on:
        // The same control as the numeric FEATUREPLOT, which stores a colour number directly; here
        // on picks the fixed colour and off stores 255.
        c.featureplot = on ? feature_colour : 255;
        break;
    case effect::usevolj:
        rdpde::enable_name(pp, "VOLJ");
        break;
    case effect::cubic:
        // CUBIC and QUADRATIC are shorthands for ORDER = 3 and ORDER = 2. They share its control,
        // so whichever comes last in the script decides, and print_controls shows the result under
        // ORDER.
        c.order = 3;
        break;
    case effect::quadratic:
        c.order = 2;
        break;
    case effect::prefer_speed:
        // A bundle of ordinary controls: a NEWTON or REMATRIX later in the script overrides its
        // part, while an earlier one is lost. PREFER_STABILITY sets the same three fields to the
        // opposite choice.
        c.newton = 1;
        c.rematrix = 0;
        c.prefer = 1;
        break;
    case effect::prefer_stability:
        c.newton = 5;
        c.rematrix = 1;
        c.prefer = 0;
        break;
    case effect::mono:
        c.colormode = 1;
        break;
    case effect::black:
        // The colour mode holds one choice, 0, 1 or 2, so BLACK = OFF also cancels an earlier
        // MONO.
        c.colormode = on ? 2 : 0;
        break;
    default:
        break;
    }
}

void switches::dbsetter(pdedat* problem, const char* flag, int value, const Thrower& where)
{
    TraceGuard tg("switches::dbsetter");
    for (const debug_flag& f : debug_flags) {
        if (std::strcmp(f.name, flag) != 0) continue;
        // This reference has the same name as the enum, but level::byte below still finds the
        // enum, since a lookup before :: ignores variables.
        std::int32_t& level = problem->ctl.debug[f.topic];
        switch (f.how) {
        case level::byte:
            // Keeps the low 8 bits: 300 is stored as 44 and -1 as 255.
            level = static_cast<std::uint8_t>(value);
            break;
        case level::nonzero:
            level = value != 0 ? 1 : 0;
            break;
        case level::whole:
            level = value;
            break;
        case level::one:
            level = 1;
            break;
        }
        return;
    }
    // Reached only when no row matched, because a match returns from inside the loop. The note is
    // flushed before parse_error ends the call.
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "BAD DEBUG: %s\n", flag);
        std::fflush(dbf);
    }
    where.parse_error("BAD DEBUG FLAG");
}

// Writes the settings as text, one control to a line: numeric options, on/off options, debug
// topics, then the controls that have no printable row. With changed_only set, options still at
// their preset value are left out.
void switches::print_controls(FILE* out, const runsettings& c, bool changed_only)
{
    TraceGuard tg("switches::print_controls");
    // A default-built settings object supplies the values to compare with. It is static, so it is
    // built once, on the first call.
    static const runsettings preset{};
    // A control that several options set is shown once, under its first
    // option, or under the option that is not its inverse; the time step
    // (which FIXDT also sets) as DELTAT below.
    std::vector<const void*> seen{&c.deltat};
    // Tests and records in one step: the first call for an address returns true and every later
    // one false. Call it once per row, and only for a row that has a control.
    auto first = [&seen](const void* control) {
        if (std::find(seen.begin(), seen.end(), control) != seen.end()) return false;
        seen.push_back(control);
        return true;
    };
    for (const numeric_option& o : numeric_options) {
        double v = 0, d = 0;
        // The order of the two tests matters: control_of is valid only for a row that option_value
        // accepted. The control is recorded even if the row is then left out as unchanged, so
        // NRUPDATE never prints in place of NEWTON.
        if (!option_value(o, c, v) || !first(control_of(o, c))) continue;
        // Reads the same row from the preset. The result needs no test, because whether a row has
        // a control depends on the row and not on the settings.
        option_value(o, preset, d);
        if (changed_only && v == d) continue;
        std::fprintf(out, "%s = ", o.name);
        put_real(out, v);
        std::fputc('\n', out);
    }
    // Plain rows go first and inverse rows second, whatever their order in the table.
    // SPECTRAL_COLORS stands before THERMAL_COLORS, yet their shared control prints as
    // THERMAL_COLORS; NONSYMMETRIC has no plain partner and so appears in the second pass.
    for (int pass = 1; pass <= 2; ++pass)
        for (const onoff_option& o : onoff_options) {
            int v = 0, d = 0;
            if ((o.what == effect::inverse) != (pass == 2)) continue;
            if (!option_value(o, c, v) || !first(control_of(o, c))) continue;
            option_value(o, preset, d);
            if (changed_only && v == d) continue;
            // Method rows are labelled because their number is the three-way value, where 1 means
            // off, and would otherwise read like an on/off control.
            std::fprintf(out, o.m ? "%s (method) = %d\n" : "%s = %d\n", o.name, v);
        }
    for (int k = 0; k < dbg::count; ++k) {
        // Topics at zero are skipped even in a full listing, so changed_only makes no difference
        // to this part.
        if (c.debug[k] == 0) continue;
        // Stays in place for a topic that no row of debug_flags names, so that its level is still
        // reported.
        const char* name = "?";
        for (const debug_flag& f : debug_flags)
            if (f.topic == k) {
                name = f.name;
                break;
            }
        std::fprintf(out, "DEBUG %s = %d\n", name, c.debug[k]);
    }
    // Compared with zero and not with the preset, unlike the controls that follow.
    if (c.print_matrix || !changed_only) std::fprintf(out, "PRINT MATRIX = %d\n", c.print_matrix);
    if (c.print_grid || !changed_only) std::fprintf(out, "PRINT GRID = %d\n", c.print_grid);
    // The address of deltat was put into seen at the start, which kept FIXDT from printing it in
    // the numeric loop, so this is the only place where the step appears.
    if (c.deltat != preset.deltat || !changed_only) {
        std::fputs("DELTAT = ", out);
        put_real(out, c.deltat);
        std::fputc('\n', out);
    }
    // Colour mode, preference and mesh alignment are set by effects or by their own action and
    // have no row with a pointer, so the loops above cannot show them and they are written out one
    // by one.
    if (c.colormode != preset.colormode || !changed_only)
        std::fprintf(out, "colour mode = %d\n", c.colormode);
    if (c.prefer != preset.prefer || !changed_only)
        std::fprintf(out, "prefer speed = %d\n", c.prefer);
    if (c.align_mesh != preset.align_mesh || !changed_only)
        std::fprintf(out, "ALIGN_MESH = %d\n", c.align_mesh);
}
