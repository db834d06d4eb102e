// Edge records: line edges and their reuse, copies, splitting at a joint,
// the joints' edge lists, station tables and the edge listing.
#include "domaintest.h"

#include "baselib/numconst.h"

#include <cmath>

using namespace domaintest;

// The returned number carries the direction: positive when the joints are given in the stored
// start-to-end order, negative when they are given the other way round.
TEST(edges, make_line_edge_reuses_an_edge_between_the_same_joints)
{
    domain d(nullptr);
    const int a = joint(d, 0, 0), b = joint(d, 1, 0), c = joint(d, 1, 1);
    const int ab = edges::make_line_edge(d.edges, d.joints, a, b, d.bnds);
    EXPECT_EQ(ab, 1);
    const edgerec& e = d.edges.edge(ab);
    EXPECT_EQ(e.base.length(), 1);
    EXPECT_EQ(e.base[1], ab);
    EXPECT_EQ(e.flags & edgerec::alive, edgerec::alive);
    EXPECT_EQ(e.flags & edgerec::curved, 0u);
    EXPECT_DOUBLE_EQ(e.length, 1.0);
    EXPECT_DOUBLE_EQ(e.a, 0.0);
    // For the direction (1, 0) the coefficients come out as a = 0 and b = -1, the pattern (dy,
    // -dx).
    EXPECT_DOUBLE_EQ(e.b, -1.0);
    EXPECT_EQ(edges::make_line_edge(d.edges, d.joints, b, a, d.bnds), -ab);
    d.edges.edge(ab).flags &= ~edgerec::alive; // dead edges are found too
    // The lookup goes by joints and ignores the alive flag, so the count stays at 1 and a cleared
    // edge keeps its number.
    EXPECT_EQ(edges::make_line_edge(d.edges, d.joints, a, b, d.bnds), ab);
    EXPECT_EQ(d.edges.count(), 1);
    EXPECT_EQ(edges::make_line_edge(d.edges, d.joints, b, c, d.bnds), 2);
    EXPECT_EQ(d.bnds.smallest, 1.0);
    const edgerec& bc = d.edges.edge(2);
    EXPECT_EQ(bc.box.xmin, 1.0);
    EXPECT_EQ(bc.box.ymax, 1.0);
}

TEST(edges, vline_edges)
{
    domain d(nullptr);
    // The two joints share x and y and differ only in z, so the edge's whole length of 2 comes
    // from z.
    const int a = d.joints.new_joint(1, 1, 0), b = d.joints.new_joint(1, 1, 2);
    const int e = edges::make_vline_edge(d.edges, d.joints, a, b, d.bnds);
    EXPECT_EQ(d.edges.edge(e).kind, edgekind::vline);
    EXPECT_DOUBLE_EQ(d.edges.edge(e).length, 2.0);
    EXPECT_EQ(d.edges.edge(e).vseg.end.z, 2.0);
    EXPECT_EQ(edges::make_vline_edge(d.edges, d.joints, b, a, d.bnds), -e);
    // The joints match edge 1 but the kind does not, so a second edge is made instead of the vline
    // being returned.
    EXPECT_EQ(edges::make_line_edge(d.edges, d.joints, a, b, d.bnds), 2); // kinds differ
}

TEST(edges, copy_takes_the_listed_fields)
{
    domain d(nullptr);
    const int e = line(d, 0, 0, 2, 0);
    edgerec& s = d.edges.edge(e);
    // Nearly every field gets its own value, so a wrong or swapped field in the copy shows up by
    // its number.
    s.bctag = 3, s.left = 1, s.right = 2, s.flags |= edgerec::feature, s.sheet = 4, s.layer = 5;
    s.merge = 6, s.rimage = 7, s.pimage = 8, s.periodic = 9, s.name = "top";
    s.regions.append(1), s.faces.append(2), s.spaces.append(3), s.bloops.append(4);
    s.station_values.append(1.0);
    // s is read again after this call has added a record, so the test relies on the edge store
    // keeping references valid as it grows.
    const int c = edges::copy_edge(d.edges, e);
    const edgerec& k = d.edges.edge(c);
    EXPECT_EQ(k.start, s.start);
    EXPECT_EQ(k.bctag, 3);
    EXPECT_EQ(k.left, 1);
    EXPECT_EQ(k.right, 2);
    EXPECT_TRUE(k.flags & edgerec::feature);
    EXPECT_EQ(k.sheet, 4);
    // Layer, merge and rimage start from 0 in the copy although the source holds 5, 6 and 7; the
    // loops and the station table checked below are left behind as well.
    EXPECT_EQ(k.layer, 0);
    EXPECT_EQ(k.merge, 0);
    EXPECT_EQ(k.rimage, 0);
    EXPECT_EQ(k.pimage, 8);
    EXPECT_EQ(k.periodic, 9);
    EXPECT_STREQ(k.name.c_str(), "top");
    EXPECT_EQ(k.base.length(), 1);
    EXPECT_EQ(k.base[1], e); // the source's base list
    EXPECT_EQ(k.regions.length(), 1);
    EXPECT_EQ(k.faces.length(), 1);
    EXPECT_EQ(k.spaces.length(), 1);
    EXPECT_EQ(k.bloops.length(), 0);
    EXPECT_EQ(k.station_values.length(), 0);
    EXPECT_EQ(k.b, s.b);
    EXPECT_EQ(k.length, 2.0);
}

TEST(edges, splitting_a_line)
{
    domain d(nullptr);
    const int e = line(d, 0, 0, 4, 0);
    // The loop entry is put on the edge before the split so that the new piece can be seen to
    // inherit it.
    d.edges.edge(e).bloops.append(2);
    const int j = joint(d, 1, 0);
    // The returned number is a new edge for the part from the old start to j; the old number stays
    // with the part from j to the old end.
    const int n = edges::split(d.edges, d.joints, e, j, d.bnds);
    const edgerec& first = d.edges.edge(n);
    const edgerec& rest = d.edges.edge(e);
    EXPECT_EQ(first.start, 1);
    EXPECT_EQ(first.end, j);
    EXPECT_EQ(rest.start, j);
    EXPECT_EQ(rest.end, 2);
    EXPECT_DOUBLE_EQ(first.length, 1.0);
    EXPECT_DOUBLE_EQ(rest.length, 3.0);
    EXPECT_EQ(first.bloops.length(), 1);
    EXPECT_EQ(rest.split_bases.length(), 1);
    EXPECT_EQ(first.box.xmax, 1.0);
    EXPECT_EQ(rest.box.xmax, 4.0); // the old box still encloses the rest
    // The pieces are found by their new joints, the old pair no longer; a
    // removal renumbers the edges, and they are found by their new numbers.
    EXPECT_EQ(edges::make_line_edge(d.edges, d.joints, j, 1, d.bnds), -n);
    EXPECT_EQ(edges::make_line_edge(d.edges, d.joints, j, 2, d.bnds), e);
    const int count = d.edges.count();
    // Joints 1 and 2 no longer bound any edge after the split, so asking for the line between them
    // makes a third one.
    const int whole = edges::make_line_edge(d.edges, d.joints, 1, 2, d.bnds);
    EXPECT_EQ(whole, count + 1);
    // With e = 1, n = 2 and whole = 3, removing e moves the others down to 1 and 2, and the lookup
    // by joints has to follow.
    d.edges.remove(e);
    EXPECT_EQ(edges::make_line_edge(d.edges, d.joints, 1, 2, d.bnds), whole - 1);
    EXPECT_EQ(edges::make_line_edge(d.edges, d.joints, 1, j, d.bnds), n - 1);
}

TEST(edges, splitting_an_arc_keeps_its_sweep)
{
    struct row
    {
        const char* name;
        // Both angles are measured from the start joint, which lies at angle 0, so "at" is also
        // the sweep expected of the first piece.
        double sweep, at;
    };
    // A joint's position alone gives its angle only up to whole turns. In the third row 4.0 is the
    // same point as about -2.28, and the split has to choose the one that lies within the sweep of
    // 4.7. In the last row the remaining piece still sweeps -3.5, more than half a turn.
    const row rows[] = {{"counter-clockwise", 1.5, 0.6},
                        {"clockwise", -1.5, -1.1},
                        {"three quarters of a turn", 4.7, 4.0},
                        {"clockwise beyond half a turn", -4.0, -0.5}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        domain d(nullptr);
        const double rad = 2.0;
        const int s = joint(d, rad, 0);
        // An end joint of 0 with form 3 lets the call create the end joint from the centre and the
        // sweep, which is in radians.
        const int e = edges::make_arc_edge(d.edges, d.joints, s, 0, 0, 3, {0, 0}, 0, r.sweep,
                                           d.bnds, Thrower());
        ASSERT_GT(e, 0);
        EXPECT_DOUBLE_EQ(d.edges.edge(e).arc.sweep, r.sweep);
        const int j = joint(d, rad * std::cos(r.at), rad * std::sin(r.at));
        const int n = edges::split(d.edges, d.joints, e, j, d.bnds);
        const edgerec& a = d.edges.edge(n);
        const edgerec& b = d.edges.edge(e);
        EXPECT_NEAR(a.arc.sweep, r.at, 1e-12);
        EXPECT_NEAR(a.arc.sweep + b.arc.sweep, r.sweep, 1e-12);
        EXPECT_NEAR(a.length, std::fabs(a.arc.sweep) * rad, 1e-12);
        EXPECT_NEAR(b.length, std::fabs(b.arc.sweep) * rad, 1e-12);
    }
}

TEST(edges, splitting_a_spline_piece_is_refused)
{
    domain d(nullptr);
    const int e = line(d, 0, 0, 1, 0);
    // Only the kind is changed and no spline data is set, so the refusal has to come from the kind
    // alone.
    d.edges.edge(e).kind = edgekind::cubic;
    quiet_logs q;
    rt_exception x = raised([&] { edges::split(d.edges, d.joints, e, joint(d, 0.5, 0), d.bnds); });
    EXPECT_NE(x.errmsg.find("Illegal Spline Split"), std::string::npos);
    // The refusal leaves no half-made piece behind.
    EXPECT_EQ(d.edges.count(), 1);
}

TEST(edges, joinings_list_each_joints_edges_in_order)
{
    domain d(nullptr);
    polygon(d, rect(0, 0, 1, 1));
    // The stray 99 must be gone afterwards: joinings rebuilds each list instead of adding to it.
    d.joints.joint(1).edges.append(99);
    edges::joinings(d.edges, d.joints);
    const lvector& l = d.joints.joint(1).edges;
    // Joint 1 starts edge 1 and ends edge 4, the side that closes the rectangle; joint 3 likewise
    // lies between edges 2 and 3.
    ASSERT_EQ(l.length(), 2);
    EXPECT_EQ(l[1], 1);
    EXPECT_EQ(l[2], 4);
    EXPECT_EQ(d.joints.joint(3).edges[1], 2);
}

TEST(edges, station_tables)
{
    domain d(nullptr);
    const int e = line(d, 0, 0, 10, 0);
    edgerec& r = d.edges.edge(e);
    dpoint3 out;
    EXPECT_EQ(edges::interp_feature(r, d.joints, {1, 0}, out), 0.0); // no stations
    // Distances rise along the edge and each value belongs to the station at the same index.
    const double dist[] = {0, 4, 10}, vals[] = {1, 3, 0};
    for (int i = 0; i < 3; ++i) {
        r.station_dist.append(dist[i]);
        r.station_values.append(vals[i]);
        r.station_points.append({dist[i], 0, 0});
    }
    // Two units along is halfway from station 0 to station 4, so the value is 1 + (3 - 1) * 2 / 4
    // = 2.
    EXPECT_DOUBLE_EQ(edges::interp_feature(r, d.joints, {2, 0}, out), 2.0);
    EXPECT_DOUBLE_EQ(out.x, 2.0);
    // Distance 7 is halfway from 4 to 10: 3 + (0 - 3) * 3 / 6 = 1.5.
    EXPECT_DOUBLE_EQ(edges::interp_feature(r, 7.0), 1.5);
    EXPECT_DOUBLE_EQ(edges::interp_feature(r, 12.0), 0.0); // beyond: the last station
    EXPECT_DOUBLE_EQ(edges::feature_at(r, d.joints, {4, 0}), 3.0);
}

TEST(edges, listing)
{
    domain d(nullptr);
    const int e = line(d, 0, 0, 2, 0);
    edgerec& r = d.edges.edge(e);
    EXPECT_EQ(printed([&](FILE* f) { edges::print(r, f); }),
              "Edge     1  Joints    1 to    2 BCTAG=0  type=line  base=(1) length= 2.000000 "
              "regions=() interior\n");
    // Fields still at their empty value, such as layer, name and loops, were left out of the first
    // listing; setting them here makes them appear.
    r.bctag = 2, r.layer = 1, r.name = "Side", r.periodic = 3, r.flags |= edgerec::feature;
    r.flags |= edgerec::jump;
    r.bloops.append(1), r.bloops.append(2), r.base.append(7);
    r.regions.append(1), r.regions.append(2), r.spaces.append(5), r.faces.append(4);
    EXPECT_EQ(printed([&](FILE* f) { edges::print(r, f); }),
              "Edge     1  Joints    1 to    2 BCTAG=2  type=line  base=(1,7) bloops=(1,2) layer=1 "
              "length= 2.000000 regions=(1 2 ) spaces=(5)  name=Side feature periodic=3 jump\n"
              "    1 Faces:     4\n"
              "    2 Regions:     1    2\n");
    // A dead edge prints its joints and stops, even though its other fields are still filled.
    r.flags &= ~edgerec::alive;
    EXPECT_EQ(printed([&](FILE* f) { edges::print(r, f); }),
              "Edge     1  Joints    1 to    2 DEAD\n");
    // The edge is still dead here, yet a nonzero merge number is printed in place of DEAD.
    r.merge = 4;
    EXPECT_EQ(printed([&](FILE* f) { edges::print(r, f); }),
              "Edge     1  Joints    1 to    2  MERGE 4\n");

    // This is joint 3; the arc call adds joint 4 at (0, 1), and a quarter turn of radius 1 gives
    // the length 1.570796.
    const int s = joint(d, 1, 0);
    const int a = edges::make_arc_edge(d.edges, d.joints, s, 0, 0, 3, {0, 0}, 0, numconst::half_pi,
                                       d.bnds, Thrower());
    EXPECT_EQ(printed([&](FILE* f) { edges::print(d.edges.edge(a), f); }),
              "Edge     2  Joints    3 to    4 BCTAG=0  type=arc  base=(2) length= 1.570796 "
              "regions=() interior\n"
              "      center=(0,0) rad=(1,1) ang=0 dang=1.5708\n");
}
