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
// histogram by tenths and, for the engine, the wall and processor seconds of
// the grid step and the wall milliseconds of its phases. Not a test and not run by CI.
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
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "meshquality3: cannot open %s\n", path);
        return 2;
    }
    std::vector<dpoint3> pts;
    std::map<long, long> index;
    std::vector<std::array<long, 4>> tets;
    std::string line;
    long lineno = 0;
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "meshquality3: %s:%ld: %s\n", path, lineno, what);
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
                pts.push_back({x, y, z});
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
                if (type != 4) continue;
                std::array<long, 4> t{};
                for (long& v : t) {
                    long node;
                    if (!(s >> node) || index.count(node) == 0) return fail("bad tetrahedron node");
                    v = index[node];
                }
                tets.push_back(t);
            }
        }
    }
    if (!format_seen) return fail("no $MeshFormat section");
    print(tetmesh3::measure(pts, tets));
    std::printf("\n");
    return 0;
}

int mesh_body(const std::string& kind, int ngrid)
{
    const tetmesh3::run r = tetmesh3::mesh_script(kind == "box" ? tetmesh3::box_script(ngrid)
                                                                : tetmesh3::disc_script(ngrid));
    if (!r.error.empty())
        std::fprintf(stderr, "meshquality3: %s: %s\n", kind.c_str(), r.error.c_str());
    print(r.quality);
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
