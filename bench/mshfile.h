// The cells of one kind from an ASCII mesh file of format 2.2, for the
// quality tools that measure other meshers' meshes: $Nodes (count, then
// "id x y z"), $Elements (count, then "id type tag-count tags... nodes...").
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mshfile {

struct node
{
    double x, y, z;
};

// The nodes, and the cells of the type read as indices into them.
template <std::size_t N> struct mesh
{
    std::vector<node> nodes;
    std::vector<std::array<long, N>> cells;
};

// Reads the elements of the given type (N nodes each: 3 for three-node
// triangles, 4 for four-node tetrahedra). False, with "PROGRAM: FILE:LINE:
// what" on standard error, for a file that cannot be read as one.
template <std::size_t N> bool read(const char* program, const char* path, int type, mesh<N>& m)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open %s\n", program, path);
        return false;
    }
    std::map<long, long> index;
    std::string line;
    long lineno = 0;
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "%s: %s:%ld: %s\n", program, path, lineno, what);
        return false;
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
                index[id] = static_cast<long>(m.nodes.size());
                m.nodes.push_back({x, y, z});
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
                long id, kind, ntags;
                if (!(s >> id >> kind >> ntags)) return fail("bad element line");
                for (long k = 0; k < ntags; ++k) {
                    long tag;
                    s >> tag;
                }
                if (kind != type) continue;
                std::array<long, N> c{};
                for (long& v : c) {
                    long nd;
                    if (!(s >> nd) || index.count(nd) == 0) return fail("bad element node");
                    v = index[nd];
                }
                m.cells.push_back(c);
            }
        }
    }
    if (!format_seen) return fail("no $MeshFormat section");
    return true;
}

} // namespace mshfile
