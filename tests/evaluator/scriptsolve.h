// Whole runs from script text to a solution through the engine: the script
// is read, its domain built and meshed by the grid step, the analysis
// formulates it, and the assembly numbers, assembles and scales its system
// (value and natural conditions from the mesh's boundary and the BC table),
// which one Newton step solves in place of the steady solver. The harness
// then measures the problem's solution against a given exact solution and
// evaluates definitions of the script by name, as the run evaluates them.
#pragma once

#include "assemblyrun.h"

#include "../common/formsolve.h"
#include "treetext.h"

#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/formanalysis.h"
#include "evaluator/treeval.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/paramtable.h"
#include "trees/treeclas.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace scriptsolve {

// What a run is asked for: the exact solution as a tree text of x and y
// (empty: no error measure), and the names of definitions to evaluate.
struct request
{
    std::string exact;
    std::vector<std::string> names;
};

// What the analysis step made of the run; one run at a time.
struct solution
{
    bool done = false;
    int dim = 0, basis = 0, cells = 0, nodes = 0;
    int fixed = 0;             // nodes held by value conditions
    int faces = 0;             // boundary faces of natural conditions
    std::vector<dpoint3> at;   // node positions
    std::vector<double> u;     // the solution by node
    double l2 = -1;            // the L2 error against the exact solution
    double area = 0;           // the integral of 1 over the cells (the volume factor included)
    int regions = 0;           // the problem's region count at the analysis
    int formulated = 0;        // regions with a source tree of equation 1
    bool curved = false;       // the mesh's cells follow curved boundaries
    std::vector<double> areas; // by region (index 0 unused): the measure of its cells
    std::map<std::string, double> values; // the definitions asked for
};

inline request asked;
inline solution result;

// The number of the script's parameter of the name (any case), 0 for none.
inline int param_number(const formulas& F, const std::string& name)
{
    for (int k = 1; k <= F.params.count(); ++k) {
        const paramrec* rec = F.params[k];
        if (rec && rec->namerec && rec->namerec->name.icompare(bstring(name.c_str())) == 0)
            return k;
    }
    return 0;
}

// The square root of the integral of the tree text over the cells.
inline double integral_root(treeval& ev, pdedat& p, const formsolve::cellwalk& cells,
                            const std::string& text)
{
    modifier m{&p, p.formulation, 0, 0};
    treetext::owned e(treetext::read(text.c_str()));
    treeclas::classify_value(m, e.get());
    return formsolve::l2_norm(ev, p, cells, p.dimension, e.get());
}

inline int analyze_and_solve(pdedat* p)
{
    formanalysis& F = formanalysis::of(*p->formulation);
    F.analyze_eq(p);
    result.regions = p->nregions;
    const treevector& sources = F.equations[1]->terms[eqnrec::source];
    for (int r = 1; r <= sources.count(); ++r)
        if (sources[r]) ++result.formulated;
    compmesh& mesh = *p->mesh;
    asmtest::zero_solution(p);
    loading::map_matrix(p, 0);
    const bool solved = asmtest::newton_step(p, 1e-15);
    EXPECT_TRUE(solved);
    if (!solved) return PDEThread::st_run;
    assembly& a = *p->system;
    result.fixed = a.vbc_nodes[1].length();
    for (int k = 1; k <= a.nat_cells.length(); ++k) {
        const int c = a.nat_cells[k];
        for (int f = 1; f <= mesh.faces(); ++f) {
            if (mesh.nabors(c, f) != 0 || mesh.faceids(c, f) <= 0) continue;
            const int b = mesh.dom->bdry_bc_index(mesh.faceids(c, f), 1, &F);
            if (b > 0 && F.bctable[b]->kind == bckind::NAT) ++result.faces;
        }
    }
    // The fits the assembly computed at the zero solution are stale now, as
    // the solver declares them after a solve.
    p->fit_valid.fill(0);
    const dvector& x = p->solution[1];
    result.areas.assign(static_cast<std::size_t>(p->nregions) + 1, 0.0);
    for (int c = 1; c <= mesh.ncells; ++c)
        if (mesh.cell_live(c) && mesh.region[c] >= 1 && mesh.region[c] <= p->nregions)
            result.areas[mesh.region[c]] += mesh.cell_measure(c);
    result.dim = mesh.dim;
    result.basis = mesh.basis;
    result.cells = mesh.ncells;
    result.nodes = mesh.nnodes;
    result.curved = mesh.curvegrid || mesh.curveall;
    for (int i = 1; i <= mesh.nnodes; ++i) {
        if (!mesh.node_live(i)) continue;
        result.at.push_back(mesh.xyz[i]);
        result.u.push_back(x[i]);
    }
    evalworkspace& ws = *p->workspace;
    treeval& ev = ws.evaluator(1);
    formsolve::cellwalk cells = formsolve::mesh_cells(mesh, ev, ws.cell(1), ws.point(1));
    ev.set_rules(p->dimension, p->ctl.order);
    if (!asked.exact.empty())
        result.l2 = integral_root(ev, *p, cells, "(square (subop u " + asked.exact + "))");
    const double one = integral_root(ev, *p, cells, "1");
    result.area = one * one;
    for (const std::string& name : asked.names) {
        const int k = param_number(F, name);
        if (k == 0) {
            ADD_FAILURE() << "no definition " << name;
            continue;
        }
        cells.bind(1);
        modifier m{p, p->formulation, 0, 0};
        treetext::owned leaf(treetext::read(("param#" + std::to_string(k)).c_str()));
        treeclas::classify_value(m, leaf.get());
        result.values[name] = ev.eval(leaf.get());
    }
    result.done = true;
    return PDEThread::st_run;
}

class ScriptSolve : public runtest::RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        asked = request{};
        result = solution{};
    }
    void TearDown() override
    {
        RunFixture::TearDown();
        asked = request{};
        result = solution{};
    }
    // Runs the script to its end with the harness in place of the analysis;
    // the run's log.
    std::string run_script(const char* name, const std::string& text)
    {
        result = solution{};
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.analyze = analyze_and_solve;
        thread_of(job)->steps.runjob = runtest::skip_solve;
        run(job);
        EXPECT_FALSE(thread_of(job)->defective.load());
        close(job);
        return log_of(name);
    }
    // Runs a script that the run refuses with a script error; the page's
    // error as "Line L Col C: message".
    std::string run_refused(const char* name, const std::string& text)
    {
        result = solution{};
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.analyze = analyze_and_solve;
        thread_of(job)->steps.runjob = runtest::skip_solve;
        run(job);
        std::string error;
        if (has_job(job)) {
            const PDEPage& page = *job->page;
            error = "Line " + std::to_string(page.error_line) + " Col " +
                    std::to_string(page.error_col) + ": " + page.error_message;
            EXPECT_EQ(page.errors, 1);
        }
        close(job);
        EXPECT_FALSE(result.done);
        return error;
    }
};

// The error of a run at one NGRID level, h = sqrt(area / cells).
struct level
{
    int ngrid;
    double h, error;
};

// The observed orders between successive levels: log(e1 / e2) / log(h1 / h2).
inline std::vector<double> orders(const std::vector<level>& levels)
{
    std::vector<double> out;
    for (std::size_t i = 1; i < levels.size(); ++i)
        out.push_back(std::log(levels[i - 1].error / levels[i].error) /
                      std::log(levels[i - 1].h / levels[i].h));
    return out;
}

// Every observed order lies in [low, high].
inline void expect_orders(const std::vector<level>& levels, double low, double high)
{
    ASSERT_GE(levels.size(), 2u);
    std::string table;
    for (const level& l : levels)
        table += "NGRID " + std::to_string(l.ngrid) + ": h " + std::to_string(l.h) + " error " +
                 std::to_string(l.error) + "\n";
    for (double p : orders(levels)) {
        EXPECT_GE(p, low) << table;
        EXPECT_LE(p, high) << table;
    }
}

} // namespace scriptsolve
