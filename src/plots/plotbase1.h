// plotbase1: the 1D plot mesh of an elevation: along a FROM ... TO line
// through a 2D or 3D mesh, along the whole mesh of a 1D problem, or along a
// named boundary path (plotbase1_loop.cpp). Its nodes carry the distance
// along the path as plot x and the point of the domain as world point; each
// of its cells lies in one computational cell, so that values are taken cell
// by cell with the right one-sided values at interfaces. The line is walked
// through a scratch copy of the cells it passes, refined to the requested
// resolution. Each works on the plot base passed in (trees/plotbase.h),
// which owns what is built.
#pragma once

#include "baselib/points.h"

class Thrower;
class coremesh;
class compmesh;
class dpoint3vector;
class dvector;
class lvector;
struct plotbase;
struct tree;

namespace plotbase1 {
// The 1D plot mesh, rebuilt from the mesh when the base is not valid or the
// mesh is not the one it was built from; true when it has two nodes or more.
bool validate_1dplot_mesh(plotbase& base, compmesh* mesh);
// The path of FROM and TO: its ends, direction, length, planes and axis tag.
// Ends that coincide are a script error at the plot command.
void fromtopoints(plotbase& base, const tree* from, const tree* to, const Thrower& where);
// The distance of a point along the path.
double elevation_project(const plotbase& base, const dpoint3& point);
// Whether the path passes through the cell of the mesh, within tol.
bool cut_cell(const plotbase& base, const coremesh& mesh, int cell, double tol);
// Selects the cells (and their nodes) of the source mesh the path passes.
void map_lineplot_cells(plotbase& base);
// Selection, scratch copy, refinement, trimming and the walk.
void skewer_cells(plotbase& base);
// Kills the scratch cells the path does not pass through.
void trim1(plotbase& base, double tol);
// Tests one face of a scratch cell against the path (kind 0 entry faces, 1
// exit faces); a hit appends its point, distance and code cell x 16 + face x 2.
void hit_face(plotbase& base, int cell, int face, dvector& distances, dpoint3vector& points,
              lvector& codes, int kind, double limit);
// The sorted points where the path enters the scratch mesh.
void line_intersections(plotbase& base);
// Starts a piece at entry point i: the scratch vertex moved onto its start,
// 0 when the entry lies behind the walk.
int line_start(plotbase& base, int entry);
// Walks a piece from the scratch vertex; returns the last vertex reached.
int walk_line(plotbase& base, int vertex);
// The 1D plot mesh through a 2D or 3D scratch mesh, and through a 1D one.
void line_mesh(plotbase& base, double h0);
void line_mesh1(plotbase& base, double h0);
// Extends the horizontal data range by the value or point the axis shows.
void boxer1(plotbase& base, double value, const dpoint3& point);
// World points at least the domain's tolerance off the axis of symmetry.
void off_axis1(plotbase& base);

// Along a named boundary path (plotbase1_loop.cpp).
// Builds the path's plot mesh; its node count, 0 when no cell lies on it.
int trace_loop(plotbase& base);
// Selects the cells along the path; returns the signed first edge of its
// chain (negative: traversed from its end).
int map_loop_cells(plotbase& base);
// Refines the scratch mesh until no path edge is longer than h; cells
// without a path edge are dropped.
void refine_loop(plotbase& base, double h);
// Walks the boundary nodes from the start of edge e into the 1D plot mesh.
void loop_mesh(plotbase& base, int e, double h0);
} // namespace plotbase1
