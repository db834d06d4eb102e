// Test cells: a workspace loaded with a cell of given node coordinates, and
// the node positions of a Lagrange cell on given vertices, optionally bent.
#pragma once

#include "baselib/dpoint3vector.h"
#include "mesh/basisfun.h"
#include "mesh/element.h"

#include <random>
#include <vector>

namespace fetest {

// Loads cell 7 of region 2 with node i at pts[i - 1].
inline void load_cell(element& w, int basis, const std::vector<dpoint3>& pts)
{
    const int n = static_cast<int>(pts.size());
    dpoint3vector xyz;
    xyz.resize(n, 0);
    std::vector<std::int32_t> nodes(n + 1, 0);
    for (int i = 1; i <= n; ++i) {
        xyz[i] = pts[i - 1];
        nodes[i] = i;
    }
    w.set_basis(basis);
    w.load(7, 2, basis, nodes.data(), n, nullptr, xyz);
}

// The nodes of a straight cell of the basis on the vertices; with bend > 0
// every node that is not a vertex moves by up to bend in each coordinate.
inline std::vector<dpoint3> cell_nodes(int basis, const std::vector<dpoint3>& vertices,
                                       double bend = 0.0, unsigned seed = 1)
{
    basisfun::node_coords();
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-bend, bend);
    std::vector<dpoint3> pts;
    for (int j = 1; j <= basis_nodes[basis]; ++j) {
        const barypoint& b = basis_node_coords[basis][j];
        dpoint3 p;
        for (int v = 0; v < static_cast<int>(vertices.size()); ++v) {
            p.x += b.L[v] * vertices[v].x;
            p.y += b.L[v] * vertices[v].y;
            p.z += b.L[v] * vertices[v].z;
        }
        if (bend > 0.0 && j > basis_vertices[basis]) {
            p.x += u(gen);
            p.y += u(gen);
            if (basis_dimension[basis] == 3) p.z += u(gen);
        }
        pts.push_back(p);
    }
    return pts;
}

} // namespace fetest
