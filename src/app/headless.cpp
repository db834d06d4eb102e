/*
 * Registers two handlers with Dialog that answer message boxes without showing them. Both run
 * under record_lock: they settle the answer, from the queue filled in advance or from a preset
 * value, then append the box to the record. Installing empties record and queue before the
 * handlers are set, so the first box meets a fresh state.
 */
#include "app/headless.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"

#include <cstdio>
#include <deque>
#include <mutex>

namespace {

std::mutex record_lock;
std::vector<headless::box> record;
std::deque<int> answers;

// Leaves the answer untouched when the queue is empty, so callers preset their default. It takes
// no lock itself; the caller must hold record_lock.
bool next_answer(int& answer)
{
    if (answers.empty()) return false;
    answer = answers.front();
    answers.pop_front();
    return true;
}

void log_line(const char* title, const char* text)
{
    FILE* log = threadinfo::current()->log;
    if (!log) return;
    std::fprintf(log, "%s: %s\n", title, text);
    std::fflush(log);
}

Dialog::Answer on_box(Dialog::Kind kind, const char* title, const char* text)
{
    TraceGuard tg("headless::on_box");
    // The error box has written its line already.
    if (kind != Dialog::error_box) log_line(title, text);
    std::lock_guard<std::mutex> g(record_lock);
    int answer = 1;
    // The other kinds take nothing from the queue. With 0 queued, an error box records 1 and the
    // next Continue/Edit box takes the 0 and returns answer_edit.
    if (kind == Dialog::continue_edit_box) next_answer(answer);
    int k = kind == Dialog::error_box     ? headless::error_box
            : kind == Dialog::info_box    ? headless::info_box
            : kind == Dialog::warning_box ? headless::warning_box
                                          : headless::continue_edit_box;
    record.push_back(headless::box{k, title, text, answer});
    if (kind == Dialog::continue_edit_box)
        return answer == 0 ? Dialog::answer_edit : Dialog::answer_continue;
    return Dialog::answer_ok;
}

int on_question(const char* title, const char* text, const char*, const char*, const char*,
                int default_answer)
{
    TraceGuard tg("headless::on_question");
    std::lock_guard<std::mutex> g(record_lock);
    int answer = default_answer;
    // An empty queue leaves default_answer in place.
    next_answer(answer);
    record.push_back(headless::box{headless::question_box, title, text, answer});
    return answer;
}

} // namespace

void headless::install()
{
    TraceGuard tg("headless::install");
    clear();
    Dialog::set_handler(on_box);
    Dialog::set_question_handler(on_question);
}

void headless::uninstall()
{
    TraceGuard tg("headless::uninstall");
    Dialog::set_handler(nullptr);
    Dialog::set_question_handler(nullptr);
}

std::vector<headless::box> headless::boxes()
{
    TraceGuard tg("headless::boxes");
    // The lock covers the copy, so the caller can walk the result while other threads add boxes.
    std::lock_guard<std::mutex> g(record_lock);
    return record;
}

void headless::clear()
{
    TraceGuard tg("headless::clear");
    std::lock_guard<std::mutex> g(record_lock);
    record.clear();
    answers.clear();
}

void headless::answer_next(int answer)
{
    TraceGuard tg("headless::answer_next");
    std::lock_guard<std::mutex> g(record_lock);
    answers.push_back(answer);
}
