// element and locrec: the cell workspace (one loaded cell: bases, node numbers,
// coordinates, neighbours) and the element-local evaluator bound to it (one
// point: coordinates, the Jacobian and its inverse, cached basis tables). Each
// record belongs to one thread; the evaluator borrows its workspace. Geometry:
// element.cpp; placing and the Jacobian: locrec.cpp; values: locvalues.cpp.
#pragma once

#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "baselib/lvector.h"
#include "mesh/basisfun.h"
#include "numerics/dmatrix.h"

#include <cstdint>

class dpointvector;

class element
{
public:
    std::uint8_t hiorder = 0;   // the basis is above order 1
    std::uint8_t basis = 0;     // interpolation basis: field values, basis tables
    std::uint8_t cellbasis = 0; // geometric basis of the loaded cell: all geometry
    std::uint8_t linbasis = 0;  // linear basis of the shape
    std::uint8_t nodes = 0;     // nodes of the basis
    std::uint8_t cellnodes = 0; // nodes of the cell basis
    std::uint8_t dim = 0;       // dimension of the basis
    std::uint8_t gradbasis = 0; // the linear cell basis whose gradients cellgrads holds
    std::int32_t region = 0;    // of the loaded cell
    std::int32_t cell = 0;      // the loaded cell
    barypoint refpoint;         // the centre, set with the basis
    lvector nabors;             // owned: the cell's neighbour entries, dim + 1
    lvector nodenums;           // owned: global node numbers, vertices first
    dpoint3vector coords;       // owned: node coordinates; (0,0,0) for node <= 0
    double last_measure = 0.0;  // as last computed by measure()
    double qtotal = 0.0;        // point weights of the last volume binding
    dvector cellvalues;         // owned: cell basis at the evaluator's point
    dmatrix cellgrads;          // owned: dim x cellnodes, the same
    dvector linvalues;          // owned: linear basis at the centre
    dmatrix lingrads;           // owned: the same, gradients

    element();                   // with the empty basis
    explicit element(int basis); // with that basis
    element(const element&) = delete;
    element& operator=(const element&) = delete;

    // Prepares the workspace for a basis: bases, node counts, dimension, the
    // centre and the linear basis there, container sizes; clears region, cell,
    // measure and quadrature total.
    void set_basis(int basis);
    // Loads a cell from the mesh's arrays: its node numbers nodelist[1..count]
    // (at least the cell basis's nodes; a row of a cell-node matrix is such a
    // 1-based run), its neighbour entries nabor[1..d+1] (none: zeros) and the
    // coordinates of the mesh's nodes. The cell basis is a Lagrange selector.
    void load(int cell, int region, int cellbasis, const std::int32_t* nodelist, int count,
              const std::int32_t* nabor, const dpoint3vector& xyz);
    // The physical point of a reference point: the cell basis there (left in
    // cellvalues) times the node coordinates.
    void map_point(dpoint3& out, const barypoint& p);
    // Length, area (never negative) or signed volume from the vertices; stored
    // in last_measure. Dimension 0: 0, nothing stored.
    double measure();
};

class locrec
{
public:
    element* ws = nullptr;        // borrowed: the bound workspace
    std::uint8_t side = 0;        // 1..4: the side whose normal is asked for
    std::uint8_t edge = 0;        // 1..6: the 3D edge whose tangent is asked for
    std::uint8_t evflag1 = 0;     // the expression evaluator's
    std::uint8_t evflag2 = 0;     // the expression evaluator's
    std::uint8_t secondnodes = 0; // nodes of the second basis last evaluated
    std::uint8_t normal_valid = 0;
    std::uint8_t tangent_valid = 0;
    std::uint8_t normal_fallback = 0; // validity of a side outside 1..4
    std::uint8_t basis_valid = 0;
    std::uint8_t gradients_valid = 0;
    dpoint3 X; // the global point
    dpoint3 normal;
    dpoint3 tangent;
    barypoint point;                      // the barycentric point
    double det = 0.0;                     // determinant of the cell map
    double factor = 0.0;                  // local measure factor
    double weight = 0.0;                  // integration weight of the point
    dpoint3 surface;                      // set by the expression evaluator on faces
    double dXdL[3][4] = {};               // row x, y, z; column k: along xi_k; d+1: minus their sum
    double dLdX[4][3] = {};               // row L1..L4: its gradient in x, y, z
    dvector values;                       // owned: workspace basis at the point
    dvector dx, dy, dz;                   // owned: its derivatives along x, y, z
    dmatrix refgrads;                     // owned: dim x nodes, along the reference directions
    dvector d11, d12, d13, d22, d23, d33; // owned: reference second derivatives
    dvector altvalues;                    // owned: the expression evaluator's
    dvector second_values;                // owned: the second basis at the point
    dvector second_dx, second_dy, second_dz;
    dmatrix second_refgrads;
    locrec* nabor = nullptr; // borrowed: the neighbour cell's evaluator across the face (JUMP)

    locrec() = default;          // unbound
    explicit locrec(element& w); // bound
    locrec(const locrec&) = delete;
    locrec& operator=(const locrec&) = delete;

    // Placing. Each placement invalidates the cached basis, gradients, normal
    // and tangent; the Jacobian is computed at the new point.
    void bind(element& w);
    void set_bpoint(const barypoint& p); // maps p to X
    // The same in a cell of straight sides (a linear cell basis), whose map is
    // that of every point: the Jacobian is taken from `other`, a point of the
    // same cell placed before, and so are the gradients of a linear basis
    // unless `own_gradients` (then formed from this point's own map).
    void set_bpoint(const barypoint& p, locrec& other, bool own_gradients = false);
    // The same with the values of the cell map's basis at p given (from 1,
    // as shape_values gives them), as a rule's points tabulate them once for
    // every cell; the workspace's cellvalues are left as they are.
    void set_bpoint(const barypoint& p, locrec& other, const double* mapvalues);
    void set_point(const barypoint& p, const dpoint3& x); // both given
    // Finds the barycentric point of x in the bound cell (outside the cell:
    // coordinates outside [0, 1]; never fails).
    void locate(const dpoint3& x);
    void locate_xy(double x, double y);
    // The Jacobian of the cell map at the current point. A singular map is an
    // error naming the cell.
    void jacobian();
    // Length, area or volume of the bound cell by its cell basis; curved cells
    // by the basis rule (the evaluator is left at its last point).
    double cell_measure(int dimension);

    // Values at the current point (locvalues.cpp).
    void eval_basis();
    double value(const dvector& field);       // field by global node
    double local_value(const dvector& local); // by local node
    dpoint value_xy(const dpointvector& points);
    double field_dx(const dvector& field);
    double field_dy(const dvector& field);
    double field_dz(const dvector& field);
    double field_dxx(const dvector& field);
    double field_dxy(const dvector& field);
    double field_dxz(const dvector& field);
    double field_dyy(const dvector& field);
    double field_dyz(const dvector& field);
    double field_dzz(const dvector& field);
    // Tables of count entries for a basis, from its reference gradients.
    void basis_dx(dvector& table, int count, const dmatrix& grads);
    void basis_dy(dvector& table, int count, const dmatrix& grads);
    void basis_dz(dvector& table, int count, const dmatrix& grads);
    void basis_dxx(dvector& table, int count, int basis);
    void basis_dxy(dvector& table, int count, int basis);
    void basis_dxz(dvector& table, int count, int basis);
    void basis_dyy(dvector& table, int count, int basis);
    void basis_dyz(dvector& table, int count, int basis);
    void basis_dzz(dvector& table, int count, int basis);
    // Direction codes 0 value, 1 x, 2 y, 3 z.
    double derivative(int a, int b, bool third, const dvector& field);
    void basis_derivatives(dvector& table, int a, int b);
    void gradients();
    void second_basis(int basis);
    bool side_normal();
    bool side_tangent();
    double set_normal(const dpoint3& v);
    double set_normal_xyz(double x, double y, double z);
    double set_tangent(const dpoint3& v);

private:
    void invalidate();
    double residual_sq(const barypoint& p, const dpoint3& x, int d); // at p, leaves cellvalues
    // The reference point and basis of the values and reference gradients
    // held: they depend on nothing else, so that the points of a rule placed
    // in cell after cell evaluate the basis once (255: none held).
    barypoint tabulated;
    std::uint8_t tabulated_basis = 255;
    // The same for the second basis: second_values and second_refgrads hold
    // its second_count functions at second_tabulated.
    barypoint second_tabulated;
    std::uint8_t second_basis_held = 255;
    int second_count = 0;
    // A point of the same straight cell whose gradients this point shares
    // (a linear basis has the same gradients everywhere in such a cell);
    // cleared by every placement but the one that links it.
    locrec* gradients_from = nullptr; // borrowed
    // The reference sums of the field whose first derivative was asked for
    // last (lockernels::field_sums), kept for its other directions: the
    // field's storage and the cell they were taken in; cleared by every
    // placement and every new basis table. A field is never changed while a
    // point of a cell is placed on it.
    const double* summed_field = nullptr; // borrowed
    int summed_cell = 0;
    double first_sums[3] = {};
    void newton_locate(const dpoint3& x, int d);
    // Reference second derivatives of a basis at the point into d11..d33; rows
    // gets their storage in the order of the pairs of the workspace's dimension.
    void reference_seconds(int basis, double** rows);
    // Debug builds: every node of the cell lies inside the field.
    void check_field(const dvector& field) const;
    void second_table(dvector& table, int count, int basis, int a, int b);
    double field_second(const dvector& field, int a, int b);
    double field_first(const dvector& field, int a);
    [[noreturn]] void bad_selector(int a, int b);
};
