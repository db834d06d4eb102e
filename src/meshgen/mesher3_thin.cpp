// mesher3: the spacing of thin layers. Tetrahedra between two surfaces much
// closer than the spacing are slivers whatever their shape in plan (a
// prism of height t over a triangle of side h splits into cells of radius
// ratio about 2.3 t / h), so a layer region thinner than a tenth of the
// spacing, and of even thickness, gets a spacing control of ten times its
// thickness, on both its surfaces, its side walls and its volume.
#include "meshgen/mesher3.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "domain/domainspec.h"
#include "mesh/gridinput.h"
#include "problem/runlink.h"
#include "trees/formulas.h"
#include "trees/trees.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// The spacing of a thin layer over its thickness, and the most it may
// lower the spacing of NGRID: a thinner layer gets that much and keeps
// some slivers.
constexpr double thin_spacing = 10, finest = 1.0 / 24;
// Samples of the thickness per side of the domain's box.
constexpr int samples = 48;

struct thinnest
{
    double t = 1e300;
    double x = 0, y = 0;
    double most = 0; // the largest thickness sampled
};

// The least thickness of region i of layer L over a grid of samples, and
// the largest.
thinnest layer_thickness(const domainspec& description, int L, int i)
{
    const domain& ld = description.layer_domains.get(L);
    const domain& lo = description.surface_domains.get(L);
    const domain& hi = description.surface_domains.get(L + 1);
    const bounds& b = description.bnds;
    thinnest out;
    for (int a = 0; a < samples; ++a)
        for (int c = 0; c < samples; ++c) {
            const double px = b.xmin + (a + 0.5) * (b.xmax - b.xmin) / samples;
            const double py = b.ymin + (c + 0.5) * (b.ymax - b.ymin) / samples;
            if (ld.find_region({px, py}) != i) continue;
            const int rl = lo.find_region({px, py}), rh = hi.find_region({px, py});
            if (rl <= 0 || rh <= 0) continue;
            const double t =
                description.sheet_height(hi, rh, px, py) - description.sheet_height(lo, rl, px, py);
            out.most = std::max(out.most, t);
            if (t < out.t) out.t = t, out.x = px, out.y = py;
        }
    return out;
}

} // namespace

void mesher3::thin_layers(extrusion& x)
{
    TraceGuard tg("mesher3::thin_layers");
    domainspec& description = x.description;
    const gridinput* in = x.input;
    if (!in || !in->formulation || !(description.bnds.largest > 0) || x.ctl.ngrid < 1) return;
    const double h = description.bnds.largest / x.ctl.ngrid;
    const domaineval::scope evaluation(description);
    for (int L = 1; L < x.n; ++L) {
        const domain& ld = description.layer_domains.get(L);
        const lvector& bricks = description.brick_map[L];
        for (int i = 1; i <= ld.regions.count() && i <= bricks.length(); ++i) {
            const int B = bricks[i];
            if (ld.regions.region(i).kind != regionrec::includereg || B <= 0) continue;
            regionrec& brick = x.d3.regions.region(B);
            if (brick.void_flag) continue;
            const thinnest t = layer_thickness(description, L, i);
            // Only a layer of even thickness: one that closes or tapers (a
            // pinch-out) would be refined all over for its thinnest place.
            if (!(thin_spacing * t.t < h) || !(t.t > 0.5 * t.most)) continue;
            const double size = std::max(thin_spacing * t.t, finest * h);
            treevector& controls = in->formulation->mesh_controls;
            controls.push(trees::realval_node(new tree, size));
            const auto control = static_cast<std::uint16_t>(controls.count());
            brick.spaces.enlist(control);
            for (int k = 1; k <= brick.faces.length(); ++k) {
                facerec& F = x.d3.faces.face(std::abs(brick.faces[k]));
                F.spaces.enlist(control);
            }
            if (x.run())
                x.run()->log(
                    threadinfo::format("Layer %d region %d is %g thick near (%g, %g): its spacing "
                                       "is lowered to %g (%g from NGRID)%s.\n",
                                       L, ld.regions.region(i).base, t.t, t.x, t.y, size, h,
                                       size > thin_spacing * t.t
                                           ? ", no further: some of its cells will be slivers"
                                           : ""),
                    nullptr);
        }
    }
}
