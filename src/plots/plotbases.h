// plotbases: the plot mesh of a plot base (trees/plotbase.h): its validation
// before a 2D plot is drawn or exported (a mesh rebuilt only when the mesh it
// was built from changed or was invalidated), the zoom box, the copy of the
// selected part of the computational mesh, the axis labels, the position of
// a 1D plot node on its axis and the arrow grid of a vector plot. The plot
// base owns its plot meshes; the problem and the computational mesh are
// borrowed. Solver thread only.
#pragma once

class compmesh;
class pdedat;
class plotmesh;
struct domain;
struct plotbase;

namespace plotbases {

// The 2D plot mesh of the plot base, rebuilt from the mesh when the base is
// not valid or the mesh is not the one it was built from; true when it has
// nodes. A matrix plot's grid is built with its data: true at once.
bool validate_plot_mesh(plotbase& base, compmesh* mesh);
// The ZOOM box into the plot box (nothing unless zoomed with a box); a box
// that misses a 1D or 2D domain is a script error at the ZOOM clause.
void eval_zoom(plotbase& base);
// The plot mesh becomes a copy of the source mesh: all of it, or the cells
// and nodes of the selections. World points are the coordinates.
void copy_pmesh(plotbase& base, bool all);
// The axis labels of a 2D or cut-plane plot (paths label their own).
void fix_labels(plotbase& base);
// The position of a 1D plot node on the horizontal axis (its natural
// logarithm when logarithmic).
double plot_spot(const plotbase& base, int node, bool logarithmic);
// The arrow grid of a vector plot over its valid plot mesh: the arrow points
// and their plot cells, the selections of the cells and nodes they use.
void vector_plot_mesh(plotbase& base);

// Helpers of the builders.
// The plot mesh (or the second plot mesh) becomes the one given (taken over).
void set_mesh(plotbase& base, plotmesh* mesh);
void set_second_mesh(plotbase& base, plotmesh* mesh);
// Whether the source mesh is another mesh than the plot mesh was built
// from, or has changed since.
bool source_changed(const plotbase& base, const compmesh* mesh);
// Records the mesh as the source of the plot mesh just built.
void remember_source(plotbase& base, compmesh* mesh);
// The data box made empty.
void reset_data_box(plotbase& base);
// The problem of the plot base (an internal error when it has none yet).
pdedat* problem_of(const plotbase& base);
// The domain the plot lies in, none for a bare mesh.
domain* domain_of(const plotbase& base);
// The geometric tolerance of that domain.
double fuzz(const plotbase& base);

} // namespace plotbases
