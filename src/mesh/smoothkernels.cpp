// smoothkernels: the stretching pass of tetrahedron meshes (see the header).
#include "mesh/smoothkernels.h"

#include <cstring>

namespace smoothkernels {

namespace {

dpair xy_of(const dpoint3& p)
{
    dpair v;
    std::memcpy(&v, &p, sizeof v);
    return v;
}

} // namespace

double stretch_pass(dpoint3* xyz, const stretch_cell* cells, std::size_t ncells, const int* nodes,
                    std::size_t nnodes, stretch_sums* sums)
{
    const dpair quarter{0.25, 0.25};
    for (std::size_t c = 0; c < ncells; ++c) {
        const stretch_cell& r = cells[c];
        dpair xy[4];
        double z[4];
        for (int k = 0; k < 4; ++k) {
            const dpoint3& p = xyz[r.v[k]];
            xy[k] = xy_of(p), z[k] = p.z;
        }
        // The centroid: the quarter of the sum is each quarter summed, to
        // the bit, since a power of two scales without rounding.
        const dpair gxy = quarter * (((xy[0] + xy[1]) + xy[2]) + xy[3]);
        const double gz = 0.25 * (((z[0] + z[1]) + z[2]) + z[3]);
        const dpair gz1{gz, 1.0}; // w times 1 is w
        const double q = r.q;
        // x - g is g - x negated exactly: the same squares, and x is not
        // needed after.
        auto add = [&](int k) {
            const dpair d = xy[k] - gxy;
            const dpair d2 = d * d;
            const double dz = z[k] - gz;
            const double w = (d2[0] + d2[1] + dz * dz) * q;
            const dpair ww{w, w};
            stretch_sums& t = sums[r.v[k]];
            t.xy += ww * gxy, t.zw += ww * gz1;
        };
        if (r.moving == 15) {
            add(0), add(1), add(2), add(3);
        } else {
            for (int k = 0; k < 4; ++k)
                if (r.moving & (1u << k)) add(k);
        }
    }
    double sum = 0;
    for (std::size_t n = 0; n < nnodes; ++n) {
        const stretch_sums t = sums[nodes[n]];
        sums[nodes[n]] = stretch_sums{{0, 0}, {0, 0}};
        const double tw = t.zw[1];
        if (tw == 0) continue;
        dpoint3& x = xyz[nodes[n]];
        const double dx = t.xy[0] / tw - x.x, dy = t.xy[1] / tw - x.y, dz = t.zw[0] / tw - x.z;
        x.x += 0.5 * dx, x.y += 0.5 * dy, x.z += 0.5 * dz;
        sum += dx * dx + dy * dy + dz * dz;
    }
    return sum;
}

} // namespace smoothkernels
