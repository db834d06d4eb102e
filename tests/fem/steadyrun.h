// Whole steady runs of scripts as a user runs them: read, meshed, analysed,
// given their initial values and solved by the steady solver. After the
// solve (on the solver thread, as the run goes on to its end) the harness
// measures the solution against an exact one: its L2 and H1 errors over the
// cells, with rules of order 3, and the mesh size.
#pragma once

#include "runfixture.h"

#include "baselib/dvector2.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/treeval.h"
#include "fem/assembly.h"
#include "mesh/compmesh.h"
#include "problem/ccontrol.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace steadytest {

// An exact solution of variable 1 and its gradient at a point.
struct exact
{
    std::function<double(const dpoint3&)> u;
    std::function<dpoint3(const dpoint3&)> grad;
};

// What the harness saw after the solve.
struct measured
{
    bool solved = false; // the run step returned
    double l2 = -1, h1 = -1;
    double interpolant_l2 = -1; // of the exact solution's nodal interpolant
    double h = 0;               // (measure / cells)^(1 / dimension)
    // The largest error at the nodes, at the quadrature points and the nodes,
    // and the range of the exact solution at the nodes.
    double nodal = -1, pointwise = -1, range = 0;
    int nodes = 0, cells = 0;
    int regrids = 0;
    double rms = 0, max = 0;
};

inline exact asked;
inline measured seen;
// Runs on the solver thread after the solve, with the problem.
inline std::function<void(pdedat*)> after_solve;

inline void measure(pdedat* p)
{
    compmesh& mesh = *p->mesh;
    evalworkspace& ws = assembly::workspace(p);
    treeval& ev = ws.evaluator(4);
    ev.set_rules(p->dimension, 3);
    assemblyhelp::bind_evaluator(ws, 4, p, nullptr, p->time);
    element& w = *ev.cell;
    const dvector& u = p->solution[1];
    // The exact solution at the nodes: its interpolant's error is the best
    // the mesh allows.
    dvector nodal;
    nodal.assign(u);
    for (int i = 1; i <= mesh.nnodes && i <= nodal.length(); ++i)
        if (mesh.node_live(i) && asked.u) nodal[i] = asked.u(mesh.xyz[i]);
    double l2 = 0, h1 = 0, area = 0, interpolant = 0, largest = 0;
    int cells = 0, nodes = 0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!mesh.cell_live(c)) continue;
        ++cells;
        mesh.load_cell_slot(w, c);
        ev.bind_cell(w, 0);
        for (int q = 1; q <= ev.npoints; ++q) {
            locrec& pt = ev.volpoints[q];
            area += pt.weight;
            if (!asked.u) continue;
            const double di = pt.value(nodal) - asked.u(pt.X);
            interpolant += pt.weight * di * di;
            const double d = pt.value(u) - asked.u(pt.X);
            l2 += pt.weight * d * d;
            largest = std::max(largest, std::fabs(d));
            const dpoint3 g = asked.grad(pt.X);
            const double gx = pt.field_dx(u) - g.x;
            const double gy = p->dimension >= 2 ? pt.field_dy(u) - g.y : 0.0;
            const double gz = p->dimension >= 3 ? pt.field_dz(u) - g.z : 0.0;
            h1 += pt.weight * (gx * gx + gy * gy + gz * gz);
        }
    }
    double nodal_error = 0, low = 1e300, high = -1e300;
    for (int i = 1; i <= mesh.nnodes; ++i) {
        if (!mesh.node_live(i)) continue;
        ++nodes;
        if (!asked.u || i > u.length()) continue;
        const double e = asked.u(mesh.xyz[i]);
        nodal_error = std::max(nodal_error, std::fabs(u[i] - e));
        low = std::min(low, e);
        high = std::max(high, e);
    }
    seen.nodal = nodal_error;
    seen.pointwise = std::max(nodal_error, largest);
    seen.range = high > low ? high - low : 0.0;
    seen.l2 = std::sqrt(l2);
    seen.interpolant_l2 = std::sqrt(interpolant);
    seen.h1 = std::sqrt(h1);
    seen.cells = cells;
    seen.nodes = nodes;
    seen.h = std::pow(area / std::max(cells, 1), 1.0 / p->dimension);
    seen.regrids = p->regrids;
    seen.rms = p->rms_error;
    seen.max = p->max_error;
}

inline int solve_and_measure(pdedat* p)
{
    const int next = control::do_runjob(p);
    seen.solved = true;
    if (p->nvs > 0 && p->mesh) measure(p);
    if (after_solve) after_solve(p);
    return next;
}

class SteadyRun : public runtest::RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        asked = exact{};
        seen = measured{};
        after_solve = nullptr;
    }
    void TearDown() override
    {
        after_solve = nullptr;
        asked = exact{};
        RunFixture::TearDown();
    }
    // Runs the script to its end; the run log. defective: whether the run
    // was marked defective.
    std::string run_script(const char* name, const std::string& text, bool* defective = nullptr)
    {
        seen = measured{};
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.runjob = solve_and_measure;
        run(job);
        if (defective) *defective = has_job(job) && thread_of(job)->defective.load();
        close(job);
        return log_of(name);
    }
};

// sin(pi x) sin(pi y) on the unit square, and sin(pi x) on the unit line.
inline exact sine2()
{
    const double pi = 4 * std::atan(1.0);
    return exact{[pi](const dpoint3& X) { return std::sin(pi * X.x) * std::sin(pi * X.y); },
                 [pi](const dpoint3& X) {
                     return dpoint3{pi * std::cos(pi * X.x) * std::sin(pi * X.y),
                                    pi * std::sin(pi * X.x) * std::cos(pi * X.y), 0.0};
                 }};
}

// sin(pi x) sin(pi y) sin(pi z) on the unit cube.
inline exact sine3()
{
    const double pi = 4 * std::atan(1.0);
    return exact{
        [pi](const dpoint3& X) {
            return std::sin(pi * X.x) * std::sin(pi * X.y) * std::sin(pi * X.z);
        },
        [pi](const dpoint3& X) {
            const double sx = std::sin(pi * X.x), sy = std::sin(pi * X.y), sz = std::sin(pi * X.z);
            return dpoint3{pi * std::cos(pi * X.x) * sy * sz, pi * sx * std::cos(pi * X.y) * sz,
                           pi * sx * sy * std::cos(pi * X.z)};
        }};
}

inline exact sine1()
{
    const double pi = 4 * std::atan(1.0);
    return exact{[pi](const dpoint3& X) { return std::sin(pi * X.x); },
                 [pi](const dpoint3& X) {
                     return dpoint3{pi * std::cos(pi * X.x), 0.0, 0.0};
                 }};
}

} // namespace steadytest
