// The plot record and its containers: the defaults a record takes, the copy
// of its settings for further eigenmodes, the growth of the record vector,
// the plot-time groups moving as their vector grows, and the byte counts.
#include "baselib/threadinfo.h"
#include "fem/runsettings.h"
#include "plots/plotbase.h"
#include "plots/plotkinds.h"
#include "plots/plotrec.h"
#include "plots/plottimegroup.h"
#include "trees/trees.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Tests plot records and the vectors that hold records, time groups and plot bases, using the
// current thread's byte counter as a leak check. Except in the test of kinds and formats, each
// test reads the counter, builds its objects in an inner block, and reads it again once the block
// has closed and their destructors have run. The second reading must therefore stay outside that
// block. The containers count from 1, and push or append returns the index of the new element.
std::int64_t bytes()
{
    return threadinfo::current()->bytes.load();
}

} // namespace

TEST(plotrec, a_new_record_takes_the_settings_of_its_problem)
{
    const std::int64_t before = bytes();
    {
        plotrec rec;
        EXPECT_EQ(rec.kind, plotkind::noplot);
        EXPECT_EQ(rec.view.mode, viewpoint::by_angles);
        EXPECT_DOUBLE_EQ(rec.view.distance, 3);
        // atan(1) * 4 is pi, so the default polar angle is pi / 3, or 60 degrees, and the azimuth
        // below is 1.375 pi, or 247.5 degrees.
        EXPECT_DOUBLE_EQ(rec.view.polar, std::atan(1.0) * 4 / 3);
        EXPECT_DOUBLE_EQ(rec.view.azimuth, 1.375 * std::atan(1.0) * 4);
        EXPECT_STREQ(rec.title(), "");
        runsettings ctl;
        ctl.notips = 1;
        ctl.printmerge = 1;
        ctl.minmax = 0; // NOMINMAX
        ctl.notags = 1;
        ctl.loglimit = 7;
        ctl.colormode = 2;
        ctl.contours = 25;
        rec.construct_fields(12, plotkind::contourplot, 1, nullptr, ctl);
        EXPECT_EQ(rec.number, 12);
        EXPECT_EQ(rec.kind, plotkind::contourplot);
        EXPECT_EQ(rec.painted, 1);
        EXPECT_EQ(rec.no_tips, 1);
        EXPECT_EQ(rec.merge, 1);
        EXPECT_EQ(rec.minmax, 0);
        EXPECT_EQ(rec.no_tags, 1);
        EXPECT_EQ(rec.log_limit, 7);
        EXPECT_EQ(rec.colour_mode, 2u);
        EXPECT_EQ(rec.contours, 25);
        // The counter must rise while the record lives, otherwise the equality after the block
        // would hold even if nothing were counted.
        EXPECT_GT(bytes(), before);
    }
    EXPECT_EQ(bytes(), before);
}

// A per-mode copy owns copies of the trees it was given and keeps what the
// copy must not take: its pen width, no-lines flag, history layout and store.
TEST(plotrec, copied_settings_own_their_trees)
{
    const std::int64_t before = bytes();
    {
        plotrec first;
        first.kind = plotkind::historyplot;
        first.number = 4;
        first.list_number = 2;
        first.base = 3;
        first.pen_width = 5;
        first.no_lines = 1;
        first.mode_layout = 1;
        first.image_size[imageformat::png] = 800;
        first.image_pen[imageformat::png] = 3;
        first.titles.append_cstr("u");
        first.levels.append(0.5);
        // The test never frees the trees it hands over, so the final byte check passes only if the
        // record releases them.
        first.functions.push(trees::value_node(1));
        first.function_labels.append_cstr("one");
        first.range_min = trees::value_node(-1);
        first.range_max = trees::value_node(1);
        first.versus = trees::value_node(2);
        first.at_points.push(trees::constant_vector(new tree, 1, 2, 0));
        first.at_numbers.append(7);
        first.report_labels.append_cstr("r");
        first.reports.push(trees::value_node(3));
        first.view.set_angles(5, 30, 45);
        // Gives the source a history store that isn't empty, so that a length of 0 in the copy
        // shows the store was left behind.
        first.history.resize_all(1, 2);

        plotrec copy;
        // Differs from the 5 in the source, so a copied pen width would show up.
        copy.pen_width = 1;
        copy.copy_settings(first);
        EXPECT_EQ(copy.kind, plotkind::historyplot);
        EXPECT_EQ(copy.number, 4);
        EXPECT_EQ(copy.list_number, 2);
        EXPECT_EQ(copy.base, 3);
        EXPECT_EQ(copy.pen_width, 1);
        EXPECT_EQ(copy.no_lines, 0);
        EXPECT_EQ(copy.mode_layout, 0);
        EXPECT_EQ(copy.history.length(), 0);
        EXPECT_EQ(copy.image_size[imageformat::png], 800);
        EXPECT_EQ(copy.image_pen[imageformat::png], 3);
        EXPECT_STREQ(copy.title(), "u");
        EXPECT_DOUBLE_EQ(copy.view.distance, 5);
        ASSERT_EQ(copy.functions.count(), 1);
        // A different pointer to an equal tree means a deep copy. With a shared pointer, both
        // records would release the same nodes.
        EXPECT_NE(copy.functions[1], first.functions[1]);
        EXPECT_TRUE(trees::same_tree(copy.functions[1], first.functions[1]));
        EXPECT_NE(copy.range_min, first.range_min);
        EXPECT_NE(copy.versus, first.versus);
        EXPECT_NE(copy.at_points[1], first.at_points[1]);
        EXPECT_EQ(copy.at_numbers[1], 7);
        EXPECT_NE(copy.reports[1], first.reports[1]);
        EXPECT_STREQ(copy.report_labels[1].c_str(), "r");
        EXPECT_DOUBLE_EQ(copy.levels[1], 0.5);
        // Copying again replaces, never leaks.
        copy.copy_settings(first);
        // A second copy that appended would give 2 here. Trees of the first copy that were dropped
        // without being freed would show in the byte check.
        EXPECT_EQ(copy.functions.count(), 1);
    }
    EXPECT_EQ(bytes(), before);
}

// The 33rd record grows the storage from 32 to 64 slots; earlier records stay.
TEST(plotrec, the_record_vector_grows_by_32)
{
    const std::int64_t before = bytes();
    {
        plotrecvector v;
        plotrec* first = nullptr;
        for (int i = 1; i <= 32; ++i) {
            EXPECT_EQ(v.push(), i);
            // Elements are pointers to records, so this address can be compared after the growth:
            // only the slots may move, not the records.
            if (i == 1) first = v[1];
        }
        // The 32nd push fills the last slot without growing; the next one finds the vector full.
        EXPECT_EQ(v.capacity(), 32);
        EXPECT_EQ(v.push(), 33);
        EXPECT_EQ(v.capacity(), 64);
        EXPECT_EQ(v[1], first);
        // Releasing inside the block means the destructor later runs on an emptied vector, and the
        // byte check covers both steps.
        v.release();
        EXPECT_EQ(v.count(), 0);
    }
    EXPECT_EQ(bytes(), before);
}

// Groups keep their lists when the vector grows to capacity x 6 / 5 + 10.
TEST(plotrec, time_groups_move_when_their_vector_grows)
{
    const std::int64_t before = bytes();
    {
        plottimegroupvector v;
        EXPECT_EQ(v.append(), 1);
        // From capacity 0 the rule gives 0 x 6 / 5 + 10 = 10.
        EXPECT_EQ(v.capacity(), 10);
        v[1].times.append(0.5);
        v[1].plots.append(3);
        v[1].cycle = 4;
        for (int i = 2; i <= 11; ++i)
            EXPECT_EQ(v.append(), i);
        // The 11th append finds 10 slots full and grows to 10 x 6 / 5 + 10 = 22.
        EXPECT_EQ(v.capacity(), 22);
        // Groups are reached by index again after the growth, because a reference taken before it
        // could point into the old storage.
        EXPECT_EQ(v[1].cycle, 4);
        ASSERT_EQ(v[1].times.length(), 1);
        EXPECT_DOUBLE_EQ(v[1].times[1], 0.5);
        ASSERT_EQ(v[1].plots.length(), 1);
        EXPECT_EQ(v[1].plots[1], 3);
        EXPECT_EQ(v[11].times.length(), 0);
    }
    EXPECT_EQ(bytes(), before);
}

// The export kinds are 12 to 17.
TEST(plotrec, kinds_and_picture_formats)
{
    // Runs one past the last kind, so the upper end of the export range is tested from outside
    // too.
    for (int k = 0; k <= plotkind::last + 1; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(plotkind::is_export(k), k >= plotkind::cdfexport && k <= plotkind::vtklinexport);
    }
    EXPECT_STREQ(plotkind::name(plotkind::tecpexport), "tecpexport");
    EXPECT_STREQ(plotkind::name(99), "?");
    EXPECT_EQ(imageformat::find("png"), imageformat::png);
    // The lookup ignores case; a name it doesn't find gives -1.
    EXPECT_EQ(imageformat::find("Eps"), imageformat::eps);
    EXPECT_EQ(imageformat::find("GIF"), -1);
}

// The newest plot base merges into an equal earlier one, which keeps its index.
TEST(plotrec, the_newest_plot_base_merges_into_an_equal_one)
{
    const std::int64_t before = bytes();
    {
        plotbasevector v;
        // Adds a base and returns the index it ends up with: its own if it is new, or that of the
        // equal earlier one. The vector flag is set before the merge because it takes part in the
        // comparison.
        auto add = [&](int points, bool vector) {
            const int i = v.push();
            v[i]->construct_fields(i, points, 1, Thrower());
            v[i]->vector_plot = vector ? 1 : 0;
            return v.assign_plot_mesh();
        };
        EXPECT_EQ(add(51, false), 1);
        EXPECT_EQ(add(51, false), 1);
        EXPECT_EQ(v.count(), 1);
        // The merged duplicate gave up its slot, so this base gets index 2, not 3.
        EXPECT_EQ(add(51, true), 2);
        EXPECT_EQ(add(21, false), 3);
        const int i = v.push();
        v[i]->construct_fields(i, 51, 1, Thrower());
        v[i]->regions.append(2);
        v[i]->regions.append(1);
        EXPECT_EQ(v.assign_plot_mesh(), 4);
        const int j = v.push();
        v[j]->construct_fields(j, 51, 1, Thrower());
        v[j]->regions.append(1);
        v[j]->regions.append(2);
        // Base 5 lists regions 1, 2 and base 4 lists 2, 1, yet they merge: the order of regions
        // doesn't matter. The count falls back to 4.
        EXPECT_EQ(v.assign_plot_mesh(), 4);
        EXPECT_EQ(v.count(), 4);
    }
    EXPECT_EQ(bytes(), before);
}
