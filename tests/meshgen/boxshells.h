// Box shells for the 3D front, built by hand: each face of a box an n x n
// grid of triangle pairs oriented into the box, handed to the front as a
// face of its own, its nodes standing on target nodes shared by position.
#pragma once

#include "meshbuild.h"

#include "mesh/basistable.h"
#include "meshgen/nodefront3.h"
#include "numerics/geom.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

class boxshells
{
public:
    // Adds the faces of the box [lo, hi] as front faces, ids from `first`
    // up, leaving face `skip` out (-1 none).
    void box(nodefront3& front, const dpoint3& lo, const dpoint3& hi, int n, int first,
             int skip = -1)
    {
        const dpoint3 e{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
        // Origin, then the two axes of each face, their cross product inward.
        const dpoint3 faces[6][3] = {
            {lo, {e.x, 0, 0}, {0, e.y, 0}}, {{lo.x, lo.y, hi.z}, {0, e.y, 0}, {e.x, 0, 0}},
            {lo, {0, e.y, 0}, {0, 0, e.z}}, {{hi.x, lo.y, lo.z}, {0, 0, e.z}, {0, e.y, 0}},
            {lo, {0, 0, e.z}, {e.x, 0, 0}}, {{lo.x, hi.y, lo.z}, {e.x, 0, 0}, {0, 0, e.z}},
        };
        for (int f = 0; f < 6; ++f) {
            if (f == skip) continue;
            meshtest::recmesh S(basis::tri3, true);
            S.coord_dim = 3;
            lvector under;
            auto node = [&](int i, int j) {
                const dpoint3 p =
                    geom::add_scaled(geom::add_scaled(faces[f][0], double(i) / n, faces[f][1]),
                                     double(j) / n, faces[f][2]);
                const int k = S.new_node(p, 0);
                S.scale[k] = std::min({e.x, e.y, e.z}) / n;
                under.resize(k, k + 1);
                under[k] = target_at(p, S.scale[k]);
                return k;
            };
            std::vector<int> grid;
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i)
                    grid.push_back(node(i, j));
            auto at = [&](int i, int j) { return grid[static_cast<size_t>(j * (n + 1) + i)]; };
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1),
                              d = at(i, j + 1);
                    for (const std::array<int, 3>& t : {std::array<int, 3>{a, b, c}, {a, c, d}}) {
                        const int cell = S.new_cell(1);
                        S.set_cell_nodes3(cell, t[0], t[1], t[2]);
                    }
                }
            front.activate_face(S, under, 0, first + f, false);
        }
    }
    // The target node at p, made on first use.
    int target_at(const dpoint3& p, double s)
    {
        const auto key =
            std::make_tuple(std::lround(p.x * 1e9), std::lround(p.y * 1e9), std::lround(p.z * 1e9));
        const auto found = made.find(key);
        if (found != made.end()) return found->second;
        const int t = target.new_node(p, 0);
        target.nodekind[t] = coremesh::kind_face;
        target.scale[t] = s;
        made.emplace(key, t);
        return t;
    }
    meshtest::recmesh target{basis::tet4, true};
    std::map<std::tuple<long, long, long>, int> made;
};
