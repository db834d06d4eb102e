// Joints: creation, the merging rule of find-or-add, the merge tolerance set
// when the boundaries are read, copies, lookups and the joint listing.
#include "domaintest.h"

#include "numerics/bounds.h"

#include <cmath>

using namespace domaintest;

// Nearness does not decide a merge: at x = 0.08 joint b is closer (0.07 away against 0.08), yet a
// is returned because its number is lower. The count of 2 further down confirms that none of the
// matching calls appended a joint.
TEST(joints, find_or_add_merges_within_the_tolerances_and_prefers_the_lower_number)
{
    domain d(nullptr);
    // The tolerances are set by hand because this test never calls merge_tolerance. new_joint
    // takes no bounds and appends without a search, so the two starting joints cannot merge.
    d.bnds.sx = d.bnds.sy = 0.1;
    const int a = d.joints.new_joint(0.0, 0.0, 0.0);
    const int b = d.joints.new_joint(0.15, 0.0, 0.0);
    // (0.08, 0) lies within 0.1 of both; the first in number order wins.
    EXPECT_EQ(d.joints.find_near2(0.08, 0.0, 0.1, 0.1), a);
    EXPECT_EQ(d.joints.find_or_add2(0.08, 0.0, d.bnds), a);
    // Joint a is 0.2 away in x and drops out; b is 0.05 away on both axes and matches.
    EXPECT_EQ(d.joints.find_or_add2(0.2, 0.05, d.bnds), b);
    // Limits count as near; each axis is compared on its own.
    EXPECT_EQ(d.joints.find_near2(0.1, 0.1, 0.1, 0.1), a);
    EXPECT_EQ(d.joints.count(), 2);
    const int c = d.joints.find_or_add2(0.5, 0.0, d.bnds);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(d.joints.joint(c).base, 3);
    EXPECT_EQ(d.joints.joint(c).kind, jointrec::plain);
    EXPECT_EQ(d.joints.joint(c).live, 1);
    EXPECT_EQ(d.bnds.xmax, 0.5); // the bounds grew by the new joint
}

// With feature_induction at 0 a joint is appended even on top of an existing one, which other
// tests here use to keep coincident or close joints apart.
TEST(joints, feature_induction_zero_always_appends)
{
    domain d(nullptr);
    d.feature_induction = 0;
    const int a = joint(d, 1.0, 2.0);
    const int b = joint(d, 1.0, 2.0);
    EXPECT_NE(a, b);
    EXPECT_EQ(d.joints.count(), 2);
    d.feature_induction = 1;
    // Joints 1 and 2 both stand at (1, 2) by now, so the restored search has two exact matches and
    // returns the lower number.
    EXPECT_EQ(joint(d, 1.0, 2.0), a);
}

TEST(joints, three_dimensional_find_or_add_compares_z_too)
{
    domain d(nullptr);
    d.bnds.sx = d.bnds.sy = d.bnds.sz = 0.01;
    const int a = d.joints.find_or_add3({0, 0, 0}, d.bnds);
    // The z distance of 0.01 equals its tolerance and still counts as near. The next point has the
    // same x and y as the first joint, so z alone keeps the two apart.
    EXPECT_EQ(d.joints.find_or_add3({0.005, 0, 0.01}, d.bnds), a);
    EXPECT_NE(d.joints.find_or_add3({0, 0, 0.5}, d.bnds), a);
    EXPECT_EQ(d.bnds.zmax, 0.5);
}

TEST(joints, merge_tolerance_follows_the_closest_pair)
{
    struct row
    {
        const char* name;
        std::vector<dpoint> pts;
        // Zero means not given. A given mergedist replaces the step and both axis tolerances,
        // while xmerge changes sx and leaves step and sy as derived.
        double mergedist, xmerge;
        double step, sx, sy;
    };
    const row rows[] = {
        {"one apart", {{0, 0}, {1, 0}, {5, 5}}, 0, 0, 1e-5, 1e-5, 1e-5},
        {"half apart truncates toward zero", {{0, 0}, {0, 0.5}}, 0, 0, 1e-5, 1e-5, 1e-5},
        {"three apart", {{0, 0}, {3, 0}}, 0, 0, 1e-4, 1e-4, 1e-4},
        {"MERGEDIST replaces it", {{0, 0}, {1, 0}}, 0.02, 0, 0.02, 0.02, 0.02},
        {"XMERGEDIST sets the x axis", {{0, 0}, {1, 0}}, 0, 0.3, 1e-5, 0.3, 1e-5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        domain d(nullptr);
        // Turns merging off while the points are added, so every row reaches merge_tolerance with
        // the full set of joints.
        d.feature_induction = 0;
        for (const dpoint& p : r.pts)
            joint(d, p.x, p.y);
        d.bnds.rstep = r.mergedist;
        d.bnds.rsx = r.xmerge;
        d.joints.merge_tolerance(d.bnds);
        EXPECT_DOUBLE_EQ(d.bnds.step, r.step);
        EXPECT_DOUBLE_EQ(d.bnds.sx, r.sx);
        EXPECT_DOUBLE_EQ(d.bnds.sy, r.sy);
    }
}

TEST(joints, merge_tolerance_of_one_joint_is_zero)
{
    domain d(nullptr);
    joint(d, 3, 4);
    // A nonzero start value shows that merge_tolerance writes the zero itself when there is no
    // pair to measure.
    d.bnds.step = 7;
    d.joints.merge_tolerance(d.bnds);
    EXPECT_EQ(d.bnds.step, 0.0);
}

// Regression: joints that all coincide left the closest distance at its start
// value and made a merge distance of about 1e145.
TEST(joints, coincident_joints_merge_within_the_grid_quantum)
{
    domain d(nullptr);
    d.feature_induction = 0;
    joint(d, 0, 0);
    joint(d, 10, 0); // sets a grid quantum
    // Moves the joint by hand after it was added, so the pair coincides while the bounds keep the
    // quantum gained from the 10 wide extent. Adding both at the origin would not give that
    // extent.
    d.joints.joint(2).x = 0.0;
    const double quantum = d.bnds.quantum;
    // With a quantum of zero the equalities below would not tell the fallback from a plain zero
    // distance.
    ASSERT_GT(quantum, 0.0);
    d.joints.merge_tolerance(d.bnds);
    EXPECT_EQ(d.bnds.step, quantum);
    EXPECT_EQ(d.bnds.sx, quantum);
}

// A copy takes the tag, kind and forward periodic link and records its original as base. The
// reverse link rimage and the edge list start empty, since they describe what is attached to the
// original.
TEST(joints, copy_and_edge_lookups)
{
    domain d(nullptr);
    const int a = joint(d, 1, 1);
    jointrec& ja = d.joints.joint(a);
    ja.bctag = 4, ja.periodic = 2, ja.pimage = 9, ja.kind = jointrec::fixpoint, ja.rimage = 5;
    ja.edges.append(7);
    const int c = d.joints.copy_joint(a);
    const jointrec& jc = d.joints.joint(c);
    EXPECT_EQ(jc.bctag, 4);
    EXPECT_EQ(jc.base, a);
    EXPECT_EQ(jc.periodic, 2);
    EXPECT_EQ(jc.pimage, 9);
    EXPECT_EQ(jc.rimage, 0);
    EXPECT_EQ(jc.kind, jointrec::fixpoint);
    EXPECT_EQ(jc.edges.length(), 0);
    EXPECT_EQ(d.joints.joint_has_edge(a, 7), 7);
    EXPECT_EQ(d.joints.joint_has_edge(a, 8), 0);
    // Edges and faces are looked up in separate lists, so edge number 7 is not found as a face.
    EXPECT_EQ(d.joints.joint_has_face(a, 7), 0);
}

TEST(joints, lookups_outside_the_range_raise)
{
    domain d(nullptr);
    joint(d, 0, 0);
    // Numbers start at 1, so with one joint these are the value just below the range, the one just
    // above it and a negative one.
    for (int j : {0, 2, -1}) {
        SCOPED_TRACE(j);
        rt_exception e = raised([&] { d.joints.joint(j); });
        EXPECT_NE(e.code, rt_exception::none);
        EXPECT_NE(e.errmsg.find("Joint"), std::string::npos);
    }
    EXPECT_NE(raised([&] { d.regions.region(1); }).code, rt_exception::none);
    EXPECT_NE(raised([&] { d.periodics.map(1); }).code, rt_exception::none);
    EXPECT_NE(raised([&] { d.edges.edge(1); }).code, rt_exception::none);
}

TEST(joints, listing)
{
    domain d(nullptr);
    const int a = joint(d, 1, 2);
    jointrec& j = d.joints.joint(a);
    j.bctag = 3, j.periodic = 1, j.kind = jointrec::fillet;
    j.edges.append(4), j.edges.append(12);
    j.regions.append(2);
    EXPECT_EQ(printed([&](FILE* f) { d.joints.print_joint(a, f); }),
              "Joint    1 x= 1.000000 y= 2.000000 z= 0.000000  base=1 BCTAG=3 periodic=1 fillet\n"
              "    2 Edges:     4   12\n"
              "    1 Regions:     2\n");
    // A dead joint still holds its tag, kind and lists, but the listing stops after the base
    // number.
    j.live = 0;
    EXPECT_EQ(printed([&](FILE* f) { d.joints.print_joint(a, f); }),
              "Joint    1 x= 1.000000 y= 2.000000 z= 0.000000  base=1  DEAD\n");
}

TEST(joints, merge_tolerance_finds_the_closest_pair_among_many)
{
    domain d(nullptr);
    d.feature_induction = 0;
    std::uint32_t seed = 99;
    // The unsigned product wraps modulo 2^32, which is well defined, and the division brings the
    // value into [0, 1).
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
    // The order in which the two calls run is up to the compiler. That does no harm, because the
    // expected value is worked out from the stored coordinates.
    for (int i = 0; i < 300; ++i)
        joint(d, 100 * next(), 100 * next());
    double best = 1e300;
    for (int i = 1; i <= 300; ++i)
        for (int j = i + 1; j <= 300; ++j) {
            const double dx = d.joints.joint(i).x - d.joints.joint(j).x;
            const double dy = d.joints.joint(i).y - d.joints.joint(j).y;
            best = std::min(best, dx * dx + dy * dy);
        }
    d.joints.merge_tolerance(d.bnds);
    EXPECT_DOUBLE_EQ(d.bnds.step, std::pow(10.0, std::trunc(std::log10(1e-5 * std::sqrt(best)))));
}

// The lookup goes through a grid of the joints: it must find what a search in
// number order finds, as the tolerances grow (the grid is made anew) and for
// points far from the others or exactly a tolerance away.
TEST(joints, find_near2_finds_what_a_search_in_turn_finds)
{
    domain d(nullptr);
    // The reference search: inclusive limits on each axis, lowest number first, 0 when nothing is
    // near.
    const auto in_turn = [&](double x, double y, double tx, double ty) {
        for (int j = 1; j <= d.joints.count(); ++j) {
            const jointrec& r = d.joints.joint(j);
            if (std::fabs(r.x - x) <= tx && std::fabs(r.y - y) <= ty) return j;
        }
        return 0;
    };
    std::uint32_t seed = 12345;
    const auto next = [&] { // a small linear congruential sequence in [0, 1)
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0;
    };
    int found = 0;
    for (double tol : {0.0, 1e-3, 1e-3, 0.02, 0.5}) {
        for (int k = 0; k < 400; ++k) {
            // Coordinates are rounded down to a lattice of 0.01 between 0 and 1.99, so coincident
            // joints and exact hits do occur.
            const double x = std::floor(next() * 200) * 0.01, y = std::floor(next() * 200) * 0.01;
            if (next() < 0.3) d.joints.new_joint(x, y, 0.0);
            // Rounding may put y + tol a hair outside the limit. Both searches receive the same
            // numbers, so they must still agree on which side it falls.
            const double qx = x + (next() - 0.5) * 2 * tol, qy = y + tol; // y exactly at the limit
            SCOPED_TRACE(::testing::Message() << tol << " (" << qx << ", " << qy << ")");
            const int expected = in_turn(qx, qy, tol, tol);
            ASSERT_EQ(d.joints.find_near2(qx, qy, tol, tol), expected);
            found += expected != 0;
        }
    }
    // Guards against a run in which nearly all comparisons are 0 against 0.
    EXPECT_GT(found, 100);
    // Far out and huge coordinates fall back to the search in turn.
    const int far = d.joints.new_joint(1e300, -1e300, 0.0);
    EXPECT_EQ(d.joints.find_near2(1e300, -1e300, 0.5, 0.5), far);
    EXPECT_EQ(d.joints.find_near2(-1e300, 1e300, 0.5, 0.5), 0);
    EXPECT_EQ(d.joints.find_near2(1e15, 0.0, 0.5, 0.5), 0);
}
