// Regions, loops, periodic maps, faces, the domain record with its listing,
// the domain container and the domain description.
#include "domaintest.h"

#include "domain/domainspec.h"
#include "trees/trees.h"

#include <regex>

using namespace domaintest;

namespace {
// Byte count of the current thread. A test reads it before and after a scope; equal values mean
// that what was allocated in between has been released.
std::int64_t counter()
{
    return threadinfo::current()->bytes.load();
}
} // namespace

TEST(regions, new_and_copied_regions)
{
    domain d(nullptr);
    // A base of 0 makes the region its own base, while any other number, such as the 7 below, is
    // kept as given.
    const int a = d.regions.new_region(regionrec::includereg, 0, 1);
    const int b = d.regions.new_region(regionrec::excludereg, 7, 2);
    EXPECT_EQ(d.regions.region(a).base, a);
    EXPECT_EQ(d.regions.region(b).base, 7);
    EXPECT_EQ(d.regions.region(b).layer, 2);
    EXPECT_EQ(d.regions.region(a).box.xmax, 0.0); // zero until the boxes are set
    regionrec& r = d.regions.region(b);
    // Every field set here differs from its default, so the checks below can tell a copied field
    // from a reset one.
    r.tag = 5, r.name = "Core", r.material = 3, r.lower_match = 2, r.void_flag = 1;
    r.loops.append(1), r.spaces.append(4), r.variables.append(1);
    r.box.xmax = 9;
    const int c = d.regions.copy_region(b);
    const regionrec& k = d.regions.region(c);
    // The copy takes over the kind, base, tag, box and the three lists.
    EXPECT_EQ(k.kind, regionrec::excludereg);
    EXPECT_EQ(k.base, 7);
    EXPECT_EQ(k.tag, 5);
    EXPECT_EQ(k.box.xmax, 9.0);
    EXPECT_EQ(k.loops.length(), 1);
    EXPECT_EQ(k.spaces.length(), 1);
    EXPECT_EQ(k.variables.length(), 1);
    // The name, material, match and void flag stay with the original and start afresh in the copy.
    EXPECT_TRUE(k.name.empty());
    EXPECT_EQ(k.material, 0);
    EXPECT_EQ(k.lower_match, 0);
    EXPECT_EQ(k.void_flag, 0);
}

TEST(regions, listing)
{
    domain d(nullptr);
    const int r = d.regions.new_region(regionrec::featurereg, 0, 1);
    regionrec& g = d.regions.region(r);
    g.tag = 2;
    g.name = "Hole";
    // Twelve loops overflow the ten entries of a printed row, which brings out the continuation
    // line.
    for (int i = 1; i <= 12; ++i)
        g.loops.append(i);
    // The base prints as 1 because the region was made with base 0. Empty lists still print their
    // headings.
    EXPECT_EQ(printed([&](FILE* f) { d.regions.print_region(r, f); }),
              "Region    1 Tag=2, Layer=1, Base Region=1 featurereg, name=Hole\n"
              "Loops:      1      2      3      4      5      6      7      8      9     10\n"
              "      |      11     12\n"
              "Faces:\n"
              "Spaces:\n"
              "\n");
}

TEST(loops, names_copies_and_listing)
{
    domain d(nullptr);
    const int a = d.loops.new_loop();
    const int b = d.loops.new_loop();
    d.loops.loop(b).name = "Outer";
    // The comparison ignores case but needs the whole name, so "Out" below does not find "Outer".
    EXPECT_EQ(d.loops.find_loop_name(bstring("OUTER")), b);
    EXPECT_EQ(d.loops.find_loop_name(bstring("")), 0); // unnamed loops never match
    EXPECT_EQ(d.loops.find_loop_name(bstring("Out")), 0);
    // Odd edges go in positive and even ones negative; 23 of them fill two printed rows of ten and
    // part of a third.
    for (int i = 1; i <= 23; ++i)
        d.loops.add_edge(a, i % 2 ? i : -i);
    // Edge 3 also sits at position 3, so the result fits both its number and its place; the
    // unchanged length shows that nothing was appended.
    EXPECT_EQ(d.loops.add_edge(a, 3), 3); // already listed
    EXPECT_EQ(d.loops.loop(a).edges.length(), 23);
    EXPECT_NE(raised([&] { d.loops.add_edge(a, 0); }).errmsg.find("ENLIST 0"), std::string::npos);
    d.loops.loop(a).attr[1] = 6;
    const int c = d.loops.copy_loop(a);
    EXPECT_EQ(d.loops.loop(c).attr[1], 6);
    EXPECT_EQ(d.loops.loop(c).edges.length(), 23);
    EXPECT_EQ(printed([&](FILE* f) { d.loops.loop(a).print(f); }),
              "Loop    1 has   23 Edges\n"
              "    1   -2    3   -4    5   -6    7   -8    9  -10\n"
              "   11  -12   13  -14   15  -16   17  -18   19  -20\n"
              "   21  -22   23\n");
    EXPECT_EQ(printed([&](FILE* f) { d.loops.loop(b).print(f); }),
              "Loop    2 has    0 Edges, name=Outer\n");
}

TEST(periodic, growth_copies_with_renumbering_and_listing)
{
    periodic p;
    EXPECT_EQ(p.one_more(), 1);
    EXPECT_EQ(p.capacity(), 4); // 0 * 6 / 5 + 4
    for (int i = 2; i <= 5; ++i)
        p.one_more();
    // The division is in integers: 4 * 6 / 5 is 4, and 4 more makes 8. The fifth entry is the
    // first that does not fit into four.
    EXPECT_EQ(p.capacity(), 8); // 4 * 6 / 5 + 4
    // The reference is taken only after the container has finished growing.
    periodicrec& m = p.map(1);
    m.sign = -1, m.cls = 0, m.point_map = 1, m.source_joint = 3;
    for (int e : {1, 2, 3})
        m.to_edges.append(static_cast<std::uint16_t>(e));
    for (int e : {4, 5, 6})
        m.image_edges.append(static_cast<std::uint16_t>(e));
    // 9 lies beyond the six entries of the renumbering list, so looking faces up in it would go
    // wrong.
    m.to_faces.append(9);
    m.map = trees::value_node(2.0);
    m.variable_maps.push(trees::value_node(1.0));

    lvector renumber;
    // Entry i is the new number of edge i, and 0 drops the edge. Edges 1, 2, 3 become 1, none, 2,
    // and edges 4, 5, 6 become 3, none, 5. Edge 2 and its image 5 vanish together, so the two
    // lists still pair up.
    for (int v : {1, 0, 2, 3, 0, 5})
        renumber.append(v);
    periodic q;
    q.copy(p, false, renumber);
    ASSERT_EQ(q.count(), 5);
    const periodicrec& c = q.map(1);
    EXPECT_EQ(c.sign, -1);
    // The joint entries, 1 and 3 in the source, are cleared in the copy, while the sign is kept.
    EXPECT_EQ(c.point_map, 0);
    EXPECT_EQ(c.source_joint, 0);
    ASSERT_EQ(c.to_edges.length(), 2); // edge 2 maps to 0 and is dropped
    EXPECT_EQ(c.to_edges[2], 2);
    ASSERT_EQ(c.image_edges.length(), 2);
    EXPECT_EQ(c.image_edges[1], 3);
    EXPECT_EQ(c.image_edges[2], 5);
    EXPECT_EQ(c.to_faces[1], 9); // faces are never renumbered
    ASSERT_NE(c.map, nullptr);
    // The copy has a tree of its own, so the two containers can each release theirs.
    EXPECT_NE(c.map, m.map);
    EXPECT_EQ(c.variable_maps.count(), 1);

    // With the flag set, the copy comes without its edge and face lists.
    periodic r;
    r.copy(p, true, renumber);
    EXPECT_EQ(r.map(1).to_edges.length(), 0);
    EXPECT_EQ(r.map(1).to_faces.length(), 0);

    const std::string text = printed([&](FILE* f) { q.print(f, "MAPS"); });
    // rfind with position 0 only matches at the very beginning, so this checks a prefix. FromEdge
    // shows image_edges and ToEdge shows to_edges, both as renumbered.
    EXPECT_EQ(text.rfind(
                  "\n        MAPS\nPERIODIC 1 \nFromEdge      3      5\nToEdge      1      2\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("PMAP\n"), std::string::npos);
    EXPECT_NE(text.find("VAR 1 VMAP\n"), std::string::npos);
    EXPECT_NE(text.find("WARP FROM\n"), std::string::npos);
    EXPECT_NE(text.find("WARP TO\n"), std::string::npos);
    // Maps that were never filled are listed as well, up to the last.
    EXPECT_NE(text.find("PERIODIC 5 \n"), std::string::npos);
}

TEST(faces, new_faces_and_listing)
{
    facevec fv;
    const int f = fv.new_face(facerec::surface_face);
    EXPECT_EQ(printed([&](FILE* s) { fv.face(f).print(s); }),
              "Face     1  BCTAG=0 (Bface  0) (surface  0) (regions=0,0) \n");
    facerec& k = fv.face(fv.new_face(facerec::sidewall_face));
    // base and surface_or_layer print by the kind of face: Bface and surface for the surface face
    // above, Bedge and layer for this sidewall.
    k.base = 3, k.surface_or_layer = 2, k.region1 = 1, k.region2 = 4;
    k.loops.append(5), k.loops.append(6), k.name = "wall", k.periodic = 1, k.jump = 1;
    EXPECT_EQ(printed([&](FILE* s) { k.print(s); }),
              "Face     2  BCTAG=0 (Bedge  3) (layer    2) (regions=1,4)  (loops=5,6)  (name=wall) "
              "periodic=1 jump\n");
    k.alive = 0;
    EXPECT_EQ(printed([&](FILE* s) { k.print(s); }), "Face     2  DEAD\n");
    // alive is still 0 here: a merge number takes the place of the DEAD text.
    k.merge = 1;
    EXPECT_EQ(printed([&](FILE* s) { k.print(s); }), "Face     2  MERGE 1\n");
}

TEST(domain, construction_short_copy_and_release)
{
    const std::int64_t before = counter();
    {
        domain d(nullptr);
        EXPECT_EQ(d.feature_induction, 2);
        EXPECT_EQ(d.dimension, 0);
        EXPECT_EQ(d.joints.owner, &d);
        // Empty bounds are inside out, so the first point taken in sets both the lower and the
        // upper limit.
        EXPECT_EQ(d.bnds.xmin, 1e300);
        EXPECT_EQ(d.bnds.xmax, -1e300);
        EXPECT_EQ(d.bnds.tolerance, 0.001);
        d.dimension = 2, d.arc_angle = 30, d.aspect = 2, d.feature_induction = 5;
        d.material_count = 4;
        // The polygon reaches x = 2 and widens the bounds; the short copy must bring that along
        // although it takes no edges or joints.
        polygon(d, rect(0, 0, 2, 1));
        d.regions.new_region(regionrec::includereg, 0, 1);
        d.region_names.append_cstr("A");
        d.definition = trees::value_node(1.0);
        domain e(nullptr);
        e.short_copy(d);
        EXPECT_EQ(e.dimension, 2);
        EXPECT_EQ(e.arc_angle, 30.0);
        EXPECT_EQ(e.feature_induction, 5);
        EXPECT_EQ(e.bnds.xmax, 2.0);
        // Counts, joints, regions and names stay behind; only the settings and bounds above are
        // carried over.
        EXPECT_EQ(e.material_count, 0);
        EXPECT_EQ(e.joints.count(), 0);
        EXPECT_EQ(e.regions.count(), 0);
        EXPECT_EQ(e.region_names.length(), 0);
    }
    EXPECT_EQ(counter(), before); // every record, list and tree given back
}

TEST(domain, listing)
{
    domain d(nullptr);
    d.dimension = 2;
    const int r = region(d, regionrec::includereg, rect(0, 0, 1, 1));
    d.regions.region(r).tag = 1;
    const std::string text = printed([&](FILE* f) { d.print(f, "DOMAIN AFTER READING"); });
    // The address changes from run to run and is matched by pattern. The polygon is flat, so the z
    // bounds still show their empty values of 1e+300 and -1e+300.
    const std::regex head("DOMAIN AFTER READING\n2D DOMAIN @0x[0-9a-f]+ has     1 Regions,     1 "
                          "Loops,     0 Faces,     4 Edges,     4 Joints\n"
                          "Bounds \\(0,0,1e\\+300\\) \\(1,1,-1e\\+300\\)\n"
                          "Region    1 Tag=1,.*");
    EXPECT_TRUE(std::regex_search(text, head)) << text;
    // Regions, loops, edges and joints in that order.
    const auto at = [&](const char* s) { return text.find(s); };
    // A missing text gives npos, the largest value, so it fails as the left side of a comparison.
    // The joints stand only on the right, which is why the last check looks for one explicitly.
    EXPECT_LT(at("Region    1"), at("Loop    1"));
    EXPECT_LT(at("Loop    1"), at("Edge     1"));
    EXPECT_LT(at("Edge     4"), at("Joint    1"));
    EXPECT_NE(at("Joint    4"), std::string::npos);
}

TEST(domain, container_and_description)
{
    const std::int64_t before = counter();
    {
        domainvec v;
        EXPECT_EQ(v.new_domain(nullptr, nullptr), 1);
        EXPECT_EQ(v.new_domain(nullptr, nullptr), 2);
        EXPECT_EQ(v.get(2).feature_induction, 2);
        // Domains are numbered from 1, so 3 is past the end and must raise.
        EXPECT_NE(raised([&] { v.get(3); }).code, rt_exception::none);
        // resize keeps the entries it is asked to keep, in room for the capacity.
        domain* first = &v.get(1);
        v.resize(2, 100);
        EXPECT_EQ(v.count(), 2);
        EXPECT_GE(v.capacity(), 100);
        // The domain itself must not move when the container makes room, since callers may hold
        // its address.
        EXPECT_EQ(&v.get(1), first);
        v.resize(1, 0);
        EXPECT_EQ(v.count(), 1);
        EXPECT_EQ(&v.get(1), first);
        // resize can shrink the count but not raise it; only new_domain adds entries, and it gives
        // the freed number 2 out again.
        EXPECT_NE(raised([&] { v.resize(2, 0); }).code, rt_exception::none);
        EXPECT_EQ(v.new_domain(nullptr, nullptr), 2);
        // The table grid of a surface domain is released with its domain.
        tableinterp& grid = v.get(2).table_grid;
        EXPECT_EQ(grid.dimensionality, 0);
        grid.dimensionality = 2;
        // Gives the grid axes and values of its own, so that the byte count at the end would show
        // them if release passed them over.
        grid.xaxis.resize(3, 0);
        grid.yaxis.resize(2, 0);
        grid.allocate(3, 2, 0);
        // The reference grid points into domain 2 and must not be used after this.
        v.release();
        EXPECT_EQ(v.count(), 0);

        domainspec s(nullptr, nullptr);
        EXPECT_EQ(s.zperiodic, 0);
        EXPECT_EQ(s.domain3d, nullptr);
        EXPECT_EQ(s.surface_domains.count(), 0);
        EXPECT_EQ(s.joints.owner, &s);
        // Fills the containers of the description, so that the final count covers the release of
        // each.
        s.surface_domains.new_domain(nullptr, nullptr);
        s.layer_domains.new_domain(nullptr, nullptr);
        s.surface_defs.push(trees::value_node(0.0));
        s.void_regions.Resize(2, 2);
        s.void_regions[1].append(3);
        // Declared after s and therefore destroyed before it: when the description goes, its
        // pointer refers to a domain that is already gone and must not be followed.
        domain other(nullptr);
        s.domain3d = &other; // a view: not released with the description
    }
    EXPECT_EQ(counter(), before);
}
