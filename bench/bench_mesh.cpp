// Meshes: point walks per second on large structured meshes (random and
// coherent query order), the neighbour build against the cell count, and the
// bytes a computational mesh spends per cell and per node, uniform
// refinement by bisection (cells split per second as the mesh grows), and
// the regrid driver refining and coarsening by an error estimate.
#include "baselib/threadinfo.h"
#include "mesh/basistable.h"
#include "mesh/comprefine.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "mesh/corerefine.h"
#include "meshbuild.h"
#include "shapemesh.h"

#include <benchmark/benchmark.h>

#include <cmath>

#include <memory>
#include <random>
#include <vector>

using meshtest::recmesh;

namespace {

std::unique_ptr<recmesh> make_mesh(int dim, int n)
{
    auto m = std::make_unique<recmesh>(dim == 2 ? basis::tri3 : basis::tet4, true, true);
    if (dim == 2)
        meshtest::square_mesh(*m, n);
    else
        meshtest::cube_mesh(*m, n);
    return m;
}

// Query points: uniform at random, or along a space-filling sweep where each
// point lies close to the one before.
std::vector<dpoint3> queries(int dim, bool coherent, int count)
{
    std::vector<dpoint3> q(count);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < count; ++i) {
        if (!coherent) {
            q[i] = {u(gen), u(gen), dim == 3 ? u(gen) : 0.0};
        } else {
            const double t = double(i) / count;
            q[i] = {0.5 + 0.45 * std::cos(40 * t), 0.5 + 0.45 * std::sin(37 * t),
                    dim == 3 ? 0.5 + 0.45 * std::sin(23 * t) : 0.0};
        }
    }
    return q;
}

// Args: dimension, cells per side, coherent order.
void BM_WalkToPoint(benchmark::State& state)
{
    const int dim = int(state.range(0));
    const bool coherent = state.range(2) != 0;
    auto m = make_mesh(dim, int(state.range(1)));
    const std::vector<dpoint3> q = queries(dim, coherent, 4096);
    int start = 1;
    size_t i = 0;
    for (auto _ : state) {
        const int found = m->walk_to_point(q[i], start, m->evb, 1e-9);
        benchmark::DoNotOptimize(found);
        if (found > 0) start = found;
        if (++i == q.size()) i = 0;
    }
    state.counters["cells"] = m->ncells;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WalkToPoint)
    ->Args({2, 224, 0})
    ->Args({2, 224, 1})
    ->Args({2, 707, 0})
    ->Args({2, 707, 1})
    ->Args({3, 26, 0})
    ->Args({3, 26, 1})
    ->Args({3, 55, 0})
    ->Args({3, 55, 1})
    ->Unit(benchmark::kMicrosecond);

// Args: dimension, cells per side. Time of one full rebuild of the links.
void BM_NeighbourBuild(benchmark::State& state)
{
    const int dim = int(state.range(0));
    auto m = make_mesh(dim, int(state.range(1)));
    for (auto _ : state) {
        if (dim == 2)
            coremesh2::resolve_nabors2(*m);
        else
            coremesh3::resolve_nabors3(*m, 0);
    }
    state.SetComplexityN(m->ncells);
    state.counters["cells"] = m->ncells;
    state.counters["ns_per_cell"] =
        benchmark::Counter(double(m->ncells) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_NeighbourBuild)
    ->Args({2, 50})
    ->Args({2, 100})
    ->Args({2, 200})
    ->Args({2, 400})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeighbourBuild)
    ->Args({3, 10})
    ->Args({3, 20})
    ->Args({3, 40})
    ->Unit(benchmark::kMillisecond);

// Bytes counted for a whole computational mesh, per cell and per node, against
// a plain layout of coordinates, cell nodes and neighbours alone.
void BM_MeshBytes(benchmark::State& state)
{
    const int dim = int(state.range(0));
    for (auto _ : state) {
        const auto before = threadinfo::current()->bytes.load();
        auto m = make_mesh(dim, int(state.range(1)));
        const double bytes = double(threadinfo::current()->bytes.load() - before);
        const double nc = m->ncells, nn = m->nnodes;
        state.counters["cells"] = nc;
        state.counters["bytes_per_cell"] = bytes / nc;
        state.counters["bytes_per_node"] = bytes / nn;
        const double plain = nn * 3 * 8 + nc * (dim + 1) * 4 * 2;
        state.counters["plain_bytes_per_cell"] = plain / nc;
    }
}
BENCHMARK(BM_MeshBytes)
    ->Args({2, 300})
    ->Args({3, 30})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// One pass of uniform refinement: every cell that was live at the start of
// the pass and has not been split in it (as a neighbour of another) is split.
void refine_pass(coremesh& m)
{
    const int count = m.ncells;
    for (int c = 1; c <= count; ++c)
        m.cellflags[c] &= static_cast<std::uint16_t>(~coremesh::cell_split);
    for (int c = 1; c <= count; ++c)
        if (m.cell_live(c) && !(m.cellflags[c] & coremesh::cell_split))
            corerefine::split2(m, c, true);
}

// Args: cells at the start, room reserved. The mesh is refined uniformly to
// four times as many cells; the rate is cells split per second. With room
// reserved the arrays do not grow during the refinement, so the rate is that
// of the splits alone; without, it includes the mesh's growth by its steps.
void BM_UniformRefinement(benchmark::State& state)
{
    const int start = int(state.range(0));
    const bool reserve = state.range(1) != 0;
    const int n = int(std::lround(std::sqrt(start / 2.0)));
    double split = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<recmesh>(basis::tri3, true, true);
        meshtest::square_mesh(*m, n);
        const int before = m->ncells;
        if (reserve) {
            m->resize_nodes(m->nnodes, 5 * m->nnodes);
            m->resize_cells(m->ncells, 5 * m->ncells);
        }
        state.ResumeTiming();
        while (m->ncells < 4 * before)
            refine_pass(*m);
        split += m->ncells - before;
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    state.counters["start_cells"] = 2.0 * n * n;
    state.counters["cells_split_per_s"] = benchmark::Counter(split, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UniformRefinement)
    ->Args({10000, 0})
    ->Args({62500, 0})
    ->Args({250000, 0})
    ->Args({10000, 1})
    ->Args({62500, 1})
    ->Args({250000, 1})
    ->Unit(benchmark::kMillisecond);
} // namespace

namespace {
// A structured square of about `cells` triangles of the basis, with room for
// what the regrid adds, keeping its history; every cell's error set by due().
std::unique_ptr<recmesh> regrid_mesh(int cells, std::uint8_t b)
{
    const int n = int(std::lround(std::sqrt(cells / 2.0)));
    auto m = std::make_unique<recmesh>(basis::tri3, true, true);
    meshtest::square_mesh(*m, n);
    if (b != basis::tri3) meshtest::raise_basis(*m, b);
    m->keep_history = 1;
    return m;
}

// Args: cells at the start, basis, share of the cells due in tenths (10:
// all). The driver splits every cell whose error is above the limit (and its
// neighbours as the conforming bisection needs); the rate is cells split
// (cells added) per second of the whole regrid: sorts, sweeps and splits.
void BM_Regrid(benchmark::State& state)
{
    const int start = int(state.range(0));
    const auto b = static_cast<std::uint8_t>(state.range(1));
    const int tenths = int(state.range(2));
    double split = 0, cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = regrid_mesh(start, b);
        const int before = m->ncells;
        for (int c = 1; c <= m->ncells; ++c) {
            const dpoint3& p = m->xyz[m->cellnodes(c, 1)];
            m->set_cellerr(c, 10 * p.x < tenths ? 2.0 : 0.5);
        }
        state.ResumeTiming();
        comprefine::refine(*m, 1.0, 0.0, 40000000, false);
        state.PauseTiming();
        split += m->ncells - before;
        cells = before;
        m.reset();
        state.ResumeTiming();
    }
    state.counters["start_cells"] = cells;
    state.counters["cells_split_per_s"] = benchmark::Counter(split, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Regrid)
    ->Args({10000, basis::tri3, 10})
    ->Args({100000, basis::tri3, 10})
    ->Args({1000000, basis::tri3, 10})
    ->Args({10000, basis::tri6, 10})
    ->Args({100000, basis::tri6, 10})
    ->Args({1000000, basis::tri6, 10})
    ->Args({1000000, basis::tri3, 1})
    ->Args({1000000, basis::tri6, 1})
    ->Unit(benchmark::kMillisecond);

// Args: cells at the start, basis. The mesh is split once everywhere, then
// every error falls far below the limit: the rate is cells removed by
// merging per second of the regrid that coarsens it back (with the
// compression that follows).
void BM_RegridCoarsen(benchmark::State& state)
{
    const int start = int(state.range(0));
    const auto b = static_cast<std::uint8_t>(state.range(1));
    double removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = regrid_mesh(start, b);
        for (int c = 1; c <= m->ncells; ++c)
            m->set_cellerr(c, 2.0);
        comprefine::refine(*m, 1.0, 0.0, 40000000, false);
        for (int c = 1; c <= m->ncells; ++c)
            m->cellerr[c] = 1e-4;
        const int before = m->ncells;
        state.ResumeTiming();
        comprefine::refine(*m, 1.0, 0.01, 40000000, true);
        state.PauseTiming();
        removed += before - m->ncells;
        m.reset();
        state.ResumeTiming();
    }
    state.counters["cells_merged_per_s"] = benchmark::Counter(removed, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegridCoarsen)
    ->Args({10000, basis::tri3})
    ->Args({1000000, basis::tri3})
    ->Args({1000000, basis::tri6})
    ->Unit(benchmark::kMillisecond);
} // namespace
