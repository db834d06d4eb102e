// Surface lists: one surface node per source node, and the painter's order
// of their triangles: the farthest drawn first, so the nearest ends on top.
#include "dltest.h"
#include "graphics/drawing.h"
#include "graphics/surfplot.h"
#include "problem/viewpoint.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fill colours in the order the triangles were drawn.
std::vector<int> fill_order(drawing& d)
{
    const std::vector<dltest::record> rs = dltest::drawn(*d.current());
    std::vector<int> out;
    for (std::size_t i = 0; i + 1 < rs.size(); ++i)
        if (rs[i].opcode == DLcolorop && rs[i + 1].opcode == DLpolyfill)
            out.push_back(static_cast<int>(rs[i].words.at(0) & 0xff)); // index below the width
    return out;
}

TEST(surfplot, source_nodes_share_one_surface_node)
{
    surfplot s;
    s.set_node_count(5);
    EXPECT_EQ(s.add_node(3, {0, 0, 0}), 1);
    EXPECT_EQ(s.add_node(5, {1, 0, 0}), 2);
    EXPECT_EQ(s.add_node(3, {9, 9, 9}), 1);
    EXPECT_EQ(s.points.length(), 2);
    EXPECT_EQ(s.box.xmax, 1);
    s.add_triangle(3, 5, 3, 4, surfplot::all_edges);
    EXPECT_EQ(s.colors.length(), 1);
    s.move_node(5, {2, 0, 0});
    s.move_node(4, {7, 7, 7}); // no surface node: nothing moves
    EXPECT_EQ(s.points[2].x, 2);
    EXPECT_EQ(s.box.xmax, 2);
}

// Two overlapping squares' triangles, one above the other, seen from above
// in either order of adding: the lower one is drawn first; seen from below,
// the upper one. With culling, triangles turned away are left out.
TEST(surfplot, the_farthest_triangle_is_drawn_first)
{
    for (const bool lower_first : {true, false})
        for (const double polar : {30.0, 150.0}) {
            SCOPED_TRACE(testing::Message() << lower_first << " " << polar);
            drawing d{nullptr, nullptr};
            d.select_list(1);
            surfplot s;
            s.set_node_count(6);
            const auto add = [&](int first, double z, int color) {
                s.add_node(first, {0, 0, z});
                s.add_node(first + 1, {1, 0, z});
                s.add_node(first + 2, {0, 1, z});
                s.add_triangle(first, first + 1, first + 2, color, surfplot::all_edges);
            };
            if (lower_first) {
                add(1, 0, 10);
                add(4, 1, 20);
            } else {
                add(4, 1, 20);
                add(1, 0, 10);
            }
            s.box.adjust_bounds();
            d.set_3d_box(s.box, 0, true, true, 1.1);
            viewpoint v;
            v.set_angles(3, polar, 30);
            s.show_3d_surface(d, v, false);
            const std::vector<int> from_above{10, 20}, from_below{20, 10};
            EXPECT_EQ(fill_order(d), polar < 90 ? from_above : from_below);
            // Counter-clockwise seen from above: facing up.
            EXPECT_EQ(s.back_facing(1), polar > 90);
        }
}

} // namespace
