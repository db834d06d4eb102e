// runsettings: the run controls of a problem as the script's SELECT section
// sets them (named after their options), with the problem's debug levels.
// control::preset gives every control its default before a parse and
// control::sizes derives those the script left unset; the record is a member
// of the problem object and owns nothing. Every control belongs to the run:
// the settings of the mesh generators and the module debug switches too, so
// that no run depends on what ran before it. jobsettings: what the script
// asks of its job (batch list, delay, files to delete, workers, random seed),
// handed to the solver thread after the parse.
#pragma once

#include "baselib/bstringvector.h"
#include "numerics/ranfstate.h"

#include <cstdint>

// Debug topics of the DEBUG selector: the problem's own levels first, then
// the module topics. Levels are bytes, 0 off.
namespace dbg {
enum topic : int {
    // the problem's levels
    BUILDEQ,
    COUPLING,
    EIGEN,
    FEAT,
    HISTORY,
    INIT,
    LAYERS,
    MAP,
    MEASURE,
    MESH,
    MODES,
    MOVING,
    MXMODES,
    READ,
    SIDEWALLS,
    SOLVE,
    TIMEDEP,
    UPWIND,
    DIVTRAP,
    // module topics
    DOMAIN,
    DRAWING,
    EDGES,
    EXPORT,
    FINDER,
    FITTING,
    FORMULAS,
    GRID,
    GRID3,
    JOINTS,
    LOADING,
    LOCATOR,
    PARSER,
    PLOT,
    PLOTFRAME,
    REFINE,
    RELAX,
    SHOWFACE,
    SHOWVERTEX,
    SHOWVERTEX2,
    SHOWMERGE,
    SHOWREJECT,
    SHOWADVANCE,
    SHOWENCROACH,
    SHOWSPLITS,
    LINKHALT,
    LINKMOVIE,
    SPARSECG,
    SPARSEMX,
    SYMTAB,
    TABLE,
    TEXTIN,
    TRANSFER,
    TREEMODS,
    TREES,
    TREEVAL,
    DRAWLIST,
    PLAYLIST,
    LINKCHECK,
    SHOWRECONNECT,
    SHOWREGION,
    SHOWRELAX,
    count
};
} // namespace dbg

// Method selectors are tri-states.
namespace tristate {
enum : std::int32_t { unset = 0, off = 1, on = 2 };
}

struct runsettings
{
    // Numeric controls.
    std::int32_t stages = 0;        // STAGES, 0: unstaged
    std::int32_t order = 2;         // ORDER (also SIMPLEX 1, QUADRATIC 2, CUBIC 3)
    std::int32_t initgridlimit = 5; // INITGRIDLIMIT
    std::int32_t gridlimit = 10;    // GRIDLIMIT
    std::int32_t ngrid = 0;         // NGRID; 0: 100, 15 or 10 by dimension
    std::int32_t ngridx = 0, ngridy = 0, ngridz = 0;
    std::int32_t nodelimit = 40000000;
    std::int32_t history_limit = 100000;
    std::int32_t modes = 0;    // MODES; above 0: an eigenvalue problem
    std::int32_t subspace = 0; // SUBSPACE; 0: derived from MODES
    std::int32_t enorm = 4;
    std::int32_t resolve_curvature = 1;
    std::int32_t option = 0;
    std::int32_t iterate = 0;
    std::int32_t linupdate = 5;
    std::int32_t newton = 0; // NEWTON, NRUPDATE
    std::int32_t area_cutoff = 2;
    std::int32_t torder = 2;
    std::int32_t tpower = 3;
    std::int32_t relax2 = 3, relax3 = 3;
    std::int32_t scaling = 0; // SCALING n
    std::int32_t delay = 0;
    std::int32_t deadtime = 30000;
    // Vector plots: 20 arrows across, so that each arrow and its head can be
    // seen in a picture of 640 pixels.
    std::int32_t contourgrid = 51, surfacegrid = 51, vectorgrid = 21, cdfgrid = 51;
    std::int32_t elevationgrid = 401;
    std::int32_t exportgrid = 0;
    std::int32_t contours = 15;
    std::int32_t colorcycle = 64;
    std::int32_t loglimit = 15;
    std::int32_t status_window = -1;
    std::int32_t penwidth = 0;
    std::int32_t bandlu_size = 0; // BANDLU n
    std::int32_t iccg_level = 0;  // ICCG n
    std::int32_t ilu_level = 0;   // ILUPRECON n
    std::int32_t feature_induction = 2;
    std::uint8_t featureplot = 255; // 255: none
    std::uint8_t colormode = 0;     // 0 colour, 1 grey (MONO, GRAY), 2 black

    double errfac = 0.5;
    double starttime = 0;
    double endtime = 0; // 0: the default end time
    double deltat = 0;  // DELTAT, FIXDT
    double deadshare = 0;
    double gridarc = 0;    // 0: 30
    double aspect = 0;     // 0: 2
    double grow3 = 0;      // 0: 0.25
    double grow2 = 0;      // GROW2, GROFAC; 0: GROW3 in 3D, else 0.3
    double curvature = -1; // negative: GRIDARC
    double bend_fraction = 0.25;
    double curvefactor = 0;
    double smoothinit_value = -1;
    double sizechange = 0.3;
    double history_window = 0;
    double overshoot = -1; // not positive: 0.0005, 1e-6 for eigenvalues
    double degradecg = -1; // negative: OVERSHOOT
    double upfactor = 1;
    double mergerr = -1;   // negative: 0.01
    double changelim = -1; // negative: 0.1 time-dependent, else 0.5
    double changeclamp = 10;
    double nrslope = 0.1;
    double nrminstep = 0.009;
    double control2 = 1.4142135623730951;
    double tgrowth = 1.1220184543019633;
    double oversplit = 0.5;
    double hysteresis = 0.5;
    double err2 = 0;
    double excluderange = 0.5; // of the 3D front
    double min_feature = 0;
    double coswindow = 0.02;       // of the 3D front
    std::int32_t reconnect = 1;    // of the 3D mesh generation
    std::int32_t restart = 100000; // of the 3D mesh generation
    // Tolerances of the domain record; negative: not given, the domain's own.
    double fuzzdist = -1, mergedist = -1, xmergedist = -1, ymergedist = -1, zmergedist = -1;

    // On/off options, 1 on.
    std::uint8_t autohist = 1, autostage = 1, bandmin = 0, blindintegrals = 0, busymon = 0;
    std::uint8_t cdfdouble = 0, cdfextend = 0, check_ss = 0, couplevbc = 0, cse = 1, dense = 0;
    std::uint8_t direct = 0, breaks = 0, dodd = 0, galerkin1 = 1, ghost_boundaries = 0;
    std::uint8_t minmax = 1, pointeqs = 0, pointerrs = 0, proximity = 1, relax = 1;
    std::uint8_t rmserror = 0, smoothinit = 1, tmovej = 0, eispack = 1, firstparts = 0;
    std::uint8_t fixdt = 0, forceregrid = 0, forward_matrix = 1, forward_sequence = 1;
    std::uint8_t fullerr = 0, nonlinear = 0, hardmonitor = 0, merge = 1, midpush = 0, notags = 0;
    std::uint8_t movejac = 1, nbcmeasure = 1, notify_done = 0, notips = 0, nrupfit = 0;
    std::uint8_t painted = 0, paintgrid = 1, pauseplots = 0, plotintegrate = 1;
    std::uint8_t prefer = 0; // PREFER_SPEED or PREFER_STABILITY given
    std::uint8_t printmerge = 0, paintregions = 0, regrid = 1, reinitialize = 0, reorder = 1;
    std::uint8_t rolltable = 1, scaling_on = 1, sheetlinks = 1, splinetable = 1;
    std::uint8_t ss_timecheck = 0, stagegrid = 0, stagger = 1, surfplots = 1, surftags = 1;
    std::uint8_t symmetric = 1, triginit = 0, upwind = 1, rematrix = 0, thermal_colors = 1;
    std::uint8_t dontcompress = 0, regular_mesh = 0, squeeze_matrix = 0;
    std::uint8_t renumber_finder = 1, moving = 0;
    std::uint8_t curvegrid = 1, curveall = 0, subsplits = 1; // of the computational mesh
    std::uint8_t align_mesh = 0; // ALIGN_MESH: of the domain description
    // The script gave these controls itself (a limit it set, a tolerance it chose).
    std::uint8_t gridlimit_given = 0, nodelimit_given = 0, overshoot_given = 0;

    // Method selectors (tristate).
    std::int32_t atprecon = 0, bicgstab = 0, bandlu = 0, biprecon = 0, diprecon = 0;
    std::int32_t fill_lu = 0, galerkin_error = 0, center_error = 0, curvature_error = 0;
    std::int32_t iccg = 0, iluprecon = 0, lanczos = 0, lsqr = 0, orthomin = 0, pcg = 0;
    std::int32_t precondition = 0, squeeze = 0, vandenberg = 0;

    // NGRID when the script gives none: 100, 15 or 10 by dimension.
    static int ngrid_default(int dimension)
    {
        return dimension == 1 ? 100 : (dimension == 2 ? 15 : 10);
    }

    // DEBUG levels (a number to show for the SHOW topics) and the PRINT switches.
    std::int32_t debug[dbg::count] = {};
    std::uint8_t print_grid = 0, print_matrix = 0;
};

// What a script asks of the job that runs it. The reader writes it; the run
// control hands it to the solver thread after a parse (control::hand_job).
struct jobsettings
{
    bstringvector batch_list;      // owned: the scripts of a BATCH list, resolved
    std::int32_t batch_delay = 1;  // seconds between two batch runs
    std::uint8_t batch_script = 0; // the script is a BATCH list
    bstringvector delete_list;     // owned: extensions of files to delete when the job closes
    std::int32_t threads = 1;      // worker threads
    ranfstate random;              // the job's random generator, when seeded
    std::uint8_t seeded = 0;       // RANDOM_SEED was given
};
