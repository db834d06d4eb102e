// The 2D mesher's speed: triangles per second for the unit square and the
// annulus from 10^3 to 10^6 triangles, with the time of the front, the
// clean-up (splits, swaps and relaxation) and the midside nodes, and the
// front alone by the indexed searches and by the plain scans.
#include "baselib/Thrower.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh1.h"
#include "mesh/compmesh2.h"
#include "mesh/quadrature.h"
#include "meshgen/nodefront2.h"
#include "problem/pdedat.h"
#include "run/control.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

class benchmesh : public compmesh
{
public:
    explicit benchmesh(pdedat* p) : compmesh(p, basis::tri3, true, true) {}
    void pause_quit(const char* message) override { std::fprintf(stderr, "%s\n", message); }
};

int joint(domain& d, double x, double y)
{
    return d.joints.find_or_add2(x, y, d.bnds);
}

void square(domain& d)
{
    const int r = d.regions.new_region(regionrec::includereg, 0, 1);
    const int l = d.loops.new_loop();
    const double p[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        const int a = joint(d, p[k][0], p[k][1]),
                  b = joint(d, p[(k + 1) % 4][0], p[(k + 1) % 4][1]);
        d.loops.add_edge(l, edges::make_line_edge(d.edges, d.joints, a, b, d.bnds));
    }
    d.regions.region(r).loops.append(l);
}

void annulus(domain& d)
{
    const int r = d.regions.new_region(regionrec::includereg, 0, 1);
    for (int c = 0; c < 2; ++c) {
        const double R = c == 0 ? 1.0 : 0.5, s = c == 0 ? R : -R;
        const double p[4][2] = {{R, 0}, {0, s}, {-R, 0}, {0, -s}};
        const int l = d.loops.new_loop();
        for (int k = 0; k < 4; ++k) {
            const int a = joint(d, p[k][0], p[k][1]),
                      b = joint(d, p[(k + 1) % 4][0], p[(k + 1) % 4][1]);
            d.loops.add_edge(l, edges::make_arc_edge(d.edges, d.joints, a, b, 0, 1, {0, 0}, 0, 0,
                                                     d.bnds, Thrower()));
        }
        d.regions.region(r).loops.append(l);
    }
}

struct timings
{
    double front = 0, cleanup = 0, midsides = 0, total = 0;
    int cells = 0;
};

// One mesh of the shape at NGRID n: the front, the clean-up, tri6 nodes.
timings run(bool annular, int ngrid, bool plain, bool cleanup)
{
    using clock = std::chrono::steady_clock;
    auto secs = [](clock::time_point a, clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    pdedat problem;
    control::make_parts(&problem);
    problem.batch_child = 1;
    problem.dimension = 2;
    domain d{&problem};
    d.dimension = 2;
    if (annular)
        annulus(d);
    else
        square(d);
    d.build_2d_domain();
    d.build_features(ngrid);
    if (annular) // uniform arcs (the features grade the hole's joints)
        for (int e = 1; e <= d.edges.count(); ++e) {
            dvector& v = d.edges.edge(e).station_values;
            for (int k = 1; k <= v.length(); ++k)
                v[k] = d.default_size;
        }
    benchmesh m(&problem);
    m.dom = &d;
    m.has_scale = 1;
    m.nodes_resized();
    compmesh1::joint_nodes(m);
    compmesh1::grid_edges(m, 0);
    timings t;
    const auto t0 = clock::now();
    nodefront2 f(&problem, m, &d, 1e36, 4.0);
    f.plain_scans = plain;
    f.meshgen("bench", 0);
    const auto t1 = clock::now();
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c)) compmesh2::infer_bdid2(m, c);
    if (cleanup) f.relax_hooks(3, 1);
    const auto t2 = clock::now();
    if (cleanup) compmesh2::midsides2(m, basis::tri6);
    const auto t3 = clock::now();
    t.front = secs(t0, t1), t.cleanup = secs(t1, t2), t.midsides = secs(t2, t3);
    t.total = secs(t0, t3);
    for (int c = 1; c <= m.ncells; ++c)
        t.cells += m.cell_live(c);
    return t;
}

void report(benchmark::State& state, const timings& sum, int runs)
{
    state.counters["triangles"] = sum.cells / runs;
    state.counters["tri_per_s"] = sum.cells / sum.total;
    state.counters["front_tri_per_s"] = sum.cells / sum.front;
    state.counters["front_s"] = sum.front / runs;
    state.counters["cleanup_s"] = sum.cleanup / runs;
    state.counters["midsides_s"] = sum.midsides / runs;
    state.counters["us_per_tri"] = 1e6 * sum.total / sum.cells;
}

void BM_Mesh2D(benchmark::State& state)
{
    static const bool rules = (quadrature::init_basis_rules(), true);
    (void)rules;
    const bool annular = state.range(0) != 0;
    const int ngrid = static_cast<int>(state.range(1));
    timings sum;
    int runs = 0;
    for (auto _ : state) {
        const timings t = run(annular, ngrid, false, true);
        sum.front += t.front, sum.cleanup += t.cleanup, sum.midsides += t.midsides;
        sum.total += t.total, sum.cells += t.cells;
        ++runs;
    }
    report(state, sum, runs);
}

// The front alone, with the index or with the plain scans of the Part's
// algorithm (the latter only where it ends in reasonable time).
void BM_Front2D(benchmark::State& state)
{
    const bool plain = state.range(0) != 0;
    const int ngrid = static_cast<int>(state.range(1));
    timings sum;
    int runs = 0;
    for (auto _ : state) {
        const timings t = run(false, ngrid, plain, false);
        sum.front += t.front, sum.total += t.total, sum.cells += t.cells;
        ++runs;
    }
    report(state, sum, runs);
}

} // namespace

// NGRID for about 10^3, 10^4, 10^5, 5x10^5 and 10^6 triangles of the square
// (the annulus gets about 1.2 times as many).
BENCHMARK(BM_Mesh2D)
    ->ArgsProduct({{0, 1}, {21, 66, 208, 466, 660}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Front2D)
    ->ArgsProduct({{0, 1}, {21, 66, 208}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
