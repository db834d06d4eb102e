// mesher3: the spacing of thin layers. Tetrahedra between two surfaces much
// closer than the spacing are slivers whatever their shape in plan (a
// prism of height t over a triangle of side h splits into cells of radius
// ratio about 2.3 t / h), so a layer region thinner than a tenth of the
// spacing, and of even thickness, gets a spacing control of ten times its
// thickness, on both its surfaces, its side walls and its volume; a layer
// that tapers, twelve times its thickness where it stands.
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
// The spacing of a tapering layer over its thickness where it stands: its
// gap stays clear below a tenth of the spacing, where the front links the
// two sheets prism by prism. Above it (nine times) the general front filled
// the layer and left nodes at mid-height whose cells were slivers.
constexpr double taper_spacing = 12;
// Samples of the thickness per side of the domain's box.
constexpr int samples = 48;

struct thinnest
{
    double t = 1e300;
    double x = 0, y = 0;
    double most = 0; // the largest thickness sampled
    // The regions of the lower and upper surface over every sample (0 where
    // the samples met more than one).
    int below = -1, above = -1;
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
            out.below = out.below < 0 || out.below == rl ? rl : 0;
            out.above = out.above < 0 || out.above == rh ? rh : 0;
            const double t =
                description.sheet_height(hi, rh, px, py) - description.sheet_height(lo, rl, px, py);
            out.most = std::max(out.most, t);
            if (t < out.t) out.t = t, out.x = px, out.y = py;
        }
    return out;
}

// The spacing of a layer that tapers, max(least, 9 (f_hi - f_lo)), from
// the trees of its surfaces (each Z - f(x, y)); null where a surface has
// more than one region under the layer.
tree* taper_control(const domainspec& description, int L, const thinnest& t, double least)
{
    if (t.below <= 0 || t.above <= 0) return nullptr;
    const domain& lo = description.surface_domains.get(L);
    const domain& hi = description.surface_domains.get(L + 1);
    if (t.below > lo.surface_trees.count() || t.above > hi.surface_trees.count()) return nullptr;
    const tree* flo = lo.surface_trees[t.below];
    const tree* fhi = hi.surface_trees[t.above];
    if (!flo || !fhi) return nullptr;
    tree* thickness = trees::pair_node(ops::subop, trees::copy_tree(flo), trees::copy_tree(fhi));
    tree* spacing = trees::pair_node(ops::mulop, trees::value_node(taper_spacing), thickness);
    return trees::pair_node(ops::maxop, trees::value_node(least), spacing);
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
            if (!(thin_spacing * t.t < h)) continue;
            // A layer of even thickness gets the spacing of its thinnest
            // place; one that tapers, a spacing that follows its thickness
            // (one of its thinnest place would refine it all over). So
            // does a layer that tapers only a little, where that spacing
            // is below NGRID's somewhere: at the spacing of its thinnest
            // place the gap stands above a tenth of it elsewhere, and the
            // general front filled those parts with slivers. One that
            // closes (a pinch-out, or a layer that thins out at its edges)
            // thins below what the finest spacing can follow, and is left.
            const bool level = t.t > 0.5 * t.most;
            const bool tapers = !level || (t.most - t.t > 1e-9 * t.most && taper_spacing * t.t < h);
            tree* taper = !tapers || !(taper_spacing * t.t >= finest * h)
                              ? nullptr
                              : taper_control(description, L, t, finest * h);
            if (!level && !taper) continue;
            const bool even = !taper;
            const double factor = even ? thin_spacing : taper_spacing;
            const double size = std::max(factor * t.t, finest * h);
            treevector& controls = in->formulation->mesh_controls;
            controls.push(taper ? taper : trees::realval_node(new tree, size));
            const auto control = static_cast<std::uint16_t>(controls.count());
            brick.spaces.enlist(control);
            for (int k = 1; k <= brick.faces.length(); ++k) {
                facerec& F = x.d3.faces.face(std::abs(brick.faces[k]));
                F.spaces.enlist(control);
            }
            if (!x.run()) continue;
            const char* const coarse =
                size > factor * t.t ? ", no further: some of its cells will be slivers" : "";
            const int base = ld.regions.region(i).base;
            x.run()->log(
                even ? threadinfo::format("Layer %d region %d is %g thick near (%g, %g): its "
                                          "spacing is lowered to %g (%g from NGRID)%s.\n",
                                          L, base, t.t, t.x, t.y, size, h, coarse)
                     : threadinfo::format("Layer %d region %d tapers from %g thick near (%g, %g) "
                                          "to %g: its spacing follows twelve times its thickness, "
                                          "down to %g (%g from NGRID)%s.\n",
                                          L, base, t.t, t.x, t.y, t.most, size, h, coarse),
                nullptr);
        }
    }
}
