// Progress: the state of one progress box (title, total, mode, value), changed
// by the thread that works under the box's own lock and read by the display,
// which redraws when the changed flag is set. Nothing is drawn here. The box
// starts active; the run's set-up activates it and the idle call hides it.
#pragma once

#include "baselib/Mutex.h"

#include <string>

class Progress
{
public:
    enum : int { count_mode = 0, percent_mode = 1 };
    struct status
    {
        std::string title;
        int total = 0;
        int mode = 0;
        int value = 0;
        bool active = true;
        bool changed = false;
        bool title_pending = false; // a start the display has not shown yet

        // The share done, 0..100: (value x 100 + 1) / total, at most 100.
        int percent() const;
        // The text in the bar: the value (count mode), or the share and "%".
        std::string text() const;
    };

    void start(const char* title, int total, int mode); // the active flag stays
    void update(int value);
    void increment(int n);
    void activate(); // shown again, its values kept
    void idle();     // marked inactive: nothing in progress
    // A copy of the state for the display; clears the changed and the
    // title-pending flags.
    status snapshot();
    // A display that shows the box is told of its changes: at every start and
    // idle; otherwise once it has taken the last state (snapshot), for a box
    // of few steps at each step, for a longer one at most every notice_ms.
    // The notice is called under the box's lock and must only post a wake-up
    // to the display's thread. nullptr: nobody (a display that goes away
    // says so first).
    using notice = void (*)(void* display);
    void watch(notice n, void* display);
    static constexpr int notice_ms = 40;
    static constexpr int few_steps = 20;

private:
    Mutex lock;
    status state; // guarded by lock
    notice told = nullptr;
    void* watcher = nullptr;
    long long last_notice_ms = 0;
    bool notice_pending = false; // told, and the display has not looked yet
    void tell(bool always);      // under the lock
};
