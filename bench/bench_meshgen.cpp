// The 2D mesher's speed: triangles per second for the unit square and the
// annulus from 10^3 to 10^6 triangles, with the time of the front, the
// clean-up (splits, swaps and relaxation) and the midside nodes, and the
// front alone by the indexed searches and by the plain scans. Scripts
// through the run's grid step compare the per-triangle cost of a compact
// square with a 100:1 channel, formula-graded spacing and 50 or 500 holes,
// with the median side over the requested spacing and the bytes the mesh
// of six-node triangles keeps.
#include "heapcount.h"

#include "baselib/Thrower.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/compmesh1.h"
#include "mesh/compmesh2.h"
#include "mesh/corerefine.h"
#include "mesh/gridinput.h"
#include "mesh/quadrature.h"
#include "meshgen/nodefront2.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "run/control.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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
    domain d{&problem, problem.formulation};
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
    const gridinput in = gridinput::of(&problem);
    nodefront2 f(&in, m, &d, 1e36, 4.0);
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

// ---- scripts through the grid step

enum scriptkind { compact = 0, graded, channel, holes50, holes500, ngrid_only };

// The script of a kind for about the given number of triangles: the domain,
// its area over the area per cell of the spacing h.
std::string bench_script(int kind, double triangles, int basis_order, double& h)
{
    std::string geometry =
        "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    double area = 1, density = 1;
    int nx = 0, ny = 0;
    switch (kind) {
    case graded:
        density = 4.0 / 3.0; // the mean of (0.5 + x)^-2 over the square
        break;
    case channel:
        geometry =
            "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (100,0) TO (100,1) TO (0,1) TO CLOSE\n";
        area = 100;
        break;
    case holes50:
        nx = 10, ny = 5;
        break;
    case holes500:
        nx = 25, ny = 20;
        break;
    default:
        break;
    }
    char b[256];
    if (nx > 0) {
        // Square holes of half the pitch on a grid.
        const double px = 1.0 / nx, py = 1.0 / ny, sx = 0.25 * px, sy = 0.25 * py;
        area = 1 - nx * ny * 4 * sx * sy;
        for (int i = 0; i < nx; ++i)
            for (int j = 0; j < ny; ++j) {
                const double cx = (i + 0.5) * px, cy = (j + 0.5) * py;
                std::snprintf(b, sizeof b,
                              "  EXCLUDE START(%.6f,%.6f) LINE TO (%.6f,%.6f) TO (%.6f,%.6f) TO "
                              "(%.6f,%.6f) TO CLOSE\n",
                              cx - sx, cy - sy, cx + sx, cy - sy, cx + sx, cy + sy, cx - sx,
                              cy + sy);
                geometry += b;
            }
    }
    h = std::sqrt(density * area / (0.4330127 * triangles));
    std::string text = "TITLE 'bench'\n";
    if (kind == ngrid_only) {
        std::snprintf(b, sizeof b, "SELECT NGRID=%d\n", static_cast<int>(1 / h + 0.5));
        text += b;
    }
    std::snprintf(b, sizeof b, "SELECT ORDER=%d\n", basis_order);
    text += b;
    text += "VARIABLES u\n";
    if (kind != ngrid_only) {
        if (kind == graded)
            std::snprintf(b, sizeof b, "DEFINITIONS\n  MESH_SPACING = %.9g*(0.5 + x)\n", h);
        else
            std::snprintf(b, sizeof b, "DEFINITIONS\n  MESH_SPACING = %.9g\n", h);
        text += b;
    }
    text += "EQUATIONS div(grad(u)) = 0\nBOUNDARIES\n" + geometry + "END\n";
    return text;
}

struct scriptfigures
{
    double cpu = 0;
    long triangles = 0;
    double median_over_h = 0;
    double bytes_per_cell = 0;    // the mesh's own arrays
    double solution_per_cell = 0; // the problem's solution vectors the mesh keeps in step
};

// Reads the script and runs the grid step; the processor time of the grid
// step, the median side over the spacing (graded: over the spacing at the
// side's middle) and the heap bytes the mesh keeps per cell, apart from the
// solution vectors that the grid step sizes to the nodes (the problem owns
// them; they are counted on their own).
scriptfigures mesh_script(int kind, double triangles, int order)
{
    static const bool quiet = [] {
        quadrature::init_basis_rules();
        FILE* sink = std::tmpfile();
        if (sink) threadinfo::current()->dbf = threadinfo::current()->log = sink;
        return true;
    }();
    (void)quiet;
    double h = 0;
    const std::string text = bench_script(kind, triangles, order, h);
    char templ[] = "/tmp/benchmeshXXXXXX";
    if (!mkdtemp(templ)) Thrower::internal_error("no scratch folder");
    const std::string path = std::string(templ) + "/bench.pde";
    std::ofstream(path, std::ios::binary) << text;
    scriptfigures f;
    {
        pdedat problem;
        problem.batch_child = 1;
        control::make_parts(&problem);
        rdpde::open_script(&problem, path.c_str());
        control::preset(&problem);
        rdpde::run_parse(&problem);
        const long long before = heapcount::bytes();
        const std::clock_t t0 = std::clock();
        control::do_gridgen(&problem);
        f.cpu = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        const long long after = heapcount::bytes();
        const compmesh& m = *problem.mesh;
        std::vector<double> ratio;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c)) continue;
            ++f.triangles;
            for (int k = 1; k <= 3; ++k) {
                const dpoint3 &a = m.xyz[m.cellnodes(c, k)], &e = m.xyz[m.cellnodes(c, k % 3 + 1)];
                const double want = kind == graded ? h * (0.5 + 0.5 * (a.x + e.x)) : h;
                ratio.push_back(std::hypot(a.x - e.x, a.y - e.y) / want);
            }
        }
        if (!ratio.empty()) {
            std::nth_element(ratio.begin(), ratio.begin() + ratio.size() / 2, ratio.end());
            f.median_over_h = ratio[ratio.size() / 2];
        }
        long long solution = 0;
        for (int i = 1; i <= m.ulist.length(); ++i)
            if (const dvector* u = m.ulist[i])
                solution += (u->capacity() + 1LL) * static_cast<long long>(sizeof(double));
        if (f.triangles) {
            f.bytes_per_cell = static_cast<double>(after - before - solution) / f.triangles;
            f.solution_per_cell = static_cast<double>(solution) / f.triangles;
        }
    }
    std::filesystem::remove_all(templ);
    return f;
}

// Args: the kind, the triangles wanted, the basis order (1 or 2).
void BM_ScriptMesh(benchmark::State& state)
{
    scriptfigures sum;
    int runs = 0;
    for (auto _ : state) {
        const scriptfigures f =
            mesh_script(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)),
                        static_cast<int>(state.range(2)));
        sum.cpu += f.cpu, sum.triangles += f.triangles;
        sum.median_over_h = f.median_over_h, sum.bytes_per_cell = f.bytes_per_cell;
        sum.solution_per_cell = f.solution_per_cell;
        ++runs;
    }
    state.counters["triangles"] = static_cast<double>(sum.triangles) / runs;
    state.counters["us_per_tri"] = 1e6 * sum.cpu / static_cast<double>(sum.triangles);
    state.counters["median_edge_over_h"] = sum.median_over_h;
    state.counters["bytes_per_tri"] = sum.bytes_per_cell;
    state.counters["solution_bytes_per_tri"] = sum.solution_per_cell;
}

// ---- uniform refinement

double cell_area(const compmesh& m, int c)
{
    const dpoint3 &a = m.xyz[m.cellnodes(c, 1)], &b = m.xyz[m.cellnodes(c, 2)],
                  &e = m.xyz[m.cellnodes(c, 3)];
    return 0.5 * ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x));
}

double smallest_angle(const compmesh& m)
{
    double least = 180;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int k = 1; k <= 3; ++k) {
            const dpoint3 &o = m.xyz[m.cellnodes(c, k)], &p = m.xyz[m.cellnodes(c, k % 3 + 1)],
                          &q = m.xyz[m.cellnodes(c, (k + 1) % 3 + 1)];
            const double ux = p.x - o.x, uy = p.y - o.y, wx = q.x - o.x, wy = q.y - o.y;
            const double cosv =
                (ux * wx + uy * wy) / std::sqrt((ux * ux + uy * uy) * (wx * wx + wy * wy));
            least = std::min(least, std::acos(std::clamp(cosv, -1.0, 1.0)) * 180 / M_PI);
        }
    }
    return least;
}

// One level of uniform refinement: every cell of the level's start that a
// neighbour's split has not halved already is split once.
void refine_level(compmesh& m)
{
    const int n = m.ncells;
    std::vector<double> area(static_cast<size_t>(n) + 1);
    for (int c = 1; c <= n; ++c)
        area[c] = m.cell_live(c) ? cell_area(m, c) : 0;
    for (int c = 1; c <= n; ++c)
        if (m.cell_live(c) && cell_area(m, c) > 0.75 * area[c]) corerefine::split_cell(m, c);
}

// The smallest angle of the unit square's mesh over ten levels of uniform
// refinement (counters level0 .. level10); longest-edge bisection keeps at
// least half the first.
void BM_RefineDecay(benchmark::State& state)
{
    static const bool rules = (quadrature::init_basis_rules(), true);
    (void)rules;
    for (auto _ : state) {
        pdedat problem;
        problem.batch_child = 1;
        problem.dimension = 2;
        domain d{&problem, problem.formulation};
        d.dimension = 2;
        square(d);
        d.build_2d_domain();
        d.build_features(10);
        benchmesh m(&problem);
        m.dom = &d;
        m.has_scale = 1;
        m.nodes_resized();
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        {
            const gridinput in = gridinput::of(&problem);
            nodefront2 f(&in, m, &d, 1e36, 4.0);
            f.meshgen("bench", 0);
            for (int c = 1; c <= m.ncells; ++c)
                if (m.cell_live(c)) compmesh2::infer_bdid2(m, c);
            f.relax_hooks(3, 1);
        }
        for (int level = 0; level <= 10; ++level) {
            if (level > 0) refine_level(m);
            state.counters["level" + std::to_string(level)] = smallest_angle(m);
        }
        int cells = 0;
        for (int c = 1; c <= m.ncells; ++c)
            cells += m.cell_live(c);
        state.counters["cells"] = cells;
    }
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
// Kinds: 0 compact square, 1 graded spacing, 2 channel 100:1, 3 fifty holes,
// 4 five hundred holes, 5 the square by NGRID alone; linear cells.
BENCHMARK(BM_ScriptMesh)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {100000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Six-node triangles: the bytes the mesh keeps per cell.
BENCHMARK(BM_ScriptMesh)->Args({0, 1000000, 2})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RefineDecay)->Unit(benchmark::kMillisecond)->Iterations(1);
