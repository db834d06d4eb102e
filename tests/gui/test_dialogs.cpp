// The message boxes of the windows asked from another thread: each is shown on
// the GUI thread and its answer goes back to the thread that asked.
#include "windowfixture.h"

#include "baselib/BThread.h"
#include "baselib/Dialog.h"
#include "baselib/threadinfo.h"
#include "gui/DialogHandler.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>

namespace {

using guitest::WindowFixture;

// Runs a function on a thread of its own and raises done after it returns, so a test that sees
// done can read whatever the function stored.
class asker : public BThread
{
public:
    explicit asker(std::function<void()> f) : BThread(stdout, stdout), body(std::move(f)) {}
    // The wait belongs in this destructor because xrun uses body and done, which are destroyed
    // right after it.
    ~asker() override { wait(); }
    std::atomic<bool> done{false};

protected:
    void xrun() override
    {
        body();
        done.store(true);
    }

private:
    std::function<void()> body;
};

// Presses the button of the open box or question whose text is button.
bool press(const char* button)
{
    // Hidden windows are skipped and the & that marks a shortcut key is removed before comparing.
    // False means that no such button is up yet, so callers simply try again on the next tick of
    // their timer.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text().remove('&') == button) {
                b->click();
                return true;
            }
    }
    return false;
}

class DialogFixture : public WindowFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, so that the handler installed after it is the one that
        // stays.
        WindowFixture::SetUp();
        DialogHandler::install(); // real boxes in place of the recorded ones
    }
};

TEST_F(DialogFixture, AWorkersBoxesAndQuestionsAreAnsweredOnTheGuiThread)
{
    struct row
    {
        const char* button;
        std::function<int()> ask;
        int expected;
    };
    // A question answers 1 for its first button, 0 for its second and -1 for its third. The plain
    // messages give no answer, so their rows return 7 to show that the call came back.
    const row rows[] = {
        {"OK",
         [] {
             Dialog::infomsg("Note", "from a worker");
             return 7;
         },
         7},
        {"OK",
         [] {
             Dialog::warningmsg("Caution", "from a worker");
             return 7;
         },
         7},
        {"No", [] { return Dialog::yesnomsg("Q", "go on?", true) ? 1 : 0; }, 0},
        {"Stop", [] { return Dialog::asyncmsg("Pause", "go on?", "Go", "Stop", nullptr); }, 0},
        {"Later", [] { return Dialog::asyncmsg("Pause", "go on?", "Go", "Stop", "Later"); }, -1},
        {"Go", [] { return Dialog::asyncmsg("Pause", "go on?", "Go", nullptr, nullptr); }, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.button);
        // No row expects 99, so it shows up if the worker never stored an answer.
        std::atomic<int> answer{99};
        asker a([&] { answer.store(r.ask()); });
        a.start();
        // The boxes run their own loop: the button is pressed from a timer.
        bool pressed = false;
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            // Once a press has succeeded the timer does nothing more, so each row gets a single
            // click.
            if (!pressed) pressed = press(r.button);
        });
        presser.start(20);
        ASSERT_TRUE(serve_until([&] { return a.done.load(); }));
        presser.stop();
        EXPECT_TRUE(pressed);
        EXPECT_EQ(answer.load(), r.expected);
    }
}

// The question has no third button, yet closing its window still answers -1.
TEST_F(DialogFixture, AQuestionClosedByItsWindowAnswersLikeItsThirdButton)
{
    std::atomic<int> answer{99};
    asker a([&] { answer.store(Dialog::asyncmsg("Pause", "go on?", "Go", "Stop", nullptr)); });
    a.start();
    ASSERT_TRUE(serve_until([&] {
        // The window appears some time after the thread starts, so each round of waiting looks for
        // it again and closes it once it is visible.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "asyncdlg" && w->isVisible()) w->close();
        return a.done.load();
    }));
    EXPECT_EQ(answer.load(), -1);
}

// The question blocks the GUI thread while the worker waits for its task to be run there. "No" is
// pressed only after that, so the question can end only if its own loop serves the queue.
TEST_F(DialogFixture, AGuiThreadQuestionServesTheTaskQueueWhileItWaits)
{
    std::atomic<bool> task_ran{false};
    asker a([&] {
        TaskList::push_wait(tasks::barrier{});
        task_ran.store(true);
    });
    a.start();
    // The answer is given once the worker's task has run during the question.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (task_ran.load()) press("No");
    });
    answerer.start(20);
    int result = Dialog::asyncmsg("Q", "here?", "Yes", "No", "Cancel");
    answerer.stop();
    EXPECT_TRUE(task_ran.load());
    EXPECT_EQ(result, 0);
}

TEST_F(DialogFixture, AClosingPageAnswersItsThreadsOpenQuestion)
{
    std::atomic<int> answer{99};
    std::atomic<int> slot{-1};
    asker a([&] {
        // The slot has to be read on the worker itself, and before the question opens, so it is
        // known by the time the box is visible.
        slot.store(threadinfo::current_slot());
        answer.store(Dialog::asyncmsg("Pause", "go on?", "Go", "Stop", "Quit"));
    });
    a.start();
    ASSERT_TRUE(serve_until([] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "asyncdlg" && w->isVisible()) return true;
        return false;
    }));
    DialogHandler::dismiss_thread(0); // another thread's question stays
    DialogHandler::dismiss_thread(slot.load());
    ASSERT_TRUE(serve_until([&] { return a.done.load(); }));
    // Dismissing gives 0, the same answer as the second button, "Stop", and not the -1 of the
    // third.
    EXPECT_EQ(answer.load(), 0);
}

TEST_F(DialogFixture, AWorkersTaskEndsTheGuiThreadsWait)
{
    // Without the wake-up the wait would last until this timer.
    QTimer fallback;
    fallback.setSingleShot(true);
    bool timed_out = false;
    QObject::connect(&fallback, &QTimer::timeout, [&] { timed_out = true; });
    fallback.start(10000);
    asker a([] {
        // The pause gives the GUI thread time to fall asleep in its event loop, so that the push
        // has to wake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TaskList::push(tasks::barrier{}, nullptr);
    });
    a.start();
    while (TaskList::count() == 0 && !timed_out)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_FALSE(timed_out);
    // The barrier is still queued when the wait ends; the queue is served here so that it does not
    // stay behind for a later test.
    TaskList::task_loop();
}

} // namespace
