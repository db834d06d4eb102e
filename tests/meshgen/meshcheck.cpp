/*
 * Takes figures from a finished mesh without changing it: the shape and area of triangles, the
 * soundness of neighbour links, and the volume of tetrahedra. Each check walks the cells from
 * number 1 and passes over those that are not live.
 */
#include "meshcheck.h"

#include "mesh/coremesh2.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
// Length in the plane; z is left out.
double len(const dpoint3& a, const dpoint3& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}
} // namespace

std::string meshtest::quality::text() const
{
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "cells %d nodes %d min angle %.2f below30 %.4f ratio mean %.4f min %.4f", cells,
                  nodes, min_angle, below30, mean_ratio, min_ratio);
    return buf;
}

// The minima start at their upper bounds, so a mesh without live cells returns 180, 1 and 1e300
// for them and 0 for the means.
meshtest::quality meshtest::measure(const compmesh& m)
{
    quality q;
    q.min_angle = 180;
    q.min_ratio = 1;
    q.min_area = 1e300;
    int angles = 0, low = 0, edges = 0;
    double edge_sum = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        ++q.cells;
        const dpoint3 &A = m.xyz[m.cellnodes(c, 1)], &B = m.xyz[m.cellnodes(c, 2)],
                      &C = m.xyz[m.cellnodes(c, 3)];
        // Signed: a clockwise triangle lowers the sum and shows as a negative min_area.
        const double area = 0.5 * ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
        q.area += area;
        q.min_area = std::min(q.min_area, area);
        const double a = len(B, C), b = len(C, A), e = len(A, B);
        edge_sum += a + b + e;
        edges += 3;
        const double s[3] = {a, b, e};
        for (int k = 0; k < 3; ++k) {
            const double x = s[k], y = s[(k + 1) % 3], z = s[(k + 2) % 3];
            // Law of cosines for the angle opposite side x. Rounding can push the cosine of a thin
            // triangle just past 1, where acos would give NaN, hence the clamp.
            const double cosv = std::clamp((y * y + z * z - x * x) / (2 * y * z), -1.0, 1.0);
            const double ang = std::acos(cosv) * 180 / M_PI;
            q.min_angle = std::min(q.min_angle, ang);
            ++angles;
            if (ang < 30) ++low;
        }
        // 2r/R = 16 area^2 / (a b c (a + b + c)) ... r = A/s, R = abc/(4A).
        const double sp = 0.5 * (a + b + e);
        // An equilateral triangle gives 1; sides 3, 4, 5 give r = 1, R = 2.5 and so 0.8.
        const double ratio = 2 * (std::fabs(area) / sp) / (a * b * e / (4 * std::fabs(area)));
        q.mean_ratio += ratio;
        q.min_ratio = std::min(q.min_ratio, ratio);
    }
    for (int n = 1; n <= m.nnodes; ++n)
        if (m.node_live(n)) ++q.nodes;
    if (q.cells > 0) q.mean_ratio /= q.cells;
    q.below30 = angles ? double(low) / angles : 0;
    q.mean_edge = edges ? edge_sum / edges : 0;
    return q;
}

int meshtest::link_faults(const compmesh& m)
{
    int faults = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int j = 1; j <= 3; ++j) {
            const int w = m.nabors(c, j);
            const int a = m.cellnodes(c, j % 3 + 1), b = m.cellnodes(c, (j + 1) % 3 + 1);
            // Negative links are passed over: only 0 and real neighbours are checked.
            if (w == 0) {
                if (m.nodekind[a] == coremesh::kind_interior ||
                    m.nodekind[b] == coremesh::kind_interior)
                    ++faults;
            } else if (w > 0) {
                // Slot 0 means that w does not list c in return. Such a one-way link counts once,
                // from the cell that holds it.
                if (m.cell_nabor_slot(w, c) == 0) ++faults;
            }
        }
    }
    return faults;
}

double meshtest::tet_volumes(const compmesh& m, int& flat)
{
    double sum = 0;
    flat = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const double v = coremesh2::tet_volume(m.xyz[m.cellnodes(c, 1)], m.xyz[m.cellnodes(c, 2)],
                                               m.xyz[m.cellnodes(c, 3)], m.xyz[m.cellnodes(c, 4)]);
        // Written as a negation so that inverted and NaN volumes count as well as zero ones.
        flat += !(v > 0);
        sum += v;
    }
    return sum;
}
