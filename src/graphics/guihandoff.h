// guihandoff: how display lists reach the GUI thread. Swaps, merges, frees and
// the writing of stored views touch display lists, which belong to the GUI
// thread; another thread hands them over as numbered tasks through the handler
// that the application installs (its task queue) and waits until they have
// run. Without a handler (no windows) the work runs on the calling thread.
#pragma once

class bfilio;

namespace guihandoff {
enum task : int { write_plot = 24, swap_lists = 42, merge_lists = 43, free_lists = 44 };

// Must run the task on the GUI thread (through perform) and return once it
// has run; an exception it raises there is not passed back.
using Handler = void (*)(int task, void* object, bfilio* file, int number);
void set_handler(Handler h); // nullptr: no windows
Handler handler();

bool on_gui_thread();
// On the GUI thread or without a handler: perform at once; otherwise through the handler.
void run(int task, void* object, bfilio* file, int number);
// The work of a task: object is the drawlistset (42, 43, 44) or the drawing (24).
void perform(int task, void* object, bfilio* file, int number);
} // namespace guihandoff
