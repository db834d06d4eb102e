/*
 * Prepares a cell workspace for a basis, turns global points into barycentric ones and measures
 * the loaded cell. The basis is set first, since it sizes the coordinate array and picks the
 * geometric basis by which the evaluator chooses its formulas. The evaluator reads vertices
 * through its bound workspace, so binding and loading a cell must come before locating or
 * measuring.
 */
#include "fem/element.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/rt_exception.h"
#include "baselib/tracestack.h"
#include "numerics/geom.h"

#include <cmath>

void element::set_basis(int b)
{
    TraceGuard tg("element::set_basis");
    basis = static_cast<std::uint8_t>(b);
    // The geometry takes the linear basis of the shape, so higher-order cells are located by their
    // vertices alone.
    cellbasis = linbasis = basis_linear[b];
    nodes = basis_nodes[b];
    cellnodes = basis_nodes[cellbasis];
    dim = basis_dimension[b];
    hiorder = basis_order[b] > 1 ? 1 : 0;
    refpoint = basis_centres[dim];
    if (nabors.length() != dim + 1) nabors.resize(dim + 1, dim + 1);
    // These two arrays only grow: after a larger basis their length exceeds nodes, so nodes is the
    // count to loop to.
    if (nodenums.length() < nodes) nodenums.resize(nodes, nodes);
    if (coords.length() < nodes) coords.resize(nodes, nodes);
    region = cell = 0;
    measure = qtotal = 0.0;
}

void locrec::set_point(const barypoint& p, const dpoint3& x)
{
    point = p;
    X = x;
}

void locrec::locate(const dpoint3& x)
{
    X = x;
    const dpoint3vector& c = ws->coords;
    double* L = point.L;
    switch (basis_dimension[ws->cellbasis]) {
    case 1: {
        const double j = std::abs(c[1].x - c[2].x);
        const double s = j != 0.0 ? 1.0 / j : 1.0;
        L[0] = (c[2].x - x.x) * s;
        L[1] = 1.0 - L[0];
        L[2] = L[3] = 0.0;
        break;
    }
    case 2: {
        const double x1 = c[1].x - c[3].x, y1 = c[1].y - c[3].y; // dX/dxi1
        const double x2 = c[2].x - c[3].x, y2 = c[2].y - c[3].y; // dX/dxi2
        const double d = x1 * y2 - y1 * x2;
        const double h = d != 0.0 ? 1.0 / d : 1.0;
        const double px = x.x - c[3].x, py = x.y - c[3].y;
        // Cramer's rule: for vertices (2,0), (0,2), (0,0) and the point (1,0.5), d = 4 and t1 =
        // 0.5, t2 = 0.25, leaving 0.25 for the third coordinate.
        const double t1 = px * (h * y2) + py * (-h * x2);
        const double t2 = px * (-h * y1) + py * (h * x1);
        // Rounded to the single-precision grid near 1: a node gets exact 0 and 1.
        const float one = 1.0f;
        L[0] = static_cast<float>(one + static_cast<float>(t1)) - one;
        L[1] = static_cast<float>(one + static_cast<float>(t2)) - one;
        L[2] = 1.0 - L[0] - L[1];
        L[3] = 0.0;
        break;
    }
    default: {
        const dpoint3 a = geom::sub(c[1], c[4]), b = geom::sub(c[2], c[4]), e = geom::sub(c[3], c[4]);
        const double det = geom::dot(a, geom::cross(b, e));
        const double s = det != 0.0 ? 1.0 / det : 1.0;
        const dpoint3 p = geom::sub(x, c[4]);
        // Each coordinate is a ratio of signed volumes, so the vertex order's sign cancels against
        // det.
        L[0] = geom::dot(p, geom::cross(b, e)) * s;
        L[1] = geom::dot(p, geom::cross(e, a)) * s;
        L[2] = geom::dot(p, geom::cross(a, b)) * s;
        L[3] = 1.0 - L[0] - L[1] - L[2];
    }
    }
}

double locrec::cell_measure(int dimension)
{
    TraceGuard tg("locrec::cell_measure");
    const dpoint3vector& c = ws->coords;
    const int cb = ws->cellbasis;
    switch (cb) {
    case basis::lin2:
    case basis::lin3:
    case basis::lin4: {
        const dpoint3 e = geom::sub(c[2], c[1]);
        return fpmath::sqrt(geom::dot(e, e));
    }
    case basis::tri3:
    case basis::tri6:
    case basis::tri9: // curved cells measured by their straight shape in this form
        // Counterclockwise vertices give a positive area: (0,0), (1,0), (0,1) yield 0.5, and
        // swapping two yields -0.5.
        if (dimension == 2)
            return ((c[3].y - c[1].y) * (c[2].x - c[1].x) - (c[2].y - c[1].y) * (c[3].x - c[1].x)) / 2;
        return geom::tri_area(c[1], c[2], c[3]);
    case basis::tet4:
    case basis::tet10:
    case basis::tet20:
        // A sixth of the edges' triple product, negative when the vertex order is mirrored.
        return geom::dot(geom::sub(c[2], c[1]),
                         geom::cross(geom::sub(c[3], c[1]), geom::sub(c[4], c[1]))) /
               6.0;
    default: rt_exception::raise_uncle_fmt("CELL_AREA BAD xbasis=%d", cb);
    }
}
