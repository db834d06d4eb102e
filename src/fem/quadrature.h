// quadrature: an integration rule over the reference point, line, triangle or
// tetrahedron: points in barycentric coordinates and weights that sum to 1 (the
// fraction of the cell's measure each point stands for). A record owns its two
// arrays. Every expression evaluator owns a volume and a face rule; the global
// basis_quadrature holds one rule per Lagrange selector for measuring cells.
#pragma once

#include "fem/basisfun.h"

#include <cstdint>

struct quadrature
{
    std::int32_t count = 0;      // points n
    std::int32_t dimension = 0;  // 0 point, 1 line, 2 triangle, 3 tetrahedron
    barypoint* points = nullptr; // owned: n + 1, entry 0 zero
    double* weights = nullptr;   // owned: n + 1, entry 0 zero

    quadrature() = default;
    ~quadrature(); // frees both arrays
    quadrature(const quadrature&) = delete;
    quadrature& operator=(const quadrature&) = delete;

    // The rule of a dimension (0..3) and point count: line 2, 3, 5, 7, 9;
    // triangle 3, 4, 7, 13; tetrahedron 5, 15; dimension 0 is the single point
    // whatever the count. Nothing happens when the record holds that rule
    // already. Another count raises "Illegal quadrature selector" after the
    // record took the new count and arrays: re-initialise it before use.
    void init(int dimension, int count);
    void release();

    // Raises "Quadrature has not been initialized!" when the rule is empty.
    void require() const;

    // The volume and face rules of an evaluator for a problem's dimension (1..3)
    // and polynomial order (1..3).
    static void select_rules(quadrature& volume, quadrature& face, int dimension, int order);
    // Fills basis_quadrature 1..10, once (later calls do nothing): at start-up
    // and by every path that meshes, since curved cells are measured by them.
    static void init_basis_rules();
};

// One rule per selector 0..10 (0 stays empty), for the measure of curved cells.
extern quadrature basis_quadrature[11];

// Point counts of the evaluator rules by problem dimension (row) and order
// (column); 0 for dimension 0 or order 0. The face rule has the dimension one
// less than the problem's.
inline constexpr std::uint8_t quadrature_volume_points[4][4] = {
    {0, 0, 0, 0}, {0, 5, 5, 5}, {0, 4, 7, 13}, {0, 5, 15, 15}};
inline constexpr std::uint8_t quadrature_face_points[4][4] = {
    {0, 0, 0, 0}, {0, 2, 3, 5}, {0, 3, 3, 5}, {0, 4, 7, 7}};
