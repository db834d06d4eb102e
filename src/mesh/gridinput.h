// gridinput: what the mesh generators read of their problem, and nothing else:
// the controls of the mesh (SELECT), the dimension, basis, stage and review
// mode, the geometry (the domain description, the domain built, the activity
// of the variables), the formulation that sorts the materials, the transfer
// record of a TRANSFERMESH, the problem's mesh, and the problem's link to its
// run (progress, polls, the stop level, pauses and defects). The grid step
// fills it from the problem record as it starts (gridinput::of) and hands it
// to the drivers, the fronts and the import; a mesh of no problem (tools and
// tests) is made without one. Everything it points to is borrowed; the
// problem itself is only handed on to the meshes and modifiers made.
#pragma once

#include <cstdint>

class bvector2;
class compmesh;
class formulas;
class pdedat;
class runlink;
struct domain;
struct domainspec;
struct xferrec;

struct gridinput
{
    // The input of the problem's mesh, read from the problem record.
    static gridinput of(pdedat* problem);
    // Makes the problem's own mesh in its basis on its active domain (the
    // mesh it had goes), with the mesh controls; the problem's mesh.
    static compmesh* new_mesh(pdedat* problem);
    // Stores what a mesh import gave back (start time, step) on the problem.
    void give_back(pdedat* problem) const;

    runlink* run = nullptr;  // the problem's link to its run
    pdedat* owner = nullptr; // handed on to the meshes and modifiers made, never read here
    const char* title = "";  // the problem's name

    // ---- the problem
    std::int32_t dimension = 2;
    std::uint8_t basis = 5;
    std::int32_t stage = 0;
    std::uint8_t run_mode = 0; // 1: domain review

    // ---- the controls of the mesh (SELECT)
    std::int32_t ngrid = 0, ngridx = 0, ngridy = 0; // NGRID; 0: by dimension
    std::int32_t nodelimit = 40000000;
    std::int32_t relax2 = 3, relax3 = 3;
    double gridarc = 0;    // 0: 30
    double aspect = 0;     // 0: 2
    double grow3 = 0;      // 0: 0.25
    double grow2 = 0;      // GROW2, GROFAC; 0: GROW3 in 3D, else 0.3
    double curvature = -1; // negative: GRIDARC
    double curvefactor = 0;
    double bend_fraction = 0.25;
    double excluderange = 0.5; // of the 3D front
    std::uint8_t relax = 1, breaks = 0, proximity = 1, sheetlinks = 1, regular_mesh = 0;
    std::uint8_t align_mesh = 0, print_grid = 0, curvegrid = 1;
    // The debug levels of the meshers: GRID, GRID3, DOMAIN, LINKCHECK, LINKHALT.
    std::int32_t debug_grid = 0, debug_grid3 = 0, debug_domain = 0;
    std::int32_t debug_linkcheck = 0, debug_linkhalt = 0;

    // ---- geometry, formulation and mesh
    domainspec* description = nullptr;  // what BOUNDARIES (and EXTRUSION) describe
    domain* active = nullptr;           // the domain built and meshed
    const bvector2* activity = nullptr; // [variable][region]: 1 where the variable is active
    formulas* formulation = nullptr;
    const xferrec* transfer = nullptr; // the TRANSFERMESH record; none: generate
    compmesh* mesh = nullptr;          // the problem's mesh

    // ---- given back by a mesh import
    std::uint8_t imported = 0; // the mesh was imported: no initial regridding
    std::uint8_t has_time = 0, has_dt = 0;
    double time = 0, dt = 0; // the saved state's time and step
};
