// runlink: a problem's link to its run, as the stages that make the mesh see
// it: the run's report (run log, defective mark, worker pool, progress box and
// status plots), the poll of the run-control word, the stop level of the Stop
// menu, the pause-or-quit question and the defects met. The problem record
// (pdedat) is one; a stage that is given only this link reads nothing else of
// the problem. The report and the control word are borrowed; without a report
// (a problem of no run: tools and tests) nothing is shown.
#pragma once

#include "baselib/bstring.h"
#include "problem/runreport.h"

#include <atomic>
#include <cstdint>

class Progress;
class ServicePool;
class StatusPlot;

class runlink
{
public:
    // Stop levels of the Stop menu.
    enum : std::int32_t {
        finish_stage = 102,
        finish_grid = 103,
        finish_iteration = 104,
        finish_modes = 105,
        stop_solver = 106
    };
    // Kinds of defect that mark a run defective.
    enum : int { mesh_defect = 1, solve_defect = 2 };

    runlink() = default;
    runlink(const runlink&) = delete;
    runlink& operator=(const runlink&) = delete;

    // ---- run log, defects and the worker pool
    void log(const char* text, const char* tail); // to the run log with the time prefix
    // Writes the defect to the run log and marks the run defective (a silent
    // run then exits with a nonzero status); a mesh defect also ends the run
    // before the solve.
    void mark_defective(int kind, const char* what);
    // The thread's worker pool, or none.
    ServicePool* pool() const;
    // The page's progress box and status plot k through the run's report; none
    // without a run or a page.
    Progress* progress() const;
    StatusPlot* status_plot(int k) const;

    // ---- interrupts, the elapsed time and the mesh progress (runlink.cpp)
    void test_interrupt();
    // The poll of the safe points in loops: refreshes the elapsed time when a
    // second has passed and polls the run-control word. Cheap when nothing changed.
    void tick()
    {
        if (control_word && control_word->load(std::memory_order_relaxed) != 0)
            tick_slow();
        else if ((++tick_count & 15) == 0)
            tick_slow();
    }
    void elapsed(int index);
    // The progress of a mesh being filled: measure meshed of the measure
    // expected, as a percentage on the progress bar; each time it has grown
    // by more than one since it was last shown, the status plot of the mesh
    // (the first in the side panel) gets the node count (curve 0) and the
    // cell count (curve 1).
    void mesh_progress(double measure, double expected, int nodes, int cells);
    // The side panel's node-count and cell-count lines.
    void mesh_counts(int nodes, int cells);
    // Shows the message and waits for the user to go on or quit; when no
    // question may be asked (may_ask) it writes it to the run log instead and, unless
    // go_on, stops the run on it.
    void pause_quit(const char* message, bool go_on = false);
    // Whether a question may go to the user: never from a batch member,
    // else as the run's report says (without a run, unless the boxes are
    // silent).
    bool may_ask() const;

    // The problem's name, the title of its message boxes.
    const char* title() const { return name.c_str(); }

    bstring name;                             // the script's name, no folder or extension
    runreport* report = nullptr;              // the run; none: a problem of no run
    std::atomic<int>* control_word = nullptr; // view: the thread's run-control word
    std::atomic<std::int32_t> stop_level{0};  // 0, or 102..106 from the Stop menu
    std::uint8_t batch_child = 0;             // the run is a batch child
    std::uint8_t defect = 0;                  // mesh_defect / solve_defect bits met in this run
    std::int32_t mesh_shown = 0;              // the mesh progress last shown, percent

private:
    inline static thread_local std::uint32_t tick_count = 0; // the clock is read every 16th tick
    void tick_slow();
};
