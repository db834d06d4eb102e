// nodefront: the record shared by the node-front mesh generators. The front
// is held as the cells of a private working mesh (segments in 2D, triangles
// in 3D) whose nodes each stand on a node of the target mesh (the node map).
// The record owns the working mesh, the region node lists, the work lists
// and the node map; the input of the mesh (see gridinput), the target mesh,
// the domain and the sheet trees are borrowed.
#pragma once

#include "baselib/dvector2.h"
#include "baselib/lvector.h"
#include "baselib/lvector2.h"
#include "baselib/points.h"
#include "mesh/compmesh.h"
#include "mesh/gridinput.h"
#include "problem/runlink.h"

#include <cstdint>

struct domain;
struct tree;
class nvector;

class nodefront
{
public:
    // Working mesh whose fatal reports go to the target mesh.
    class workmesh : public compmesh
    {
    public:
        workmesh(pdedat* problem, std::uint8_t basis, compmesh* target);
        void pause_quit(const char* message) override;
        compmesh* target; // borrowed
    };

    nodefront(const gridinput* input, compmesh& target, domain* dom, std::uint8_t basis,
              double size, double aspect);
    virtual ~nodefront();
    nodefront(const nodefront&) = delete;
    nodefront& operator=(const nodefront&) = delete;

    void destruct();
    void set_mapping(const dpoint3& normal, const dpoint3& direction);
    dpoint mapped_point(const dpoint3& p) const;
    // Box (xmin, ymin, xmax, ymax) of the mapped target nodes of one region
    // list (all lists for region <= 0); empty: 1e300 and -1e300.
    void plot_frame(double box[4], int region) const;
    int new_frontcell();
    // Compresses dead segments and nodes of the working mesh and renumbers
    // the node map.
    void compress(lvector& cellmap, lvector& nodemap);

    // A meshing defect: logged, marks the run's mesh defective and goes
    // through the target mesh's pause-or-quit.
    void defect(const char* message);

    const gridinput* input; // borrowed; none: a mesh of no problem
    // The problem's link to its run, and the problem (handed on, never read
    // here); none without an input.
    runlink* run() const { return input ? input->run : nullptr; }
    pdedat* owner() const { return input ? input->owner : nullptr; }
    std::int32_t region = 0;
    double default_size;
    double aspect;
    dpoint3 frame_normal;
    double frame_x[3] = {0, 0, 0};
    dpoint3 frame_y;
    compmesh& target;                          // borrowed
    workmesh* work = nullptr;                  // owned
    domain* dom;                               // borrowed, may be null
    const nvector* spacing_controls = nullptr; // view
    const tree* sheet_fun = nullptr;           // borrowed
    const tree* sheet_grad = nullptr;          // borrowed
    const tree* sheet_grad2 = nullptr;         // borrowed
    lvector2 region_nodes;                     // owned
    dvector2 work_lists;                       // owned
    lvector node_map;                          // owned
    int defects = 0;                           // defects reported by this front
};
