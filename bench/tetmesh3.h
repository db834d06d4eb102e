// tetmesh3: a 3D script meshed by the engine's grid step for the 3D
// benchmarks and scripts/compare-mesher, with the phase times the mesher
// logs, and the quality figures of any tetrahedron list, computed one way
// for every mesher compared.
#pragma once

#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/quadrature.h"
#include "meshgen/mesher1.h"
#include "numerics/geom.h"
#include "problem/pdedat.h"
#include "reader/rdpde.h"
#include "run/control.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tetmesh3 {

struct figures
{
    long tets = 0, flat = 0, inverted = 0, slivers = 0; // slivers: radius ratio below 0.1
    // Faces that more than two tetrahedra share, and outer faces (those of
    // one tetrahedron).
    long overfull = 0, outer = 0;
    double volume = 0, min_dihedral = 180, min_ratio = 1, mean_ratio = 0;
    long histogram[10] = {}; // radius ratio 3r/R by tenths
    // With a size asked for: the cells whose longest edge is above twice
    // it, and the longest edge over it.
    long long_cells = 0;
    double max_edge = 0;
};

// The figures of the tetrahedra (0-based indices into p); inverted counts
// the cells of the less common orientation.
inline figures measure(const std::vector<dpoint3>& p, const std::vector<std::array<long, 4>>& t,
                       double size = 0)
{
    figures f;
    long negative = 0;
    const double to_degrees = 180 / 3.14159265358979323846;
    for (const auto& c : t) {
        const dpoint3 x[4] = {p[c[0]], p[c[1]], p[c[2]], p[c[3]]};
        const dpoint3 a = geom::sub(x[1], x[0]), b = geom::sub(x[2], x[0]),
                      d = geom::sub(x[3], x[0]);
        const double V = geom::dot(a, geom::cross(b, d)) / 6;
        ++f.tets;
        negative += V < 0;
        if (size > 0) {
            double longest = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = i + 1; j < 4; ++j)
                    longest = std::max(longest, fpmath::sqrt(geom::dot(geom::sub(x[i], x[j]),
                                                                       geom::sub(x[i], x[j]))) /
                                                    size);
            f.long_cells += longest > 2;
            f.max_edge = std::max(f.max_edge, longest);
        }
        f.volume += std::fabs(V);
        if (V == 0) {
            ++f.flat;
            f.min_dihedral = 0;
            f.min_ratio = 0;
            ++f.histogram[0];
            ++f.slivers;
            continue;
        }
        dpoint3 n[4];
        double area = 0;
        for (int i = 0; i < 4; ++i) {
            const dpoint3 &u = x[(i + 1) % 4], &v = x[(i + 2) % 4], &w = x[(i + 3) % 4];
            n[i] = geom::cross(geom::sub(v, u), geom::sub(w, u));
            if (geom::dot(n[i], geom::sub(x[i], u)) > 0) n[i] = {-n[i].x, -n[i].y, -n[i].z};
            area += geom::normalize(n[i]) / 2;
        }
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                f.min_dihedral = std::min(
                    f.min_dihedral,
                    fpmath::acos(std::clamp(-geom::dot(n[i], n[j]), -1.0, 1.0)) * to_degrees);
        const dpoint3 w = geom::add_scaled(
            geom::add_scaled(geom::add_scaled({0, 0, 0}, geom::dot(a, a), geom::cross(b, d)),
                             geom::dot(b, b), geom::cross(d, a)),
            geom::dot(d, d), geom::cross(a, b));
        const double R = fpmath::sqrt(geom::dot(w, w)) / (12 * std::fabs(V));
        const double r = 3 * std::fabs(V) / area;
        const double ratio = std::clamp(3 * r / R, 0.0, 1.0);
        ++f.histogram[std::min(9, static_cast<int>(ratio * 10))];
        f.slivers += ratio < 0.1;
        f.min_ratio = std::min(f.min_ratio, ratio);
        f.mean_ratio += ratio;
    }
    if (f.tets > 0) f.mean_ratio /= static_cast<double>(f.tets);
    f.inverted = std::min(negative, f.tets - negative);
    // Faces by their sorted corners, counted by a sort.
    std::vector<std::array<long, 3>> faces;
    faces.reserve(4 * t.size());
    for (const auto& c : t)
        for (int j = 0; j < 4; ++j) {
            std::array<long, 3> k{c[(j + 1) % 4], c[(j + 2) % 4], c[(j + 3) % 4]};
            std::sort(k.begin(), k.end());
            faces.push_back(k);
        }
    std::sort(faces.begin(), faces.end());
    for (size_t i = 0; i < faces.size();) {
        size_t j = i + 1;
        while (j < faces.size() && faces[j] == faces[i])
            ++j;
        f.outer += j - i == 1;
        f.overfull += j - i > 2;
        i = j;
    }
    return f;
}

// A run of the grid step on one script: milliseconds by phase as the mesher
// logs them (surfaces and sidewalls, front, repair, completion) and in all.
struct run
{
    bool ok = false;
    std::string error;
    double seconds = 0, cpu_seconds = 0; // wall and processor time of the grid step
    int phase_ms[4] = {-1, -1, -1, -1};
    figures quality;
    long nodes = 0;
    // Outer faces of the engine's mesh that carry no face id of its domain.
    long bare = 0;
    int dim = 0;
    // The last line the engine wrote to its logs when the mesh failed.
    std::string message;
    // FNV-1a over the bits of every node's coordinates and the nodes of every
    // live cell in order: equal hashes mean the same mesh bit for bit.
    std::uint64_t hash = 0;
};

// Reads the script and meshes it in 4-node tetrahedra; the engine's debug
// lines go to a scratch file.
inline run mesh_script(const std::string& text, double size = 0)
{
    run out;
    quadrature::init_basis_rules();
    threadinfo* rec = threadinfo::current();
    FILE* sink = std::tmpfile();
    FILE *saved_dbf = rec->dbf, *saved_log = rec->log;
    rec->dbf = rec->log = sink;
    char folder[] = "/tmp/tetmesh3XXXXXX";
    if (!mkdtemp(folder)) return out;
    const std::string path = std::string(folder) + "/main.pde";
    std::ofstream(path, std::ios::binary) << text;
    {
        pdedat problem;
        control::make_parts(&problem);
        problem.batch_child = 1;
        try {
            if (!rdpde::open_script(&problem, path.c_str())) throw std::runtime_error("no script");
            control::preset(&problem);
            if (rdpde::run_parse(&problem) != 0)
                throw std::runtime_error("the script does not read");
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            control::do_gridgen(&problem);
            out.cpu_seconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
            out.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const compmesh& m = *problem.mesh;
            out.dim = m.dim;
            if (m.dim != 3) {
                out.ok = problem.defect == 0;
                if (!out.ok) out.error = "the mesh is defective";
                throw std::runtime_error("");
            }
            std::vector<dpoint3> p(static_cast<size_t>(m.nnodes) + 1);
            for (int n = 1; n <= m.nnodes; ++n) {
                p[static_cast<size_t>(n)] = m.xyz[n];
                out.nodes += m.node_live(n);
            }
            std::vector<std::array<long, 4>> t;
            for (int c = 1; c <= m.ncells; ++c)
                if (m.cell_live(c)) {
                    t.push_back({m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3),
                                 m.cellnodes(c, 4)});
                    for (int j = 1; j <= 4; ++j)
                        if (m.nabors(c, j) == 0) {
                            const int id = m.faceids(c, j);
                            out.bare +=
                                id < 1 || id > m.dom->faces.count() || !m.dom->faces.face(id).alive;
                        }
                }
            out.quality = measure(p, t, size);
            out.hash = 14695981039346656037ull;
            auto mix = [&out](std::uint64_t word) {
                for (int b = 0; b < 8; ++b)
                    out.hash = (out.hash ^ ((word >> (8 * b)) & 0xff)) * 1099511628211ull;
            };
            for (size_t n = 1; n < p.size(); ++n)
                for (double c : {p[n].x, p[n].y, p[n].z}) {
                    std::uint64_t w;
                    std::memcpy(&w, &c, sizeof w);
                    mix(w);
                }
            for (const auto& cell : t)
                for (long v : cell)
                    mix(static_cast<std::uint64_t>(v));
            out.ok = problem.defect == 0;
            if (!out.ok) out.error = "the mesh is defective";
        } catch (const std::exception& e) {
            if (*e.what()) out.error = e.what();
        }
    }
    std::fflush(sink);
    std::rewind(sink);
    char line[512];
    while (std::fgets(line, sizeof line, sink)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == ' '))
            l.pop_back();
        if (!l.empty() && l.rfind("3D MESH", 0) != 0) out.message = l;
        if (std::strncmp(line, "3D MESH PHASES:", 15) == 0)
            std::sscanf(line, "3D MESH PHASES: SURFACES %d, FRONT %d, REPAIR %d, COMPLETION %d",
                        &out.phase_ms[0], &out.phase_ms[1], &out.phase_ms[2], &out.phase_ms[3]);
    }
    rec->dbf = saved_dbf;
    rec->log = saved_log;
    std::fclose(sink);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return out;
}

// The two test bodies: the unit box and the unit disc extruded to height 1,
// in 4-node tetrahedra with the boundary spacing 1 / ngrid.
inline std::string box_script(int ngrid)
{
    return "TITLE 'box'\nCOORDINATES CARTESIAN3\nSELECT NGRID = " + std::to_string(ngrid) +
           " ORDER = 1\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\nEXTRUSION z = 0, 1\n"
           "BOUNDARIES REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO "
           "CLOSE\nEND\n";
}

inline std::string disc_script(int ngrid)
{
    return "TITLE 'disc'\nCOORDINATES CARTESIAN3\nSELECT NGRID = " + std::to_string(ngrid) +
           " ORDER = 1\nVARIABLES u\nEQUATIONS u: div(grad(u)) = 0\nEXTRUSION z = 0, 1\n"
           "BOUNDARIES REGION 1 START(0.5,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360\nEND\n";
}

// The largest extent of a body of body_script: its NGRID spacing is this
// over NGRID.
inline double body_extent(const std::string& kind)
{
    return kind == "lshape" || kind == "ring" || kind == "plate" || kind == "ball" ? 2.0 : 1.0;
}

// More bodies of the kinds users extrude, in 4-node tetrahedra at NGRID
// ngrid (the boundary spacing is the largest extent over it): "lshape" (the
// L of side 2 to height 1), "ring" (radii 1 and 0.5, height 0.5), "plate"
// (2 by 1 by 0.3 with two round holes of radius 0.2), "layers" (the unit
// box in a layer 0.05 thick under one 0.95 thick), "ball" (the unit ball
// from two half spheres over the disc), "wavy" (the unit square to the lid
// z = 1 + 0.1 sin(2 pi x)) and "graded" (the unit box with the spacing
// (0.5 + x) / ngrid). Empty for another name.
inline std::string body_script(const std::string& kind, int ngrid)
{
    const std::string square = "START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE";
    std::string extrusion = "EXTRUSION z = 0, 1\n", definitions, boundaries;
    if (kind == "box") return box_script(ngrid);
    if (kind == "disc") return disc_script(ngrid);
    if (kind == "lshape") {
        boundaries = "START(0,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (1,1) TO (1,2) TO (0,2) TO "
                     "CLOSE";
    } else if (kind == "ring") {
        extrusion = "EXTRUSION z = 0, 0.5\n";
        boundaries = "START(1,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360\n"
                     "  START(0.5,0) VALUE(u) = 1 ARC(CENTER=0,0) ANGLE=-360";
    } else if (kind == "plate") {
        extrusion = "EXTRUSION z = 0, 0.3\n";
        boundaries = "START(0,0) VALUE(u) = 0 LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
                     "  EXCLUDE START(0.7,0.5) ARC(CENTER=0.5,0.5) ANGLE=360\n"
                     "  EXCLUDE START(1.7,0.5) ARC(CENTER=1.5,0.5) ANGLE=360";
    } else if (kind == "layers") {
        extrusion = "EXTRUSION z = 0, 0.05, 1\n";
        boundaries = square;
    } else if (kind == "ball") {
        extrusion = "EXTRUSION\n  SURFACE 'lower' z = -sqrt(max(0, 1 - x^2 - y^2))\n"
                    "  SURFACE 'upper' z = sqrt(max(0, 1 - x^2 - y^2))\n";
        boundaries = "START(1,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360";
    } else if (kind == "wavy") {
        extrusion = "EXTRUSION z = 0, 1 + 0.1*sin(2*pi*x)\n";
        boundaries = square;
    } else if (kind == "graded") {
        definitions = "DEFINITIONS\n  MESH_SPACING = (0.5 + x) / " + std::to_string(ngrid) + "\n";
        boundaries = square;
    } else {
        return "";
    }
    return "TITLE '" + kind + "'\nCOORDINATES CARTESIAN3\nSELECT NGRID = " + std::to_string(ngrid) +
           " ORDER = 1\nVARIABLES u\n" + definitions + "EQUATIONS u: div(grad(u)) = 0\n" +
           extrusion + "BOUNDARIES REGION 1 " + boundaries + "\nEND\n";
}

} // namespace tetmesh3
