// Helpers of the plot-mesh tests: runs of scripts whose plots are built on
// the run's own mesh (read, meshed and formulated by the run, solved by one
// Newton step where a solution is wanted), the plot base of a record, and
// checks of a plot mesh against the computational mesh it was built from.
#pragma once

#include "assemblyrun.h"

#include "baselib/rt_exception.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "plots/plotbase1.h"
#include "plots/plotbases.h"
#include "plots/plotmesh.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"

#include <functional>
#include <string>

namespace plottest {

// The plot base of plot record k (1-based, in script order).
inline plotbase& base_of(pdedat* p, int k)
{
    const plotrec& rec = *(*p->records)[k];
    return *(*p->bases)[rec.base];
}

// The message of the rt_exception that f raises, "" when it raises none.
inline std::string raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.what();
    }
    return "";
}

// The problem's solution after one Newton step from zero (a linear problem:
// its solution).
inline void solve(pdedat* p)
{
    asmtest::zero_solution(p);
    loading::map_matrix(p, 0);
    ASSERT_TRUE(asmtest::newton_step(p));
}

// Whether the world point of plot node n lies in its source cell c of the
// computational mesh (within tol of its local coordinates), and the value of
// the nodal field there, taken in that cell.
struct sample
{
    bool inside = false;
    double value = 0;
    double least = 0;
};
inline sample sample_at(compmesh& mesh, const dvector& field, int c, const dpoint3& world,
                        double tol = 1e-9)
{
    element ws(mesh.basis);
    locrec ev(ws);
    mesh.load_cell_slot(ws, c);
    ev.locate(world);
    sample s;
    double least = ev.point.L[0];
    for (int k = 1; k <= mesh.dim; ++k)
        least = std::min(least, ev.point.L[k]);
    s.inside = least > -tol;
    s.least = least;
    s.value = ev.value(field);
    return s;
}

// The largest difference over every node of every plot cell between the
// field sampled at the node's world point in the cell's source cell and the
// exact function there; fails when a world point lies outside its cell.
// tol: how far outside its cell (in local coordinates) a world point may lie.
inline double worst_sample(pdedat* p, const plotmesh& m,
                           const std::function<double(const dpoint3&)>& exact, double tol = 1e-9)
{
    double worst = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const int source = m.source_cells[c];
        EXPECT_GT(source, 0) << "plot cell " << c;
        if (source <= 0) continue;
        for (int j = 1; j <= m.dim + 1; ++j) {
            const dpoint3& w = m.world[m.cellnodes(c, j)];
            const sample s = sample_at(*p->mesh, p->solution[1], source, w, tol);
            EXPECT_TRUE(s.inside) << "plot cell " << c << " node " << j << " at (" << w.x << ","
                                  << w.y << ") least " << s.least;
            worst = std::max(worst, std::fabs(s.value - exact(w)));
        }
    }
    return worst;
}

class PlotRun : public asmtest::AssemblyRun
{
protected:
    // Runs the script and calls check on the solver thread once the problem
    // is formulated; fails when check never ran.
    void run_plots(const char* name, const std::string& text,
                   const std::function<void(pdedat*)>& check)
    {
        bool done = false;
        const std::string log = run_script(name, text, [&](pdedat* p) {
            check(p);
            done = true;
        });
        EXPECT_TRUE(done) << log;
    }
};

} // namespace plottest
