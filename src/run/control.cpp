// The run steps: parse, grid, analyse, run, final plots, next stage, stop and
// close. Each returns the run state that follows.
#include "run/control.h"

#include "baselib/Dialog.h"
#include "baselib/Progress.h"
#include "baselib/TraceGuard.h"
#include "baselib/bfilio.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "domain/domain.h"
#include "domain/domainspec.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/formanalysis.h"
#include "evaluator/treeval.h"
#include "fem/cgsolve.h"
#include "fem/eigensol.h"
#include "fem/init.h"
#include "fem/timsolve.h"
#include "mesh/basisfun.h"
#include "mesh/compmesh.h"
#include "mesh/gridinput.h"
#include "mesh/quadrature.h"
#include "mesh/xfermesh.h"
#include "meshgen/mesher1.h"
#include "meshgen/mesher2.h"
#include "meshgen/mesher3.h"
#include "plots/doplot.h"
#include "plots/doplot_history.h"
#include "plots/statusviews.h"
#include "problem/ccontrol.h"
#include "problem/config.h"
#include "problem/pdedat.h"
#include "problem/plotfile.h"
#include "reader/rdpde.h"
#include "run/PDEThread.h"
#include "run/runpage.h"
#include "run/runshell.h"
#include "run/runstatus.h"
#include "trees/formulas.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int next_grid = PDEThread::st_grid;

void flush_logs(pdedat* problem)
{
    PDEThread* t = runstatus::thread_of(problem);
    if (!t) return;
    if (t->runlog) std::fflush(t->runlog);
    t->flush_debug();
}

// A line of the run log with the time prefix.
void log_line(pdedat* problem, const char* text)
{
    PDEThread* t = runstatus::thread_of(problem);
    if (!t) return;
    t->log_elapsed_time(text, nullptr);
    flush_logs(problem);
}

// The records of the PLOTS section (or of the HISTORIES or MONITORS section)
// that the run does not carry out whole. With a HISTORIES section every
// HISTORY is named there, also one that stands in PLOTS.
std::string unwritten_records(const pdedat* problem, const std::string& section,
                              bool history_section)
{
    const bool histories = section == "HISTORIES";
    std::string out;
    const auto add = [&](const plotrec& rec) {
        if (doplot::carried_out(rec)) return;
        out += (out.empty() ? "" : ", ") + doplot::describe(rec);
    };
    const auto lists = histories ? std::vector<const nvector*>{&problem->histories}
                       : section == "MONITORS"
                           ? std::vector<const nvector*>{&problem->monitors}
                           : std::vector<const nvector*>{&problem->plots, &problem->exports};
    for (const nvector* list : lists)
        for (int i = 1; i <= list->length(); ++i) {
            const int k = (*list)[i];
            if (!problem->records || k < 1 || k > problem->records->count()) continue;
            const plotrec& rec = *(*problem->records)[k];
            if (histories || !history_section || rec.kind != plotkind::historyplot) add(rec);
        }
    if (problem->eigen_summary && section == "PLOTS") add(*problem->eigen_summary);
    return out;
}

} // namespace

int control::parse_file(pdedat* problem)
{
    TraceGuard tg("control::parse_file");
    PDEThread* t = runstatus::thread_of(problem);
    const char* path = t ? t->script_path.c_str() : "";
    errno = 0;
    if (!rdpde::open_script(problem, path)) {
        const int err = errno;
        char text[1024];
        std::snprintf(text, sizeof text, "Can't Open File: %s", path);
        // A script that cannot be read is a failed run, never a quiet end.
        if (t) {
            t->defective.store(true);
            // A file that opens but is no script to read (a device, a pipe) says what it is.
            const std::string why = problem->reader ? problem->reader->unread : "";
            if (why.empty() || why == "cannot be opened")
                t->note_failure(threadinfo::format("cannot be read: %s",
                                                   err ? std::strerror(err) : "unreadable file"));
            else
                t->note_failure(why.c_str());
        }
        // Nobody would see a box: the log of the run (a batch's own) says it.
        if (problem->batch_child || ccontrol::silent_mode) {
            if (t && t->runlog) {
                std::fprintf(t->runlog, "ERROR: %s\n", text);
                std::fflush(t->runlog);
            }
        } else {
            Dialog::warningmsg("ERROR", text);
        }
        return PDEThread::st_close;
    }
    // The controls get their defaults, then the parse; a script error passes
    // through as a located rt_exception.
    preset(problem);
    problem->reader->require_boundaries = true; // a run needs a domain to mesh
    // Files open in an editor with unsaved edits are saved before they are read.
    if (t && t->job) problem->reader->editor = t->job;
    rdpde::run_parse(problem, config::presets.c_str());
    hand_job(problem);
    return next_grid;
}

int control::do_parse(pdedat* problem)
{
    TraceGuard tg("control::do_parse");
    PDEThread* t = runstatus::thread_of(problem);
    build_header(problem);
    if (t && t->runlog) {
        std::fprintf(t->runlog, "\nSTART %s%s\n", problem->folder.c_str(),
                     problem->run_header.c_str());
        std::fflush(t->runlog);
    }
    int result = parse_file(problem);
    problem->errlim_name = find_magic(problem, "ERRLIM");
    problem->xerrlim_name = find_magic(problem, "XERRLIM");
    problem->terrlim_name = find_magic(problem, "TERRLIM");
    if (t && t->batch_script.load()) return PDEThread::st_batch;
    if (ccontrol::parse_only) return PDEThread::st_endrun;
    if (result != next_grid) return result;
    set_debug(problem);
    aliases(problem);
    initialize_plots(problem);
    if (problem->stage == 1 && t) {
        t->last_elapsed.store(0);
        t->start_seconds.store(static_cast<std::int32_t>(std::time(nullptr)));
        int n = std::clamp(static_cast<int>(t->workers.load()), 1, PDEThread::max_workers);
        t->workers.store(static_cast<std::uint32_t>(n));
        if (t->runlog) {
            std::fprintf(t->runlog, "Using %d Thread(s)\n", n);
            std::fflush(t->runlog);
        }
    }
    return next_grid;
}

int control::do_gridgen(pdedat* problem)
{
    TraceGuard tg("control::do_gridgen");
    if (problem->dimension < 1 || problem->dimension > 3)
        Thrower::internal_error(threadinfo::format("ILLEGAL DIMENSION %d", problem->dimension));
    // The meshes of the transfer files, which the parse read into lists.
    xfermesh::build_all(problem);
    sizes(problem);
    int map = problem->ctl.colormode; // 0 spectrum, 1 grey, 2 black
    for (plotstyle& s : problem->styles)
        s.set_colormap(map, problem->ctl.colorcycle, problem->ctl.thermal_colors != 0);
    int next = PDEThread::st_analyze;
    domain* d = problem->active_domain;
    // A script without BOUNDARIES has no region to mesh: the run goes on
    // without a mesh.
    if (d && d->regions.count() > 0) {
        // Curved cells are placed and measured with the basis tables.
        basisfun::node_coords();
        quadrature::init_basis_rules();
        compmesh* m = gridinput::new_mesh(problem);
        doplot::status_attach(problem);
        if (problem->dimension == 3) {
            // The extruded domain is built and meshed into tetrahedra.
            problem->active_domain = problem->domain_def->extrude_domain();
            gridinput in = gridinput::of(problem);
            const bool made = mesher3::grid3d(in);
            in.give_back(problem);
            if (!made) Thrower::run_halted("Mesh Generation Failed");
            // The equations are formulated for every region of the extruded
            // domain: each layer of a region is a region of its own.
            problem->nregions = problem->active_domain->regions.count();
        } else if (problem->dimension == 1) {
            d->phoney_sheets();
            if (!d->build_1d_domain()) Thrower::run_halted("Domain Build Failed");
            next = mesher1::grid1d(gridinput::of(problem)) ? PDEThread::st_analyze
                                                           : PDEThread::st_endrun;
        } else {
            d->phoney_sheets();
            if (!d->build_2d_domain(problem->records, &problem->histories))
                Thrower::run_halted("Domain Build Failed");
            gridinput in = gridinput::of(problem);
            const bool made = mesher2::grid2d(in);
            in.give_back(problem);
            next = made ? PDEThread::st_analyze : PDEThread::st_endrun;
        }
        m->find_bounds();
        log_grid(problem);
        doplot::status_mesh(*m, 0, problem->dimension == 3 ? "Final 3D Mesh" : "Mesh");
    }
    ulinks(problem);
    // A mesh with holes or bad links is never solved on.
    if (problem->defect & pdedat::mesh_defect) return PDEThread::st_endrun;
    return next;
}

// The run log states the size of every grid; a grid without cells has
// nothing to solve on, and the run is defective.
void control::log_grid(pdedat* problem)
{
    TraceGuard tg("control::log_grid");
    const compmesh* m = problem->mesh;
    if (!m) return;
    int nodes = 0, cells = 0;
    for (int n = 1; n <= m->nnodes; ++n)
        nodes += m->node_live(n) ? 1 : 0;
    for (int c = 1; c <= m->ncells; ++c)
        cells += m->cell_live(c) ? 1 : 0;
    char text[128];
    std::snprintf(text, sizeof text, "Grid %d: %d nodes, %d cells\n", problem->regrids + 1, nodes,
                  cells);
    log_line(problem, text);
    if (cells == 0) problem->mark_defective(pdedat::mesh_defect, "the mesh has no cells");
}

// The sections a run does not carry out yet are named in the log, with the
// records of PLOTS, HISTORIES or MONITORS it does not carry out whole; a
// script that asked for them did not get what it asked for.
void control::log_unwritten(pdedat* problem)
{
    TraceGuard tg("control::log_unwritten");
    std::string text;
    if (problem->reader) {
        const std::vector<std::string>& sections = problem->reader->unbuilt_sections;
        const bool history_section =
            std::find(sections.begin(), sections.end(), "HISTORIES") != sections.end();
        for (const std::string& section : sections) {
            std::string entry = section;
            if (section == "PLOTS" || section == "HISTORIES" || section == "MONITORS") {
                const std::string missing = unwritten_records(problem, section, history_section);
                if (missing.empty()) continue;
                entry += " [" + missing + "]";
            }
            text += (text.empty() ? "" : ", ") + entry;
        }
    }
    if (text.empty()) return;
    text = "sections not carried out (not available yet): " + text;
    problem->mark_defective(pdedat::solve_defect, text.c_str());
}

int control::do_analyze(pdedat* problem)
{
    TraceGuard tg("control::do_analyze");
    if (problem->formulation) formanalysis::of(*problem->formulation).analyze_eq(problem);
    return PDEThread::st_run;
}

namespace {

// Every cell takes the material of its region.
void number_materials(pdedat* problem)
{
    TraceGuard tg("control::number_materials");
    compmesh* m = problem->mesh;
    if (!m || !m->dom) return;
    domain& d = *m->dom;
    d.sort_materials(problem->formulation.get(), problem->activity);
    for (int c = 1; c <= m->ncells && c <= m->material.length(); ++c) {
        const int r = m->region[c];
        if (r >= 1 && r <= d.material_table.length()) m->material[c] = d.material_table[r];
    }
}

} // namespace

namespace {

// The HISTORY series of the stages before, back in the records of this one.
void restore_histories(pdedat* problem)
{
    PDEThread* t = runstatus::thread_of(problem);
    if (!t || t->histories.empty() || !problem->records) return;
    plot::restore_histories(*problem->records, t->histories, problem->history_abscissa);
}

} // namespace

int control::do_runjob(pdedat* problem)
{
    TraceGuard tg("control::do_runjob");
    if (problem->nvs == 0) return PDEThread::st_plots;
    // Nothing is ever solved on a mesh without cells.
    compmesh* m = problem->mesh;
    int cells = 0;
    for (int c = 1; m && c <= m->ncells && cells == 0; ++c)
        cells += m->cell_live(c) ? 1 : 0;
    if (cells == 0) Thrower::run_halted("The mesh has no cells: there is nothing to solve on");
    problem->solution.Resize(problem->nvs, problem->nvs);
    problem->unknown_counts.resize(problem->nvs + (problem->nconstraints > 0 ? 1 : 0), -1);
    number_materials(problem);
    if (evalworkspace* ws = problem->workspace) {
        treeval& ev = ws->evaluator(1);
        ev.bind_problem(problem);
        ev.eval_error_limits();
    }
    if (problem->timedep) m->keep_history = 1;
    restore_histories(problem);
    init::initial_val(problem, problem->ctl.starttime);
    if (problem->ctl.debug[dbg::INIT] >= 2) {
        Dialog::infomsg(nullptr, "INIT=2 Halts.");
        return PDEThread::st_plots;
    }
    if (problem->timedep) {
        m->keep_history = 1;
        if (problem->moving && !problem->ctl.prefer) {
            problem->ctl.newton = std::max(problem->ctl.newton, 3);
            problem->ctl.rematrix = 1;
        }
        return timsolve::evolve(problem);
    }
    if (problem->eigen) return eigensol::do_eigen(problem);
    return cgsolve::ss_shell(problem);
}

int control::do_finalplots(pdedat* problem)
{
    TraceGuard tg("control::do_finalplots");
    // The PLOTS and exports of a steady or staged run, at the end of each
    // stage (per mode in an eigenvalue run that found its modes); a
    // time-dependent run writes its own at its plot times.
    if (!problem->timedep && problem->mesh && problem->records) {
        // A staged run records its histories at the end of each stage.
        if (problem->ctl.stages > 0) doplot::history_point(problem, problem->stage);
        if (!problem->eigen) {
            doplot::show_plots(problem, problem->plots);
            doplot::do_exports(problem, problem->exports);
        } else if (problem->eigenvalues.length() >= problem->ctl.modes) {
            doplot::show_eig_plots(problem, problem->plots);
            doplot::do_exports(problem, problem->exports);
        }
    }
    if (problem->stage >= problem->ctl.stages) log_unwritten(problem);
    return PDEThread::st_next;
}

int control::do_nextstage(pdedat* problem)
{
    TraceGuard tg("control::do_nextstage");
    PDEThread* t = runstatus::thread_of(problem);
    if (t) {
        FILE* dbf = t->debug_stream();
        if (dbf) {
            std::fprintf(dbf, "DO_NEXTSTAGE pde %p  MAXSTAGE=%d\n", static_cast<void*>(problem),
                         problem->ctl.stages);
            std::fflush(dbf);
        }
    }
    if (problem->ctl.stages > 1) {
        char text[64];
        std::snprintf(text, sizeof text, "END STAGE %d\n", problem->stage);
        log_line(problem, text);
    }
    if (problem->stage < problem->ctl.stages && problem->stop_level.load() < pdedat::finish_stage) {
        problem->test_interrupt();
        bool go_on = problem->ctl.autostage || problem->batch_child || ccontrol::silent_mode ||
                     Dialog::asyncmsg("Pause", "Start Next Stage?", "Yes", "No", nullptr) == 1;
        if (go_on) {
            if (t && doplot::has_histories(problem))
                plot::save_histories(*problem->records, t->histories, problem->history_abscissa);
            ++problem->stage;
            problem->new_stage = 1;
            // The fits and plot meshes of the old stage are stale from here.
            // A stage whose geometry differs reads the script again and
            // meshes anew, as STAGEGRID asks for every stage.
            if (problem->ctl.stagegrid || problem->stage_geometry) return PDEThread::st_parse;
            return PDEThread::st_analyze;
        }
    }
    if (problem->eigen) eig_write(problem);
    if (problem->plotfile && problem->plotfile->state() != bfilio::closed) {
        if (problem->plotfile->state() == bfilio::writing) plotfile::put_end(*problem->plotfile);
        problem->plotfile->closeput();
    }
    if (problem->timedep)
        problem->tr_status();
    else if (problem->eigen)
        problem->eig_status();
    else
        problem->ss_status();
    bstring now;
    time_text(now);
    char text[96];
    std::snprintf(text, sizeof text, "--DONE-- %s\n", now.c_str());
    if (t) t->completed.store(true);
    // A run the log calls defective does not look done in the window.
    const char* shown = problem->defect ? "--DEFECTIVE--" : "--DONE--";
    if (runstatus* rs = runstatus::of(problem))
        if (rs->page) rs->page->report(rs->lines.set, shown, "");
    log_line(problem, text);
    if (Progress* progress = problem->progress()) progress->idle();
    if (!problem->batch_child && !ccontrol::exit_when_done && problem->ctl.notify_done)
        Dialog::infomsg(version::product_name, "DONE\nClick to continue");
    return PDEThread::st_endrun;
}

int control::do_stop(pdedat* problem, int state)
{
    TraceGuard tg("control::do_stop");
    if (ccontrol::parse_only || state == PDEThread::st_endrun) return state;
    if (problem->eigen) eig_write(problem);
    log_line(problem, "--STOP--\n");
    return PDEThread::st_next;
}

int control::do_close(pdedat* problem)
{
    TraceGuard tg("control::do_close");
    bstring now;
    time_text(now);
    char text[96];
    std::snprintf(text, sizeof text, "END %s\n", now.c_str());
    log_line(problem, text);
    if (!ccontrol::parse_only && problem->plotfile && problem->plotfile->state() != bfilio::closed)
        problem->plotfile->closeput();
    return PDEThread::st_idle;
}
