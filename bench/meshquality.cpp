// meshquality: the quality figures of a triangle mesh, computed one way for
// every mesh that scripts/compare-mesher compares.
//   meshquality msh FILE.msh   reads the triangles of an ASCII mesh file of
//                              format 2.2 (elements of type 2)
//   meshquality pde FILE.pde   reads the script, builds its plane domain and
//                              meshes it with the 2D mesher driver (three-node
//                              triangles), timing the driver
// Prints one line of key=value pairs: triangles, boundary sides, smallest
// angle (degrees), share of angles below 30 degrees, mean and smallest
// radius ratio 2r/R, and, for a script, the mesher's wall time in seconds.
// Not a test and not run by CI.
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/quadrature.h"
#include "meshgen/mesher1.h"
#include "meshgen/mesher2.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "run/control.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct point
{
    double x, y;
};

struct figures
{
    long triangles = 0, boundary_sides = 0;
    double min_angle = 180, below30 = 0, mean_ratio = 0, min_ratio = 1;
};

// The figures of triangles given as corner indices into a point table.
figures measure(const std::vector<point>& p, const std::vector<std::array<long, 3>>& tris)
{
    figures f;
    long angles = 0, low = 0;
    // Sides by their end points, so that the doubled nodes of a contact
    // interface do not count it as boundary.
    std::map<std::array<double, 4>, int> sides;
    for (const auto& t : tris) {
        const point &A = p[t[0]], &B = p[t[1]], &C = p[t[2]];
        const double area = 0.5 * std::fabs((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
        const double a = fpmath::hypot(B.x - C.x, B.y - C.y),
                     b = fpmath::hypot(C.x - A.x, C.y - A.y),
                     c = fpmath::hypot(A.x - B.x, A.y - B.y);
        const double s[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            const double x = s[k], y = s[(k + 1) % 3], z = s[(k + 2) % 3];
            const double cosv = std::clamp((y * y + z * z - x * x) / (2 * y * z), -1.0, 1.0);
            const double angle = fpmath::acos(cosv) * 180 / 3.14159265358979323846;
            f.min_angle = std::min(f.min_angle, angle);
            ++angles;
            if (angle < 30) ++low;
        }
        // r = area / semiperimeter, R = a b c / (4 area).
        const double r = area / (0.5 * (a + b + c)), R = a * b * c / (4 * area);
        const double ratio = area > 0 ? 2 * r / R : 0;
        f.mean_ratio += ratio;
        f.min_ratio = std::min(f.min_ratio, ratio);
        ++f.triangles;
        for (int k = 0; k < 3; ++k) {
            point u = p[t[k]], v = p[t[(k + 1) % 3]];
            if (u.x > v.x || (u.x == v.x && u.y > v.y)) std::swap(u, v);
            ++sides[{u.x, u.y, v.x, v.y}];
        }
    }
    for (const auto& s : sides)
        if (s.second == 1) ++f.boundary_sides;
    if (f.triangles > 0) f.mean_ratio /= static_cast<double>(f.triangles);
    f.below30 = angles ? static_cast<double>(low) / static_cast<double>(angles) : 0;
    return f;
}

void print(const figures& f, double seconds)
{
    std::printf("triangles=%ld boundary_sides=%ld min_angle=%.2f below30=%.5f mean_ratio=%.4f "
                "min_ratio=%.4f",
                f.triangles, f.boundary_sides, f.min_angle, f.below30, f.mean_ratio, f.min_ratio);
    if (seconds >= 0) std::printf(" seconds=%.3f", seconds);
    std::printf("\n");
}

// Format 2.2: $Nodes (count, then "id x y z"), $Elements (count, then
// "id type tag-count tags... nodes..."); three-node triangles are type 2.
int read_msh(const char* path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "meshquality: cannot open %s\n", path);
        return 2;
    }
    std::vector<point> pts;
    std::map<long, long> index;
    std::vector<std::array<long, 3>> tris;
    std::string line;
    long lineno = 0;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "meshquality: %s:%ld: %s\n", path, lineno, what);
        return 2;
    };
    bool format_seen = false;
    while (std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "$MeshFormat") {
            ++lineno;
            if (!std::getline(in, line)) return fail("no format line");
            if (line.rfind("2.2 0", 0) != 0) return fail("not an ASCII mesh of format 2.2");
            format_seen = true;
        } else if (line == "$Nodes") {
            ++lineno;
            long n = 0;
            if (!std::getline(in, line) || std::sscanf(line.c_str(), "%ld", &n) != 1)
                return fail("no node count");
            for (long i = 0; i < n; ++i) {
                ++lineno;
                long id;
                double x, y, z;
                if (!std::getline(in, line) ||
                    std::sscanf(line.c_str(), "%ld %lf %lf %lf", &id, &x, &y, &z) != 4)
                    return fail("bad node line");
                index[id] = static_cast<long>(pts.size());
                pts.push_back({x, y});
            }
        } else if (line == "$Elements") {
            ++lineno;
            long n = 0;
            if (!std::getline(in, line) || std::sscanf(line.c_str(), "%ld", &n) != 1)
                return fail("no element count");
            for (long i = 0; i < n; ++i) {
                ++lineno;
                if (!std::getline(in, line)) return fail("missing element line");
                std::istringstream s(line);
                long id, type, ntags;
                if (!(s >> id >> type >> ntags)) return fail("bad element line");
                for (long k = 0; k < ntags; ++k) {
                    long tag;
                    s >> tag;
                }
                if (type != 2) continue;
                std::array<long, 3> t{};
                for (long& v : t) {
                    long node;
                    if (!(s >> node) || index.count(node) == 0) return fail("bad triangle node");
                    v = index[node];
                }
                tris.push_back(t);
            }
        }
    }
    if (!format_seen) return fail("no $MeshFormat section");
    print(measure(pts, tris), -1);
    return 0;
}

int mesh_script(const char* path)
{
    quadrature::init_basis_rules();
    // The listing of the script and the debug lines go to a scratch file:
    // the output is the one line of figures.
    FILE* sink = std::tmpfile();
    if (sink) threadinfo::current()->dbf = threadinfo::current()->log = sink;
    pdedat problem;
    control::make_parts(&problem);
    problem.batch_child = 1;
    if (!rdpde::open_script(&problem, path)) {
        std::fprintf(stderr, "meshquality: cannot open %s\n", path);
        return 2;
    }
    control::preset(&problem);
    if (rdpde::run_parse(&problem) != 0) {
        std::fprintf(stderr, "meshquality: %s does not read\n", path);
        return 2;
    }
    if (problem.dimension != 2) {
        std::fprintf(stderr, "meshquality: %s is not a plane problem\n", path);
        return 2;
    }
    problem.basis = basis::tri3;
    domain& d = *problem.active_domain;
    compmesh* m = mesher1::new_mesh(&problem);
    const auto t0 = std::chrono::steady_clock::now();
    d.phoney_sheets();
    if (!d.build_2d_domain()) {
        std::fprintf(stderr, "meshquality: the domain of %s does not build\n", path);
        return 2;
    }
    mesher2::grid2d(&problem);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (problem.defect != 0) std::fprintf(stderr, "meshquality: %s: the mesh is defective\n", path);
    std::vector<point> pts(static_cast<size_t>(m->nnodes) + 1);
    for (int n = 1; n <= m->nnodes; ++n)
        pts[static_cast<size_t>(n)] = {m->xyz[n].x, m->xyz[n].y};
    std::vector<std::array<long, 3>> tris;
    for (int c = 1; c <= m->ncells; ++c)
        if (m->cell_live(c))
            tris.push_back({m->cellnodes(c, 1), m->cellnodes(c, 2), m->cellnodes(c, 3)});
    print(measure(pts, tris), seconds);
    return problem.defect != 0 ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "msh") != 0 && std::strcmp(argv[1], "pde") != 0)) {
        std::fprintf(stderr, "usage: meshquality msh FILE.msh | meshquality pde FILE.pde\n");
        return 2;
    }
    try {
        return std::strcmp(argv[1], "msh") == 0 ? read_msh(argv[2]) : mesh_script(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "meshquality: %s: %s\n", argv[2], e.what());
        return 2;
    }
}
