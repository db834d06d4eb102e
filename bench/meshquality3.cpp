// meshquality3: the quality figures of a tetrahedron mesh, computed one way
// for every mesh that scripts/compare-mesher compares in 3D.
//   meshquality3 msh FILE.msh       the tetrahedra of an ASCII mesh file of
//                                   format 2.2 (elements of type 4)
//   meshquality3 box NGRID          the unit box extruded to height 1, and
//   meshquality3 disc NGRID         the disc of diameter 1 extruded to height
//                                   1, meshed by the engine's grid step in
//                                   4-node tetrahedra (boundary spacing
//                                   1 / NGRID), timing it by phase
// Prints one line of key=value pairs: tetrahedra, volume, validity (one
// orientation, no flat cell), smallest dihedral angle (degrees), smallest
// and mean radius ratio 3r/R, slivers (ratio below 0.1), the ratio
// histogram by tenths and, for the engine, the cells whose longest edge is
// above twice the spacing 1 / NGRID, the longest edge over that spacing, the
// wall and processor seconds of the grid step and the wall milliseconds of
// its phases. Not a test and not run by CI.
#include "mshfile.h"
#include "tetmesh3.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

void print(const tetmesh3::figures& f)
{
    std::printf("tets=%ld volume=%.6f valid=%d min_dihedral=%.3f min_ratio=%.4f mean_ratio=%.4f "
                "slivers=%ld histogram=",
                f.tets, f.volume, f.tets > 0 && f.flat == 0 && f.inverted == 0 ? 1 : 0,
                f.min_dihedral, f.min_ratio, f.mean_ratio, f.slivers);
    for (int k = 0; k < 10; ++k)
        std::printf("%s%ld", k ? "," : "", f.histogram[k]);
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

int mesh_body(const std::string& kind, int ngrid)
{
    const tetmesh3::run r = tetmesh3::mesh_script(
        kind == "box" ? tetmesh3::box_script(ngrid) : tetmesh3::disc_script(ngrid), 1.0 / ngrid);
    if (!r.error.empty())
        std::fprintf(stderr, "meshquality3: %s: %s\n", kind.c_str(), r.error.c_str());
    print(r.quality);
    std::printf(" long_cells=%ld max_edge=%.3f mesh_hash=%016llx", r.quality.long_cells,
                r.quality.max_edge, static_cast<unsigned long long>(r.hash));
    std::printf(
        " seconds=%.4f cpu_seconds=%.4f surfaces_ms=%d front_ms=%d repair_ms=%d completion_ms=%d\n",
        r.seconds, r.cpu_seconds, r.phase_ms[0], r.phase_ms[1], r.phase_ms[2], r.phase_ms[3]);
    return r.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "msh" && mode != "box" && mode != "disc") {
        std::fprintf(stderr, "usage: meshquality3 msh FILE.msh | meshquality3 box|disc NGRID\n");
        return 2;
    }
    if (mode == "msh") return read_msh(argv[2]);
    const int ngrid = std::atoi(argv[2]);
    if (ngrid < 1) {
        std::fprintf(stderr, "meshquality3: NGRID must be a positive whole number: %s\n", argv[2]);
        return 2;
    }
    return mesh_body(mode, ngrid);
}
