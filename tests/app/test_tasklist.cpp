// The task queue: order, growth, waiting posters, refused codes and the boxes
// of a run without windows.
#include "app/PDEPanel.h"
#include "app/TaskList.h"
#include "app/headless.h"
#include "baselib/BThread.h"
#include "baselib/Dialog.h"
#include "baselib/Semaphore.h"
#include "baselib/rt_exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

// A program thread that runs a function once (a poster off the GUI thread).
class poster : public BThread
{
public:
    explicit poster(std::function<void()> f) : BThread(stdout, stdout), body(std::move(f)) {}
    // The wait has to be in this destructor: xrun() uses body and done, and both members are
    // destroyed before the base class destructor starts. It also keeps the locals captured by the
    // function alive until the thread has finished with them.
    ~poster() override { wait(); }
    std::atomic<bool> done{false};

protected:
    void xrun() override
    {
        body();
        // Set last, so a thread that sees done as true also sees whatever the body wrote before
        // it.
        done.store(true);
    }

private:
    std::function<void()> body;
};

// Plays the GUI thread while a poster runs: it drains the queue in the calling thread, waits
// briefly for more, and repeats. A poster blocked on a semaphore can only go on because this loop
// serves its task.
void serve_until(const std::atomic<bool>& done)
{
    while (!done.load()) {
        TaskList::task_loop();
        TaskList::wait_for_tasks(5);
    }
    // A task may arrive between the last drain and the poster's setting of done, so one more drain
    // leaves nothing behind.
    TaskList::task_loop();
}

} // namespace

TEST(TaskList, TasksRunInTheOrderQueuedAcrossGrowth)
{
    PDEPanel panel;
    // The panel's creation clears captions: a caption queued after it survives,
    // one queued before it does not. The queue owns the caption texts.
    auto caption = [&](int pane, std::string text) {
        TaskList::push(tasks::set_caption{&panel, pane, std::move(text)}, nullptr);
    };
    caption(1, "early");
    TaskList::push(tasks::create_panel{&panel, 4, false}, nullptr);
    // Together with "early" and the panel creation this makes 1 + 1 + 101 = 103 entries, all
    // queued before the first one runs.
    for (int i = 1; i <= 101; ++i)
        caption(2, std::to_string(i));
    EXPECT_EQ(TaskList::count(), 103);
    TaskList::task_loop();
    EXPECT_EQ(TaskList::count(), 0);
    EXPECT_EQ(panel.panes(), 4);
    // "early" ran before the creation and was cleared by it. Pane 2 got its captions afterwards,
    // and the last one queued wins.
    EXPECT_EQ(panel.captions()[1], "");
    EXPECT_EQ(panel.captions()[2], "101");
}

TEST(TaskList, AWaitingPosterResumesAfterItsEarlierTasksRan)
{
    PDEPanel panel;
    std::string seen;
    poster p([&] {
        PDEPanel::post_setcaption(&panel, 3, "queued first");
        PDEPanel::post_displayall(&panel); // waits
        // Read on the poster's thread straight after the waiting post, so it shows what had run by
        // then. The size check covers a panel that has no pane 3 yet.
        seen = panel.captions().size() > 3 ? panel.captions()[3] : "";
    });
    p.start();
    serve_until(p.done);
    EXPECT_EQ(seen, "queued first");
    EXPECT_EQ(panel.displays(), 1);
}

TEST(TaskList, OnTheGuiThreadPostsRunAtOnce)
{
    PDEPanel panel;
    PDEPanel::post_displayall(&panel); // a waiting post: nobody else would serve it
    PDEPanel::post_setcaption(&panel, 0, "direct");
    EXPECT_EQ(panel.displays(), 1);
    EXPECT_EQ(panel.captions()[0], "direct");
    EXPECT_EQ(TaskList::count(), 0);
}

TEST(TaskList, RefusedCodesSayIllegalTaskAndReleaseTheirPoster)
{
    headless::install();
    for (int code : {0, 15, 26, 45}) {
        SCOPED_TRACE(code);
        headless::clear();
        poster p([code] {
            Semaphore done(1);
            TaskList::push(tasks::window{code, nullptr, 0, nullptr}, &done);
            done.wait();
        });
        p.start();
        // If a refused task left its semaphore alone, the poster would stay in done.wait() and
        // this loop would not end; the failure would be a hang.
        serve_until(p.done);
        std::vector<headless::box> boxes = headless::boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, headless::info_box);
        EXPECT_EQ(boxes[0].text, "Illegal Task");
    }
    headless::uninstall();
}

TEST(TaskList, ATaskQueuedByTheGuiThreadNeverSignalsItsSemaphore)
{
    Semaphore done(1);
    // The queuing thread is also the one that drains the queue, so it could not sleep on the
    // semaphore meanwhile. The count therefore stays at 0 even after the task has run.
    TaskList::push(tasks::barrier{}, &done);
    TaskList::task_loop();
    EXPECT_EQ(done.pending(), 0);
}

TEST(HeadlessBoxes, MessagesAreLoggedAndQuestionsTakeTheirDefaults)
{
    headless::install();
    Dialog::warningmsg("Caution", "coarse grid");
    EXPECT_TRUE(Dialog::yesnomsg("Q", "go?", true));
    EXPECT_FALSE(Dialog::yesnomsg("Q", "go?", false));
    EXPECT_EQ(Dialog::asyncmsg("Pause", "Start Next Stage?", "Yes", "No", nullptr), 1);
    // The prepared answer replaces the default 1 for the next question. The log then holds the
    // warning at 0, the yes/no answers 1 and 0 at 1 and 2, the default 1 at 3, and the prepared 0
    // and -1 at 4 and 5.
    headless::answer_next(0);
    EXPECT_EQ(Dialog::asyncmsg("Pause", "Start Next Stage?", "Yes", "No", nullptr), 0);
    headless::answer_next(-1);
    EXPECT_EQ(Dialog::asyncmsg("Pause", "again?", "Yes", "No", "Cancel"), -1);
    std::vector<headless::box> boxes = headless::boxes();
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_EQ(boxes[0].kind, headless::warning_box);
    EXPECT_EQ(boxes[1].answer, 1);
    EXPECT_EQ(boxes[2].answer, 0);
    EXPECT_EQ(boxes[4].answer, 0);
    headless::uninstall();
}

TEST(HeadlessBoxes, SilentModeAsksNobody)
{
    headless::install();
    Dialog::set_silent(true);
    EXPECT_TRUE(Dialog::yesnomsg("Q", "go?", true));
    // In silent mode this question gives 0, while the same call gives 1 when boxes are logged. The
    // yes/no question still returns its default.
    EXPECT_EQ(Dialog::asyncmsg("Pause", "Start Next Stage?", "Yes", "No", nullptr), 0);
    EXPECT_NO_THROW(Dialog::continue_edit("Warning", "coarse"));
    Dialog::warningmsg("Caution", "coarse grid");
    Dialog::set_silent(false);
    EXPECT_TRUE(headless::boxes().empty());
    headless::uninstall();
}

namespace {
// At namespace scope because the wake hook is a plain function without captures, and atomic
// because it is called from the pushing thread.
std::atomic<int> wakes{0};
void count_wake()
{
    wakes.fetch_add(1);
}
// The windows' handler: code 19 raises, as a failing repaint would.
bool failing_window_task(const TaskEntry& e)
{
    if (e.code() != 19) return false;
    throw rt_exception::from_code(rt_exception::error);
}
} // namespace

TEST(TaskList, AWorkersPushWakesTheGuiThreadOncePerEmptyQueue)
{
    TaskList::window_side side;
    side.wake = count_wake;
    TaskList::set_window_side(side);
    wakes.store(0);
    poster p([] {
        for (int k = 0; k < 3; ++k)
            TaskList::push(tasks::barrier{}, nullptr);
    });
    p.start();
    // Nothing drains the queue until the thread has ended, so only the first of the three pushes
    // finds it empty.
    p.wait();
    EXPECT_EQ(wakes.load(), 1); // one wake-up for the burst
    TaskList::task_loop();
    TaskList::set_window_side(TaskList::window_side());
}

TEST(TaskList, AThrowingHandlerNeitherStopsTheDrainNorKeepsItsWaiter)
{
    headless::install();
    TaskList::window_side side;
    side.window_task = failing_window_task;
    TaskList::set_window_side(side);
    std::atomic<bool> later_ran{false};
    poster p([&later_ran] {
        Semaphore done(1);
        TaskList::push(tasks::window{19, nullptr, 0, nullptr}, &done);
        done.wait(); // released although the task failed
        // This second task is served only if the drain goes on after the exception, and later_ran
        // is set only once it has been.
        TaskList::push_wait(tasks::barrier{});
        later_ran.store(true);
    });
    p.start();
    serve_until(p.done);
    std::vector<headless::box> boxes = headless::boxes();
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, headless::error_box);
    // rfind with start position 0 can match only at the beginning, so this compares the prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(boxes[0].text.rfind("TaskList Catches rt_exception (1,", 0), 0u);
    EXPECT_TRUE(later_ran.load());
    TaskList::set_window_side(TaskList::window_side());
    headless::uninstall();
}
