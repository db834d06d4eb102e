// drawlistset: the three display lists of one canvas: 0 the whole pane
// (titles, label lines), 1 the plot frame, 2 the legend strip. Created empty
// together and owned by the set; the set itself belongs to its canvas and is
// freed on the GUI thread.
#pragma once

#include "graphics/drawlist.h"

class drawlistset
{
public:
    static constexpr int size = 3;

    drawlistset(); // three empty lists
    ~drawlistset();
    drawlistset(const drawlistset&) = delete;
    drawlistset& operator=(const drawlistset&) = delete;

    drawlist* list(int i) { return i >= 0 && i < size ? lists[i] : nullptr; }

    // GUI thread: lists 0, 1 and 2 in that order.
    void swap();
    void merge();
    // Erases and deletes the three lists (GUI thread).
    void free();
    // free on the GUI thread, handed over and waited for from any other.
    void GUIfree();

private:
    drawlist* lists[size] = {}; // owned; null once freed
};
