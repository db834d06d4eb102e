// rdplot (state): what the actions of PLOTS, MONITORS and HISTORIES keep
// while a plot command is read: the section, the current record, plot base
// and plot-time group, the VS count and the arguments waiting for the end of
// the command. One per parser, owned by it; cleared at the start of a parse.
#pragma once

#include "baselib/bstringvector.h"
#include "trees/treevector.h"

#include <cstdint>

struct plotrec;

// Sections of the plot commands.
namespace plotsection {
enum : std::int32_t { none = 0, monitors = 1, plots = 2 };
} // namespace plotsection

struct rdplotstate
{
    std::int32_t section = plotsection::none; // PLOTS and HISTORIES read as plots
    plotrec* record = nullptr;                // borrowed: the record of the command being read
    std::int32_t base = 0;                    // its plot base; 0 none
    std::int32_t group = 0;                   // the current plot-time group; 0 none yet
    std::int32_t vs_count = 0;                // array VS clauses of the command
    treevector pending;           // owned: ELEVATION and export arguments, expanded at the end
    bstringvector pending_labels; // their script texts

    void clear()
    {
        section = plotsection::none;
        record = nullptr;
        base = group = vs_count = 0;
        pending.free_trees();
        pending_labels.release(true);
    }
};
