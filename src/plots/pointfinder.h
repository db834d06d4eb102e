// pointfinder: where the points of an export grid lie in a mesh. A point is
// found by a walk from the cell of the point before (or from the mesh's own
// locator); a walk that leaves the mesh is checked against the cells whose
// boxes hold the point, through a grid of buckets made on the first such
// walk, so that a point in a hole or beyond a concave boundary costs a few
// cells and not the whole mesh. A point outside every cell is answered with
// the boundary cell where the walk left the mesh. A point taken in a cell
// within the tolerance is moved to the neighbour that holds it, when one
// does. The finder owns its
// buckets; the mesh is borrowed and must not change while it is used.
#pragma once

#include "baselib/points.h"
#include "mesh/cellbuckets.h"

class coremesh;
class locrec;

class pointfinder
{
public:
    explicit pointfinder(coremesh& mesh);

    // Points of an export grid on the boundary of the mesh count as inside
    // it within this much (barycentric): the rounding of the grid's
    // coordinates, not a margin that takes in points outside the domain.
    static constexpr double boundary_tolerance = 1e-6;

    // The cell that holds p within tol (barycentric), the evaluator left at p
    // in it; minus the boundary cell where the search left the mesh, the
    // evaluator left at p in that cell; 0 when the mesh has no cell.
    int find(const dpoint3& p, double tol, locrec& ev);

private:
    coremesh& mesh;      // borrowed
    int last = 0;        // the cell of the point before
    cellbuckets buckets; // made on the first walk that leaves the mesh

    // Points on a side of a cell count as inside it within this much.
    static constexpr double exact = 1e-12;

    int search(const dpoint3& p, double tol, locrec& ev);
};
