/*
 * Holds one mesh cell at a time as a workspace for mapping points and measuring size. set_basis
 * fixes the dimension and the linear data at the reference point, then load copies in a cell's
 * neighbours, nodes and coordinates. map_point and measure both read those coordinates, so they
 * need a loaded cell.
 */
#include "mesh/element.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/threadinfo.h"
#include "numerics/geom.h"
#include "numerics/plane.h"

element::element()
{
    TraceGuard tg("element::construct");
    set_basis(basis::no_basis);
}

element::element(int b)
{
    TraceGuard tg("element::construct_basis");
    set_basis(b);
}

void element::set_basis(int b)
{
    TraceGuard tg("element::set_basis");
    if (b < 0 || b >= basis::count)
        Thrower::internal_error(threadinfo::format("ILLEGAL BASIS=%d", b));
    basis = cellbasis = static_cast<std::uint8_t>(b);
    linbasis = basis_linear[b];
    nodes = cellnodes = basis_nodes[b];
    dim = basis_dimension[b];
    hiorder = basis_order[b] > 1 ? 1 : 0;
    // The linear shape functions are evaluated once here, at the centre for this dimension; load
    // leaves them as they are.
    refpoint = basis_centres[dim];
    basisfun::shape_values(refpoint, linvalues, linbasis);
    basisfun::shape_gradients(refpoint, lingrads, linbasis);
    if (nabors.length() != dim + 1) nabors.resize(dim + 1, 0);
    if (nodenums.length() != nodes) nodenums.resize(nodes, 0);
    if (coords.length() != nodes) coords.resize(nodes, 0);
    // Forgets the loaded cell, but node numbers and coordinates keep their old contents when their
    // lengths already fit.
    region = cell = 0;
    last_measure = qtotal = 0.0;
}

void element::load(int c, int r, int cb, const std::int32_t* nodelist, int count,
                   const std::int32_t* nabor, const dpoint3vector& xyz)
{
    TraceGuard tg("element::load");
    if (cb < 1 || cb > 10) Thrower::internal_error(threadinfo::format("ILLEGAL BASIS=%d", cb));
    cell = c;
    region = r;
    cellbasis = static_cast<std::uint8_t>(cb);
    cellnodes = basis_nodes[cb];
    hiorder = basis_order[cb] > 1 ? 1 : 0;
    const int d = basis_dimension[cb];
    if (nabors.length() != d + 1) nabors.resize(d + 1, 0);
    for (int i = 1; i <= d + 1; ++i)
        nabors[i] = nabor ? nabor[i] : 0;
    // nodelist is read from index 1 and must reach at least cellnodes: a count of 3 with a
    // six-node basis still reads entries 1 to 6.
    if (count < cellnodes) count = cellnodes;
    if (nodenums.length() != count) nodenums.resize(count, 0);
    if (coords.length() != count) coords.resize(count, 0);
    for (int i = 1; i <= count; ++i) {
        const int node = nodelist[i];
        nodenums[i] = node;
        // Node numbers of zero or below never index xyz.
        coords[i] = node > 0 ? xyz[node] : dpoint3{};
    }
    if (cellvalues.length() != cellnodes) cellvalues.resize(cellnodes, 0);
    if (cellgrads.rows() != d || cellgrads.cols() != cellnodes) cellgrads.Resize(d, cellnodes, 0);
}

void element::map_point(dpoint3& out, const barypoint& p)
{
    basisfun::shape_values(p, cellvalues, cellbasis);
    const double* v = cellvalues.store();
    const dpoint3* c = coords.store();
    double x = 0.0, y = 0.0, z = 0.0;
    // Nodes loaded beyond cellnodes carry no weight.
    for (int i = 1; i <= cellnodes; ++i) {
        x += v[i] * c[i].x;
        y += v[i] * c[i].y;
        z += v[i] * c[i].z;
    }
    out = {x, y, z};
}

double element::measure()
{
    TraceGuard tg("element::measure");
    const dpoint3* p = coords.store();
    double m = 0.0;
    // The formula follows dim from set_basis, not the basis given to load, and uses corner nodes
    // only, so curved edges are ignored.
    switch (dim) {
    case 1: {
        const dpoint3 e = geom::sub(p[2], p[1]);
        m = fpmath::sqrt(geom::dot(e, e));
        break;
    }
    case 2: {
        const dpoint3 n = geom::cross(geom::sub(p[2], p[1]), geom::sub(p[3], p[1]));
        // Legs of 3 and 4 at a right angle give a cross product of length 12 and an area of 6.
        m = 0.5 * fpmath::sqrt(geom::dot(n, n));
        break;
    }
    case 3: {
        plane face;
        face.from_points(p[1], p[2], p[3]);
        m = face.cross * plane::distance(face.nx, face.ny, face.nz, face.d, p[4]) / 6.0;
        break;
    }
    default:
        // Leaves last_measure unchanged.
        return 0.0;
    }
    last_measure = m;
    return m;
}
