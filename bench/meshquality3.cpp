// meshquality3: the quality figures of a tetrahedron mesh, computed one way
// for every mesh that scripts/compare-mesher compares in 3D.
//   meshquality3 msh FILE.msh       the tetrahedra of an ASCII mesh file of
//                                   format 2.2 (elements of type 4)
//   meshquality3 box NGRID          the unit box extruded to height 1, and
//   meshquality3 disc NGRID         the disc of diameter 1 extruded to height
//                                   1, meshed by the engine's grid step in
//                                   4-node tetrahedra (boundary spacing
//                                   1 / NGRID), timing it by phase
//   meshquality3 BODY NGRID         the same for the other bodies of
//                                   tetmesh3::body_script (lshape, ring,
//                                   plate, layers, ball, wavy, graded;
//                                   spacing: the largest extent / NGRID)
//   meshquality3 pde FILE [VOLUME]  the mesh of a 3D script; exit 1 unless
//                                   it is sound (and fills VOLUME)
//   meshquality3 polygon SEED K     prints polygon K of the mesher tests'
//                                   random set, extruded, as a script
//   meshquality3 polygons SEED N    the first N of the set meshed plane and
//                                   extruded (MESHQUALITY_HEIGHTS, default
//                                   "0, 0.25, 0.5"; MESHQUALITY_GROFAC):
//                                   every outcome but a sound mesh of both,
//                                   and a summary line
// Prints one line of key=value pairs: tetrahedra, volume, validity (one
// orientation, no flat cell), smallest dihedral angle (degrees), smallest
// and mean radius ratio 3r/R, slivers (ratio below 0.1), the ratio
// histogram by tenths and, for the engine, the cells whose longest edge is
// above twice the spacing 1 / NGRID, the longest edge over that spacing, the
// wall and processor seconds of the grid step and the wall milliseconds of
// its phases. Not a test and not run by CI.
#include "mshfile.h"
#include "randompoly.h"
#include "tetmesh3.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One orientation, no flat cell, no face of more than two cells.
bool valid(const tetmesh3::figures& f)
{
    return f.tets > 0 && f.flat == 0 && f.inverted == 0 && f.overfull == 0;
}

void print(const tetmesh3::figures& f)
{
    std::printf("tets=%ld volume=%.6f valid=%d min_dihedral=%.3f min_ratio=%.4f mean_ratio=%.4f "
                "slivers=%ld histogram=",
                f.tets, f.volume, valid(f) ? 1 : 0, f.min_dihedral, f.min_ratio, f.mean_ratio,
                f.slivers);
    for (int k = 0; k < 10; ++k)
        std::printf("%s%ld", k ? "," : "", f.histogram[k]);
    std::printf(" overfull=%ld outer=%ld", f.overfull, f.outer);
}

int read_msh(const char* path)
{
    mshfile::mesh<4> m;
    if (!mshfile::read("meshquality3", path, 4, m)) return 2;
    std::vector<dpoint3> pts;
    pts.reserve(m.nodes.size());
    for (const mshfile::node& n : m.nodes)
        pts.push_back({n.x, n.y, n.z});
    print(tetmesh3::measure(pts, m.cells));
    std::printf("\n");
    return 0;
}

void print_run(const tetmesh3::run& r)
{
    print(r.quality);
    std::printf(" bare=%ld long_cells=%ld max_edge=%.3f mesh_hash=%016llx", r.bare,
                r.quality.long_cells, r.quality.max_edge, static_cast<unsigned long long>(r.hash));
    std::printf(
        " seconds=%.4f cpu_seconds=%.4f surfaces_ms=%d front_ms=%d repair_ms=%d completion_ms=%d\n",
        r.seconds, r.cpu_seconds, r.phase_ms[0], r.phase_ms[1], r.phase_ms[2], r.phase_ms[3]);
}

int mesh_body(const std::string& kind, int ngrid)
{
    const tetmesh3::run r = tetmesh3::mesh_script(tetmesh3::body_script(kind, ngrid),
                                                  tetmesh3::body_extent(kind) / ngrid);
    if (!r.error.empty())
        std::fprintf(stderr, "meshquality3: %s: %s\n", kind.c_str(), r.error.c_str());
    print_run(r);
    return r.ok ? 0 : 1;
}

// Whether the run made a sound mesh of the volume (relative 1e-9; 0: any).
bool sound(const tetmesh3::run& r, double volume)
{
    return r.ok && r.error.empty() && valid(r.quality) && r.bare == 0 &&
           (volume <= 0 || std::fabs(r.quality.volume - volume) <= 1e-9 * volume);
}

int mesh_file(const char* path, double volume)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "meshquality3: cannot read %s\n", path);
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    const tetmesh3::run r = tetmesh3::mesh_script(text.str());
    if (!r.error.empty())
        std::fprintf(stderr, "meshquality3: %s: %s (%s)\n", path, r.error.c_str(),
                     r.message.c_str());
    print_run(r);
    return sound(r, volume) ? 0 : 1;
}

// Polygon K of the seeded random set of the mesher tests extruded into
// layers between the heights (z = 0 first), in 4-node tetrahedra; GROFAC
// when given.
std::string extruded_polygon(const meshtest::polygon& p, const std::string& heights,
                             const char* grofac)
{
    std::string s = meshtest::polygon_script(p);
    const auto at = s.find("SELECT NGRID=");
    s.insert(s.find('\n', at),
             std::string(" ORDER=1") + (grofac ? " GROFAC=" : "") + (grofac ? grofac : ""));
    s.insert(s.find('\n') + 1, "COORDINATES CARTESIAN3\n");
    s.insert(s.find("BOUNDARIES"), "EXTRUSION z = " + heights + "\n");
    return s;
}

// The first COUNT polygons of the set, each as a plane script and extruded:
// every one that the plane mesher meshes must mesh soundly in 3D, filling
// its area times its height; one that it refuses must be refused in 3D
// with the same message. Prints every other outcome and a summary.
int mesh_polygons(const char* seed, const char* count, const std::string& heights, double height)
{
    const std::uint64_t s = std::strtoull(seed, nullptr, 10);
    const int n = std::atoi(count);
    const char* grofac = std::getenv("MESHQUALITY_GROFAC");
    int meshed = 0, refused = 0, failed = 0;
    long tets = 0, slivers = 0;
    double seconds = 0, min_dihedral = 180;
    for (int k = 0; k < n; ++k) {
        const meshtest::polygon p = meshtest::random_polygon(s, k);
        std::string plane = meshtest::polygon_script(p);
        if (grofac)
            plane.insert(plane.find('\n', plane.find("SELECT NGRID=")),
                         std::string(" GROFAC=") + grofac);
        const tetmesh3::run r2 = tetmesh3::mesh_script(plane);
        const tetmesh3::run r3 = tetmesh3::mesh_script(extruded_polygon(p, heights, grofac));
        const bool plane_ok = r2.ok && r2.error.empty();
        if (plane_ok && sound(r3, p.area * height)) {
            ++meshed;
            tets += r3.quality.tets;
            slivers += r3.quality.slivers;
            seconds += r3.cpu_seconds;
            min_dihedral = std::min(min_dihedral, r3.quality.min_dihedral);
            continue;
        }
        if (!plane_ok && !r3.ok && r3.error == r2.error) {
            ++refused;
            std::printf("polygon %d: refused in 2D and 3D: %s\n", k, r2.error.c_str());
            continue;
        }
        ++failed;
        std::printf("polygon %d (%zu corners, NGRID %d, smallest corner %.1f deg): 2D %s%s; 3D "
                    "%s%s%s valid=%d bare=%ld volume=%.9g of %.9g\n",
                    k, p.x.size(), p.ngrid, p.min_angle, plane_ok ? "meshed" : "refused: ",
                    plane_ok ? "" : (r2.error + " / " + r2.message).c_str(),
                    r3.ok && r3.error.empty() ? "meshed" : "failed: ", r3.error.c_str(),
                    r3.ok ? "" : (" / " + r3.message).c_str(), valid(r3.quality) ? 1 : 0, r3.bare,
                    r3.quality.volume, p.area * height);
    }
    std::printf("polygons=%d meshed=%d refused_alike=%d failed=%d tets=%ld slivers=%ld "
                "min_dihedral=%.2f cpu_us_per_tet=%.3f\n",
                n, meshed, refused, failed, tets, slivers, min_dihedral,
                tets ? 1e6 * seconds / static_cast<double>(tets) : 0.0);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 3 ? argv[1] : "";
    const bool ok = ((mode == "msh" || !tetmesh3::body_script(mode, 1).empty()) && argc == 3) ||
                    (mode == "pde" && (argc == 3 || argc == 4)) ||
                    ((mode == "polygon" || mode == "polygons") && argc == 4);
    if (!ok) {
        std::fprintf(stderr, "usage: meshquality3 msh FILE.msh | meshquality3 BODY NGRID\n"
                             "       meshquality3 pde FILE.pde [VOLUME]\n"
                             "       meshquality3 polygon SEED K | meshquality3 polygons SEED "
                             "COUNT\n");
        return 2;
    }
    if (mode == "msh") return read_msh(argv[2]);
    if (mode == "pde") return mesh_file(argv[2], argc == 4 ? std::atof(argv[3]) : 0);
    // Two layers of a quarter and a half of the polygons' extent.
    const std::string heights =
        std::getenv("MESHQUALITY_HEIGHTS") ? std::getenv("MESHQUALITY_HEIGHTS") : "0, 0.25, 0.5";
    const double height = std::atof(heights.substr(heights.rfind(',') + 1).c_str());
    if (mode == "polygon") {
        std::printf("%s",
                    extruded_polygon(meshtest::random_polygon(std::strtoull(argv[2], nullptr, 10),
                                                              std::atoi(argv[3])),
                                     heights, std::getenv("MESHQUALITY_GROFAC"))
                        .c_str());
        return 0;
    }
    if (mode == "polygons") return mesh_polygons(argv[2], argv[3], heights, height);
    const int ngrid = std::atoi(argv[2]);
    if (ngrid < 1) {
        std::fprintf(stderr, "meshquality3: NGRID must be a positive whole number: %s\n", argv[2]);
        return 2;
    }
    return mesh_body(mode, ngrid);
}
