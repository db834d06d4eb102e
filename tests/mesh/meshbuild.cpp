/*
 * Builds regular meshes on the unit interval, square and cube, and counts boundary faces. Each
 * builder makes the grid's nodes first, then the cells, and resolves the neighbours last, when all
 * cells exist. Node numbers are computed from the grid position, not looked up, so the mesh must
 * be empty at the start.
 */
#include "meshbuild.h"

#include "mesh/coremesh1.h"
#include "mesh/coremesh2.h"
#include "mesh/coremesh3.h"

#include <algorithm>

void meshtest::square_mesh(coremesh& m, int n)
{
    // Nodes count from 1 with i running fastest, as the loops below make them: for n = 2, id(1, 1)
    // = 1 * 3 + 1 + 1 = 5.
    auto id = [n](int i, int j) { return j * (n + 1) + i + 1; };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            m.new_node_xy(double(i) / n, double(j) / n, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            coremesh2::new_tri(m, id(i, j), id(i + 1, j), id(i + 1, j + 1), 1);
            coremesh2::new_tri(m, id(i, j), id(i + 1, j + 1), id(i, j + 1), 1);
        }
    coremesh2::resolve_nabors2(m);
}

void meshtest::cube_mesh(coremesh& m, int n)
{
    auto id = [n](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i + 1; };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                m.new_node_xyz(double(i) / n, double(j) / n, double(k) / n, 0);
    int perm[3] = {0, 1, 2};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                std::sort(perm, perm + 3);
                do {
                    // Each order of the axes gives one path of three unit steps from corner (i, j,
                    // k) to the opposite corner; its four nodes form one tetrahedron.
                    int v[4], p[3] = {i, j, k};
                    v[0] = id(p[0], p[1], p[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++p[perm[s]];
                        v[s + 1] = id(p[0], p[1], p[2]);
                    }
                    // Half of the axis orders give a negative volume; swapping two nodes turns the
                    // sign.
                    if (coremesh2::node_tet_volume(m, v[0], v[1], v[2], v[3]) < 0)
                        std::swap(v[0], v[1]);
                    coremesh3::new_tet(m, v[0], v[1], v[2], v[3], 1);
                } while (std::next_permutation(perm, perm + 3));
            }
    coremesh3::resolve_nabors3(m, 0);
}

void meshtest::line_mesh(coremesh& m, int n)
{
    for (int i = 0; i <= n; ++i)
        m.new_node_x(double(i) / n, 0);
    for (int i = 1; i <= n; ++i) {
        const int c = m.new_cell(1);
        m.set_cell_nodes2(c, i, i + 1);
        m.add_nodecell(i, c);
        m.add_nodecell(i + 1, c);
    }
    coremesh1::resolve_nabors1(m);
}

int meshtest::boundary_faces(const coremesh& m)
{
    int count = 0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cell_live(c))
            for (int j = 1; j <= m.dim + 1; ++j)
                if (m.nabors(c, j) == 0) ++count;
    return count;
}
