// smoothkernels: the stretching pass of tetrahedron meshes (see the header).
#include "mesh/smoothkernels.h"

namespace smoothkernels {

double stretch_pass(stretch_node* at, const stretch_cell* cells, std::size_t ncells,
                    const int* nodes, std::size_t nnodes)
{
    const dpair quarter{0.25, 0.25}, half{0.5, 0.5};
    for (std::size_t c = 0; c < ncells; ++c) {
        const stretch_cell& r = cells[c];
        stretch_node* const p[4] = {at + r.v[0], at + r.v[1], at + r.v[2], at + r.v[3]};
        const dpair xy[4] = {p[0]->xy, p[1]->xy, p[2]->xy, p[3]->xy};
        const double z[4] = {p[0]->z, p[1]->z, p[2]->z, p[3]->z};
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
            p[k]->sum_xy += ww * gxy, p[k]->sum_zw += ww * gz1;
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
        stretch_node& x = at[nodes[n]];
        const dpair sxy = x.sum_xy, szw = x.sum_zw;
        x.sum_xy = x.sum_zw = dpair{0, 0};
        const double tw = szw[1];
        if (tw == 0) continue;
        // Each lane divides, subtracts, halves and adds as the coordinate
        // alone would.
        const dpair dxy = sxy / dpair{tw, tw} - x.xy;
        const double dz = szw[0] / tw - x.z;
        x.xy += half * dxy, x.z += 0.5 * dz;
        const dpair d2 = dxy * dxy;
        sum += (d2[0] + d2[1] + dz * dz) * x.per_spacing2;
    }
    return sum;
}

} // namespace smoothkernels
