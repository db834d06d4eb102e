// Progress: the state of one progress box (title, total, mode, value), changed
// by the thread that works under the box's own lock and read by the display,
// which redraws when the changed flag is set. Nothing is drawn here.
#pragma once

#include "baselib/Mutex.h"

#include <string>

class Progress
{
public:
    struct status
    {
        std::string title;
        int total = 0;
        int mode = 0;
        int value = 0;
        bool active = false;
        bool changed = false;
    };

    void start(const char* title, int total, int mode); // title: borrowed
    void update(int value);
    void increment(int n);
    void activate(); // shown again, its values kept
    void idle();     // marked inactive: nothing in progress
    // A copy of the state for the display; clears the changed flag.
    status snapshot();

private:
    Mutex lock;
    status state; // guarded by lock
};
