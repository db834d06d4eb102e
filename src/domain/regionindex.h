// regionindex: the boundary edges of every region sorted into bands of
// height, so that a long run of region lookups (the sides of every edge, the
// cells of a mesh) tests only the edges level with each point; and the
// regions filed by the cells of a grid over their boxes, so that a lookup
// tests only the regions whose box may hold the point. The caller
// makes one after the boundary edits and region boxes (domain::bound_regions)
// and drops it when done; it holds edge numbers and is valid only while the
// domain's edges and joints stay as they were. The domain is a view.
#pragma once

#include "baselib/points.h"

#include <vector>

struct domain;

class regionindex
{
public:
    explicit regionindex(const domain& d);

    // As domain::find_region and domain::test_region, with the same results.
    int find_region(const dpoint& p) const;
    int test_region(const dpoint& p, int region) const;

private:
    struct bands
    {
        double y0 = 0.0, step = 1.0;
        std::vector<std::vector<int>> band; // edge numbers of each band, one per loop use
        std::vector<int> everywhere;        // spline pieces: in every band
    };

    int band_of(const bands& b, double y) const;
    void file_boxes();
    // The grid cell of a point; -1 outside the grid (outside every box).
    int cell_of(const dpoint& p) const;

    const domain& dom;          // view
    std::vector<bands> regions; // by region number
    // The grid over the region boxes: per cell the include regions whose box
    // meets it, highest number first, and the exclude regions, by their
    // place in the exclude list.
    double x0 = 0, y0 = 0, cw = 1, ch = 1;
    int nx = 0, ny = 0;
    std::vector<std::vector<int>> includes, excludes;
};
