// Message boxes that any thread may raise: the error box, the information box
// and the Continue/Edit question. Without a box handler (headless and silent
// runs) each call writes its "title: text" line to the calling thread's run
// log; the GUI installs a handler that shows real boxes and waits for them.
#pragma once

class Dialog
{
  public:
    enum Kind { error_box, info_box, continue_edit_box };
    enum Answer { answer_ok, answer_continue, answer_edit };
    // Shows the box for the calling thread (posting it to the GUI thread when
    // needed) and returns the user's answer once the box is closed. Must not throw.
    using Handler = Answer (*)(Kind kind, const char* title, const char* text);

    static void set_handler(Handler h); // nullptr: headless
    static Handler handler();

    // title and text: borrowed; a missing one counts as empty.
    static void errormsg(const char* title, const char* text);
    static void infomsg(const char* title, const char* text);
    // Returns when the user continues; after Edit throws rt_exception code 255.
    static void continue_edit(const char* title, const char* text);
};
