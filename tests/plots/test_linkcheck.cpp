// The link check of the 3D front (DEBUG LINKCHECK): a front filling a box
// with the check on makes no bad link; a tetrahedron turned inside out goes
// to the debug log and to the mesh inspection view the run installs; a front
// node inside a tetrahedron is logged once and shown with the front around
// it in the status pane, where DEBUG LINKHALT stops.
#include "dltest.h"

#include "../meshgen/boxshells.h"
#include "testproblem.h"

#include "baselib/Dialog.h"
#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "mesh/gridinput.h"
#include "meshgen/nodefront3.h"
#include "plots/meshview.h"
#include "plots/statusviews.h"
#include "problem/ccontrol.h"
#include "problem/palette.h"
#include "problem/viewpoint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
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
    gridinput in = gridinput::of(&problem);
    nodefront3 front(&in, b.target, nullptr, 1e36, 4.0);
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
    in.debug_linkcheck = 0;
    std::swap(m.cellnodes(3, 1), m.cellnodes(3, 2));
    front.link_check("ADVANCE", 1);
    EXPECT_EQ(count_of(log.text(), "ILLEGAL LINK"), 2) << log.text();
    s.canvas = nullptr;
    s.view = nullptr;
    coremesh::inspector.store(nullptr);
}

namespace {

// What the Continue/Edit question saw while it was up.
struct question
{
    int asked = 0;
    std::string text;
    bool shown = false;  // the front was on show
    bool turned = false; // a turn of the pane drew it again
    int focus = 0;       // the focus node then
    pdedat* problem = nullptr;
};
question& asked()
{
    static question q;
    return q;
}

std::vector<dltest::record> lc_status_list(drawing& d)
{
    return dltest::shown(*d.lists()->list(1));
}

bool lc_has_text(const std::vector<dltest::record>& rs, const std::string& text)
{
    for (const dltest::record& r : rs)
        if (r.opcode == DLprint && r.text == text) return true;
    return false;
}

int lc_lines_in(const std::vector<dltest::record>& rs)
{
    int n = 0;
    for (const dltest::record& r : rs)
        n += r.opcode == DLline ? 1 : 0;
    return n;
}

Dialog::Answer answer_continue(Dialog::Kind, const char*, const char* text)
{
    question& q = asked();
    ++q.asked;
    q.text = text;
    q.shown = nodefront3::front_shown.load();
    const nodefront3* f = nodefront3::last_shown.load();
    q.focus = f ? f->focus_node : -1;
    // The user turns the pane while the question is up.
    drawing& canvas = *q.problem->status.canvas;
    canvas.lists()->list(1)->erase_display();
    doplot::status_turn(q.problem);
    q.turned = lc_lines_in(lc_status_list(canvas)) > 0;
    return Dialog::answer_continue;
}

} // namespace

TEST(link_check, a_node_inside_a_cell_shows_the_front_there_and_stops_under_linkhalt)
{
    const debuglog log;
    testproblem problem;
    problem.ctl.debug[dbg::LINKCHECK] = 1;
    problem.ctl.debug[dbg::LINKHALT] = 1;
    const std::unique_ptr<drawing> canvas = doplot::status_canvas(&problem, nullptr);
    doplot::status_attach(&problem);
    const Dialog::Handler saved = Dialog::handler();
    Dialog::set_handler(answer_continue);
    asked() = question{};
    asked().problem = &problem;

    boxshells b;
    gridinput in = gridinput::of(&problem);
    nodefront3 front(&in, b.target, nullptr, 1e36, 4.0);
    b.box(front, {0, 0, 0}, {1, 1, 1}, 2, 1);
    ASSERT_TRUE(front.bifurcate());
    // A front left over is shown whole while its defect is reported.
    front.show_defect("Mesh Construction Has Failed");
    ASSERT_EQ(b.target.messages.size(), 1u);
    EXPECT_EQ(b.target.messages[0], "Mesh Construction Has Failed");
    EXPECT_NE(problem.defect & pdedat::mesh_defect, 0);
    {
        const std::vector<dltest::record> whole = lc_status_list(*canvas);
        EXPECT_GT(lc_lines_in(whole), 0);
        for (int v = 1; v <= front.nodes(); ++v)
            EXPECT_TRUE(lc_has_text(whole, std::to_string(v))) << v;
    }
    EXPECT_FALSE(nodefront3::front_shown.load());
    b.target.messages.clear();

    ASSERT_TRUE(front.growfront3(1, 1, 1));
    compmesh& m = b.target;
    // A sound front never stopped.
    EXPECT_EQ(asked().asked, 0);

    // A front node (with a triangle of its own far off) inside cell 5.
    dpoint3 c{0, 0, 0};
    for (int j = 1; j <= 4; ++j)
        c = geom::add_scaled(c, 0.25, m.xyz[m.cellnodes(5, j)]);
    const int w = front.new_working_node(c, m.new_node(c, 1), 0.25);
    const int w2 = front.new_working_node({3, 3, 3}, m.new_node({3, 3, 3}, 1), 0.25);
    const int w3 = front.new_working_node({3, 4, 3}, m.new_node({3, 4, 3}, 1), 0.25);
    front.add_tri(w, w2, w3, 0);
    front.link_check("ADVANCE", w);

    // The question came once, with the message, while the front stood in
    // the status pane around the node and a turn drew it again.
    question& q = asked();
    EXPECT_EQ(q.asked, 1);
    EXPECT_NE(q.text.find("ADVANCE ILLEGAL LINK!\nNODE " + std::to_string(w)), std::string::npos)
        << q.text;
    EXPECT_TRUE(q.shown);
    EXPECT_EQ(q.focus, w);
    EXPECT_TRUE(q.turned);
    const std::vector<dltest::record> shown = lc_status_list(*canvas);
    EXPECT_GT(lc_lines_in(shown), 0);
    // The focus node and its ring are numbered; nodes far outside the box
    // around the focus node are not.
    EXPECT_TRUE(lc_has_text(shown, std::to_string(w)));
    EXPECT_TRUE(lc_has_text(shown, std::to_string(w2)));
    // Off show afterwards: the marks are cleared and a turn draws the status
    // view again, not the front.
    EXPECT_FALSE(nodefront3::front_shown.load());
    EXPECT_EQ(front.focus_node, 0);

    // Without LINKHALT the front is shown and the run goes on.
    in.debug_linkhalt = 0;
    front.reported_links.clear();
    canvas->lists()->list(1)->erase_display();
    front.link_check("TACO", w);
    EXPECT_EQ(asked().asked, 1);
    EXPECT_TRUE(lc_has_text(lc_status_list(*canvas), std::to_string(w)));

    // A silent run ends at the message, and the front goes off show.
    in.debug_linkhalt = 1;
    front.reported_links.clear();
    const bool was_silent = ccontrol::silent_mode;
    ccontrol::set_silent(true);
    EXPECT_THROW(front.link_check("TACO", w), rt_exception);
    ccontrol::set_silent(was_silent);
    EXPECT_EQ(asked().asked, 1);
    EXPECT_FALSE(nodefront3::front_shown.load());
    EXPECT_EQ(front.focus_node, 0);

    Dialog::set_handler(saved);
    doplot::status_detach(&problem, canvas.get());
    nodefront3::viewer.store(nullptr);
    nodefront3::last_shown.store(nullptr);
    coremesh::inspector.store(nullptr);
}
