// The link check of the 3D front (DEBUG LINKCHECK): a front filling a box
// with the check on makes no bad link; a tetrahedron turned inside out goes
// to the debug log and to the mesh inspection view the run installs; a front
// node inside a tetrahedron is logged once.
#include "dltest.h"

#include "../meshgen/boxshells.h"
#include "testproblem.h"

#include "baselib/threadinfo.h"
#include "graphics/drawing.h"
#include "meshgen/nodefront3.h"
#include "plots/meshview.h"
#include "plots/statusviews.h"
#include "problem/palette.h"
#include "problem/viewpoint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The debug log of the thread, kept in a scratch file while the test runs.
class debuglog
{
public:
    debuglog() : file(std::tmpfile()) { std::swap(file, threadinfo::current()->dbf); }
    ~debuglog()
    {
        std::swap(file, threadinfo::current()->dbf);
        std::fclose(file);
    }
    debuglog(const debuglog&) = delete;
    debuglog& operator=(const debuglog&) = delete;
    std::string text() const
    {
        FILE* f = threadinfo::current()->dbf;
        std::fflush(f);
        std::string out;
        std::rewind(f);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        std::fseek(f, 0, SEEK_END);
        return out;
    }

private:
    FILE* file;
};

int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

int red_lines(drawing& d)
{
    int n = 0, color = -1;
    for (const dltest::record& r : dltest::drawn(*d.current())) {
        if (r.opcode == DLcolorop) color = static_cast<int>(r.words.at(0) & 0xff);
        if (r.opcode == DLline && color == palette::plot().red) ++n;
    }
    return n;
}

} // namespace

TEST(link_check, a_bad_link_reaches_the_inspection_view_and_the_debug_log)
{
    const debuglog log;
    testproblem problem;
    problem.ctl.debug[dbg::LINKCHECK] = 1;
    doplot::status_attach(nullptr);
    drawing d{nullptr, nullptr};
    viewpoint v;
    meshview::inspection& s = meshview::state();
    s.canvas = &d;
    s.view = &v;
    boxshells b;
    nodefront3 front(&problem, b.target, nullptr, 1e36, 4.0);
    b.box(front, {0, 0, 0}, {1, 1, 1}, 2, 1);
    ASSERT_TRUE(front.bifurcate());
    ASSERT_TRUE(front.growfront3(1, 1, 1));
    compmesh& m = b.target;
    ASSERT_GT(m.ncells, 8);
    // Every link of a sound front passed the check.
    EXPECT_EQ(count_of(log.text(), "ILLEGAL LINK"), 0) << log.text();

    // No script makes the front link a flat tetrahedron: one is turned
    // inside out by hand.
    std::swap(m.cellnodes(3, 1), m.cellnodes(3, 2));
    front.link_check("ADVANCE", 1);
    const std::string text = log.text();
    char head[128];
    std::snprintf(head, sizeof head,
                  "ADVANCE ILLEGAL LINK!\nCELL 3(%d,%d,%d,%d)\nHAS NEGATIVE VOLUME",
                  m.cellnodes(3, 1), m.cellnodes(3, 2), m.cellnodes(3, 3), m.cellnodes(3, 4));
    EXPECT_EQ(count_of(text, head), 1) << text;
    for (int j = 1; j <= 4; ++j) {
        const int k = m.cellnodes(3, j);
        const dpoint3& p = m.xyz[k];
        char node[96];
        std::snprintf(node, sizeof node, " %5d(%g,%g,%g)", k, p.x, p.y, p.z);
        EXPECT_NE(text.find(node), std::string::npos) << node << "\n" << text;
    }
    // The view drew the cell in red and is empty again after the question.
    EXPECT_EQ(d.selected_list(), 1);
    EXPECT_EQ(red_lines(d), 6);
    EXPECT_EQ(s.node_mesh, nullptr);
    std::swap(m.cellnodes(3, 1), m.cellnodes(3, 2));

    // A front node standing inside a tetrahedron is reported once.
    const dpoint3 c = geom::add_scaled(
        geom::add_scaled(
            geom::add_scaled(geom::add_scaled({0, 0, 0}, 0.25, m.xyz[m.cellnodes(5, 1)]), 0.25,
                             m.xyz[m.cellnodes(5, 2)]),
            0.25, m.xyz[m.cellnodes(5, 3)]),
        0.25, m.xyz[m.cellnodes(5, 4)]);
    const int T = m.new_node(c, 1);
    const int w = front.new_working_node(c, T, 0.1);
    const int w2 = front.new_working_node({3, 3, 3}, m.new_node({3, 3, 3}, 1), 0.1);
    const int w3 = front.new_working_node({3, 4, 3}, m.new_node({3, 4, 3}, 1), 0.1);
    front.add_tri(w, w2, w3, 0);
    front.link_check("TACO", w);
    front.link_check("TACO", w);
    char inside[96];
    std::snprintf(inside, sizeof inside, "TACO ILLEGAL LINK!\nNODE %d(P%d) IS INSIDE CELL 5\n", w,
                  T);
    EXPECT_EQ(count_of(log.text(), inside), 1) << log.text();
    EXPECT_EQ(count_of(log.text(), "PLANE DISTANCES="), 1) << log.text();
    EXPECT_EQ(count_of(log.text(), "ILLEGAL LINK"), 2) << log.text();

    // Without DEBUG LINKCHECK nothing is looked at.
    problem.ctl.debug[dbg::LINKCHECK] = 0;
    std::swap(m.cellnodes(3, 1), m.cellnodes(3, 2));
    front.link_check("ADVANCE", 1);
    EXPECT_EQ(count_of(log.text(), "ILLEGAL LINK"), 2) << log.text();
    s.canvas = nullptr;
    s.view = nullptr;
    coremesh::inspector.store(nullptr);
}
