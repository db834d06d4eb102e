// Message boxes that any thread may raise: the error, information and warning
// boxes, the Continue/Edit question, the yes/no question and the question with
// up to three buttons. Without a handler (headless runs) each message writes
// its "title: text" line to the calling thread's log and each question takes
// its default; the GUI installs handlers that show real boxes and wait for them.
// In silent mode no handler is ever called.
#pragma once

class Dialog
{
public:
    enum Kind { error_box, info_box, continue_edit_box, warning_box };
    enum Answer { answer_ok, answer_continue, answer_edit };
    // Shows the box for the calling thread (posting it to the GUI thread when
    // needed) and returns the user's answer once the box is closed. Must not throw.
    using Handler = Answer (*)(Kind kind, const char* title, const char* text);
    // Asks a question and returns the answer: 1 for the first button, 0 for the
    // second, -1 for the third or a closed window. A yes/no question has the
    // buttons "Yes" and "No" and passes its default (1 or 0). Must not throw.
    using QuestionHandler = int (*)(const char* title, const char* text, const char* button1,
                                    const char* button2, const char* button3, int default_answer);

    static void set_handler(Handler h); // nullptr: headless
    static Handler handler();
    static void set_question_handler(QuestionHandler h); // nullptr: headless
    static QuestionHandler question_handler();
    // Silent mode: messages only become log lines, yes/no takes its default,
    // the three-button question answers 0, Continue/Edit continues.
    static void set_silent(bool on);
    static bool silent();

    // title and text: borrowed; a missing one counts as empty.
    static void errormsg(const char* title, const char* text);
    static void infomsg(const char* title, const char* text);
    static void warningmsg(const char* title, const char* text);
    // Returns when the user continues; after Edit throws rt_exception code 255.
    static void continue_edit(const char* title, const char* text);
    // Headless: the default.
    static bool yesnomsg(const char* title, const char* text, bool default_yes);
    // button2 and button3 may be missing. Headless: 1 (the first button).
    static int asyncmsg(const char* title, const char* text, const char* button1,
                        const char* button2, const char* button3);
};
