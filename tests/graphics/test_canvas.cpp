// The canvas: aspects and the mapping, list selection with and without a
// window, the primitives that draw more than one record (triangles, arcs,
// arrows) and the hand-over of display-list work to the GUI thread.
#include "baselib/BThread.h"
#include "baselib/Semaphore.h"
#include "baselib/bfilio.h"
#include "baselib/threadinfo.h"
#include "dltest.h"
#include "graphics/canvaswindow.h"
#include "graphics/drawing.h"
#include "graphics/drawlistset.h"
#include "graphics/guihandoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <unistd.h>

namespace {

class fakewindow : public canvaswindow
{
public:
    // Differs from the aspects used without a window, so a canvas that ignored its window would be
    // noticed.
    double aspects[3] = {2.0, 0.5, 0.25};
    int flags = 0;
    int refreshes = 0;
    // Address of the canvas's pointer to its list set; null again once the canvas is destroyed.
    drawlistset** bound = nullptr;
    double aspect(int list) override { return list >= 0 && list < 3 ? aspects[list] : 1.0; }
    void refresh() override { refreshes++; }
    void add_update_flags(int f) override { flags |= f; }
    void bind_lists(drawlistset** set) override { bound = set; }
};

TEST(canvas, aspects_without_a_window_and_the_mapping_that_keeps_them)
{
    drawing d(nullptr, nullptr);
    EXPECT_EQ(d.current(), nullptr); // no list until one is selected
    struct row
    {
        int list;
        double aspect, sx, sy;
    } rows[] = {
        {0, 4.0 / 3.0, 4.0 / 3.0 * 2, 4}, {1, 1.0, 2, 4}, {2, 0.48, 2, 4 / 0.48}, {7, 1.0, 2, 4}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.list);
        EXPECT_EQ(d.getwindowaspect(r.list), r.aspect);
        EXPECT_FALSE(d.select_list(r.list));
        // The window is 2 wide and 4 high. Keeping the aspect enlarges one scale only: a wide area
        // multiplies sx (2 * 4/3 for list 0), a narrow one divides sy (4 / 0.48 for list 2).
        d.set_window(1, 1, 3, 5, true);
        EXPECT_DOUBLE_EQ(d.frame().sx, r.sx);
        EXPECT_DOUBLE_EQ(d.frame().sy, r.sy);
        EXPECT_EQ(d.frame().x0, 1);
        EXPECT_EQ(d.frame().y0, 1);
    }
    d.select_list(1);
    d.set_window(1, 1, 3, 5, false);
    // Mapping subtracts the lower left corner and divides by the scale: (2 - 1) / 2 and (3 - 1) /
    // 4 are both 0.5.
    const spoint p = d.map(2, 3);
    EXPECT_EQ(p.x, 0.5f);
    EXPECT_EQ(p.y, 0.5f);
}

TEST(canvas, a_window_gets_the_flags_of_the_lists_drawn)
{
    fakewindow w;
    {
        drawing d(&w, nullptr);
        ASSERT_NE(w.bound, nullptr);
        EXPECT_EQ(*w.bound, d.lists());
        EXPECT_EQ(d.selected_list(), 1);
        EXPECT_EQ(d.current(), d.lists()->list(1));
        EXPECT_EQ(d.getwindowaspect(2), 0.25);
        EXPECT_TRUE(d.select_list(2));
        // The flag is one bit per list, 1 << 2 here. List 1, selected on construction, has added
        // no bit of its own.
        EXPECT_EQ(w.flags, 4);
        EXPECT_EQ(d.current(), d.lists()->list(2));
        // A number without a list behind it changes selected_list() but leaves the current list
        // and the flags alone, so drawing would still go to list 2.
        EXPECT_TRUE(d.select_list(5)); // recorded only
        EXPECT_EQ(d.selected_list(), 5);
        EXPECT_EQ(d.current(), d.lists()->list(2));
        EXPECT_EQ(w.flags, 4);
        d.select_list(0);
        EXPECT_EQ(w.flags, 5);
        d.refresh();
        EXPECT_EQ(w.refreshes, 1);
    }
    EXPECT_EQ(w.bound, nullptr); // the window forgets the set with the canvas
}

TEST(canvas, a_canvas_without_a_selected_list_refuses_to_draw)
{
    drawing d(nullptr, nullptr);
    // Setting the window needs no list; only the drawing call below raises the error.
    d.set_window(0, 0, 1, 1, false);
    EXPECT_EQ(dltest::caught([&] { d.line(0, 0, 1, 1); }).errmsg,
              "Drawing on a canvas without a selected list");
}

class canvas_test : public ::testing::Test
{
protected:
    drawing d{nullptr, nullptr};
    void SetUp() override
    {
        d.select_list(1);
        d.set_window(0, 0, 1, 1, false);
    }
    // Reading empties the list, so each call returns just what was drawn since the last one.
    std::vector<dltest::record> drawn() { return dltest::drawn(*d.current()); }
};

TEST_F(canvas_test, text_moves_and_prints_only_what_is_there)
{
    d.text_at(0.25, 0.5, "");
    d.text_at(dpoint{0.5, 0.5}, nullptr);
    d.text_at(0.75, 0.5, "x");
    // The arguments are packed into one word: 2 in the top byte, 30 (0x1e) in the next, 1 at bit
    // 12, and -90 wrapped to 270 (0x10e) in the low bits.
    d.set_font(2, 30, 1, -90);
    EXPECT_EQ(
        dltest::listing(drawn()),
        "DLmove 0.25 0.5\nDLmove 0.5 0.5\nDLmove 0.75 0.5\nDLprint \"x\"\nDLtxfont 0x21e110e\n");
}

TEST_F(canvas_test, triangles_fill_then_draw_the_edges_asked_for)
{
    const dpoint a{0, 0}, b{1, 0}, c{0, 1};
    d.fill_triangle_edges(a, b, c, 20, 0, 0);
    EXPECT_EQ(dltest::listing(drawn()), "DLcolorop 0x1000014\nDLpolyfill 0 0 1 0 0 1 0 0\n");
    // The mask 4 | 1 leaves out bit 2, and the edge from c to a is not drawn. With a mask of 0, as
    // above, even the edge colour is not set.
    d.fill_triangle_edges(a, b, c, 20, 3, 4 | 1);
    EXPECT_EQ(dltest::listing(drawn()), "DLcolorop 0x1000014\nDLpolyfill 0 0 1 0 0 1 0 0\n"
                                        "DLcolorop 0x1000003\nDLline 1 0 0 1\nDLline 0 0 1 0\n");
    d.fill_triangle(a, b, c, 20, 3);
    EXPECT_EQ(dltest::listing(drawn()), "DLcolorop 0x1000014\nDLpolyfill 0 0 1 0 0 1 0 0\n"
                                        "DLcolorop 0x1000003\nDLpoly 0 0 1 0 0 1 0 0\n");
}

TEST_F(canvas_test, an_arc_follows_its_ellipse_in_short_steps)
{
    constexpr double pi = std::numbers::pi;
    struct row
    {
        const char* name;
        double a, b, start, sweep, max_step, rotation;
        int segments;
        dpoint centre; // of the ellipse through the start point (1, 0)
    } rows[] = {
        {"quarter circle", 1, 1, 0, pi / 2, 1, 0, 9, {0, 0}},
        {"half ellipse backwards", 2, 1, 0, -pi, 1, 0, 18, {-1, 0}},
        {"a short sweep", 1, 1, 0, 1, 1, 0, 5, {0, 0}},
        {"fine steps by the maximum", 1, 1, 0, pi / 2, 0.01, 0, 157, {0, 0}},
    };
    // Steps are about ten degrees unless the maximum is finer, and the count rounds down: a sweep
    // of 1 holds 5.7 such steps and gives 5 segments, while pi/2 over 0.01 is 157.08 and gives
    // 157.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        d.set_window(-3, -3, 3, 3, false);
        d.arc(dpoint{1, 0}, r.a, r.b, r.start, r.sweep, r.max_step, r.rotation);
        const auto rs = drawn();
        ASSERT_EQ(static_cast<int>(rs.size()), r.segments);
        for (std::size_t i = 0; i < rs.size(); ++i) {
            EXPECT_EQ(rs[i].opcode, DLline);
            if (i > 0) {
                EXPECT_EQ(rs[i].real(0), rs[i - 1].real(2)); // joined
            }
            // The end stays on the ellipse to within the step's error.
            const double x = rs[i].real(2) * 6 - 3 - r.centre.x, y = rs[i].real(3) * 6 - 3;
            // The window runs from -3 to 3, so a recorded x turns back into a world one as 6x - 3.
            // A point on the ellipse gives exactly 1 here; no row rotates, so the axes need no
            // turning.
            const double e = x * x / (r.a * r.a) + y * y / (r.b * r.b);
            EXPECT_NEAR(e, 1.0, 0.02);
        }
    }
    // A zero sweep or a zero half axis draws nothing at all.
    d.arc(dpoint{1, 0}, 1, 1, 0, 0, 1, 0);
    d.arc(dpoint{1, 0}, 0, 1, 0, 1, 1, 0);
    EXPECT_TRUE(drawn().empty());
}

TEST_F(canvas_test, an_arrow_has_a_shaft_and_two_head_strokes)
{
    // The size is a fraction of the shaft: 0.2 * 0.5 gives strokes 0.1 long, since 0.0943 and
    // 0.0333 are the sides of a right triangle with that hypotenuse.
    d.arrow(dpoint{0, 0.5}, dpoint{0.5, 0.5}, 0.2);
    const auto rs = drawn();
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(dltest::listing({rs[0]}), "DLline 0 0.5 0.5 0.5\n");
    // Head: (tx, ty) = (0.1, 0): strokes back to 0.5 - 0.0943 and 0.0333 to each side.
    for (int k = 1; k <= 2; ++k) {
        EXPECT_FLOAT_EQ(rs[k].real(0), 0.5f);
        EXPECT_FLOAT_EQ(rs[k].real(1), 0.5f);
        EXPECT_NEAR(rs[k].real(2), 0.5 - 0.0943, 1e-6);
        EXPECT_NEAR(std::fabs(rs[k].real(3) - 0.5), 0.0333, 1e-6);
    }
    // The distances above ignore the sign, so this proves that the strokes lie on opposite sides
    // of the shaft.
    EXPECT_NE(rs[1].real(3), rs[2].real(3));
    d.arrow_by(dpoint{0, 0}, 0, 1, 0.1);
    EXPECT_EQ(dltest::listing({drawn()[0]}), "DLline 0 0 0 1\n");
}

TEST(canvas, level_letters_and_digits)
{
    struct row
    {
        int n;
        int letter;
    } letters[] = {{1, 'a'}, {26, 'z'}, {27, 'A'}, {52, 'Z'}, {53, 97}, {60, 104}};
    // Letters count from 1 and start over after 52, so 53 is 'a' again and 60 is 'h' (104).
    for (const row& r : letters)
        EXPECT_EQ(drawing::level_letter(r.n), r.letter) << r.n;
    struct row2
    {
        int n;
        int digit;
    } digits[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {35, 'Z'}};
    for (const row2& r : digits)
        EXPECT_EQ(drawing::digit_char(r.n), r.digit) << r.n;
}

// ---- hand-over to the GUI thread

// A task queue of one slot served by the test thread (the GUI thread).
struct onequeue
{
    // Guards the plain fields below; task is atomic and is polled without it.
    static inline std::mutex lock;
    // Zero means the slot is empty, so a task number must be nonzero.
    static inline std::atomic<int> task{0};
    static inline void* object = nullptr;
    static inline bfilio* file = nullptr;
    static inline int number = 0;
    static inline Semaphore* done = nullptr;

    static void post(int t, void* o, bfilio* f, int n)
    {
        // Lives on the poster's stack and is reached through done, so this frame must last until
        // serve has signalled.
        Semaphore wait_here(1);
        {
            std::lock_guard<std::mutex> g(lock);
            object = o, file = f, number = n, done = &wait_here;
        }
        // Stored last: serve acts as soon as it sees a nonzero task, and the arguments must be in
        // place by then.
        task.store(t);
        wait_here.wait();
    }
    // Runs the one task that arrives; false when none came within a minute.
    static bool serve()
    {
        for (int i = 0; i < 600000 && task.load() == 0; ++i)
            usleep(100);
        // Takes the task and empties the slot in one step.
        const int t = task.exchange(0);
        if (!t) return false;
        std::lock_guard<std::mutex> g(lock);
        guihandoff::perform(t, object, file, number);
        // Signalled only after the work is done, because the poster may go on to use or destroy
        // the objects involved.
        done->signal();
        return true;
    }
};

class worker : public BThread
{
public:
    std::function<void()> job;
    // Starts as true, so reading false afterwards proves that xrun ran and was off the GUI thread.
    bool gui = true;
    explicit worker(std::function<void()> j) : BThread(nullptr, nullptr), job(std::move(j)) {}
    void xrun() override
    {
        gui = guihandoff::on_gui_thread();
        job();
    }
};

class handoff : public ::testing::Test
{
protected:
    void SetUp() override { guihandoff::set_handler(onequeue::post); }
    // The handler is global; left in place, it would make later tests post tasks that nobody
    // serves.
    void TearDown() override { guihandoff::set_handler(nullptr); }
};

TEST_F(handoff, views_written_off_the_gui_thread_are_written_by_the_gui_thread)
{
    char tmpl[] = "/tmp/graphics_handoff.XXXXXX";
    // mkdtemp writes the final name into tmpl, so the path is built only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string p = std::string(tmpl) + "/views";
    bfilio f;
    ASSERT_TRUE(f.openput(64, p.c_str()));
    drawing d(nullptr, nullptr);
    EXPECT_TRUE(guihandoff::on_gui_thread());
    // The job holds d and f by reference, so both must stay alive, and f open, until the worker
    // has been waited for.
    worker w([&] { d.writeplot(f, 1); });
    w.start();
    EXPECT_TRUE(onequeue::serve());
    w.wait();
    EXPECT_FALSE(w.gui);
    f.closeput();
    EXPECT_EQ(std::filesystem::file_size(p), 9u * 4);
    std::filesystem::remove_all(tmpl);
}

TEST_F(handoff, a_canvas_deleted_off_the_gui_thread_has_its_lists_freed_there)
{
    auto* d = new drawing(nullptr, nullptr);
    d->select_list(0);
    d->set_window(0, 0, 1, 1, false);
    d->line(0, 0, 1, 1);
    // The destructor runs on the worker and posts the freeing of the lists, so the delete needs
    // the serve below to complete.
    worker w([&] { delete d; });
    w.start();
    EXPECT_TRUE(onequeue::serve());
    w.wait();
}

TEST(handoff_without_windows, work_runs_on_the_calling_thread)
{
    drawing d(nullptr, nullptr);
    d.select_list(1);
    d.set_window(0, 0, 1, 1, false);
    d.line(0, 0, 1, 1);
    // With no handler set, nothing is queued and no serve is needed; the worker frees the lists
    // itself.
    worker w([&] { d.lists()->GUIfree(); });
    w.start();
    w.wait();
    EXPECT_EQ(d.lists()->list(1), nullptr);
}

} // namespace
