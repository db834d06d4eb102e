// A cube of tetrahedra built by hand, for the tests and benchmarks of
// assembly on tetrahedra until the 3D mesher exists: n^3 cubes of six
// tetrahedra, interior nodes moved at random, tet10 edge nodes at the
// midpoints; every boundary node and face belongs to face 1 of a small
// domain made for it. The domain is owned by the caller.
#pragma once

#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"
#include "problem/pdedat.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <utility>

namespace tetcube {

// The domain the cube's boundary nodes and faces refer to: one region, one
// face carrying tag `tag`.
inline std::unique_ptr<domain> cube_domain(pdedat* p, int tag)
{
    auto d = std::make_unique<domain>(p, p ? p->formulation.get() : nullptr);
    d->dimension = 3;
    d->regions.new_region(regionrec::includereg, 1, 0);
    const int f = d->faces.new_face(facerec::surface_face);
    d->faces.face(f).bctag = tag;
    d->faces.face(f).region1 = 1;
    d->faces.face(f).alive = 1;
    return d;
}

// n^3 cubes on [0,1]^3, six tetrahedra each, interior nodes moved at random
// by up to a fifth of a cube; tet10 cells get their edge nodes at the
// midpoints. Boundary nodes and faces belong to face 1 of the domain.
inline void cube_of_tets(compmesh& m, int n, std::uint32_t seed)
{
    const double h = 1.0 / n;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> move(-0.2 * h, 0.2 * h);
    auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i + 1; };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                const bool inside = i > 0 && j > 0 && k > 0 && i < n && j < n && k < n;
                const double dx = inside ? move(gen) : 0, dy = inside ? move(gen) : 0,
                             dz = inside ? move(gen) : 0;
                const int v = m.new_node_xyz(i * h + dx, j * h + dy, k * h + dz, inside ? 0 : 1);
                m.nodekind[v] = inside ? coremesh::kind_interior : coremesh::kind_face;
            }
    int perm[3] = {0, 1, 2};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                std::sort(perm, perm + 3);
                do {
                    int v[4], q[3] = {i, j, k};
                    v[0] = id(q[0], q[1], q[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++q[perm[s]];
                        v[s + 1] = id(q[0], q[1], q[2]);
                    }
                    if (coremesh2::node_tet_volume(m, v[0], v[1], v[2], v[3]) < 0)
                        std::swap(v[0], v[1]);
                    coremesh3::new_tet(m, v[0], v[1], v[2], v[3], 1);
                } while (std::next_permutation(perm, perm + 3));
            }
    coremesh3::resolve_nabors3(m, 0);
    if (m.basis == basis::tet10) {
        std::map<std::pair<int, int>, int> middle;
        for (int c = 1; c <= m.ncells; ++c)
            for (int e = 1; e <= 6; ++e) {
                int a = m.cellnodes(c, tetra_edges[e][0]), b = m.cellnodes(c, tetra_edges[e][1]);
                if (a > b) std::swap(a, b);
                int& x = middle[{a, b}];
                if (x == 0) {
                    const dpoint3 &A = m.xyz[a], &B = m.xyz[b];
                    const bool edge = m.nodekind[a] != 0 && m.nodekind[b] != 0;
                    x = m.new_node_xyz((A.x + B.x) / 2, (A.y + B.y) / 2, (A.z + B.z) / 2,
                                       edge ? 1 : 0);
                    m.nodekind[x] = edge ? coremesh::kind_face : coremesh::kind_interior;
                }
                m.cellnodes(c, 4 + e) = x;
                m.add_nodecell(x, c);
            }
    }
    for (int c = 1; c <= m.ncells; ++c)
        for (int f = 1; f <= 4; ++f)
            m.faceids(c, f) = m.nabors(c, f) == 0 ? 1 : 0;
}

} // namespace tetcube
