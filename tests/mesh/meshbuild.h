// Test meshes: structured squares cut into triangles, cubes cut into six
// tetrahedra and lines, built through the mesh's own constructors, and a mesh
// that records the fatal messages handed to it instead of asking the user.
#pragma once

#include "baselib/rt_exception.h"
#include "mesh/compmesh.h"

#include <string>
#include <vector>

namespace meshtest {

class recmesh : public compmesh
{
public:
    explicit recmesh(std::uint8_t basis, bool scale = false, bool images = false)
        : compmesh(nullptr, basis, scale, images)
    {
    }
    void pause_quit(const char* message) override { messages.emplace_back(message); }
    std::vector<std::string> messages;
};

// n x n squares of side 1/n on [0,1]^2, each cut along its rising diagonal
// into two counter-clockwise triangles; neighbours resolved.
void square_mesh(coremesh& m, int n);
// n x n x n cubes on [0,1]^3, each cut into six positive tetrahedra along its
// main diagonal (the same cut in every cube, so faces match); neighbours resolved.
void cube_mesh(coremesh& m, int n);
// n line cells on [0,1], node i at (i-1)/n, running left to right; neighbours resolved.
void line_mesh(coremesh& m, int n);
// The message of the rt_exception that f raises, "" when it raises none.
template <class F> std::string raised(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e.what();
    }
    return "";
}
// Whether the message holds the text.
inline bool holds(const std::string& message, const char* text)
{
    return message.find(text) != std::string::npos;
}

// Number of faces whose neighbour entry is 0, over live cells.
int boundary_faces(const coremesh& m);

} // namespace meshtest
