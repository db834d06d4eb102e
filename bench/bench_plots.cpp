// Plot meshes: the build of a contour plot's mesh over structured meshes of
// about 1e5 and 1e6 cells (selection, copy, face marks and interface nodes;
// cells per second), the build of an elevation's mesh along a line across
// them, and a second plot of the same domain, which finds the shared plot
// mesh valid and reuses it.
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "meshbuild.h"
#include "numerics/geom.h"
#include "plots/plotbase1.h"
#include "plots/plotbases.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// A problem of no run with a unit-square domain and a structured mesh of
// 2 n^2 triangles on it, and one contour plot base of 51 points.
struct plotsetup
{
    pdedat problem;
    domain dom{&problem, problem.formulation};
    std::unique_ptr<compmesh> mesh;
    plotbasevector bases;

    explicit plotsetup(int n)
    {
        dom.dimension = 2;
        dom.bnds.check_bounds_xy(0, 0);
        dom.bnds.check_bounds_xy(1, 1);
        problem.active_domain = &dom;
        mesh = std::make_unique<compmesh>(&problem, basis::tri3, false, false);
        mesh->dom = &dom;
        meshtest::square_mesh(*mesh, n);
        problem.mesh = mesh.get();
    }
    plotbase& add_contour()
    {
        const int i = bases.push();
        bases[i]->construct_fields(i, 51, 1, Thrower());
        return *bases[i];
    }
};

// Args: cells per side (224: 100352 cells, 707: 999698 cells).
void BM_ContourPlotMeshBuild(benchmark::State& state)
{
    plotsetup s(static_cast<int>(state.range(0)));
    plotbase& b = s.add_contour();
    for (auto _ : state) {
        b.valid = 0;
        benchmark::DoNotOptimize(plotbases::validate_plot_mesh(b, s.mesh.get()));
    }
    state.counters["cells"] = s.mesh->ncells;
    state.counters["plot cells"] = b.mesh->ncells;
    state.SetItemsProcessed(state.iterations() * s.mesh->ncells);
}
BENCHMARK(BM_ContourPlotMeshBuild)->Arg(224)->Arg(707)->Unit(benchmark::kMillisecond);

// A second plot of the same domain shares the first one's plot base: its
// validation finds the mesh valid and built from the same mesh.
void BM_SharedPlotMeshReuse(benchmark::State& state)
{
    plotsetup s(static_cast<int>(state.range(0)));
    plotbase& b = s.add_contour();
    plotbases::validate_plot_mesh(b, s.mesh.get());
    const plotmesh* built = b.mesh.get();
    for (auto _ : state)
        benchmark::DoNotOptimize(plotbases::validate_plot_mesh(b, s.mesh.get()));
    if (b.mesh.get() != built) state.SkipWithError("the shared plot mesh was rebuilt");
    state.counters["cells"] = s.mesh->ncells;
}
BENCHMARK(BM_SharedPlotMeshReuse)->Arg(224)->Arg(707)->Unit(benchmark::kMicrosecond);

// An elevation along the diagonal of the square: the cells it passes,
// refined to 401 points along it, and the walk.
void BM_LinePlotMeshBuild(benchmark::State& state)
{
    plotsetup s(static_cast<int>(state.range(0)));
    const int i = s.bases.push();
    plotbase& b = *s.bases[i];
    b.construct_fields(i, 401, 1, Thrower());
    b.problem = &s.problem;
    b.source_mesh = s.mesh.get();
    // The path of FROM (0.01, 0.02) TO (0.98, 0.97), set as its trees would.
    b.from_point = {0.01, 0.02, 0};
    b.to_point = {0.98, 0.97, 0};
    for (auto _ : state) {
        b.mesh.clear();
        const dpoint3 d = geom::sub(b.to_point, b.from_point);
        b.path_length = std::sqrt(geom::dot(d, d));
        b.direction = {d.x / b.path_length, d.y / b.path_length, 0};
        b.first_plane[0] = b.direction.y, b.first_plane[1] = -b.direction.x, b.first_plane[2] = 0;
        b.first_plane[3] = -(b.first_plane[0] * b.from_point.x + b.first_plane[1] * b.from_point.y);
        plotbase1::skewer_cells(b);
        benchmark::DoNotOptimize(b.mesh->nnodes);
    }
    state.counters["cells"] = s.mesh->ncells;
    state.counters["plot nodes"] = b.mesh->nnodes;
}
BENCHMARK(BM_LinePlotMeshBuild)->Arg(224)->Arg(707)->Unit(benchmark::kMillisecond);

} // namespace
