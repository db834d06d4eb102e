// DialogHandler: the message boxes of the windows. Installed as the handlers
// of Dialog, it shows a box at once when asked on the GUI thread; a request of
// another thread becomes an event for the handler object, which lives on the
// GUI thread, and the asking thread waits on its semaphore until the box was
// answered. The three-button question is the modeless AsyncDlg, which stays
// answerable while the GUI thread serves its task queue; Escape and the
// window's close button answer it like its third button, so that nobody
// waits for a question that is gone.
#pragma once

#include <QDialog>
#include <QObject>

class Semaphore;

struct DialogRequest
{
    int kind = 0; // the event type
    const char* title = nullptr;
    const char* text = nullptr;
    const char* button1 = nullptr;
    const char* button2 = nullptr;
    const char* button3 = nullptr;
    int result = 0;
    int slot = 0; // the asking thread's
    Semaphore* done = nullptr;
    class AsyncDlg* dialog = nullptr;
};

class AsyncDlg : public QDialog
{
    Q_OBJECT
public:
    AsyncDlg(DialogRequest* request, QWidget* parent);
    ~AsyncDlg() override;
public slots:
    void didyes();
    void didno();
    void didcancel();

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    DialogRequest* request; // borrowed: lives while its asker waits
    void answer(int result, int code);
};

class DialogHandler : public QObject
{
public:
    enum : int {
        info_event = 1001,
        yesno_event = 1003,
        async_event = 1005,
        error_event = 1006,
        warning_event = 1007
    };
    static DialogHandler* instance();
    // Makes Dialog show real boxes (GUI thread, once the application exists).
    static void install();
    static void uninstall();
    // Answers an open question as its second button does.
    static void dismiss_async(DialogRequest* request);
    // Answers so every open question of the thread in this slot (a run whose
    // page closes), so that the thread is not left waiting.
    static void dismiss_thread(int slot);
    // GUI thread: asks the two-button question on behalf of the thread in
    // that slot (its pending question, dismissed with it) while the task
    // queue is served; 1 for the first button, 0 for the second or a
    // dismissed question.
    static int ask_for_thread(int slot, const char* title, const char* text, const char* button1,
                              const char* button2);

protected:
    void customEvent(QEvent* e) override;
};
