// Bounds, geometric primitives, boxes and clipping, transforms and tensors.
// Expected values are worked out by hand from the geometry of each case; the
// closest points of segments are also checked against a direct minimisation.
#include "baselib/platform.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "numerics/bounds.h"
#include "numerics/boxes.h"
#include "numerics/dmatrix.h"
#include "numerics/dplane.h"
#include "numerics/dtensor.h"
#include "numerics/dtransform.h"
#include "numerics/frame3.h"
#include "numerics/geom.h"
#include "numerics/plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

::testing::AssertionResult near3(const dpoint3& got, const dpoint3& want, double tol = 1e-12)
{
    // The comparison is per axis and written as "within tol" rather than "not outside", so a NaN
    // coordinate makes it false and the check fails. With tol 0 the coordinates must be equal,
    // which several tests ask for where no rounding can occur.
    if (std::fabs(got.x - want.x) <= tol && std::fabs(got.y - want.y) <= tol &&
        std::fabs(got.z - want.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.x << ", " << got.y << ", " << got.z << "), want (" << want.x << ", "
           << want.y << ", " << want.z << ")";
}

::testing::AssertionResult near2(const dpoint& got, const dpoint& want, double tol = 1e-12)
{
    if (std::fabs(got.x - want.x) <= tol && std::fabs(got.y - want.y) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << got.x << ", " << got.y << "), want (" << want.x << ", " << want.y << ")";
}

// Runs f and returns a copy of the rt_exception it throws, so a test can look at the message and
// code after the stack has unwound. An exception of another type is not caught here and fails the
// test through the framework.
rt_exception error_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e;
    }
    rt_exception none;
    // A distinct text instead of an empty message: when nothing was thrown, the comparison in the
    // test fails and prints this as the value it got.
    none.errmsg = "(no error)";
    return none;
}

// Reads the byte count kept for the calling thread. The thread may already hold other blocks, so
// tests take a reading first and compare differences or a return to that reading, not absolute
// numbers.
std::int64_t my_bytes()
{
    return threadinfo::current()->bytes.load();
}

// Every case runs with the floating-point traps armed, as in every program
// thread: a division by zero or invalid operation on the way fails it.
class Geometry : public ::testing::Test
{
protected:
    void SetUp() override { platform::thread_fp_setup(); }
    void TearDown() override { platform::fp_reset(); }
};

// ---- bounds ----

TEST_F(Geometry, FirstPointAfterResetBecomesTheBox)
{
    bounds b;
    // A point goes in before the reset so that the starting values checked below are shown to be
    // restored by reset, not merely left over from construction.
    b.check_bounds(5, 5, 5);
    b.reset();
    // The empty box is inverted, with lower limits at 1e300 and upper limits at -1e300. An
    // ordinary point is then below the minimum and above the maximum on each axis at once, so the
    // first one sets both limits without a special flag.
    EXPECT_EQ(b.xmin, 1e300);
    EXPECT_EQ(b.zmax, -1e300);
    EXPECT_EQ(b.window.xmin, 1e300);
    EXPECT_EQ(b.window.zmax, -1e300);
    EXPECT_EQ(b.smallest, 1e300);
    EXPECT_EQ(b.tolerance, 0.001);
    EXPECT_EQ(b.largest, 0.0);

    // A single point gives a box of no size: extents and quantum stay 0 and the centre is the
    // point itself. The tolerance still moves from its starting 0.001 to 1e-6, which shows that
    // the growth path ran.
    b.check_bounds(1, 2, 3);
    EXPECT_EQ(b.xmin, 1);
    EXPECT_EQ(b.xmax, 1);
    EXPECT_EQ(b.ymin, 2);
    EXPECT_EQ(b.zmax, 3);
    EXPECT_EQ(b.dx, 0);
    EXPECT_EQ(b.dy, 0);
    EXPECT_EQ(b.dz, 0);
    EXPECT_EQ(b.largest, 0);
    EXPECT_EQ(b.cx, 1);
    EXPECT_EQ(b.cy, 2);
    EXPECT_EQ(b.cz, 3);
    EXPECT_EQ(b.quantum, 0);
    EXPECT_EQ(b.tolerance, 1e-6);
}

TEST_F(Geometry, PointInsideTheBoxChangesNothing)
{
    bounds b;
    b.check_bounds(0, 0, 0);
    b.check_bounds(4, 2, 1);
    b.tolerance = 0.5; // a marker: growth would reset it
    // The copy is compared byte by byte at the end, so a change in any field is caught, including
    // steps and centre. This relies on bounds being plain data that can be compared with memcmp.
    bounds before = b;
    b.check_bounds(1, 1, 0.5);
    b.check_bounds(4, 2, 1); // on the upper corner
    // This point and the next lie exactly on limits of the box 0..4, 0..2, 0..1. Limits count as
    // inside, so neither may start a recalculation. The box grew through the 3D call, which leaves
    // step at 0, so a needless plane update would show up as a non-zero step.
    b.check_bounds_point(dpoint3{0, 2, 0});
    b.check_bounds_xy(4, 0);
    b.check_bounds_xy(2, 1);
    EXPECT_EQ(std::memcmp(&before, &b, sizeof b), 0);
}

TEST_F(Geometry, QuantumIsThePowerOfTenTiedToTheLargestExtent)
{
    // The quantum is the power of ten between 1e-7 and 1e-6 of the largest extent. For 250 that
    // range is 2.5e-5 to 2.5e-4, giving 1e-4; for 2e7 it is 2 to 20, giving 10. A min_quantum
    // above the result replaces it, as 1e-3 does in the last row.
    struct Case
    {
        double extent, min_quantum, want;
    } cases[] = {
        {3.7, 0, 1e-6},    // 3.7e-7 <= 1e-6 <= 3.7e-6
        {250, 0, 1e-4},    // up from 1e-6
        {0.05, 0, 1e-8},   // down from 1e-6
        {2e7, 0, 10},      // many steps up
        {250, 1e-3, 1e-3}, // the floor wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "extent " << c.extent << " floor " << c.min_quantum);
        bounds b;
        // The floor is set before the points because it is applied while the box grows; setting it
        // afterwards would have no effect until a later point enlarged the box.
        b.min_quantum = c.min_quantum;
        b.check_bounds(0, 0, 0);
        b.check_bounds(0, c.extent, 0);
        // The tolerance is relative, one part in 1e12, because the expected values run from 1e-8
        // to 10 and a power of ten reached by repeated scaling can carry rounding.
        EXPECT_NEAR(b.quantum, c.want, c.want * 1e-12);
        EXPECT_EQ(b.largest, c.extent);

        // The same extent is repeated along x with the plane call on a fresh box. With no step
        // requested, that call also copies the quantum into step, which the 3D call does not do.
        bounds f;
        f.min_quantum = c.min_quantum;
        f.check_bounds_xy(0, 0);
        f.check_bounds_xy(c.extent, 0);
        EXPECT_NEAR(f.quantum, c.want, c.want * 1e-12);
        EXPECT_NEAR(f.step, c.want, c.want * 1e-12);
    }
}

TEST_F(Geometry, FlatBoxGetsAThinDepth)
{
    bounds b;
    b.check_bounds(0, 0, 0);
    b.check_bounds(2, 1, 0);
    EXPECT_EQ(b.dx, 2);
    EXPECT_EQ(b.dy, 1);
    // All z values are 0, so the depth is replaced by a thousandth of the largest extent: 2 *
    // 0.001 = 0.002. Only dz is widened; the centre cz below stays at 0.
    EXPECT_DOUBLE_EQ(b.dz, 0.002);
    EXPECT_EQ(b.largest, 2);
    EXPECT_EQ(b.cx, 1);
    EXPECT_EQ(b.cy, 0.5);
    EXPECT_EQ(b.cz, 0);
    EXPECT_EQ(b.tolerance, 1e-6);
    EXPECT_EQ(b.step, 0); // 3D growth leaves the steps alone
}

TEST_F(Geometry, PlaneGrowthSetsStepsAndLeavesDepthAndCentre)
{
    bounds b;
    // rsy is a requested step for y alone and has to be set before growth, since the steps are
    // derived then. The axes without a request take the quantum, which is 1e-6 for a largest
    // extent of 4.
    b.rsy = 0.5;
    b.check_bounds_xy(0, 0);
    b.check_bounds_xy(4, 2);
    EXPECT_EQ(b.xmax, 4);
    EXPECT_EQ(b.ymax, 2);
    EXPECT_EQ(b.zmin, 1e300); // z untouched
    EXPECT_EQ(b.zmax, -1e300);
    EXPECT_EQ(b.dx, 4);
    EXPECT_EQ(b.dy, 2);
    // The plane call does not give a flat box the thin depth that the 3D call does. Depth, centre
    // and tolerance keep their starting values of 0, 0 and 0.001.
    EXPECT_EQ(b.dz, 0);
    EXPECT_EQ(b.cx, 0);
    EXPECT_EQ(b.largest, 4);
    EXPECT_EQ(b.tolerance, 0.001);
    EXPECT_DOUBLE_EQ(b.step, 1e-6);
    EXPECT_DOUBLE_EQ(b.sx, 1e-6);
    EXPECT_EQ(b.sy, 0.5); // requested
    EXPECT_DOUBLE_EQ(b.sz, 1e-6);

    b.rstep = 0.1;
    // x = 5 lies beyond xmax = 4, so the box grows and the new rstep is picked up; a point inside
    // would have left the steps as they were. The request for y still wins over the general one,
    // so sy stays 0.5 while sx becomes 0.1.
    b.check_bounds_xy(5, 0);
    EXPECT_EQ(b.step, 0.1);
    EXPECT_EQ(b.sx, 0.1);
    EXPECT_EQ(b.sy, 0.5);
}

TEST_F(Geometry, BoundsTakeInBothCornersOfAnother)
{
    bounds a;
    a.check_bounds(0, 0, 0);
    a.check_bounds(1, 1, 1);
    bounds other;
    other.check_bounds(-2, 0.5, 0.5);
    other.check_bounds(0.5, 3, 0.7);
    // The other box spans x -2..0.5, y 0.5..3 and z 0.5..0.7. It pushes out the lower x limit and
    // the upper y limit but lies within the z range, so the union has dx = 1 - (-2) = 3 and cy =
    // (0 + 3) / 2 = 1.5.
    a.check_bounds_box(other);
    EXPECT_EQ(a.xmin, -2);
    EXPECT_EQ(a.ymax, 3);
    EXPECT_EQ(a.zmin, 0);
    EXPECT_EQ(a.zmax, 1);
    EXPECT_EQ(a.dx, 3);
    EXPECT_EQ(a.cy, 1.5);
}

// ---- points and triangles ----

TEST_F(Geometry, TriangleMeasures)
{
    const dpoint o{1, 1}, p{3, 1}, q{1, 4};
    // The plane version is signed by the order of the corners: half of (2,0) x (0,3) is 3, and
    // swapping the last two corners negates it. The version for points in space below has no such
    // sign and returns half the length of the cross product.
    EXPECT_EQ(geom::tri_area(o, p, q), 3); // counter-clockwise
    EXPECT_EQ(geom::tri_area(o, q, p), -3);
    const dpoint3 a{1, 1, 1}, b{3, 1, 1}, c{1, 3, 6};
    // (2,0,0) x (0,2,5) = (0,-10,4)
    EXPECT_DOUBLE_EQ(geom::tri_area(a, b, c), 0.5 * std::sqrt(116.0));
    // The normal is used with its full length, not as a unit vector: (0,-10,4) dotted with (1,1,1)
    // is -6.
    EXPECT_EQ(geom::normal_dot(a, b, c, dpoint3{1, 1, 1}), -6);

    dpoint3 v{3, 0, 4};
    EXPECT_EQ(geom::normalize(v), 5);
    EXPECT_TRUE(near3(v, {0.6, 0, 0.8}));
    // normalize returns the length the vector had before. A zero vector gives 0 and stays as it
    // is; dividing by its length would set off the armed floating-point trap.
    dpoint3 zero{};
    EXPECT_EQ(geom::normalize(zero), 0);
    EXPECT_TRUE(near3(zero, {0, 0, 0}, 0));
}

TEST_F(Geometry, BarycentricWeightsOfTheProjection)
{
    // A tilted triangle; p = wa A + wb B + wc C lifted off the plane along its normal.
    const dpoint3 a{1, 0, 2}, b{3, 1, 2}, c{0, 2, 5};
    // The normal is (3,-6,5), left unnormalised, so a lift of 1 moves the point by about 8.4.
    // Moving along it does not change the foot of the perpendicular, so the weights must come back
    // the same for any lift.
    const dpoint3 n = geom::cross(geom::sub(b, a), geom::sub(c, a));
    struct Case
    {
        // The three weights in each row sum to 1. The row -1, 2, 0 puts the foot at (5,2,2),
        // outside the triangle, so weights have to come back negative or above 1 without being
        // clamped.
        double wa, wb, wc, lift;
    } cases[] = {{1, 0, 0, 0}, {0.2, 0.3, 0.5, 0.7}, {-1, 2, 0, -3}, {0.5, 0.5, 0, 10}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.wa << " " << k.wb << " " << k.wc);
        dpoint3 p{k.wa * a.x + k.wb * b.x + k.wc * c.x, k.wa * a.y + k.wb * b.y + k.wc * c.y,
                  k.wa * a.z + k.wb * b.z + k.wc * c.z};
        p = geom::add_scaled(p, k.lift, n);
        double wa = 0, wb = 0, wc = 0;
        geom::bary_weights(wa, wb, wc, p, a, b, c);
        EXPECT_NEAR(wa, k.wa, 1e-12);
        EXPECT_NEAR(wb, k.wb, 1e-12);
        EXPECT_NEAR(wc, k.wc, 1e-12);
    }
}

TEST_F(Geometry, SolidAngleIsTheFractionOfTheSphere)
{
    // The corner directions have lengths 1, 2 and 3, yet the first angle is exactly an eighth of
    // the sphere: the solid angle depends on the directions from the apex, which is the first
    // argument, and not on the distances.
    const dpoint3 o{0, 0, 0}, x{1, 0, 0}, y{0, 2, 0}, z{0, 0, 3};
    EXPECT_NEAR(geom::solid_angle(o, x, y, z), 0.125, 1e-15); // a cube corner
    EXPECT_NEAR(
        geom::solid_angle(dpoint3{1, 1, 1}, dpoint3{0, 1, 1}, dpoint3{1, 0, 1}, dpoint3{1, 1, 0}),
        0.125, 1e-15);

    // A vertex of the regular tetrahedron: dihedral angles acos(1/3).
    const dpoint3 t0{1, 1, 1}, t1{1, -1, -1}, t2{-1, 1, -1}, t3{-1, -1, 1};
    // The angle of a spherical triangle is the sum of its corner angles minus pi, here 3 * 1.23096
    // - 3.14159 = 0.5513. Dividing by the full sphere, 4 pi, gives about 0.0439.
    EXPECT_NEAR(geom::solid_angle(t0, t1, t2, t3), (3 * std::acos(1.0 / 3) - pi) / (4 * pi), 1e-14);

    // The four faces of a tetrahedron seen from inside fill the sphere.
    const dpoint3 in{0.1, 0.2, 0.3};
    // The point satisfies x/1 + y/2 + z/3 = 0.3, below 1, so it is inside. The faces are passed in
    // no consistent orientation, so the sum reaches 1 only if each angle is returned as positive
    // whatever the order of its corners.
    const double sum = geom::solid_angle(in, x, y, z) + geom::solid_angle(in, o, y, z) +
                       geom::solid_angle(in, o, x, z) + geom::solid_angle(in, o, x, y);
    EXPECT_NEAR(sum, 1.0, 1e-13);

    // Two directions (anti)parallel: no angle.
    EXPECT_EQ(geom::solid_angle(o, x, dpoint3{-2, 0, 0}, z), 0);
    // The second direction is off the x axis by only about 2e-10 radians. The result must be
    // exactly 0, so nearly parallel directions are treated in the same way as parallel ones.
    EXPECT_EQ(geom::solid_angle(o, x, dpoint3{5, 0, 1e-9}, z), 0);
}

// ---- planes and patches ----

TEST_F(Geometry, PlaneThroughThreePoints)
{
    plane pl;
    // The corner order sets the normal by the right-hand rule: (2,0,0) x (0,3,0) = (0,0,6). Its
    // length goes into cross, its direction into the unit normal, and d is the normal dotted with
    // a point of the plane, here 2.
    EXPECT_TRUE(pl.from_points(dpoint3{0, 0, 2}, dpoint3{2, 0, 2}, dpoint3{0, 3, 2}));
    EXPECT_EQ(pl.valid, 1);
    EXPECT_TRUE(near3(dpoint3{pl.nx, pl.ny, pl.nz}, {0, 0, 1}));
    EXPECT_EQ(pl.d, 2);
    EXPECT_EQ(pl.cross, 6); // twice the area
    EXPECT_EQ(geom::plane_dot(dpoint3{4, 5, 7}, pl), 7);
    dpoint3 q;
    pl.project(q, dpoint3{4, 5, 7});
    EXPECT_TRUE(near3(q, {4, 5, 2}));
    // The distance is signed, positive on the side the normal points to: 7 - 2 = 5 above the plane
    // and -1 - 2 = -3 below it.
    EXPECT_EQ(plane::distance(pl.nx, pl.ny, pl.nz, pl.d, dpoint3{4, 5, 7}), 5);
    EXPECT_EQ(plane::distance(pl.nx, pl.ny, pl.nz, pl.d, dpoint3{4, 5, -1}), -3);

    // Tilted: the offset is the distance of the origin along the normal.
    EXPECT_TRUE(pl.from_points(dpoint3{1, 0, 0}, dpoint3{0, 1, 0}, dpoint3{0, 0, 1}));
    EXPECT_NEAR(pl.d, 1 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(pl.nx, 1 / std::sqrt(3.0), 1e-15);

    // The same object held a good plane until now. Collinear points must therefore clear the
    // normal, offset and valid flag, so that a caller who ignores the false result does not go on
    // with the previous plane.
    EXPECT_FALSE(pl.from_points(dpoint3{0, 0, 0}, dpoint3{1, 1, 1}, dpoint3{3, 3, 3}));
    EXPECT_EQ(pl.valid, 0);
    EXPECT_EQ(pl.cross, 0);
    EXPECT_TRUE(near3(dpoint3{pl.nx, pl.ny, pl.nz}, {0, 0, 0}, 0));
    EXPECT_EQ(pl.d, 0);
}

TEST_F(Geometry, PatchNearestPoint)
{
    patch pt;
    ASSERT_TRUE(pt.init(dpoint3{0, 0, 0}, dpoint3{2, 0, 0}, dpoint3{0, 2, 0}));
    // The flag inside asks whether the foot of the perpendicular lies in the triangle, and edges
    // asks for the nearest edge point when it does not. A foot that is refused with no edges
    // allowed returns 1e300, but q still holds the foot. For (3,3,1) the nearest edge point is
    // (1,1,0), at sqrt(4 + 4 + 1) = 3.
    struct Case
    {
        const char* name;
        dpoint3 p;
        bool inside, edges;
        dpoint3 q;
        double dist;
    } cases[] = {
        {"foot, no test", {0.5, 0.5, 3}, false, false, {0.5, 0.5, 0}, 3},
        {"foot inside", {0.5, 0.5, -3}, true, false, {0.5, 0.5, 0}, 3},
        {"foot outside, no test", {3, 3, 1}, false, false, {3, 3, 0}, 1},
        {"foot outside, no edges", {3, 3, 1}, true, false, {3, 3, 0}, 1e300},
        {"foot outside, edge B-C", {3, 3, 1}, true, true, {1, 1, 0}, 3},
        {"foot outside, edge C-A", {-1, 1, 0}, true, true, {0, 1, 0}, 1},
        {"foot outside, edge A-B", {1, -2, 0}, true, true, {1, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpoint3 q;
        EXPECT_EQ(pt.nearest(q, c.p, c.inside, c.edges), c.dist);
        EXPECT_TRUE(near3(q, c.q));
    }
    dpoint3 q;
    // The query leaves the weights of the foot in the patch itself, so they are read before
    // another query is made. With legs of length 2, the foot (0.5, 0.5) gives wb = wc = 0.5 / 2 =
    // 0.25 and the rest, 0.5, to the first corner.
    pt.nearest(q, dpoint3{0.5, 0.5, 1}, true, false);
    EXPECT_DOUBLE_EQ(pt.wa, 0.5);
    EXPECT_DOUBLE_EQ(pt.wb, 0.25);
    EXPECT_DOUBLE_EQ(pt.wc, 0.25);

    // Collinear corners: no plane, only the edges.
    patch flat;
    // init returns false for collinear corners but still stores them, so the edges remain usable.
    // Without edges the query returns 1e300 and q is the given point; with them it finds (2,0,0),
    // even though the inside flag is off.
    EXPECT_FALSE(flat.init(dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{3, 0, 0}));
    EXPECT_EQ(flat.nearest(q, dpoint3{2, 2, 0}, false, false), 1e300);
    EXPECT_TRUE(near3(q, {2, 2, 0}));
    EXPECT_EQ(flat.nearest(q, dpoint3{2, 2, 0}, false, true), 2);
    EXPECT_TRUE(near3(q, {2, 0, 0}));
}

TEST_F(Geometry, DihedralAngleAcrossAnEdge)
{
    // This patch lies in z = 0 with normal +z; the others share the x axis.
    patch base;
    base.init(dpoint3{0, 0, 0}, dpoint3{1, 0, 0}, dpoint3{0, 1, 0});
    const dpoint3 e{1, 0, 0};
    // The normal comes from the order of the corners: (0,0,1) x (1,0,0) gives +y. Two normals that
    // agree read pi, the flat case, and opposite ones read 0. Reversing the edge vector turns an
    // angle into 2 pi minus itself, so 3 pi/2 becomes pi/2. The length of the edge vector has no
    // influence.
    struct Case
    {
        const char* name;
        dpoint3 a, b, c;
        dpoint3 edge;
        double want;
    } cases[] = {
        {"normals agree", {1, 0, 0}, {0, 0, 0}, {0, -1, 0}, e, pi},
        {"normals opposite", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, e, 0},
        {"normal -y", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, e, pi / 2},
        {"normal +y", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, e, 3 * pi / 2},
        {"normal +y, edge reversed", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, pi / 2},
        {"normal +y, long edge vector", {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {-5, 0, 0}, pi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        patch other;
        ASSERT_TRUE(other.init(c.a, c.b, c.c));
        EXPECT_NEAR(base.angle(other, c.edge), c.want, 1e-14);
    }
    // Regression: the sine was divided by its own length, so every fold read as
    // an angle between pi/4 and 3 pi/4 and jumped to pi at the threshold.
    // The other normal, tilted by delta about the edge, is (0, -sin delta, cos delta).
    for (double delta : {0.01, pi / 4, 1.0, 2.0, 3.0, -0.5, -2.5}) {
        SCOPED_TRACE(testing::Message() << "tilt " << delta);
        patch other;
        ASSERT_TRUE(other.init(dpoint3{0, 0, 0}, dpoint3{1, 0, 0},
                               dpoint3{0, std::cos(delta), std::sin(delta)}));
        // Tilts of both signs cover the full turn: 1.0 must give about 2.14 and -2.5 about 5.64.
        // The sine of the fold therefore has to choose the side of pi, since the cosine alone
        // cannot tell a tilt from its negative.
        EXPECT_NEAR(base.angle(other, e), pi - delta, 1e-13);
    }
}

TEST_F(Geometry, LineIntersectionWithAPatch)
{
    patch pt;
    pt.init(dpoint3{0, 0, 0}, dpoint3{2, 0, 0}, dpoint3{0, 2, 0});
    const double limit = 100;
    // The result is the parameter along d and not a distance: from z = -2 with d = (0,0,2) it is
    // 1. A miss returns the limit itself. Front only accepts lines running against the normal. In
    // the last two rows the point is 0.42 beyond the slanted edge and its weight for the first
    // corner is -0.3; both measures fall between the tolerances 0.1 and 0.5.
    struct Case
    {
        const char* name;
        dpoint3 p, d;
        double tol;
        bool front;
        double want;
    } cases[] = {
        {"from the front", {0.5, 0.5, 2}, {0, 0, -1}, 0, false, 2},
        {"from the front, front only", {0.5, 0.5, 2}, {0, 0, -1}, 0, true, 2},
        {"from behind", {0.5, 0.5, -2}, {0, 0, 2}, 0, false, 1},
        {"from behind, front only", {0.5, 0.5, -2}, {0, 0, 2}, 0, true, limit},
        {"away from the front, front only", {0.5, 0.5, 2}, {0, 0, 1}, 0, true, limit},
        {"parallel", {0.5, 0.5, 2}, {1, 0, 0}, 0, false, limit},
        {"in the plane", {0.5, 0.5, 0}, {1, 0, 0}, 0, false, limit},
        {"beyond the limit", {0.5, 0.5, 200}, {0, 0, -1}, 0, false, limit},
        {"outside the triangle", {2.1, 0.5, 2}, {0, 0, -1}, 0.1, false, limit},
        {"outside within tol", {2.1, 0.5, 2}, {0, 0, -1}, 0.5, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pt.intersect(c.p, c.d, limit, c.tol, c.front), c.want);
    }
    // A hit also leaves its point and weights in the patch. The line reaches z = 0 at (1, 0.5), so
    // wb = 1 / 2, wc = 0.5 / 2 and wa is the remaining 0.25.
    pt.intersect(dpoint3{1, 0.5, 3}, dpoint3{0, 0, -2}, limit, 0, false);
    EXPECT_TRUE(near3(pt.hit, {1, 0.5, 0}));
    EXPECT_DOUBLE_EQ(pt.wa, 0.25);
    EXPECT_DOUBLE_EQ(pt.wb, 0.5);
    EXPECT_DOUBLE_EQ(pt.wc, 0.25);
}

// Deduces the record type from what indexing returns, so the check below can take its size without
// being told the type. The expression is not evaluated, so no element is touched.
template <class V> using v_record_t = std::remove_reference_t<decltype(std::declval<V&>()[0])>;

// The second argument of resize is the capacity to reserve. Indexing starts at 1 and the block
// holds one record more than the capacity, so a capacity of 3 accounts for 4 records and a
// capacity of 20 for 21.
template <class V> void check_record_vector()
{
    const std::int64_t start = my_bytes();
    const std::int64_t rec = sizeof(v_record_t<V>);
    {
        V v;
        EXPECT_EQ(v.capacity(), 0);
        v.resize(3, 0);
        EXPECT_EQ(v.length(), 3);
        EXPECT_EQ(v.capacity(), 3);
        EXPECT_EQ(my_bytes() - start, 4 * rec);
        // Marks are put into two records, in different fields, so that the larger block taken next
        // can be shown to have received the old contents.
        v[2].d = 5;
        v[3].nz = 1;
        v.resize(10, 20);
        EXPECT_EQ(v.length(), 10);
        EXPECT_EQ(v.capacity(), 20);
        EXPECT_EQ(my_bytes() - start, 21 * rec);
        EXPECT_EQ(v[2].d, 5);
        EXPECT_EQ(v[3].nz, 1);
        // Record 20 lies past the length of 10 but within the capacity, so reading it is valid. It
        // shows that the whole new block is zeroed, including the part held in reserve.
        EXPECT_EQ(v[20].d, 0);
        v.resize(25, 0); // capacity raised to the length
        EXPECT_EQ(v.capacity(), 25);
        v.resize(2, 4); // never shrinks
        EXPECT_EQ(v.length(), 2);
        EXPECT_EQ(v.capacity(), 25);
        EXPECT_EQ(v[2].d, 5);
        EXPECT_EQ(my_bytes() - start, 26 * rec);
        v.release();
        EXPECT_EQ(v.length(), 0);
        EXPECT_EQ(v.capacity(), 0);
        EXPECT_EQ(my_bytes(), start);
        v.resize(1, 0); // usable again; the destructor frees it
    }
    EXPECT_EQ(my_bytes(), start);
}

TEST_F(Geometry, PlaneAndPatchVectorsGrowKeepRecordsAndCountBytes)
{
    {
        SCOPED_TRACE("dplane");
        check_record_vector<dplane>();
    }
    {
        SCOPED_TRACE("patchdvector");
        check_record_vector<patchdvector>();
    }
}

// ---- segments and rays ----

TEST_F(Geometry, ImplicitLineCoefficients)
{
    // For the line from (0,0) to (3,4) the coefficients are 0.8, -0.6 and 0. Putting both end
    // points into the equation fixes the line but would also pass for any multiple of it, so the
    // separate checks on a and b pin down the scale and the sign.
    struct Case
    {
        dpoint p1, p2;
        double len;
    } cases[] = {{{0, 0}, {3, 4}, 5}, {{1, 1}, {1, 5}, 4}, {{2, -1}, {-4, -1}, 6}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "to " << k.p2.x << "," << k.p2.y);
        double a = 0, b = 0, c = 0;
        EXPECT_EQ(geom::line_coefficients(a, b, c, k.p1, k.p2), k.len);
        EXPECT_NEAR(a * k.p1.x + b * k.p1.y + c, 0, 1e-14);
        EXPECT_NEAR(a * k.p2.x + b * k.p2.y + c, 0, 1e-14);
        // (a, b) is the unit direction turned clockwise: (dy, -dx) / L.
        EXPECT_NEAR(a, (k.p2.y - k.p1.y) / k.len, 1e-15);
        EXPECT_NEAR(b, -(k.p2.x - k.p1.x) / k.len, 1e-15);
    }
    geom::segment s;
    geom::set_segment(s, dpoint3{1, 2, 3}, dpoint3{4, 5, 6});
    EXPECT_TRUE(near3(s.start, {1, 2, 3}, 0));
    EXPECT_TRUE(near3(s.end, {4, 5, 6}, 0));
}

TEST_F(Geometry, CrossingOfTwoSegments)
{
    // A crossing counts only if it lies inside both segments by more than tol, so even with tol 0
    // a touch at an end point or a T junction is not one. At 0.05 from the start, a tolerance of
    // 0.1 refuses the crossing and 0.01 accepts it.
    struct Case
    {
        const char* name;
        dpoint a0, a1, b0, b1;
        double tol;
        bool crosses;
        dpoint at;
    } cases[] = {
        {"X", {0, 0}, {2, 2}, {0, 2}, {2, 0}, 0, true, {1, 1}},
        {"X, uneven", {0, 0}, {4, 0}, {1, -1}, {1, 3}, 0.1, true, {1, 0}},
        {"at an end point", {0, 0}, {1, 0}, {1, -1}, {1, 1}, 0, false, {}},
        {"T junction", {0, 0}, {2, 0}, {1, 0}, {1, 1}, 0, false, {}},
        {"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, 0, false, {}},
        {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, 0, false, {}},
        {"lines cross beyond the ends", {0, 0}, {1, 0}, {2, -1}, {2, 1}, 0, false, {}},
        {"near an end, inside tol", {0, 0}, {1, 0}, {0.05, -1}, {0.05, 1}, 0.1, false, {}},
        {"near an end, beyond tol", {0, 0}, {1, 0}, {0.05, -1}, {0.05, 1}, 0.01, true, {0.05, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting value matches no expected crossing, so an output that was not written is
        // noticed. It is compared only for real crossings; nothing is required of it in the other
        // cases.
        dpoint out{-7, -7};
        EXPECT_EQ(geom::segment_cross(c.a0, c.a1, c.b0, c.b1, out, c.tol), c.crosses);
        if (c.crosses) {
            EXPECT_TRUE(near2(out, c.at));
        }
    }
}

TEST_F(Geometry, CoordinatesAlongASegment)
{
    double u = 0, v = 0;
    // Both coordinates are fractions of the segment length. The segment is 4 long and the point is
    // 2 along it and 1 to its left, giving 2/4 and 1/4. They are not clamped, so a point before
    // the start gives a negative u.
    geom::segment_coords(u, v, dpoint{3, 2}, dpoint{1, 1}, dpoint{5, 1});
    EXPECT_EQ(u, 0.5);
    EXPECT_EQ(v, 0.25); // left of the direction
    geom::segment_coords(u, v, dpoint{-1, -1}, dpoint{1, 1}, dpoint{5, 1});
    EXPECT_EQ(u, -0.5);
    EXPECT_EQ(v, -0.5);
}

TEST_F(Geometry, NearestPointOnASegment)
{
    const dpoint3 s0{0, 0, 0}, s1{2, 0, 0}, pt{1, 1, 1};
    // The foot is clamped to the segment, so a point before the start or beyond the end is
    // measured to that end. In the last row start and end coincide; dividing by the squared length
    // would set off the trap, so the distance is taken to the single point.
    struct Case
    {
        const char* name;
        dpoint3 p, a, b, q;
        double dist;
    } cases[] = {
        {"before the start", {-1, 1, 0}, s0, s1, s0, std::sqrt(2.0)},
        {"beyond the end", {3, 0, 1}, s0, s1, s1, std::sqrt(2.0)},
        {"inside", {1.5, 3, 4}, s0, s1, {1.5, 0, 0}, 5},
        {"zero length", {1, 1, 3}, pt, pt, pt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpoint3 q{-7, -7, -7};
        EXPECT_DOUBLE_EQ(geom::nearest_on_segment(q, c.p, c.a, c.b), c.dist);
        EXPECT_TRUE(near3(q, c.q));
        EXPECT_DOUBLE_EQ(geom::point_segment_distance(c.p, c.a, c.b), c.dist);
    }
}

TEST_F(Geometry, ClosestPointsOfTwoSegments)
{
    const double r2 = std::sqrt(2.0);
    // In the first case clamped twice, the two lines meet at (4,0), beyond the end of A and before
    // the start of B. Moving to B's start (1,-1) shifts the best point on A, so A's parameter must
    // be recomputed, which gives (1,0) instead of an end. In the second, the lines meet at x = 6:
    // A stops at 3, B at its end (2,0,1), and A must then move back to 2.
    struct Case
    {
        const char* name;
        // For parallel segments that overlap the closest pair is not unique, and the middle of the
        // overlap is expected. With A on 0..4 and B on 2..6 the overlap is 2..4, hence x = 3. The
        // direction of B must not matter. When there is no overlap, the two facing ends are the
        // pair.
        dpoint3 a0, a1, b0, b1, pa, pb;
        double dist;
    } cases[] = {
        {"skew, interior", {-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, {0, 0, 0}, {0, 0, 1}, 1},
        {"skew, past A's end",
         {0, 0, 0},
         {1, 0, 0},
         {2, -1, 1},
         {2, 1, 1},
         {1, 0, 0},
         {2, 0, 1},
         r2},
        // Regression: clamping one parameter and stopping gave A0 and B's start (sqrt 5).
        {"clamped twice, in a plane",
         {0, 0, 0},
         {3, 0, 0},
         {1, -1, 0},
         {-2, -2, 0},
         {1, 0, 0},
         {1, -1, 0},
         1},
        {"clamped twice, skew",
         {0, 0, 0},
         {3, 0, 0},
         {-2, 0, 2},
         {2, 0, 1},
         {2, 0, 0},
         {2, 0, 1},
         1},
        {"parallel, overlapping",
         {0, 0, 0},
         {4, 0, 0},
         {2, 1, 0},
         {6, 1, 0},
         {3, 0, 0},
         {3, 1, 0},
         1},
        // Regression: a segment running against the other paired the wrong ends.
        {"antiparallel, overlapping",
         {0, 0, 0},
         {4, 0, 0},
         {6, 1, 0},
         {2, 1, 0},
         {3, 0, 0},
         {3, 1, 0},
         1},
        {"antiparallel, inside",
         {0, 0, 0},
         {2, 0, 0},
         {1.5, 1, 0},
         {0.5, 1, 0},
         {1, 0, 0},
         {1, 1, 0},
         1},
        // Regression: parallel directions whose 1 - F^2 rounds to a tiny non-zero.
        {"parallel, oblique",
         {0, 0, 0},
         {3, 3, 3},
         {2, 0, 1},
         {3, 1, 2},
         {1.5, 1.5, 1.5},
         {2.5, 0.5, 1.5},
         r2},
        {"parallel, B after A",
         {0, 0, 0},
         {1, 0, 0},
         {3, 1, 0},
         {5, 1, 0},
         {1, 0, 0},
         {3, 1, 0},
         std::sqrt(5.0)},
        {"parallel, B before A",
         {0, 0, 0},
         {1, 0, 0},
         {-5, 1, 0},
         {-3, 1, 0},
         {0, 0, 0},
         {-3, 1, 0},
         std::sqrt(10.0)},
        {"A a point", {1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {2, 0, 0}, {1, 1, 1}, {1, 0, 0}, r2},
        {"B a point", {0, 0, 0}, {2, 0, 0}, {3, 0, 1}, {3, 0, 1}, {2, 0, 0}, {3, 0, 1}, r2},
        {"both points", {1, 2, 3}, {1, 2, 3}, {1, 2, 5}, {1, 2, 5}, {1, 2, 3}, {1, 2, 5}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpoint3 pa, pb;
        EXPECT_NEAR(geom::segment_closest_points(pa, c.a0, c.a1, pb, c.b0, c.b1), c.dist, 1e-12);
        EXPECT_TRUE(near3(pa, c.pa));
        EXPECT_TRUE(near3(pb, c.pb));
        // The version that returns only the distance must agree with the one that also gives the
        // points.
        EXPECT_NEAR(geom::segment_distance(c.a0, c.a1, c.b0, c.b1), c.dist, 1e-12);
    }
}

// The distance of two segments is convex in the position along A: a ternary
// search over A of the distance to B finds the minimum independently.
double direct_segment_distance(const dpoint3& a0, const dpoint3& a1, const dpoint3& b0,
                               const dpoint3& b1)
{
    // Gives the distance from the point at fraction s of A to the whole of B. It uses
    // point_segment_distance, which has its own test with known values, so this search does not
    // depend on the two-segment code it is compared with.
    auto at = [&](double s) {
        return geom::point_segment_distance(
            dpoint3{a0.x + s * (a1.x - a0.x), a0.y + s * (a1.y - a0.y), a0.z + s * (a1.z - a0.z)},
            b0, b1);
    };
    double lo = 0, hi = 1;
    // Each step keeps two thirds of the interval, so after 100 steps its width is about 2.5e-18,
    // below what a double resolves near 1. Further steps would gain nothing.
    for (int it = 0; it < 100; ++it) {
        const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        // When the two distances are equal, a minimum of the convex function lies between m1 and
        // m2, so dropping the left third loses nothing.
        if (at(m1) < at(m2))
            hi = m2;
        else
            lo = m1;
    }
    return at((lo + hi) / 2);
}

TEST_F(Geometry, ClosestPointsAgreeWithDirectMinimisation)
{
    // A fixed seed makes a failure repeatable with the same library, so the case number in the
    // message can be found again.
    std::mt19937 gen(20240611);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> k(-2, 2);
    auto any = [&] { return dpoint3{u(gen), u(gen), u(gen)}; };
    // With whole coordinates from -2 to 2 there are only 125 points, so zero-length, parallel,
    // touching and crossing segments turn up often. The continuous draws above would hardly ever
    // produce them.
    auto grid = [&] { return dpoint3{double(k(gen)), double(k(gen)), double(k(gen))}; };
    for (const char* kind : {"random", "grid", "parallel"}) {
        SCOPED_TRACE(kind);
        int bad = 0;
        for (int n = 0; n < 3000; ++n) {
            dpoint3 a0, a1, b0, b1;
            // The kind is chosen by its first letter, and anything other than r or g takes the
            // parallel branch. A new kind therefore needs its own letter and its own branch.
            if (kind[0] == 'r') {
                a0 = any(), a1 = any(), b0 = any(), b1 = any();
            } else if (kind[0] == 'g') {
                a0 = grid(), a1 = grid(), b0 = grid(), b1 = grid();
            } else {
                const dpoint3 d = any();
                a0 = any(), b0 = any();
                // The factor runs from -2 to 2, so the two segments share the direction d but may
                // run the same way or against each other, and either may be very short.
                a1 = geom::add_scaled(a0, 2 * u(gen), d);
                b1 = geom::add_scaled(b0, 2 * u(gen), d);
            }
            dpoint3 pa, pb;
            const double got = geom::segment_closest_points(pa, a0, a1, pb, b0, b1);
            const double want = direct_segment_distance(a0, a1, b0, b1);
            // The returned points are not compared with expected ones, because parallel segments
            // have many closest pairs. Instead each point must lie on its own segment, the
            // distance must match the search, and it must equal the actual separation of the two
            // points.
            const bool ok =
                std::fabs(got - want) < 1e-9 && geom::point_segment_distance(pa, a0, a1) < 1e-12 &&
                geom::point_segment_distance(pb, b0, b1) < 1e-12 &&
                std::fabs(got - std::sqrt(geom::dot(geom::sub(pa, pb), geom::sub(pa, pb)))) < 1e-12;
            // The counter goes up for each failing case, but only the first three print their
            // details. This keeps the output readable, while the total is still checked after the
            // loop.
            if (!ok && ++bad <= 3) {
                ADD_FAILURE() << "case " << n << ": got " << got << ", want " << want;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(Geometry, RayWalkAcrossSegments)
{
    ray r;
    EXPECT_EQ(r.from_points(dpoint3{0, 0, 0}, dpoint3{10, 0, 0}), 10);
    EXPECT_TRUE(near3(r.dir, {1, 0, 0}, 0));
    // The range of hit parameters starts inverted and is set here by the caller. Each hit then
    // widens it, so the first one fills both ends.
    r.tmin = 1e300;
    r.tmax = -1e300;
    // The rows share one ray and depend on their order. A miss leaves hit and tlast from the hit
    // before it, which is why the third and fourth rows expect the values of the second. The
    // tolerance lets the crossing lie slightly past an end of the segment: 0.01 too far is
    // accepted with 0.02 but not with 0. Hits behind the origin count, with a negative parameter.
    struct Case
    {
        const char* name;
        dpoint3 p, q;
        double tol;
        bool hits;
        dpoint3 hit;
        double t;
    } cases[] = {
        {"across in y", {7, -1, 0}, {7, 1, 0}, 0, true, {7, 0, 0}, 7},
        {"across in z", {2, 0, -1}, {2, 0, 3}, 0, true, {2, 0, 0}, 2},
        {"missing", {5, 1, 0}, {5, 3, 0}, 0, false, {2, 0, 0}, 2},
        {"just missing", {4, 0.01, 0}, {4, 1, 0}, 0, false, {2, 0, 0}, 2},
        {"within tol", {4, 0.01, 0}, {4, 1, 0}, 0.02, true, {4, 0, 0}, 4},
        {"behind the origin", {-3, -1, 0}, {-3, 1, 1}, 0, true, {-3, 0, 0.5}, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.hit_segment(c.p, c.q, c.tol), c.hits);
        EXPECT_TRUE(near3(r.hit, c.hit, 1e-14));
        EXPECT_NEAR(r.tlast, c.t, 1e-14);
    }
    // The range covers the hits at 7, 2, 4 and -3; the misses added nothing to it.
    EXPECT_EQ(r.tmin, -3);
    EXPECT_EQ(r.tmax, 7);

    // A parallel segment behaves differently from an ordinary miss: hit is overwritten with 1e300
    // in each coordinate, while tlast keeps the -3 of the last real hit.
    EXPECT_FALSE(r.hit_segment(dpoint3{0, 1, 0}, dpoint3{5, 1, 0}, 0)); // parallel
    EXPECT_TRUE(near3(r.hit, {1e300, 1e300, 1e300}, 0));
    EXPECT_EQ(r.tlast, -3);

    // An oblique ray: the hit at 4.5 along (-2, 1, 2)/3 from (1, 1, 1) is (-2, 2.5, 4).
    ray o;
    EXPECT_EQ(o.from_points(dpoint3{1, 1, 1}, dpoint3{-5, 4, 7}), 9);
    o.tmin = 1e300;
    o.tmax = -1e300;
    const dpoint3 s{2, 2, -1};
    // The segment is built around the expected hit, which sits a quarter of the way along it. The
    // direction s is not parallel to the ray, so the crossing is well defined.
    EXPECT_TRUE(o.hit_segment(geom::add_scaled(dpoint3{-2, 2.5, 4}, -0.25, s),
                              geom::add_scaled(dpoint3{-2, 2.5, 4}, 0.75, s), 0));
    EXPECT_TRUE(near3(o.hit, {-2, 2.5, 4}, 1e-14));
    EXPECT_NEAR(o.tlast, 4.5, 1e-14);
}

// ---- boxes and clipping ----

TEST_F(Geometry, BoxContainmentIncludesTheLimits)
{
    const box2 b2{0, 0, 1, 2};
    const box3 b3{0, 0, 0, 1, 2, 3};
    // The limits themselves belong to the box, and there is no tolerance: 1e-12 below a limit is
    // already outside. The second row differs between the boxes only because box3 also tests z.
    struct Case
    {
        dpoint3 p;
        bool in2, in3;
    } cases[] = {
        {{0, 2, 3}, true, true},          {{0.5, 1, -0.001}, true, false},
        {{1.000001, 1, 1}, false, false}, {{0.5, -1e-12, 1}, false, false},
        {{1, 0, 0}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
        EXPECT_EQ(b2.contains(dpoint{c.p.x, c.p.y}), c.in2);
        EXPECT_EQ(b3.contains(c.p), c.in3);
    }
}

TEST_F(Geometry, BoxGrowth)
{
    box3 b{0, 0, 0, 1, 1, 1};
    // extend returns the box itself, so calls can be chained; the addresses are compared to make
    // sure it is not a copy.
    EXPECT_EQ(&b.extend(dpoint3{2, -1, 0.5}), &b);
    EXPECT_TRUE(near3({b.xmin, b.ymin, b.zmin}, {0, -1, 0}, 0));
    EXPECT_TRUE(near3({b.xmax, b.ymax, b.zmax}, {2, 1, 1}, 0));
    b.extend_xy(dpoint{-3, 5});
    EXPECT_TRUE(near3({b.xmin, b.ymin, b.zmin}, {-3, -1, 0}, 0));
    EXPECT_TRUE(near3({b.xmax, b.ymax, b.zmax}, {2, 5, 1}, 0));
    b.merge(box3{-1, -2, -4, 0, 0, 9});
    EXPECT_TRUE(near3({b.xmin, b.ymin, b.zmin}, {-3, -2, -4}, 0));
    EXPECT_TRUE(near3({b.xmax, b.ymax, b.zmax}, {2, 5, 9}, 0));
    // Unlike merge, from_box2 replaces the x and y limits instead of widening them: -3..2 becomes
    // 10..12. The z limits keep the -4..9 left by the merge, so the result depends on the calls
    // before it.
    b.from_box2(box2{10, 11, 12, 13});
    EXPECT_TRUE(near3({b.xmin, b.ymin, b.zmin}, {10, 11, -4}, 0));
    EXPECT_TRUE(near3({b.xmax, b.ymax, b.zmax}, {12, 13, 9}, 0));

    box2 f{0, 0, 1, 1};
    EXPECT_EQ(&f.extend(dpoint{-1, 3}), &f);
    EXPECT_TRUE(near2({f.xmin, f.ymin}, {-1, 0}, 0));
    EXPECT_TRUE(near2({f.xmax, f.ymax}, {1, 3}, 0));
}

TEST_F(Geometry, SegmentClippedToTheUnitBox)
{
    const box2 box{0, 0, 1, 1};
    // The code is 1 if the start was moved, 2 if the end was moved, 3 for both, 0 for neither and
    // 4 if nothing of the segment is in the box. For the line to (2,3), cutting at x = 1 gives y =
    // 1.33, still above the box, so a second cut at y = 1 gives x = 0.8. After a 4 the points may
    // already have been moved, so they are not the original segment.
    struct Case
    {
        const char* name;
        dpoint p, q;
        int code;
        dpoint s, e;
    } cases[] = {
        {"wholly left", {-2, 0.5}, {-1, 0.7}, 4, {-2, 0.5}, {-1, 0.7}},
        {"wholly above", {0.2, 2}, {3, 1.5}, 4, {0.2, 2}, {3, 1.5}},
        {"inside", {0.2, 0.3}, {0.7, 0.9}, 0, {0.2, 0.3}, {0.7, 0.9}},
        {"through left and right", {-1, 0.5}, {2, 0.5}, 3, {0, 0.5}, {1, 0.5}},
        {"out at the top", {0.5, 0.5}, {0.5, 3}, 2, {0.5, 0.5}, {0.5, 1}},
        {"in from below", {0.5, -1}, {0.5, 0.5}, 1, {0.5, 0}, {0.5, 0.5}},
        {"corner to corner", {-1, -1}, {2, 2}, 3, {0, 0}, {1, 1}},
        {"out right, then cut at the top", {0.5, 0.5}, {2, 3}, 2, {0.5, 0.5}, {0.8, 1}},
        // Passes above the corner (0, 1): rejected after its start moved.
        {"above the corner", {-1, 0.5}, {0.5, 2}, 4, {0, 1.5}, {0.5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpoint s{-7, -7}, e{-7, -7};
        EXPECT_EQ(box.clip_segment(s, e, c.p, c.q), c.code);
        EXPECT_TRUE(near2(s, c.s, 1e-15));
        EXPECT_TRUE(near2(e, c.e, 1e-15));
    }
}

// ---- transforms ----

TEST_F(Geometry, ResetTransformProjectsWithTheEyeFarAway)
{
    dtransform t;
    // The shift makes the transform differ from its starting state, so the checks below show that
    // reset clears it.
    t.translate(5, 5, 5);
    t.reset();
    struct Case
    {
        dpoint3 p;
    } cases[] = {{{1, 0, 2}}, {{3, 1e6, -4}}, {{1, 2, 3}}, {{-7, -5e5, 0.5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
        // The eye is 1e6 in front of the screen plane y = 0, so sizes scale by this factor. At y =
        // 1e6 it is 1/2, which takes (3, -4) to (1.5, -2). The screen takes x and z, project
        // returns the distance from the eye, and apply does not use perspective.
        const double f = 1e6 / (1e6 + c.p.y);
        dpoint s;
        EXPECT_EQ(t.project(s, c.p), 1e6 + c.p.y);
        EXPECT_TRUE(near2(s, {c.p.x * f, c.p.z * f}, 1e-15));
        dpoint3 q;
        t.apply(q, c.p);
        EXPECT_TRUE(near3(q, c.p, 0));
    }
}

TEST_F(Geometry, PerspectiveFactorAndScreenCentre)
{
    dtransform t;
    t.eye = 10;
    t.centre_u = 1;
    // The horizontal position is 1 + (x - 1) * 10 / (10 + y), so x = 3 goes to 2 at y = 10 and to
    // 5 at y = -5. At or behind the eye the factor is not applied and the point passes unscaled;
    // the caller can tell from a returned distance that is zero or negative.
    struct Case
    {
        const char* name;
        dpoint3 p;
        dpoint screen;
        double ret;
    } cases[] = {
        {"on the screen plane", {3, 0, 2}, {3, 2}, 10},
        {"twice as far", {3, 10, 2}, {2, 1}, 20}, // f = 1/2 about the centre
        {"nearer", {3, -5, 2}, {5, 4}, 5},        // f = 2
        {"at the eye", {3, -10, 2}, {3, 2}, 0},   // no perspective, no trap
        {"behind the eye", {3, -20, 2}, {3, 2}, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dpoint s;
        EXPECT_EQ(t.project(s, c.p), c.ret);
        EXPECT_TRUE(near2(s, c.screen, 1e-14));
    }
}

TEST_F(Geometry, TransformsComposeOnTheMappedPoint)
{
    dtransform t;
    // translate subtracts its arguments, so the given point becomes the new origin. A positive
    // rotation about z takes the x axis to -y.
    t.translate(1, 0, 0);
    t.rotate_z(pi / 2); // after the translation: (2,0,0) -> (1,0,0) -> (0,-1,0)
    dpoint3 q;
    t.apply(q, dpoint3{2, 0, 0});
    EXPECT_TRUE(near3(q, {0, -1, 0}, 1e-15));

    dtransform x;
    // The arguments are the sine and cosine themselves, here a quarter turn. No trigonometric
    // function is involved, so the result can be compared exactly.
    x.rotate_x_sc(1, 0);
    x.apply(q, dpoint3{0, 1, 0});
    EXPECT_TRUE(near3(q, {0, 0, -1}, 0));

    dtransform s;
    // Later calls act on the result of earlier ones: (2,3,4) is first shifted to (1,2,3) and then
    // scaled to (2,6,12). Scaling first would give (3,8,15).
    s.translate(1, 1, 1);
    s.scale(2, 3, 4);
    s.apply(q, dpoint3{2, 3, 4});
    EXPECT_TRUE(near3(q, {2, 6, 12}, 0));

    // The plot view: centre, axis scales, azimuth, polar angle.
    dtransform v;
    v.translate(1, 2, 3);
    v.scale(1, 1, 0.5);
    v.rotate_z(pi / 2 + 0.3);
    v.rotate_x(0.7 - pi / 2);
    v.apply(q, dpoint3{1, 2, 3}); // the centre goes to the origin
    EXPECT_TRUE(near3(q, {0, 0, 0}, 1e-15));
    dpoint3 a, b;
    // Relative to the centre, the two points are (1,0,0) and (0,0,2); the z scale of 0.5 turns the
    // second into (0,0,1). Both therefore have length 1 and stand at right angles, and the two
    // rotations must keep that.
    v.apply(a, dpoint3{2, 2, 3});
    v.apply(b, dpoint3{1, 2, 5});
    EXPECT_NEAR(geom::dot(a, a), 1, 1e-14); // rotations keep lengths
    EXPECT_NEAR(geom::dot(b, b), 1, 1e-14);
    EXPECT_NEAR(geom::dot(a, b), 0, 1e-14); // and angles
}

// Regression: the rotations called the library's sine directly, so a trap
// inside it ended the process instead of reaching the caller as an error.
TEST_F(Geometry, RotationByAnInfiniteAngleIsAnInvalidOperation)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row
    {
        const char* name;
        void (*rotate)(dtransform&, double);
    } rows[] = {{"rotate_x", [](dtransform& t, double a) { t.rotate_x(a); }},
                {"rotate_z", [](dtransform& t, double a) { t.rotate_z(a); }}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        dtransform t;
        // The depth of the thread's stack is noted before the call. An error leaves the rotation
        // by an exception, so comparing afterwards shows that no entry was left behind.
        const int depth = threadinfo::current()->stack->depth();
        EXPECT_STREQ(error_of([&] { r.rotate(t, inf); }).errmsg.c_str(),
                     "Invalid Floating-Point Operation");
        EXPECT_EQ(threadinfo::current()->stack->depth(), depth);
        // The error may have changed the floating-point state, so the traps are armed again before
        // the next row; otherwise that row might not raise anything.
        platform::thread_fp_setup();
    }
}

TEST_F(Geometry, InverseTransforms)
{
    dtransform t;
    t.translate(1, 2, 3);
    t.eye = 500;
    t.centre_u = 0.25;
    // The spare field is set to show that it is not carried over. The expected object below keeps
    // its default there, while eye and centre_u are copied from the source.
    t.spare[0] = 9;
    dtransform inv;
    ASSERT_TRUE(inv.invert(t));
    dtransform want;
    want.translate(-1, -2, -3);
    want.eye = 500;
    want.centre_u = 0.25;
    // A byte comparison also tells 0 from -0, so the inverse of a pure shift must have clean zeros
    // and not merely values that compare equal.
    EXPECT_EQ(std::memcmp(&inv, &want, sizeof want), 0);

    dtransform v;
    v.translate(1, -2, 3);
    v.scale(2, 0.5, 3);
    v.rotate_z(0.4);
    v.rotate_x(-1.1);
    ASSERT_TRUE(inv.invert(v));
    dtransform self = v;
    // Source and destination are the same object here, so the inverse must not read an element
    // that it has already overwritten.
    ASSERT_TRUE(self.invert(self)); // in place
    for (const dpoint3& p : {dpoint3{0, 0, 0}, dpoint3{1, 2, 3}, dpoint3{-4, 0.5, 7}}) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y << "," << p.z);
        dpoint3 q, back;
        v.apply(q, p);
        inv.apply(back, q);
        EXPECT_TRUE(near3(back, p, 1e-13));
        self.apply(back, q);
        EXPECT_TRUE(near3(back, p, 1e-13));
    }

    dtransform flat;
    flat.scale(1, 0, 1);
    // The target starts with a usable transform. A y scale of 0 cannot be undone, so invert must
    // notice this before writing anything and leave the old contents whole.
    dtransform out = v;
    EXPECT_FALSE(out.invert(flat));
    EXPECT_EQ(std::memcmp(&out, &v, sizeof v), 0); // untouched
}

TEST_F(Geometry, TransformPrintout)
{
    dtransform t;
    t.translate(1, 2, 0.5);
    char* buf = nullptr;
    size_t size = 0;
    // The stream allocates its own buffer and updates buf and size when it is flushed or closed.
    // They are therefore read only after fclose, and the buffer must be freed here.
    FILE* f = open_memstream(&buf, &size);
    ASSERT_NE(f, nullptr);
    t.print(f, "view");
    // A null title still produces its line, only empty, so both printouts have the same number of
    // lines. The fourth row of numbers begins with the eye distance, 1e6.
    t.print(f, nullptr);
    std::fclose(f);
    const std::string rows = "1.000000e+00 0.000000e+00 0.000000e+00 -1.000000e+00 \n"
                             "0.000000e+00 1.000000e+00 0.000000e+00 -2.000000e+00 \n"
                             "0.000000e+00 0.000000e+00 1.000000e+00 -5.000000e-01 \n"
                             "1.000000e+06 0.000000e+00 0.000000e+00 0.000000e+00 \n";
    EXPECT_EQ(std::string(buf, size), "view\n" + rows + "\n" + rows);
    std::free(buf);
}

// ---- frames and tensors ----

TEST_F(Geometry, FrameStartsZeroAndReleasesItsMatrix)
{
    const std::int64_t start = my_bytes();
    {
        frame3 f;
        EXPECT_EQ(f.matrix.rows(), 3);
        EXPECT_EQ(f.matrix.cols(), 3);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j)
                EXPECT_EQ(f.matrix(i, j), 0);
        for (double c : f.coord)
            EXPECT_EQ(c, 0);
        // Confirms that the matrix is counted at all. Without this, the final comparison would
        // also pass if the allocation had gone unrecorded.
        EXPECT_GT(my_bytes(), start);
    }
    EXPECT_EQ(my_bytes(), start);
}

void fill_matrix(dmatrix& m, int rows, int cols, double base)
{
    // Each element becomes base + 10 * row + column, so a value shows where it came from: with
    // base 300, the element at row 2, column 4 is 324. This stays unique while there are fewer
    // than ten columns.
    m.Resize(rows, cols, 0);
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j)
            m(i, j) = base + 10 * i + j;
}

TEST_F(Geometry, TensorSlicesHoldTheirMatrices)
{
    const std::int64_t start = my_bytes();
    {
        dtensor t;
        // The arguments are slices, rows, columns and the number of slices to reserve. The slices
        // are stacked in one matrix, so 3 slices of 2 rows need 6 rows of storage.
        t.resize(3, 2, 4, 3);
        EXPECT_EQ(t.slices(), 3);
        EXPECT_EQ(t.slice_rows(), 2);
        EXPECT_EQ(t.slice_elements(), 8);
        EXPECT_EQ(t.cols(), 4);
        EXPECT_EQ(t.storage().rows(), 6);
        dmatrix m;
        for (int k = 1; k <= 3; ++k) {
            fill_matrix(m, 2, 4, 100 * k);
            // The same matrix is refilled for the next slice, so the values checked below survive
            // only if set copies the elements.
            t.set(k, m);
        }
        for (int k = 1; k <= 3; ++k)
            for (int i = 1; i <= 2; ++i)
                for (int j = 1; j <= 4; ++j) {
                    SCOPED_TRACE(testing::Message() << k << "," << i << "," << j);
                    EXPECT_EQ(t(k, i, j), 100 * k + 10 * i + j);
                }
        // More slices within the reserve keep the block and the slices already set.
        const double* block = t.storage().store();
        t.resize(3, 2, 4, 3);
        // Going down to 2 slices and back to 3 stays within the reserve. The third slice must
        // still hold its values afterwards, so shrinking neither clears nor releases anything.
        t.resize(2, 2, 4, 3);
        t.resize(3, 2, 4, 3);
        EXPECT_EQ(t.storage().store(), block);
        EXPECT_EQ(t(3, 2, 4), 324);
        t.resize(5, 2, 4, 5); // beyond the reserve: a new block, contents kept
        EXPECT_EQ(t.storage().row_capacity(), 10);
        EXPECT_EQ(t(2, 1, 1), 211);
        EXPECT_EQ(t(5, 2, 4), 0);
        // The block of m is in the same byte count as the tensor, so it has to be given back
        // before the count is compared with the start.
        m.Release();
    }
    EXPECT_EQ(my_bytes(), start);
}

TEST_F(Geometry, TensorRefusesAMatrixOfAnotherShape)
{
    dtensor t;
    t.resize(2, 2, 3, 2);
    dmatrix m;
    // The slices are 2 by 3. The first and last shapes differ in columns alone, and the middle two
    // in rows alone, so both dimensions have to be tested.
    struct Case
    {
        int rows, cols;
    } cases[] = {{2, 2}, {3, 3}, {1, 3}, {2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
        fill_matrix(m, c.rows, c.cols, 0);
        rt_exception e = error_of([&] { t.set(1, m); });
        EXPECT_EQ(e.errmsg, "Size Mismatch in dtensor::set");
        EXPECT_EQ(e.code, 1);
        // A copy that had begun would have put 11 here. The remaining 0 shows that the shape is
        // checked before any element is written.
        EXPECT_EQ(t(1, 1, 1), 0);
    }
}

TEST_F(Geometry, TensorIdentitySlices)
{
    dtensor t;
    t.resize(3, 2, 2, 3);
    dmatrix m;
    // The slices are filled with non-zero values first, so set_identity has to clear the elements
    // off the diagonal as well as set those on it. The diagonal restarts in each slice and does
    // not run on through the stacked storage.
    fill_matrix(m, 2, 2, 5);
    for (int k = 1; k <= 3; ++k)
        t.set(k, m);
    t.set_identity();
    for (int k = 1; k <= 3; ++k)
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 2; ++j)
                EXPECT_EQ(t(k, i, j), i == j ? 1 : 0);

    dtensor r;
    // A slice of 2 rows and 3 columns has no identity, so the call must end in an error.
    r.resize(2, 2, 3, 2);
    rt_exception e = error_of([&] { r.set_identity(); });
    EXPECT_EQ(e.errmsg, "MATRIX DIMENSION ERROR");
    EXPECT_EQ(e.code, 1);
}

} // namespace
