// rdomain (state): what the geometry actions keep while BOUNDARIES is read:
// the surface count, the LAYER and SURFACE selections, the path being read
// (its loop, start and current joints, spline lists, spacings, merges), the
// boundary-condition lists waiting for their segments, joints and regions,
// and the current periodic map. One per parser, owned by it; cleared with it.
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bstringvector.h"
#include "baselib/lvector.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

class idrec;

// A per-variable list of condition numbers (index 0 unused; 0 = none).
using bclist = std::vector<std::uint16_t>;

struct rdgeomstate
{
    std::uint8_t boundaries_read = 0; // a BOUNDARIES section was read
    std::int32_t surfaces = 1;        // n: extrusion surfaces, 1 without EXTRUSION
    std::uint8_t feature = 0;         // the current region is a FEATURE
    Thrower region_head;              // where the current region's head stands
    std::int32_t layer_sel = 0;       // LAYER selection, 0 none
    std::int32_t surface_sel = 0;     // SURFACE selection, 0 none
    std::int32_t bc_priority = 0;     // priority of the conditions that follow

    // ---- the path being read
    std::int32_t loop = 0;       // 0 outside a path
    std::int32_t loop_start = 0; // joint of START (after NODE POINT: that node)
    std::int32_t joint = 0;      // joint reached
    lvector spline_joints, spline_edges;
    std::int32_t path_spacing = 0;
    std::vector<std::int32_t> path_layer_spacing, path_surface_spacing; // 1..n
    std::vector<std::int32_t> path_merge; // layers given by MERGE in the path
    bstringvector path_labels;            // no statement adds to it
    // The signed edges of loop `members_of`, which has `members_count` of them:
    // a segment joins its loop once, and looking it up in the list itself
    // made a path of 10^5 segments quadratic.
    std::unordered_set<std::int32_t> members;
    std::int32_t members_of = 0, members_count = 0;

    // ---- boundary conditions
    std::int32_t bc_kind = 0;
    std::int32_t bc_var = 0;
    std::int32_t bc_class = 0;
    idrec* bc_name = nullptr; // borrowed
    Thrower bc_pos;
    std::vector<bclist> segment_lists;        // 1..n
    std::vector<bclist> path_surface_lists;   // 1..n
    std::vector<bclist> region_surface_lists; // 1..n
    std::vector<bclist> global_surface_lists; // 1..n
    bclist point_list;
    std::int32_t pending_points = 0;

    // ---- periodic segments
    std::int32_t periodic_map = 0; // the map the next segment carries, 0 none
};
