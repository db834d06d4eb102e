// The seeded random simple polygons of the mesher tests and benchmarks:
// star-shaped polygons with deep notches and spikes, and polygons untangled
// from random points, with corners down to a few degrees and vertices and
// edges that nearly touch (no closer than a small share of the extent). The
// same seed and number give the same polygon on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meshtest {

struct polygon
{
    std::vector<double> x, y; // counter-clockwise, not repeated at the end
    int ngrid = 10;
    double area = 0;
    double min_angle = 0; // smallest interior angle, degrees
    double min_gap = 0;   // smallest vertex-edge distance over the extent
};

polygon random_polygon(std::uint64_t seed, int number);
// The polygon as a plane script of one region (Laplace equation, NGRID of
// the polygon unless given).
std::string polygon_script(const polygon& p, int ngrid = 0);

} // namespace meshtest
