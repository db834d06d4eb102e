// meshquality: the quality figures of a triangle mesh, computed one way for
// every mesh that scripts/compare-mesher compares.
//   meshquality msh FILE.msh [AREA]  the triangles of an ASCII mesh file of
//                                    format 2.2 (elements of type 2)
//   meshquality tri BASE [AREA]      the triangles of BASE.node and BASE.ele
//   meshquality pde FILE.pde [AREA]  reads the script, builds its plane domain
//                                    and meshes it with the 2D mesher driver
//                                    (three-node triangles), timing it
//   meshquality polygon SEED K       polygon K of the seeded random set:
//                                    NGRID, area, corners
//   meshquality polygons SEED COUNT  meshes the first COUNT polygons of the
//                                    set and prints the share of valid meshes
// Prints one line of key=value pairs: triangles, boundary sides, smallest
// angle (degrees), share of angles below 30 degrees, mean and smallest
// radius ratio 2r/R, validity (one orientation, no flat cell, every side on
// at most two cells, and the domain's AREA covered when given), the area,
// the median side length (over the spacing MESHQUALITY_SPACING=H, or
// H:graded for H (0.5 + x), when given) and, for a script, the processor
// time of the domain build and the mesher. Not a test and not run by CI.
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/gridinput.h"
#include "mesh/quadrature.h"
#include "meshgen/mesher1.h"
#include "meshgen/mesher2.h"
#include "mshfile.h"
#include "problem/pdedat.h"
#include "randompoly.h"
#include "reader/rdpde.h"
#include "run/control.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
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
    double area = 0, median_edge = 0;
    bool valid = true; // one orientation, no flat cell, every side on at most two cells
    // A script's mesh: the bytes of every node's coordinates and every live
    // cell's nodes in order (FNV-1a); equal hashes mean the same mesh bit
    // for bit. 0 for the other modes.
    std::uint64_t hash = 0;
};

// The requested spacing for the median side: MESHQUALITY_SPACING=H (a
// constant) or H:graded (H (0.5 + x)); without it the sides themselves.
double spacing_at(const point& m)
{
    static const char* text = std::getenv("MESHQUALITY_SPACING");
    static const double H = text ? std::atof(text) : 1.0;
    static const bool graded = text && std::strstr(text, ":graded");
    return graded ? H * (0.5 + m.x) : H;
}

// The figures of triangles given as corner indices into a point table.
figures measure(const std::vector<point>& p, const std::vector<std::array<long, 3>>& tris)
{
    figures f;
    long angles = 0, low = 0;
    // Sides by their end points, so that the doubled nodes of a contact
    // interface do not count it as boundary: the uses in each direction.
    std::map<std::array<double, 4>, std::array<int, 2>> sides;
    std::vector<double> lengths;
    lengths.reserve(3 * tris.size());
    int sign = 0;
    for (const auto& t : tris) {
        const point &A = p[t[0]], &B = p[t[1]], &C = p[t[2]];
        const double signed_area = 0.5 * ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
        const int s_here = signed_area > 0 ? 1 : signed_area < 0 ? -1 : 0;
        if (sign == 0) sign = s_here;
        if (s_here == 0 || s_here != sign) f.valid = false;
        const double area = std::fabs(signed_area);
        f.area += area;
        const double a = fpmath::hypot(B.x - C.x, B.y - C.y),
                     b = fpmath::hypot(C.x - A.x, C.y - A.y),
                     c = fpmath::hypot(A.x - B.x, A.y - B.y);
        const double s[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            const double x = s[k], y = s[(k + 1) % 3], z = s[(k + 2) % 3];
            const double cosv = std::clamp((y * y + z * z - x * x) / (2 * y * z), -1.0, 1.0);
            const double angle = fpmath::acos(cosv) * 180 / 3.14159265358979323846;
            if (angle < f.min_angle && std::getenv("MESHQUALITY_WORST"))
                std::fprintf(stderr, "worst so far %.4f at (%.9g,%.9g) (%.9g,%.9g) (%.9g,%.9g)\n",
                             angle, A.x, A.y, B.x, B.y, C.x, C.y);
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
            int dir = 0;
            if (u.x > v.x || (u.x == v.x && u.y > v.y)) std::swap(u, v), dir = 1;
            ++sides[{u.x, u.y, v.x, v.y}][dir];
        }
        // Each side over the requested spacing at its middle.
        const point mids[3] = {{0.5 * (B.x + C.x), 0.5 * (B.y + C.y)},
                               {0.5 * (C.x + A.x), 0.5 * (C.y + A.y)},
                               {0.5 * (A.x + B.x), 0.5 * (A.y + B.y)}};
        for (int k = 0; k < 3; ++k)
            lengths.push_back(s[k] / spacing_at(mids[k]));
    }
    for (const auto& s : sides) {
        const int uses = s.second[0] + s.second[1];
        if (uses == 1) ++f.boundary_sides;
        if (s.second[0] > 1 || s.second[1] > 1) f.valid = false;
    }
    if (!lengths.empty()) {
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        f.median_edge = lengths[lengths.size() / 2];
    }
    if (tris.empty()) f.valid = false;
    if (f.triangles > 0) f.mean_ratio /= static_cast<double>(f.triangles);
    f.below30 = angles ? static_cast<double>(low) / static_cast<double>(angles) : 0;
    return f;
}

// The domain's area when the caller gives it (0: unknown): a valid mesh
// covers it.
double domain_area = 0;

void print(figures f, double seconds)
{
    if (domain_area > 0 && !(std::fabs(f.area - domain_area) <= 1e-6 * domain_area))
        f.valid = false;
    std::printf("triangles=%ld boundary_sides=%ld min_angle=%.2f below30=%.5f mean_ratio=%.4f "
                "min_ratio=%.4f valid=%d area=%.9g median_edge=%.6g",
                f.triangles, f.boundary_sides, f.min_angle, f.below30, f.mean_ratio, f.min_ratio,
                f.valid ? 1 : 0, f.area, f.median_edge);
    if (seconds >= 0) std::printf(" cpu_seconds=%.4f", seconds);
    if (f.hash != 0) std::printf(" mesh_hash=%016llx", static_cast<unsigned long long>(f.hash));
    std::printf("\n");
}

// The three-node triangles (type 2) of a mesh file of format 2.2.
int read_msh(const char* path)
{
    mshfile::mesh<3> m;
    if (!mshfile::read("meshquality", path, 2, m)) return 2;
    std::vector<point> pts;
    pts.reserve(m.nodes.size());
    for (const mshfile::node& n : m.nodes)
        pts.push_back({n.x, n.y});
    print(measure(pts, m.cells), -1);
    return 0;
}

// Triangle's output: BASE.node ("count dim attrs marks", then "id x y ...")
// and BASE.ele ("count 3 attrs", then "id a b c ...").
int read_tri(const char* base)
{
    std::ifstream nodes(std::string(base) + ".node"), eles(std::string(base) + ".ele");
    if (!nodes || !eles) {
        std::fprintf(stderr, "meshquality: cannot open %s.node and %s.ele\n", base, base);
        return 2;
    }
    auto next_line = [](std::ifstream& in, std::string& line) {
        while (std::getline(in, line)) {
            const size_t h = line.find('#');
            if (h != std::string::npos) line.erase(h);
            if (line.find_first_not_of(" \t\r") != std::string::npos) return true;
        }
        return false;
    };
    std::string line;
    long n = 0, ne = 0;
    if (!next_line(nodes, line) || std::sscanf(line.c_str(), "%ld", &n) != 1) return 2;
    std::map<long, long> index;
    std::vector<point> pts;
    for (long i = 0; i < n && next_line(nodes, line); ++i) {
        long id;
        double x, y;
        if (std::sscanf(line.c_str(), "%ld %lf %lf", &id, &x, &y) != 3) return 2;
        index[id] = static_cast<long>(pts.size());
        pts.push_back({x, y});
    }
    if (!next_line(eles, line) || std::sscanf(line.c_str(), "%ld", &ne) != 1) return 2;
    std::vector<std::array<long, 3>> tris;
    for (long i = 0; i < ne && next_line(eles, line); ++i) {
        long id, a, b, c;
        if (std::sscanf(line.c_str(), "%ld %ld %ld %ld", &id, &a, &b, &c) != 4) return 2;
        tris.push_back({index[a], index[b], index[c]});
    }
    print(measure(pts, tris), -1);
    return 0;
}

// The debug lines of the engine go to a scratch file (MESHQUALITY_LOG=FILE
// keeps them there): the output is the figures.
void quiet_engine()
{
    static bool done = false;
    if (done) return;
    done = true;
    quadrature::init_basis_rules();
    const char* keep = std::getenv("MESHQUALITY_LOG");
    FILE* sink = keep ? std::fopen(keep, "w") : std::tmpfile();
    if (sink) threadinfo::current()->dbf = threadinfo::current()->log = sink;
}

// Reads and meshes one script; the mesh's figures and the processor time of
// the domain build and the mesher. Returns 0, 1 for a defective mesh, 2 when
// the script does not give a plane mesh; `error` holds the message of a
// refusal.
int mesh_script_figures(const char* path, figures& f, double& seconds, std::string& error)
{
    quiet_engine();
    pdedat problem;
    control::make_parts(&problem);
    problem.batch_child = 1;
    if (!rdpde::open_script(&problem, path)) {
        error = "cannot open the script";
        return 2;
    }
    control::preset(&problem);
    if (rdpde::run_parse(&problem) != 0) {
        error = "the script does not read";
        return 2;
    }
    if (problem.dimension != 2) {
        error = "not a plane problem";
        return 2;
    }
    problem.basis = basis::tri3;
    domain& d = *problem.active_domain;
    compmesh* m = gridinput::new_mesh(&problem);
    const std::clock_t t0 = std::clock();
    try {
        d.phoney_sheets();
        if (!d.build_2d_domain()) {
            error = "the domain does not build";
            return 2;
        }
        gridinput in = gridinput::of(&problem);
        mesher2::grid2d(in);
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "(an empty message)";
        seconds = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
        return 1;
    }
    seconds = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    std::vector<point> pts(static_cast<size_t>(m->nnodes) + 1);
    for (int n = 1; n <= m->nnodes; ++n)
        pts[static_cast<size_t>(n)] = {m->xyz[n].x, m->xyz[n].y};
    std::vector<std::array<long, 3>> tris;
    for (int c = 1; c <= m->ncells; ++c)
        if (m->cell_live(c))
            tris.push_back({m->cellnodes(c, 1), m->cellnodes(c, 2), m->cellnodes(c, 3)});
    f = measure(pts, tris);
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](const void* bytes, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(bytes);
        for (std::size_t k = 0; k < n; ++k)
            h = (h ^ b[k]) * 1099511628211ull;
    };
    for (int n = 1; n <= m->nnodes; ++n)
        mix(&m->xyz[n], sizeof m->xyz[n]);
    for (const auto& t : tris)
        mix(t.data(), sizeof(long) * 3);
    f.hash = h;
    if (problem.defect != 0) {
        f.valid = false;
        error = "the mesh is defective";
        return 1;
    }
    return 0;
}

int mesh_script(const char* path)
{
    figures f;
    double seconds = 0;
    std::string error;
    const int status = mesh_script_figures(path, f, seconds, error);
    if (status == 2) {
        std::fprintf(stderr, "meshquality: %s: %s\n", path, error.c_str());
        return 2;
    }
    if (!error.empty()) std::fprintf(stderr, "meshquality: %s: %s\n", path, error.c_str());
    if (status == 1 && f.triangles == 0) f.valid = false;
    print(f, seconds);
    return status;
}

// The polygon K of the seeded set: NGRID, area and the corners on one line.
int print_polygon(const char* seed, const char* number)
{
    const meshtest::polygon p =
        meshtest::random_polygon(std::strtoull(seed, nullptr, 10), std::atoi(number));
    std::printf("%d %.9g", p.ngrid, p.area);
    for (size_t i = 0; i < p.x.size(); ++i)
        std::printf(" %.4f %.4f", p.x[i], p.y[i]);
    std::printf("\n");
    return 0;
}

// Meshes the first COUNT polygons of the seeded set through their scripts;
// prints each failure and the share of valid meshes.
int mesh_polygons(const char* seed, const char* count)
{
    const std::uint64_t s = std::strtoull(seed, nullptr, 10);
    const int n = std::atoi(count);
    char templ[] = "/tmp/meshpolyXXXXXX";
    if (!mkdtemp(templ)) return 2;
    const std::string path = std::string(templ) + "/polygon.pde";
    int good = 0, below_corner = 0;
    double seconds = 0, min_angle = 180;
    long triangles = 0;
    for (int k = 0; k < n; ++k) {
        const meshtest::polygon p = meshtest::random_polygon(s, k);
        std::ofstream(path, std::ios::binary) << meshtest::polygon_script(p);
        figures f;
        double t = 0;
        std::string error;
        mesh_script_figures(path.c_str(), f, t, error);
        domain_area = p.area;
        const bool ok = error.empty() && f.valid && std::fabs(f.area - p.area) <= 1e-6 * p.area;
        if (ok && f.min_angle < std::min(30.0, p.min_angle) - 0.5) {
            ++below_corner;
            if (std::getenv("MESHQUALITY_ANGLES"))
                std::printf("polygon %d: smallest angle %.2f, smallest corner %.2f\n", k,
                            f.min_angle, p.min_angle);
        }
        if (ok) {
            ++good;
            triangles += f.triangles;
            seconds += t;
            min_angle = std::min(min_angle, f.min_angle);
        } else {
            std::printf("polygon %d (%zu corners, NGRID %d, smallest corner %.1f deg): %s\n", k,
                        p.x.size(), p.ngrid, p.min_angle,
                        error.empty() ? "invalid mesh" : error.c_str());
        }
    }
    std::remove(path.c_str());
    rmdir(templ);
    std::printf("polygons=%d valid=%d share=%.4f triangles=%ld min_angle=%.2f "
                "below_corner=%d cpu_us_per_tri=%.3f\n",
                n, good, n ? static_cast<double>(good) / n : 0.0, triangles, min_angle,
                below_corner, triangles ? 1e6 * seconds / static_cast<double>(triangles) : 0.0);
    return good == n ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 2 ? argv[1] : "";
    const bool file_mode = mode == "msh" || mode == "pde" || mode == "tri";
    if (!((file_mode && (argc == 3 || argc == 4)) ||
          ((mode == "polygon" || mode == "polygons") && argc == 4))) {
        std::fprintf(stderr,
                     "usage: meshquality msh FILE.msh [AREA] | meshquality tri BASE [AREA]\n"
                     "       meshquality pde FILE.pde [AREA]\n"
                     "       meshquality polygon SEED K | meshquality polygons SEED COUNT\n");
        return 2;
    }
    try {
        if (mode == "polygon") return print_polygon(argv[2], argv[3]);
        if (mode == "polygons") return mesh_polygons(argv[2], argv[3]);
        if (argc == 4) domain_area = std::atof(argv[3]);
        if (mode == "msh") return read_msh(argv[2]);
        if (mode == "tri") return read_tri(argv[2]);
        return mesh_script(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "meshquality: %s: %s\n", argv[2], e.what());
        return 2;
    }
}
