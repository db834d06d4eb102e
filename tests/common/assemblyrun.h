// Runs of scripts whose analysis step hands the formulated problem to a test:
// the script is read, meshed by the grid step (or by a grid step the test
// gives, for meshes built by hand) and analysed; then the test's inspection
// runs on the solver thread, with the run's worker pool, and the run goes on
// to its end. Helpers read the assembled system back.
#pragma once

#include "runfixture.h"

#include "baselib/dvector2.h"
#include "evaluator/formanalysis.h"
#include "fem/assembly.h"
#include "fem/coupling.h"
#include "fem/loading.h"
#include "fem/operate.h"
#include "mesh/compmesh.h"
#include "numerics/sparsecg.h"
#include "trees/formulas.h"

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace asmtest {

// The inspection of a run's formulated problem; one run at a time.
inline std::function<void(pdedat*)>& inspection()
{
    static std::function<void(pdedat*)> f;
    return f;
}
inline std::function<int(pdedat*)>& grid_step()
{
    static std::function<int(pdedat*)> f;
    return f;
}

inline int analyze_and_inspect(pdedat* p)
{
    formanalysis::of(*p->formulation).analyze_eq(p);
    p->select_set(p->final_set);
    if (inspection()) inspection()(p);
    return PDEThread::st_run;
}

inline int custom_grid(pdedat* p)
{
    return grid_step() ? grid_step()(p) : control::do_gridgen(p);
}

// Every variable with its values: node variables at every node, scalars one
// value; filled from f(variable, node) (node 0 for a scalar).
inline void set_solution(pdedat* p, const std::function<double(int, int)>& f)
{
    const int n = p->nvs;
    p->solution.Resize(n, n);
    for (int v = 1; v <= n; ++v) {
        const bool global = p->variables[v]->global != 0;
        const int len = global ? 1 : p->mesh->nnodes;
        p->solution[v].resize(len, len);
        for (int i = 1; i <= len; ++i)
            p->solution[v][i] = f(v, global ? 0 : i);
    }
}

inline void zero_solution(pdedat* p)
{
    set_solution(p, [](int, int) { return 0.0; });
}

// The sparse matrix as a map of its nonzero entries (row, column).
using entries = std::map<std::pair<int, int>, double>;
inline entries entries_of(const SparseMx& A)
{
    entries e;
    for (int i = 1; i <= A.rows(); ++i) {
        const SparseMx::const_row_view r = A.row(i);
        for (int k = 1; k <= r.length(); ++k)
            if (r.value(k) != 0.0) e[{i, r.index(k)}] = r.value(k);
    }
    return e;
}

// The space Jacobian before scaling, by mesh node (variable 1): entry
// (node a, node b).
inline entries node_matrix(pdedat* p, int v = 1, int w = 1)
{
    assembly& a = *p->system;
    const entries e = entries_of(a.space);
    std::map<int, int> node_of_row;
    for (int n = 1; n <= p->mesh->nnodes; ++n)
        if (a.equation(v, n) > 0) node_of_row[a.equation(v, n)] = n;
    std::map<int, int> node_of_col;
    for (int n = 1; n <= p->mesh->nnodes; ++n)
        if (a.equation(w, n) > 0) node_of_col[a.equation(w, n)] = n;
    entries out;
    for (const auto& [rc, x] : e) {
        auto r = node_of_row.find(rc.first);
        auto c = node_of_col.find(rc.second);
        if (r != node_of_row.end() && c != node_of_col.end()) out[{r->second, c->second}] = x;
    }
    return out;
}

// The largest difference of two entry maps over the largest entry.
inline double relative_difference(const entries& a, const entries& b)
{
    double big = 0.0, diff = 0.0;
    for (const auto& [k, x] : a) {
        big = std::max(big, std::fabs(x));
        auto it = b.find(k);
        diff = std::max(diff, std::fabs(x - (it == b.end() ? 0.0 : it->second)));
    }
    for (const auto& [k, x] : b) {
        big = std::max(big, std::fabs(x));
        if (a.find(k) == a.end()) diff = std::max(diff, std::fabs(x));
    }
    return big > 0 ? diff / big : diff;
}

inline double relative_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return 1e300;
    double big = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        big = std::max({big, std::fabs(a[i]), std::fabs(b[i])});
        diff = std::max(diff, std::fabs(a[i] - b[i]));
    }
    return big > 0 ? diff / big : diff;
}

inline std::vector<double> values_of(const dvector& v)
{
    std::vector<double> out;
    for (int i = 1; i <= v.length(); ++i)
        out.push_back(v[i]);
    return out;
}

// One Newton step of the assembled system from the problem's solution:
// values imposed, J du = S - L(u) solved in its scaled form, u += du. False
// when the solver did not converge.
inline bool newton_step(pdedat* p, double reltol = 1e-13)
{
    assembly& a = assembly::of(p);
    operate::set_bvals(p, p->solution, p->time, 0);
    coupling::build_matrix(p, p->solution, p->time);
    operate::build_source(p, p->time);
    operate::operate(p, p->time, 0.0);
    dvector rhs;
    rhs.resize(a.rows, a.rows);
    for (int i = 1; i <= a.rows; ++i)
        rhs[i] = (a.source[i] - a.operated[i]) * a.lscale[i];
    coupling::build_precon(p, a.space);
    a.solver.reltol = reltol;
    a.solver.maxit = 20000;
    a.solver.vpool = &a.pool;
    a.solver.pool = p->pool();
    dvector y;
    sparsecg::status st;
    if (a.direct) {
        y.resize(a.rows, a.rows);
        a.band.solve(y, rhs);
        st = sparsecg::status::converged;
    } else {
        st = a.solver.cg(a.space, y, rhs);
    }
    for (int i = 1; i <= a.rows; ++i)
        y[i] *= a.rscale[i];
    dvector2& u = p->solution;
    for (int v = 1; v <= a.eqmap.length() && v <= u.length(); ++v)
        for (int k = 1; k <= a.eqmap[v].length() && k <= u[v].length(); ++k)
            if (a.eqmap[v][k] > 0) u[v][k] += y[a.eqmap[v][k]];
    return st == sparsecg::status::converged;
}

class AssemblyRun : public runtest::RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        inspection() = nullptr;
        grid_step() = nullptr;
    }
    void TearDown() override
    {
        inspection() = nullptr;
        grid_step() = nullptr;
        RunFixture::TearDown();
    }
    // Runs the script with the inspection after its analysis; the run log.
    std::string run_script(const char* name, const std::string& text,
                           std::function<void(pdedat*)> inspect)
    {
        inspection() = std::move(inspect);
        PageJob* job = open(script(name, text.c_str()));
        thread_of(job)->steps.analyze = analyze_and_inspect;
        thread_of(job)->steps.gridgen = custom_grid;
        thread_of(job)->steps.runjob = runtest::skip_solve;
        run(job);
        close(job);
        inspection() = nullptr;
        return log_of(name);
    }
};

} // namespace asmtest
