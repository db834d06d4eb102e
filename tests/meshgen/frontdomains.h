// The test domains of the mesher, built the way the script reader builds
// them (loops of line and arc edges, regions, exclusions, periodic maps,
// contact edges), then the 2D build and the boundary features at an NGRID,
// and meshed through the 2D construction into a mesh that records the
// messages it is handed.
#pragma once

#include "domaintest.h"
#include "meshcheck.h"

#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "testproblem.h"

#include <memory>
#include <string>
#include <vector>

namespace meshtest {

class msgmesh : public compmesh
{
public:
    msgmesh(pdedat* p, std::uint8_t basis) : compmesh(p, basis, true, true) {}
    void pause_quit(const char* message) override { messages.emplace_back(message); }
    std::vector<std::string> messages;
};

enum class shape { square, lshape, annulus, holed, tworegions, strip, contact };

struct frontcase
{
    testproblem problem;
    domain d{&problem, problem.formulation};
    domaintest::quiet_logs logs;
    msgmesh mesh{&problem, 4};
    double area = 0;         // the domain's area (polygons; arcs exact)
    std::vector<int> curved; // arc edges
    int contact_edge = 0;
    int periodic_source = 0, periodic_image = 0;

    explicit frontcase(shape s, int basis = 4);
    // A constant spacing control on every region.
    void control(double value);
    // A spacing control of the place on every region (the tree is kept).
    void control(tree* t);
    // Builds, lays out and meshes at NGRID n; false when the front failed.
    bool mesh_at(int ngrid, int relax_method = 3);
    // Builds the domain and lays out its boundary nodes at NGRID n.
    void lay_out(int ngrid, int relax_method = 3);
    // An interior point that must become a mesh node (NODE POINT); its joint.
    int fixed_point(double x, double y);
};

// Meshes made while set use the plain scans of the front.
extern bool plain_front;

const char* shape_name(shape s);
// The area of the polygon through the boundary nodes of the region sides
// (what a mesh of straight-sided triangles covers).
double boundary_polygon_area(const compmesh& m);
// The triangle corners and node places (x, y and z) in which two meshes of
// as many triangles and nodes differ.
int mesh_differences(const compmesh& a, const compmesh& b);

} // namespace meshtest
