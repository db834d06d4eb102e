// statusview: what the status pane of a problem shows while its domain is
// built and meshed, remembered so that a rotation or a refresh can draw it
// again: the mesh (or the domain) last shown, its caption and the values of
// its view. The canvas, mesh, domain and caption are borrowed (the run owns
// the canvas); the caption must live as long as it is remembered; the kept
// faces are shared. Kept in the problem record.
#pragma once

#include "baselib/points.h"

#include <memory>

class coremesh;
class drawing;
struct domain;
struct surfplot;

struct statusview
{
    drawing* canvas = nullptr;      // the status pane's canvas; none: no status views
    const coremesh* mesh = nullptr; // the mesh shown; none while a domain is shown
    const domain* dom = nullptr;    // the domain shown
    int kind = 0;                   // the mesh's dimension: 2 or 3
    const char* caption = nullptr;
    int view[4] = {};          // passed through to the 3D mesh view
    int domain_values[2] = {}; // passed through to the domain view
    dpoint3 point;             // a point marked in the domain view
    bool has_point = false;
    bool domain_shown = false;
    bool rotatable = false; // the status pane shows a 3D view
    // The outer faces of the 3D mesh shown, kept so that a turn of the view
    // draws them again without reading the mesh the solver may be changing.
    std::shared_ptr<surfplot> surface;
};
