// surfplot: a surface list: the outer faces of a 3D mesh (or of a selection
// of its regions and layers) as flat triangles of surface nodes, each with
// its face colour and the edges to outline, projected from a viewpoint and
// drawn with the painter's method: the farthest triangle first, each filled
// and outlined, so that nearer faces cover farther ones. Every source-mesh
// node becomes at most one surface node. The list owns its arrays; the
// canvas it draws on is borrowed. Built and drawn on the thread that plots.
#pragma once

#include "baselib/bstring.h"
#include "baselib/bvector.h"
#include "baselib/dpoint3vector.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "numerics/bounds.h"

#include <array>
#include <cstdint>
#include <vector>

class drawing;
struct viewpoint;

struct surfplot
{
    // Edge flags of a triangle (p1, p2, p3), as the canvas's filled triangle
    // takes them.
    static constexpr int edge_12 = 1, edge_31 = 2, edge_23 = 4, all_edges = 7;

    std::uint8_t flags[3] = {0, 1, 1};
    dpoint3vector points;                               // by surface node
    std::vector<std::array<std::int32_t, 3>> triangles; // surface nodes; triangle t at t - 1
    bvector colors;                                     // face colour by triangle
    bvector edges;                                      // edge flags by triangle
    dvector node_depths;                                // by surface node
    dvector depths;                                     // by triangle
    lvector order;                                      // triangle numbers, nearest first
    dpointvector projected;                             // by surface node
    dpoint3 eye;                                        // the camera's position
    bounds box;                                         // of the points
    bstring labels[3];
    lvector node_map; // surface node of each source node, 0 none
    double spare[3] = {};

    surfplot(); // charged to the thread's byte counter
    ~surfplot();
    surfplot(const surfplot&) = delete;
    surfplot& operator=(const surfplot&) = delete;

    int triangle_count() const { return static_cast<int>(triangles.size()); }
    // Empties the points, triangles, colours and edge flags.
    void clear();
    // The node map sized to n source nodes, cleared.
    void set_node_count(int n);
    void reset_box();
    void set_box(double x0, double y0, double z0, double x1, double y1, double z1);
    void set_labels(const char* x, const char* y, const char* z);
    // The surface node of a source node, made at p on first use.
    int add_node(int source, const dpoint3& p);
    // Moves the surface node of a source node (if it has one) to p.
    void move_node(int source, const dpoint3& p);
    // The triangle of three source nodes' surface nodes.
    void add_triangle(int a, int b, int c, int color, int edge_flags);
    // Whether triangle t (1-based) is turned away from the eye.
    bool back_facing(int t) const;
    // The triangles, farthest first; with cull, those turned away are left out.
    void draw_faces(drawing& canvas, bool cull);
    // Projects the nodes through the canvas's view of the viewpoint, draws
    // the box and the triangles.
    void show_3d_surface(drawing& canvas, viewpoint& vp, bool cull);
};
