// The 3D front's speed: tetrahedra per second of the front phase (set-up,
// node splitting and the link passes) filling a box shell of about 10^4 to
// 10^5 tetrahedra, cube and flat slab, with the smallest tetrahedron volume
// relative to the mean, the smallest dihedral angle and the slivers as
// quality counters and the share of the volume filled (below 1 when the
// front left a hole). Then whole 3D meshes of the unit box and the unit disc
// extruded to height 1 through the grid step, at about 10^4, 10^5 and 10^6
// tetrahedra, and of the other bodies of tetmesh3::body_script (an L, a
// ring, a plate with holes, a thin layer under a thick one, a ball, a wavy
// lid, a graded spacing) at about 10^5: tetrahedra per second of the whole
// step and the milliseconds of each phase (surfaces and sidewalls, the
// front, the repair passes, the completion), with the smallest dihedral
// angle, the slivers, the share of cells whose longest edge is above twice
// the NGRID spacing and the longest edge over that spacing.
#include "boxshells.h"
#include "tetmesh3.h"

#include "mesh/coremesh2.h"
#include "meshgen/mesher3.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

void fill(benchmark::State& state, const dpoint3& hi)
{
    const int n = static_cast<int>(state.range(0));
    double cells = 0, smallest = 0, filled = 0;
    mesher3::tetquality quality;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<boxshells>();
        auto front = std::make_unique<nodefront3>(nullptr, s->target, nullptr, 1e36, 4.0);
        state.ResumeTiming();
        s->box(*front, {0, 0, 0}, hi, n, 1);
        front->bifurcate();
        front->growfront3(1, 1, 1);
        state.PauseTiming();
        const compmesh& m = s->target;
        double least = 1e300, total = 0;
        int live = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            const double v =
                coremesh2::tet_volume(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)],
                                      m.xyz[m.cellnodes(c, 3)], m.xyz[m.cellnodes(c, 4)]);
            least = std::min(least, v);
            total += v;
            ++live;
        }
        cells = live;
        filled = total / (hi.x * hi.y * hi.z);
        smallest = live > 0 ? least / (total / live) : 0;
        quality = mesher3::measure_quality(m);
        front.reset();
        s.reset();
        state.ResumeTiming();
    }
    state.counters["tets"] = cells;
    state.counters["tets_per_s"] = benchmark::Counter(
        cells * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["min_vol_over_mean"] = smallest;
    state.counters["filled"] = filled;
    state.counters["min_dihedral"] = quality.min_dihedral;
    state.counters["slivers"] = static_cast<double>(quality.slivers);
}

void BM_Front3Cube(benchmark::State& state)
{
    fill(state, {1, 1, 1});
}

void BM_Front3Slab(benchmark::State& state)
{
    fill(state, {2, 2, 0.5});
}

void grid(benchmark::State& state, const char* body)
{
    tetmesh3::run r;
    const int ngrid = static_cast<int>(state.range(0));
    for (auto _ : state) {
        r = tetmesh3::mesh_script(tetmesh3::body_script(body, ngrid),
                                  tetmesh3::body_extent(body) / ngrid);
        if (!r.ok) state.SkipWithError(r.error.c_str());
    }
    const double tets = static_cast<double>(r.quality.tets);
    state.counters["tets"] = tets;
    state.counters["tets_per_s"] = r.seconds > 0 ? tets / r.seconds : 0;
    state.counters["front_tets_per_s"] = r.phase_ms[1] > 0 ? 1000 * tets / r.phase_ms[1] : 0;
    state.counters["surfaces_ms"] = r.phase_ms[0];
    state.counters["front_ms"] = r.phase_ms[1];
    state.counters["repair_ms"] = r.phase_ms[2];
    state.counters["completion_ms"] = r.phase_ms[3];
    state.counters["min_dihedral"] = r.quality.min_dihedral;
    state.counters["slivers"] = static_cast<double>(r.quality.slivers);
    state.counters["long_cells"] = tets > 0 ? static_cast<double>(r.quality.long_cells) / tets : 0;
    state.counters["max_edge"] = r.quality.max_edge;
}

void BM_Grid3Box(benchmark::State& state)
{
    grid(state, "box");
}

void BM_Grid3Disc(benchmark::State& state)
{
    grid(state, "disc");
}

} // namespace

// NGRID for about 10^4, 10^5 and 10^6 tetrahedra.
BENCHMARK(BM_Grid3Box)->Arg(13)->Arg(28)->Arg(56)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Grid3Disc)->Arg(14)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);
// The other bodies at about 10^5 tetrahedra.
BENCHMARK_CAPTURE(grid, lshape, "lshape")->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(grid, ring, "ring")->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(grid, plate, "plate")->Arg(35)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(grid, layers, "layers")->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(grid, ball, "ball")->Arg(31)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(grid, wavy, "wavy")->Arg(27)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(grid, graded, "graded")->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Front3Cube)->Arg(18)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Front3Slab)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1);
