// Periodic maps of a domain: the affine transform of each map's coordinate
// formula with its inverse, the image joint of a joint, and the pairing of the
// edges (in one dimension, the points) that carry a map with their images.
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/domaineval.h"
#include "problem/domaininput.h"
#include "trees/modifier.h"
#include "trees/treeclas.h"
#include "trees/treeparams.h"
#include "trees/trees.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The stop of a pairing that failed, at the map's formula, pointing the user
// to the domain plot.
[[noreturn]] void map_error(const periodicrec& p, const char* text, const std::string& where)
{
    trees::node_error(p.map, text, where.c_str(), "\nClick 'Domain'");
}

std::string point_text(const char* fmt, double x, double y)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, x, y);
    return buf;
}

} // namespace

void domain::get_transforms(int n)
{
    TraceGuard tg("domain::get_transforms");
    const domaineval::scope evaluation(*this);
    for (int i = 1; i <= periodics.count(); ++i) {
        periodicrec& p = periodics.map(i);
        if (!p.map) continue;
        // The reader keeps the number of components written in the map's
        // value-class byte; classification puts the value class there.
        const int written = p.map->valueclass;
        modifier m(owner, formulation, 0, owner ? input()->stage : 0);
        if (m.params) {
            tree* c = treemods::copy_params(m, trees::copy_tree(p.map));
            trees::delete_tree(p.map);
            p.map = c;
        }
        treeclas::classify_value(m, p.map);
        bool failed = false;
        const auto at = [&](double x, double y, double z) {
            return domaineval::vector_at(*this, p.map, {x, y, z}, 0, failed);
        };
        dtransform& f = p.forward;
        f.reset();
        const dpoint3 o = at(0, 0, 0);
        f.m[0][3] = o.x;
        if (n > 1) f.m[1][3] = o.y;
        if (n > 2) f.m[2][3] = o.z;
        const dpoint3 ux = at(1, 0, 0);
        f.m[0][0] = ux.x - o.x;
        if (n > 1) f.m[1][0] = ux.y - o.y;
        if (n > 2) f.m[2][0] = ux.z - o.z;
        const dpoint3 uy = at(0, 1, 0);
        f.m[0][1] = uy.x - o.x;
        if (n > 1) f.m[1][1] = uy.y - o.y;
        if (n > 2) f.m[2][1] = uy.z - o.z;
        if (n == 3 && written == 3) {
            const dpoint3 uz = at(0, 0, 1);
            f.m[0][2] = uz.x - o.x;
            f.m[1][2] = uz.y - o.y;
            f.m[2][2] = uz.z - o.z;
        }
        if (failed)
            trees::node_error(p.map, "Periodic map is not computable\n"
                                     "Maps must be formulas of the coordinates");
        if (!p.inverse.invert(f))
            trees::node_error(p.map, "Periodic Boundary Transformation is Singular\n"
                                     "Transformations must be invertible");
    }
}

int domain::periodic_joint(int joint, int map) const
{
    TraceGuard tg("domain::periodic_joint");
    const periodicrec& p = periodics.map(map);
    dpoint3 image;
    p.forward.apply(image, joints.joint(joint).xyz());
    const double q = bnds.quantum;
    for (int j = 1; j <= joints.count(); ++j) {
        const jointrec& r = *joints[j];
        const double dx = r.x - image.x, dy = r.y - image.y, dz = r.z - image.z;
        if (dx * dx + dy * dy + dz * dz < q * q) return j;
    }
    return 0;
}

void domain::periodic_edges()
{
    TraceGuard tg("domain::periodic_edges");
    for (int i = 1; i <= periodics.count(); ++i) {
        periodicrec& p = periodics.map(i);
        if (p.cls != 0) continue;
        const int count = p.to_edges.length();
        p.image_edges.resize(count, -1);
        p.image_edges.fill(0);
        for (int k = 1; k <= count; ++k) {
            edgerec& s = edges.edge(p.to_edges[k]);
            int image[2] = {0, 0};
            const int ends[2] = {s.start, s.end};
            for (int h = 0; h < 2; ++h) {
                jointrec& J = joints.joint(ends[h]);
                image[h] = periodic_joint(ends[h], i);
                if (image[h] == 0)
                    map_error(p, "Periodic Boundaries Don't Match\nNo Image of Point",
                              point_text("(%g,%g)", J.x, J.y));
                if (J.periodic >= 1 && J.periodic != i && J.pimage != image[h])
                    map_error(p, "Multiple Periodic Images of Point",
                              point_text("(%g,%g)\n", J.x, J.y));
            }
            for (int h = 0; h < 2; ++h) {
                jointrec& J = joints.joint(ends[h]);
                J.periodic = i;
                J.pimage = image[h];
                joints.joint(image[h]).rimage = ends[h];
            }
            for (int m = 1; m <= edges.count(); ++m) {
                edgerec& t = *edges[m];
                const bool joins = (t.start == image[0] && t.end == image[1]) ||
                                   (t.start == image[1] && t.end == image[0]);
                if (!joins || t.kind != s.kind) continue;
                if (s.is_arc()) {
                    dpoint3 c;
                    p.forward.apply(c, {s.arc.cx, s.arc.cy, 0.0});
                    const double dx = c.x - t.arc.cx, dy = c.y - t.arc.cy;
                    if (dx * dx + dy * dy >= bnds.quantum * bnds.quantum) {
                        if (FILE* dbf = threadinfo::current()->dbf)
                            std::fprintf(dbf,
                                         "ARC CENTER (%g,%g) MAPS TO (%g,%g) IMAGE CENTER IS "
                                         "(%g,%g)\n",
                                         s.arc.cx, s.arc.cy, c.x, c.y, t.arc.cx, t.arc.cy);
                        trees::node_error(p.map, "Periodic Arc Centers Don't Match",
                                          "\nClick 'Domain'");
                    }
                }
                if (s.pimage > 0)
                    trees::node_error(p.map, "Multiple Periodic Images of Segment",
                                      "\nClick 'Domain'");
                s.periodic = i;
                s.pimage = m;
                t.rimage = s.number;
                p.image_edges[k] = static_cast<std::uint16_t>(m);
            }
            // The image must be one segment of the same kind between the
            // images of the ends (not drawn in pieces, nor as another curve).
            if (p.image_edges[k] == 0) {
                const jointrec &A = joints.joint(image[0]), &B = joints.joint(image[1]);
                map_error(p,
                          "Periodic Boundaries Don't Match\nThe image of a segment is not one "
                          "segment of the same kind",
                          point_text("\nfrom (%g,%g)", A.x, A.y) +
                              point_text(" to (%g,%g)", B.x, B.y));
            }
        }
    }
}

// One dimension: each point map pairs its source joint with the joint at the
// source's image. A map whose image lies on no joint stops, as in two
// dimensions; an image joint 0 would pair the point with nothing.
void domain::periodic_points()
{
    TraceGuard tg("domain::periodic_points");
    for (int i = 1; i <= periodics.count(); ++i) {
        periodicrec& p = periodics.map(i);
        if (p.cls != 0 || p.source_joint <= 0) continue;
        const int image = periodic_joint(p.source_joint, i);
        if (image == 0) {
            const jointrec& J = joints.joint(p.source_joint);
            map_error(p, "Periodic Boundaries Don't Match\nNo Image of Point",
                      point_text("(%g)", J.x, 0.0));
        }
        p.image_joint = image;
        joints.joint(image).periodic = i;
        joints.joint(image).rimage = p.source_joint;
        joints.joint(p.source_joint).pimage = image;
    }
}
