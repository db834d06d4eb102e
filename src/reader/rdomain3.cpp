// Actions of EXTRUSION: the paragraph head, the surfaces of the list form and
// of the SURFACE form with their names, the layer names, the periodic map of
// a periodic extrusion, and the surface functions PLANE, SPHERE, CYLINDER.
#include "reader/rdomain3.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "domain/domainspec.h"
#include "numerics/plane.h"
#include "problem/pdedat.h"
#include "reader/rdexpr.h"
#include "reader/rdexpr_vars.h"
#include "reader/rdomain_points.h"
#include "reader/rdpde.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

#include <algorithm>

namespace {

// Builds the vertical structure of a 3D domain while the script is being parsed. A paragraph head
// empties the surface and layer tables, each surface expression f then goes through addsheet,
// which stores it as the tree Z - f, and layer names go through addlayer. When the paragraph ends,
// endextrud sizes the region tables by the number of surfaces and, for a periodic or antiperiodic
// head, adds the map from the first surface to the last. The surface functions stand apart from
// this state: each replaces the expression of its own cell with a formula for z in x and y.
const rdactions::binding extrusion_list[] = {
    {pde_grammar::act_rdomain3_extrusion, rdomain3::extrusion},
    {pde_grammar::act_rdomain3_pextrusion, rdomain3::pextrusion},
    {pde_grammar::act_rdomain3_apextrusion, rdomain3::apextrusion},
    {pde_grammar::act_rdomain3_namedz0, rdomain3::namedz0},
    {pde_grammar::act_rdomain3_nextlayer, rdomain3::nextlayer},
    {pde_grammar::act_rdomain3_labelayer, rdomain3::labelayer},
    {pde_grammar::act_rdomain3_zsurface, rdomain3::zsurface},
    {pde_grammar::act_rdomain3_named_zsurface, rdomain3::named_zsurface},
    {pde_grammar::act_rdomain3_named_layer, rdomain3::named_layer},
    {pde_grammar::act_rdomain3_endextrud, rdomain3::endextrud},
    {pde_grammar::act_rdomain3_plane, rdomain3::plane},
    {pde_grammar::act_rdomain3_sphere, rdomain3::sphere},
    {pde_grammar::act_rdomain3_cylinder, rdomain3::cylinder},
};

domainspec& domain_def(parse_pde& pp)
{
    return *pp.problem->domain_def;
}

// The paragraph head: the problem must be three-dimensional; the surfaces,
// names and layer tables start empty.
void extrux(parse_pde& pp, parsecell& head, parsecell& keyword, int sign)
{
    rdexpr::build_coords(pp);
    if (pp.problem->dimension != 3) keyword.position.parse_error("Illegal in 2D Geometry");
    // BOUNDARIES sized its tables for the surfaces it found: new surfaces
    // after it would not fit them.
    if (pp.geom.boundaries_read) keyword.position.parse_error("SECTION OUT OF ORDER");
    domainspec& s = domain_def(pp);
    // These three lists are emptied together because addsheet appends one entry to each per
    // surface, so that index k finds the tree, the position and the name of the same surface.
    s.surface_defs.free_trees();
    s.surface_locations.release();
    s.sheet_names.release(true);
    s.layer_names.release(true);
    s.dimension = 3;
    // 0 for a plain extrusion, 1 for periodic, -1 for antiperiodic; endextrud tests it and copies
    // it into the map's sign.
    s.zperiodic = static_cast<std::int8_t>(sign);
    s.void_regions.Release();
    s.align_regions.Release();
    s.merge_regions.Release();
    pp.problem->layer_count = 0;
    head.position = keyword.position;
}

// Small trees of the surface functions, all at one script position.
struct builder
{
    Thrower at;

    tree* num(double v) const { return rdexpr::init_realval(new tree, v, at); }
    tree* coord(int k) const
    {
        tree* t = trees::coord_node(new tree, k);
        t->pos = at;
        return t;
    }
    tree* bin(int op, tree* a, tree* b) const
    {
        // The node links a and b without copying them, so a subtree may hang under one parent
        // only; a caller that needs a term twice builds it twice.
        tree* t = rdexpr::init_node(new tree, op, at);
        t->child(1) = a;
        t->child(2) = b;
        return t;
    }
    tree* un(int op, tree* a) const
    {
        tree* t = rdexpr::init_node(new tree, op, at);
        t->child(1) = a;
        return t;
    }
    // (coordinate k - c)^2
    tree* offset_square(int k, double c) const
    {
        return un(ops::square, bin(ops::subop, coord(k), num(c)));
    }
    // base + sqrt(max(r2 - inner, 0)): the upper half of a round surface.
    tree* cap(double base, double r2, tree* inner) const
    {
        // Outside the round footprint r2 - inner is negative, and max turns it into 0 so that the
        // root stays real and the surface runs flat at base. With r2 = 4 and base 1, inner = 9
        // gives z = 1 and inner = 0 gives z = 3.
        tree* root = un(ops::sqrt, bin(ops::maxop, bin(ops::subop, num(r2), inner), num(0.0)));
        return bin(ops::addop, num(base), root);
    }
};

// The constant radius of a surface function; 0 is refused with the text.
double radius(parse_pde& pp, parsecell& cell, const char* refusal)
{
    Thrower where = cell.position;
    const double r = rdomain::stageize(pp, cell);
    // An exact 0 is refused. A negative radius passes, and since the callers square it, -2 gives
    // the same surface as 2.
    if (r == 0.0) where.parse_error(refusal);
    return r;
}

void result(parsecell& cell, tree* t)
{
    trees::delete_tree(cell.expr);
    cell.expr = t;
}

} // namespace

std::span<const rdactions::binding> rdomain3::bindings()
{
    return extrusion_list;
}

// ---- services

void rdomain3::addlayer(parse_pde& pp, const bstring& name)
{
    TraceGuard tg("rdomain3::addlayer");
    domainspec& s = domain_def(pp);
    s.layer_names.append(name);
    pp.problem->layer_count = s.layer_names.length();
}

void rdomain3::addsheet(parse_pde& pp, tree* f, const bstring& name, const Thrower& where)
{
    TraceGuard tg("rdomain3::addsheet");
    trees::consumed guard(f);
    domainspec& s = domain_def(pp);
    // Layer k lies between surfaces k and k + 1. If no name has come since the last surface, an
    // empty one is added to keep that numbering. The first surface has no layer below it: 0 < 0
    // fails and nothing is added.
    if (s.layer_names.length() < s.surface_defs.count()) addlayer(pp, bstring());
    tree* t = rdexpr::init_node(new tree, ops::subop, where);
    t->child(1) = trees::coord_node(new tree, 3);
    t->child(1)->pos = where;
    t->child(2) = f;
    f = nullptr;
    s.surface_defs.push(t);
    s.sheet_names.append(name);
    s.surface_locations.append(where);
    modifier& m = rdexpr::context(pp);
    // One surface with a staged value is enough to make the geometry depend on the stage; surfaces
    // without one leave the flag as it is.
    if (treemods::find_op(m, t, ops::stageval) || treemods::find_op(m, t, ops::stageparam))
        pp.problem->stage_geometry = 1;
}

// ---- the paragraph

void rdomain3::extrusion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::extrusion");
    extrux(pp, cell[0], cell[0], 0);
}

void rdomain3::pextrusion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::pextrusion");
    extrux(pp, cell[0], cell[1], 1);
}

void rdomain3::apextrusion(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::apextrusion");
    extrux(pp, cell[0], cell[1], -1);
}

void rdomain3::namedz0(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::namedz0");
    addsheet(pp, rdexpr::operand(cell[3]), bstring(), cell[0].position);
}

// A value without a name: the layer below it stays unnamed.
void rdomain3::nextlayer(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::nextlayer");
    addsheet(pp, rdexpr::operand(cell[1]), bstring(), cell[0].position);
}

// A value with a name: the name is the layer's between the previous surface
// and this one, as LAYER 'name' between two SURFACE statements.
void rdomain3::labelayer(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::labelayer");
    tree* f = rdexpr::operand(cell[2]);
    trees::consumed guard(f);
    // The name must come first: addsheet would otherwise find the layer unnamed and append an
    // empty name, and this one would land on the next layer up.
    addlayer(pp, cell[1].text);
    tree* given = f;
    f = nullptr;
    addsheet(pp, given, bstring(), cell[1].position);
}

void rdomain3::zsurface(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::zsurface");
    addsheet(pp, rdexpr::operand(cell[3]), bstring(), cell[0].position);
}

void rdomain3::named_zsurface(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::named_zsurface");
    addsheet(pp, rdexpr::operand(cell[4]), cell[1].text, cell[0].position);
}

void rdomain3::named_layer(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::named_layer");
    addlayer(pp, cell[1].text);
}

void rdomain3::endextrud(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::endextrud");
    domainspec& s = domain_def(pp);
    const int n = s.surface_defs.count();
    s.void_regions.Resize(n, n);
    s.align_regions.Resize(n, n);
    s.merge_regions.Resize(n, n);
    if (s.zperiodic == 0 || n < 1) return;
    const Thrower at = cell[0].position;
    modifier& m = rdexpr::context(pp);
    tree* diff = rdexpr::init_node(new tree, ops::subop, at);
    // (Z - fn) - (Z - f1) amounts to f1 - fn, and subtracting that from z gives z + fn - f1. With
    // f1 = 0 and fn = 5 the shift is -5, so a point at z = 0 maps to z = 5. The surfaces keep
    // their own trees, hence the copies.
    diff->child(1) = trees::copy_tree(s.surface_defs[n]);
    diff->child(2) = trees::copy_tree(s.surface_defs[1]);
    tree* shift = treesimp::simplify(m, diff);
    tree* z = rdexpr::init_node(new tree, ops::subop, at);
    z->child(1) = trees::coord_node(new tree, 3);
    z->child(2) = shift;
    tree* v = rdexpr::init_node(new tree, ops::vector, at);
    v->child(1) = trees::coord_node(new tree, 1);
    v->child(2) = trees::coord_node(new tree, 2);
    v->child(3) = z;
    v->valueclass = 3;
    const int k = s.periodics.one_more();
    periodicrec& p = s.periodics.map(k);
    // Class 1 marks the extrusion's own map; periodic segments and points use class 0.
    p.cls = 1;
    p.sign = s.zperiodic;
    p.map = v;
}

// ---- surface functions

void rdomain3::plane(parse_pde&, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::plane");
    const auto at = [&](int k) {
        return dpoint3{cell[k].point[0], cell[k].point[1], cell[k].point[2]};
    };
    ::plane pl;
    pl.from_points(at(2), at(4), at(6));
    if (!pl.valid || pl.nz == 0.0)
        cell[0].position.parse_error("PLANE Declaration is Invalid.\n"
                                     "Plane is vertical or points are co-linear.");
    const builder b{cell[0].position};
    // Solves nx*x + ny*y + nz*z = d for z. With normal (1, 0, 2) and d = 4 this gives z = 2 -
    // 0.5*x.
    tree* t = b.bin(ops::addop,
                    b.bin(ops::addop, b.num(pl.d / pl.nz),
                          b.bin(ops::mulop, b.coord(1), b.num(-pl.nx / pl.nz))),
                    b.bin(ops::mulop, b.coord(2), b.num(-pl.ny / pl.nz)));
    result(cell[0], t);
}

void rdomain3::sphere(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::sphere");
    const double r = radius(pp, cell[3], "SPHERE declaration is Invalid.\nRadius is zero.");
    const double* c = cell[2].point;
    const builder b{cell[0].position};
    tree* inner = b.bin(ops::addop, b.offset_square(1, c[0]), b.offset_square(2, c[1]));
    result(cell[0], b.cap(c[2], r * r, inner));
}

void rdomain3::cylinder(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdomain3::cylinder");
    const double r = radius(pp, cell[5], "CYLINDER declaration is Invalid.\nRadius is zero.");
    const double* p1 = cell[2].point;
    const double* p2 = cell[4].point;
    const double tilt = p2[2] - p1[2];
    // Written as a negated equality so that a NaN tilt is refused too.
    if (!(tilt == 0.0))
        cell[0].position.parse_error("CYLINDER declaration is Invalid.\nZ-tilt is not allowed.");
    double ux = p2[0] - p1[0], uy = p2[1] - p1[1];
    const double length = fpmath::sqrt(ux * ux + uy * uy + tilt * tilt);
    if (length != 0.0) {
        ux /= length;
        uy /= length;
    }
    // U leads from p1 along the axis to the foot of the perpendicular from the origin, so (X0, Y0)
    // is the axis point nearest the origin. For p1 = (1, 2) and direction (1, 0), U = -1 and the
    // point is (0, 2).
    const double U = -(p1[0] * ux + p1[1] * uy);
    const double X0 = p1[0] + ux * U, Y0 = p1[1] + uy * U;
    // Coefficients of the squared distance to the axis, |d|^2 - (d.u)^2, with d measured from (X0,
    // Y0). Direction (0.6, 0.8) gives A = 0.64, B = 0.36 and C = -0.96. The end points set
    // direction and height; the surface does not stop at them.
    const double A = 1 - ux * ux, B = 1 - uy * uy, C = -2 * ux * uy;
    const builder b{cell[0].position};
    tree* dx = b.bin(ops::subop, b.coord(1), b.num(X0));
    tree* dy = b.bin(ops::subop, b.coord(2), b.num(Y0));
    tree* inner = b.bin(ops::addop,
                        b.bin(ops::addop, b.bin(ops::mulop, b.num(A), b.offset_square(1, X0)),
                              b.bin(ops::mulop, b.num(B), b.offset_square(2, Y0))),
                        b.bin(ops::mulop, b.num(C), b.bin(ops::mulop, dx, dy)));
    result(cell[0], b.cap(p1[2], r * r, inner));
}
