// headless: the message boxes of a run without windows. Installed, it answers
// every box as a silent run would (messages become "title: text" lines in the
// calling thread's log, Continue/Edit continues, yes/no takes its default, the
// three-button question its first button) and keeps each box with its answer,
// so that tests can read what a run reported. Answers may be queued in advance.
// The kept boxes are guarded by a lock of their own.
#pragma once

#include <string>
#include <vector>

namespace headless {
enum kind { error_box, info_box, continue_edit_box, warning_box, question_box };

struct box
{
    int kind;
    std::string title;
    std::string text;
    int answer; // questions: 1 yes or first button, 0 no or second, -1 third
};

void install();   // the recording handlers, and an empty record
void uninstall(); // no handlers: plain headless boxes
std::vector<box> boxes();
void clear();
// The next questions (and Continue/Edit: 0 means Edit) take these answers, in order.
void answer_next(int answer);
} // namespace headless
