/*
 * Shows the message boxes and questions that Dialog asks for, on whichever thread the call comes
 * in. The GUI thread opens its box directly; another thread posts a pointer to a DialogRequest on
 * its own stack and sleeps until the GUI thread has written the result and signalled. Questions
 * with free button texts use AsyncDlg, whose answer passes through one method that releases the
 * asker. The list of open questions is what lets a thread's questions be dismissed from outside;
 * it has no lock, so it must stay on the GUI thread.
 */
#include "gui/DialogHandler.h"

#include "app/TaskList.h"
#include "baselib/Dialog.h"
#include "baselib/Semaphore.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "gui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Qt deletes the event after delivery, but the request it points to still belongs to the asker.
class request_event : public QEvent
{
public:
    request_event(int type, DialogRequest* r) : QEvent(static_cast<QEvent::Type>(type)), request(r)
    {
    }
    DialogRequest* request;
};

// The questions of other threads open now (GUI thread only).
std::vector<DialogRequest*> open_questions;

// Does nothing when the request is not in the list, so it may be called again after an answer has
// already removed it.
void forget(DialogRequest* r)
{
    open_questions.erase(std::remove(open_questions.begin(), open_questions.end(), r),
                         open_questions.end());
}

bool on_gui_thread()
{
    return threadinfo::is_slot(thread_table.gui_slot);
}

// Shows a box with one OK button (or Yes and No) on the GUI thread.
int show_box(int kind, const char* title, const char* text)
{
    TraceGuard tg("DialogHandler::show_box");
    QString t = QString::fromUtf8(title ? title : "");
    QString m = QString::fromUtf8(text ? text : "");
    switch (kind) {
    case DialogHandler::info_event:
        QMessageBox::information(nullptr, t, m);
        return 0;
    case DialogHandler::yesno_event:
        return QMessageBox::warning(nullptr, t, m, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::Yes) == QMessageBox::Yes
                   ? 1
                   : 0;
    case DialogHandler::error_event:
        QMessageBox::critical(nullptr, t, m);
        return 0;
    default:
        QMessageBox::warning(nullptr, t, m);
        return 0;
    }
}

// A request of another thread: posted to the handler, answered there.
int ask_gui_thread(DialogRequest& r)
{
    // Must not run on the GUI thread, which would then sleep waiting for itself. The semaphore and
    // slot are set before the post, because the event may be handled at once. Both r and the
    // semaphore live on waiting stacks, so nothing may use them after the signal.
    TraceGuard tg("DialogHandler::ask_gui_thread");
    Semaphore done(1);
    r.done = &done;
    r.slot = threadinfo::current_slot();
    QCoreApplication::postEvent(DialogHandler::instance(), new request_event(r.kind, &r));
    done.wait();
    return r.result;
}

int event_of(Dialog::Kind kind)
{
    switch (kind) {
    case Dialog::error_box:
        return DialogHandler::error_event;
    case Dialog::info_box:
        return DialogHandler::info_event;
    default:
        return DialogHandler::warning_event;
    }
}

// The three-button question on the GUI thread: the dialog is answered while
// the task queue is served. The thread sleeps until an event comes (a task
// pushed wakes it), never polling.
int ask_async_here(DialogRequest& r)
{
    TraceGuard tg("DialogHandler::ask_async_here");
    // 100 stands for no answer yet: the real answers are 1, 0 and -1, so the loop runs while the
    // value is above 1.
    r.result = 100;
    auto* dlg = new AsyncDlg(&r, MainWindow::instance());
    while (r.result > 1) {
        TaskList::task_loop();
        // Checked again because a task just served may have answered the question; sleeping then
        // could wait for an event that does not come.
        if (r.result > 1) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The request has no semaphore on this path, so answer does not free the dialog and it is
    // deleted here.
    delete dlg;
    return r.result;
}

int on_question(const char* title, const char* text, const char* b1, const char* b2, const char* b3,
                int default_answer)
{
    TraceGuard tg("DialogHandler::on_question");
    DialogRequest r;
    r.title = title;
    r.text = text;
    r.button1 = b1;
    r.button2 = b2;
    r.button3 = b3;
    (void)default_answer; // silent runs never come here
    // Only the exact pair Yes and No without a third button gets the standard box. Both ways
    // return 1 for the first button and 0 for the second; a third button, or closing an AsyncDlg,
    // gives -1.
    if (b1 && b2 && !b3 && std::string(b1) == "Yes" && std::string(b2) == "No") {
        r.kind = DialogHandler::yesno_event;
        return on_gui_thread() ? show_box(r.kind, title, text) : ask_gui_thread(r);
    }
    r.kind = DialogHandler::async_event;
    if (on_gui_thread()) return ask_async_here(r);
    return ask_gui_thread(r);
}

Dialog::Answer on_box(Dialog::Kind kind, const char* title, const char* text)
{
    TraceGuard tg("DialogHandler::on_box");
    if (kind == Dialog::continue_edit_box) {
        int a = on_question(title, text, "Continue", "Edit", nullptr, 1);
        // Only the Edit button gives 0. Closing the question gives -1 and so counts as Continue.
        return a == 0 ? Dialog::answer_edit : Dialog::answer_continue;
    }
    DialogRequest r;
    r.kind = event_of(kind);
    r.title = title;
    r.text = text;
    if (on_gui_thread())
        show_box(r.kind, title, text);
    else
        ask_gui_thread(r);
    return Dialog::answer_ok;
}

} // namespace

AsyncDlg::AsyncDlg(DialogRequest* r, QWidget* parent) : QDialog(parent), request(r)
{
    TraceGuard tg("AsyncDlg::construct");
    setObjectName("asyncdlg");
    setModal(false);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // Lets dismiss_async find the dialog through the request; answer and the destructor clear it
    // again.
    request->dialog = this;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    auto* top = new QHBoxLayout();
    top->setContentsMargins(10, 10, 10, 10);
    auto* label = new QLabel(QString::fromUtf8(request->text ? request->text : ""), this);
    label->setAlignment(Qt::AlignCenter);
    top->addWidget(label);
    outer->addLayout(top);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(5, 5, 5, 5);
    buttons->setSpacing(10);
    auto add = [&](const char* name, const char* text, void (AsyncDlg::*slot)()) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setObjectName(name);
        b->setMinimumSize(100, 30);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
    };
    // The first button is made even without a text, so there is at least one to press; the others
    // appear only when named.
    add("Yesbutton", request->button1 ? request->button1 : "", &AsyncDlg::didyes);
    if (request->button2) add("Nobutton", request->button2, &AsyncDlg::didno);
    if (request->button3) add("CancelButton", request->button3, &AsyncDlg::didcancel);
    outer->addLayout(buttons);
    if (request->title) setWindowTitle(QString::fromUtf8(request->title));
    adjustSize();
    // The dialog keeps 50 pixels from the right edge of the screen, or of a visible parent if that
    // ends further left. With the edge at 1200 and a width of 400 it starts at 750, and never left
    // of 50. The width is known only after adjustSize.
    int right = 0;
    if (QScreen* s = QGuiApplication::primaryScreen()) right = s->geometry().right();
    if (parent && parent->isVisible()) right = std::min(right, parent->geometry().right());
    move(std::max(50, right - 50 - width()), 200);
    show();
}

AsyncDlg::~AsyncDlg()
{
    // A dialog destroyed unanswered must not be left in the request. After an answer request is
    // null, so a record that may be gone is not touched.
    if (request && request->dialog == this) request->dialog = nullptr;
}

void AsyncDlg::answer(int result, int code)
{
    TraceGuard tg("AsyncDlg::answer");
    if (!request) return;
    DialogRequest* r = request;
    // Cleared first so that only the first answer counts: a close or Escape that follows finds
    // null and returns.
    request = nullptr;
    r->dialog = nullptr;
    forget(r);
    // Copied out of the request, because r may vanish as soon as the asker wakes; after the signal
    // only locals and the dialog itself are used.
    Semaphore* done = r->done;
    r->result = result; // the asker may go once this is seen
    if (done) done->signal();
    QDialog::done(code);
    if (done) deleteLater(); // made for another thread: nobody else frees it
}

void AsyncDlg::didyes()
{
    // The first number is the asker's answer, the second the result code of the QDialog.
    answer(1, 2);
}

void AsyncDlg::didno()
{
    answer(0, 1);
}

void AsyncDlg::didcancel()
{
    answer(-1, -1);
}

void AsyncDlg::closeEvent(QCloseEvent* e)
{
    didcancel();
    e->accept();
}

void AsyncDlg::reject()
{
    // QDialog's own reject would only close the window and leave the asker waiting.
    didcancel();
}

DialogHandler* DialogHandler::instance()
{
    // The object belongs to the thread that makes the first call, and its events are delivered
    // there, so install has to come before another thread asks.
    static DialogHandler* handler = new DialogHandler();
    return handler;
}

void DialogHandler::install()
{
    TraceGuard tg("DialogHandler::install");
    instance();
    Dialog::set_handler(on_box);
    Dialog::set_question_handler(on_question);
}

void DialogHandler::uninstall()
{
    Dialog::set_handler(nullptr);
    Dialog::set_question_handler(nullptr);
}

void DialogHandler::dismiss_async(DialogRequest* request)
{
    TraceGuard tg("DialogHandler::dismiss_async");
    // Without a dialog, before one is made or after its answer, there is nothing to do.
    if (request && request->dialog) request->dialog->didno();
}

void DialogHandler::dismiss_thread(int slot)
{
    TraceGuard tg("DialogHandler::dismiss_thread");
    // Collected first, because each dismissal removes its request from open_questions and would
    // upset a loop over that list.
    std::vector<DialogRequest*> of_thread;
    for (DialogRequest* r : open_questions)
        if (r->slot == slot) of_thread.push_back(r);
    for (DialogRequest* r : of_thread)
        dismiss_async(r);
}

int DialogHandler::ask_for_thread(int slot, const char* title, const char* text,
                                  const char* button1, const char* button2)
{
    TraceGuard tg("DialogHandler::ask_for_thread");
    if (Dialog::silent()) return 0;
    DialogRequest r;
    r.kind = async_event;
    r.title = title;
    r.text = text;
    r.button1 = button1;
    r.button2 = button2;
    r.slot = slot;
    // Listed under the given slot, not the caller's, so that dismiss_thread can end the question
    // while the loop below is running.
    open_questions.push_back(&r);
    int answer = ask_async_here(r);
    forget(&r);
    // A closed question gives -1 and is returned as 0, like the second button.
    return answer > 0 ? 1 : 0;
}

void DialogHandler::customEvent(QEvent* e)
{
    TraceGuard tg("DialogHandler::customEvent");
    auto* re = dynamic_cast<request_event*>(e);
    if (!re) return;
    DialogRequest* r = re->request;
    switch (static_cast<int>(e->type())) {
    case info_event:
    case yesno_event:
    case error_event:
    case warning_event:
        // The box holds this call until it is closed, so the result is in place before the asker
        // is woken.
        r->result = show_box(static_cast<int>(e->type()), r->title, r->text);
        if (r->done) r->done->signal();
        break;
    case async_event:
        // Listed before the dialog appears. This call returns at once and the asker sleeps on
        // until answer takes the request off the list and signals.
        open_questions.push_back(r);
        new AsyncDlg(r, MainWindow::instance()); // signals when answered
        break;
    default:
        break;
    }
}
