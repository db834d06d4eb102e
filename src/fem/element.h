// element and locrec: the cell workspace (one loaded cell: bases, node numbers,
// coordinates, neighbours) and the evaluator bound to it (one point of that
// cell: barycentric and global coordinates). Least form for the meshes: linear
// geometry only; the full evaluator (Jacobians, basis caches, curved cells by
// quadrature and Newton location) takes its place. Each record belongs to one
// thread; the evaluator borrows its workspace.
#pragma once

#include "baselib/dpoint3vector.h"
#include "baselib/lvector.h"
#include "fem/basisfun.h"

#include <cstdint>

class element
{
public:
    std::uint8_t hiorder = 0;   // the cell basis is above order 1
    std::uint8_t basis = 0;     // interpolation basis
    std::uint8_t cellbasis = 0; // geometric basis of the loaded cell
    std::uint8_t linbasis = 0;  // linear basis of the shape
    std::uint8_t nodes = 1;     // nodes of the basis
    std::uint8_t cellnodes = 1; // nodes of the cell basis
    std::uint8_t dim = 0;
    int region = 0;
    int cell = 0;
    barypoint refpoint;   // the centre, set with the basis
    lvector nabors;       // owned: the cell's neighbour entries
    lvector nodenums;     // owned: global node numbers, vertices first
    dpoint3vector coords; // owned: node coordinates
    double measure = 0.0;
    double qtotal = 0.0;

    void set_basis(int basis);
};

class locrec
{
public:
    element* ws = nullptr; // borrowed: the bound workspace
    barypoint point;       // the current barycentric point
    dpoint3 X;             // the current global point

    void bind(element& w) { ws = &w; }
    void set_point(const barypoint& p, const dpoint3& x);
    // The barycentric point of x in the bound cell (outside: coordinates
    // outside [0, 1]); never fails.
    void locate(const dpoint3& x);
    // Length, area (signed in dimension 2) or volume of the bound cell.
    double cell_measure(int dimension);
};
