// pdedat: the per-run problem object handed to nearly every engine function.
// The solver thread makes one per run (or per stage that re-reads its script)
// and deletes it before the next. It owns its tables, vectors and locks, and
// the parts the floors above it make (the formulation, the domain description,
// the script reader, the mesh, the metric, the plot and transfer records: see
// ownedpart.h; the run control makes the standard ones with the problem). What
// it shows and asks of its run goes through the run's report (runreport.h);
// the stored plot file and the thread's evaluation workspace are borrowed. The
// table of shared subexpressions holds views of definition nodes owned by the
// problem's trees. Members that the matrices and the plots bring are added
// with those subsystems.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/Thrower.h"
#include "baselib/bstring.h"
#include "baselib/bstringvector.h"
#include "baselib/bvector.h"
#include "baselib/bvector2.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/dvector3.h"
#include "baselib/lvector.h"
#include "baselib/nvector.h"
#include "baselib/nvector2.h"
#include "baselib/pvector.h"
#include "baselib/symtab.h"
#include "problem/domaininput.h"
#include "problem/ownedpart.h"
#include "problem/plotstyle.h"
#include "problem/plottimegroup.h"
#include "problem/runlink.h"
#include "problem/runreport.h"
#include "problem/runsettings.h"
#include "problem/statusview.h"
#include "problem/variablevector.h"
#include "problem/viewpoint.h"

#include <atomic>
#include <cstdint>
#include <string>

// The parts the record owns, borrows or views, all but the plot file of the
// floors above; several floors above read each, so none is one floor's own.
class compmesh;       // mesh (the run's) and own_mesh
class parse_pde;      // reader: the script reader
class plotbasevector; // bases: the plot bases
class plotrecvector;  // records: the plot records
struct plotrec;       // eigen_summary: the eigenvalue SUMMARY
class bfilio;         // plotfile: the thread's stored plot file
struct assembly;      // system: the assembled system, with its release
class xfervector;     // transfers: the TRANSFER imports
struct evalworkspace; // workspace: the solver thread's, borrowed
class formulas;       // formulation: handed to the trees, the domain and the mesh generators
struct domain;        // active_domain: the domain built and meshed
struct domainspec;    // domain_def: what BOUNDARIES and EXTRUSION describe
struct metric;        // coords: the coordinate system, which the formulation views
struct tree;          // halt_condition and the fit trees
struct xferrec;       // mesh_transfer: the TRANSFERMESH record among the transfers

using servicejob = void (*)(void* data, int first, int last, int worker);

// The link to the run (report, polls, stop level, defects, pause-or-quit) is
// the base runlink, which the stages that make the mesh are given alone; what
// the tree transformations and the domain read are its heirs treeinput and
// domaininput, the bases through which those floors read the record.
class pdedat : public domaininput
{
public:
    static constexpr int plot_styles = 6;

    pdedat(); // a problem of no run (tools and tests), stage 0
    // A problem of a run. Made without parts and without a report: the run
    // (or a tool or test) gives it both once it is made.
    pdedat(const char* name, const char* folder, int stage, bool batch);
    ~pdedat(); // drops its parts first, each with the release it was given
    pdedat(const pdedat&) = delete;
    pdedat& operator=(const pdedat&) = delete;

    // ---- the run log and the worker pool (the rest of the run's link: runlink)
    // Names a file the run has written in its run log ("Wrote NAME"): by its
    // path from the script's folder, or by its whole path with the note
    // written_outside when it lies outside that folder.
    void note_written(const std::string& path);
    static constexpr const char* written_outside = "  (outside the script's folder)";
    // The name of a written file as the run log gives it, with its line end.
    static std::string written_name(const char* folder, const std::string& path);
    // Runs job over 1..n on the pool's workers, or on the calling thread when
    // there is no pool (fewer than 2 workers): every worker that runs a job
    // of the problem has its evaluation workspace.
    void parallel_for(servicejob job, void* data, int n, const char* name);
    // The same chunks and worker numbers, but each chunk runs on whichever
    // thread takes it first, the calling thread among them, so that a pass
    // does not wait for a worker the machine is not running: for jobs that
    // bind the workspace of the thread they run on at each chunk.
    void parallel_for_any(servicejob job, void* data, int n, const char* name);
    bool select_set(const nvector& vars); // the active set; true when nonlinear

    // ---- run status and plot styles (pdedat_status.cpp); the status lines
    // are the run's (runreport::status)
    void do_status(int kind);
    void ss_status();
    void tr_status(int unused = 0);
    void eig_status();
    void set_textsize(int size1, int size2);
    void frames();
    void allfonts(int number);
    void allfonts(const char* name);

    // ---- the stored plot file (pdedat_status.cpp)
    // The group header, with the node and cell counts of the mesh plotted.
    void put_group(int plot_count, int nodes, int cells);
    void end_group(); // the end mark after a group's records

    // ---- plot-panel state and stop level
    std::uint8_t plots_shown = 0;      // the plot panel has been shown for this run
    std::uint8_t monitors_shown = 0;   // the page shows the monitors' panes
    std::uint8_t panel_all = 0;        // the panel shows all plots at once
    std::int64_t last_monitor_ms = -1; // clock of the last monitor drawing, -1 none yet

    // ---- read by the tree transformations (the rest: treeinput)
    std::uint8_t firstparts = 0; // SELECT FIRSTPARTS: first-order terms by parts too

    // ---- basis
    std::uint8_t linear_basis = 4; // selector of the linear basis of its cell shape

    // ---- names
    bstring folder;      // the script's folder, ending in a separator
    bstring title_text;  // TITLE
    bstring run_header;  // name ".pde", two blanks, the start time
    bstring start_text;  // the start time
    bstring fourth_name; // "STAGE" with STAGES, else the time's name

    // ---- stages, dimension and sizes
    std::int32_t neq = 0;                       // equations
    std::int32_t nvars = 0;                     // V: node variables
    std::int32_t nscalars = 0;                  // S: scalar (global) variables
    std::int32_t nconstraints = 0;              // C
    std::int32_t nvs = 0;                       // V + S
    std::int32_t nunknowns_and_constraints = 0; // V + S + C
    std::int32_t nregions = 0;

    // ---- counters and working values
    std::int32_t gridlimit_work = 0;       // working copy of GRIDLIMIT
    std::int32_t regrids = 0;              // "Grid"
    std::int32_t nstagevalues = 0;         // stage values declared
    std::int32_t mode = 0;                 // current eigenmode
    std::int32_t subspace = 0;             // subspace size of an eigenvalue run
    std::int32_t nplots = 0;               // monitors plus plots
    std::int32_t nunknowns = 0, nrows = 0; // of the equation numbering
    std::int32_t cycle = 0;                // time-step cycle ("Cycle")
    std::int32_t eqset = 0;                // 0 none, n set n, -1 the final set
    double time = 0;                       // "Time"
    double dt = 0;                         // "Dt"
    double default_endtime = 0;
    double rms_error = 1, max_error = 1;   // spatial error
    double rms_terror = 0, max_terror = 0; // time error
    double resolve_error = 0;
    double errlim = 0.002, xerrlim = 0.002, terrlim = 0.002;          // the evaluated error limits
    std::int32_t errlim_name = 0, xerrlim_name = 0, terrlim_name = 0; // symbol indexes

    // ---- flags
    std::uint8_t timedep = 0;   // a time-dependent problem
    std::uint8_t new_stage = 0; // a stage has just begun

    // ---- controls (SELECT) and the cell-centre point
    runsettings ctl;
    jobsettings job; // what the script asks of its job
    double centre[4] = {0, 0, 0, 0};

    // ---- script reader
    symtab symbols; // owned scopes; scope 1 holds the script's definitions
    ownedpart<parse_pde> reader{"script reader"}; // owned: the parser, made at the first parse
    Thrower end_position;            // where END stood; errors without a position show there
    std::uint8_t stage_includes = 0; // an include file's name depends on the stage
    std::uint8_t stage_geometry = 0; // the geometry depends on the stage: every stage reads again
    std::uint8_t simplex_used = 0;   // some variable carries the SIMPLEX qualifier
    std::uint8_t need_error = 0;     // the script reads the error estimate (ERROR)
    std::int32_t current_var = 0;    // the variable declared last
    Thrower var_position;            // where the last variable name was declared
    Thrower modes_position;          // where SELECT MODES stood (none: not given)
    nvector declared;                // parameters declared without a value, in script order

    // ---- mesh
    compmesh* mesh = nullptr;             // the run's mesh: own_mesh once the grid step made it
    ownedpart<compmesh> own_mesh{"mesh"}; // owned: the mesh the grid step made for this problem

    // ---- the formulation, handed to the trees, the domain and the mesh
    // generators, and its coordinate system, which it views
    ownedpart<formulas> formulation{"formulation"}; // owned
    ownedpart<metric> coords{"coordinate system"};  // owned: the system and its factors

    // ---- geometry
    ownedpart<domainspec> domain_def{
        "domain description"};       // owned: what BOUNDARIES (and EXTRUSION) describe
    domain* active_domain = nullptr; // view: the domain built and meshed; domain_def in 1D and 2D
    statusview status;               // the status pane's view and what it shows
    std::uint8_t inactive_vars = 0;  // some region or layer has INACTIVE variables
    std::int32_t layer_count = 0;    // layers of an extrusion
    dvector history_abscissa;        // the time or stage of each recorded history point

    // ---- time range (TIME); start, end and first step are controls (ctl)
    double halt_step = -1;                            // above 0: the smallest step allowed
    double step_limit = 0;                            // above 0: the largest step allowed
    ownedpart<tree> halt_condition{"halt condition"}; // owned: the run halts once it is non-zero
    dvector critical_times;                           // times the stepping lands on, as written

    // ---- script names, variables and equations
    bstringvector coord_list;    // default names of the coordinates and time
    bstringvector varnames;      // names of all unknowns, 1-based
    nvector active;              // variables of the set being solved
    nvector resolve;             // the RESOLVE list
    nvector front;               // the FRONT list (fit numbers)
    nvector timeints;            // fit numbers of the time integrals
    nvector jacobians;           // fit numbers of the JACOBIAN terms
    std::uint8_t lagrangian = 0; // LAGRANGIAN EQUATIONS
    std::uint8_t divgrad = 0;    // some equation is the divergence of its variable's gradient
    std::int32_t max_pass = 0;   // the largest pass number of the variables

    // ---- solution and unknown vectors
    dvector2 solution;  // the steady solution: V + S vectors
    dvector2 levels[5]; // further solution levels of the time solver
    dvector3 eigvecs;   // per mode of the subspace, V vectors
    dvector eigenvalues;
    dvector work_vsc[3];    // per-unknown work, V + S + C each
    dvector work_vs;        // V + S
    dvector work_c;         // C, filled with 1
    lvector unknown_counts; // V + S (+1 with constraints)

    // ---- plots
    // The plot records (owned); the lists below hold their numbers.
    ownedpart<plotrecvector> records{"plot records"};
    plotstyle styles[plot_styles];
    nvector monitors;      // records of the MONITORS, in script order
    nvector histories;     // records of the HISTORIES, in script order
    nvector plots;         // records of the PLOTS, in script order
    nvector exports;       // records of the exports
    nvector monitor_panes; // pane numbers of the monitors
    nvector plot_panes;    // pane numbers of the plots
    // The plot bases are shared by equal plot domains; the time groups say when
    // the groups of a time-dependent run are due; the eigenvalue SUMMARY is in
    // no list.
    ownedpart<plotbasevector> bases{"plot bases"};          // owned
    plottimegroupvector time_groups;                        // owned
    double latest_plot_time = 0;                            // the latest time a FOR selector names
    ownedpart<plotrec> eigen_summary{"eigenvalue summary"}; // owned
    viewpoint view;             // the script's default view (SELECT VIEWPOINT, VIEWANGLE)
    viewpoint current_view;     // reset from the default by the plot driver
    bfilio* plotfile = nullptr; // borrowed: the thread's stored plot file
    // borrowed: the plot panes of the page that shows the run; none: silent
    class canvashost* plot_windows = nullptr;

    // ---- formulation, workspace and locks
    // Read and written by the analysis of the equations.
    std::int32_t point_equations = 0;   // equations solved point by point
    dvector eqsigns;                    // the equation signs, one per variable
    nvector eqn_fits;                   // fits used by the equations, boundary values, constraints
    nvector bc_fits;                    // fits used by the boundary conditions
    nvector init_fits;                  // fits used by the initial values
    nvector halt_fits;                  // fits used by the halt condition
    nvector error_plots;                // plot records that use the error estimate
    pvector cse;                        // owned storage: views of the `subdef` nodes by slot
    evalworkspace* workspace = nullptr; // borrowed: the solver thread's own
    Mutex source_lock;                  // "cell_source"
    Mutex plot_lock;                    // plots and status

    // ---- read by the expression evaluator (treeval)
    dvector2 udot;            // time derivatives of the variables, one vector per variable
    double times[5] = {};     // T1..T4 (1..4): the time solver's stored times, in storage order
    double dotwate = 0;       // the weight of the time derivative in the current time step
    std::uint8_t divtrap = 0; // DIVTRAP: a near-zero divisor is an error
    double errlim_default = 0.002;                       // ERRLIM when no parameter gives it
    ownedpart<xfervector> transfers{"transfer records"}; // owned: the TRANSFER imports
    xferrec* mesh_transfer = nullptr; // view: the TRANSFERMESH record among them, none: generate
    Mutex random_lock; // "treeval::randomf": workers draw from the thread's generator

    // ---- fit storage, per fit number (sized by the fit formulation)
    dvector2 fit_values;     // node or cell vector of each fit
    bvector fit_valid;       // 1: the stored result is current (fit_current / set_fit_current)
    bvector fit_basis;       // basis stamp of a stored vector
    bvector fit_argdep;      // the operand holds a function argument: never cached
    dvector fit_scalar;      // scalar result
    dvector fit_time;        // time of a time extremum
    dpoint3vector fit_point; // location of an extremum
    struct extremumrec
    {
        dpoint3 location;
        double value = 0;
        std::uint8_t set = 0;
    } extremum;     // the extremum of a fit number beyond the fit table
    Mutex fit_lock; // "fitting::validate_fit": one thread recomputes a stale fit
    // The FIT operator's element trees for the mesh's basis (pderec::make_fitrees).
    ownedpart<tree> fit_mass{"fit mass tree"};       // owned: integral of the basis function
    ownedpart<tree> fit_stiff{"fit stiffness tree"}; // owned: integrals of its derivatives, summed
    ownedpart<tree> fit_bdry{
        "fit boundary tree"}; // owned: boundary integral of its normal derivative
    // Validity of fit f as worker threads see it: read with acquire, written
    // with release (under fit_lock), so that a thread that finds a fit current
    // also sees its stored result.
    bool fit_current(int f) const;
    void set_fit_current(int f, bool current);
    // Computes the fits that the assembly solves for (FIT, ERROR) for the
    // fit validator; set by the run with the problem's parts.
    const class fitsolver* fit_solver = nullptr;

    // ---- the numbered and assembled system (its numbering, matrices, vectors
    // and measures): owned, made by the assembly on first use and released
    // through release_system, which the assembly sets with it.
    assembly* system = nullptr;
    void (*release_system)(assembly* system) = nullptr;
};
