// edgegrid: a uniform grid over the boxes of a domain's edges, made by one
// operation (the sides of every edge, the splitting sweep) for its own use and
// dropped when it ends. A cell lists the edges whose box, widened by the
// margin, meets it; spline pieces, which may leave their box, are listed apart
// and offered to every query. The grid holds edge numbers only: edges added
// later are entered with add(); nothing else may change under it.
#pragma once

#include "baselib/points.h"
#include "numerics/boxes.h"

#include <vector>

class edgevec;

class edgegrid
{
public:
    edgegrid(const edgevec& ev, double margin);

    void add(int e); // an edge made after the grid

    // Cell coordinates of a point, clamped to the grid.
    int cell_x(double x) const;
    int cell_y(double y) const;
    int nx() const { return cols; }
    int ny() const { return rows; }
    double cell_size() const { return size; }
    bool covers(const dpoint& p) const
    {
        return p.x >= x0 && p.x <= x0 + cols * size && p.y >= y0 && p.y <= y0 + rows * size;
    }
    const std::vector<int>& cell(int ix, int iy) const { return cells[iy * cols + ix]; }
    const std::vector<int>& loose() const { return unboxed; } // spline pieces

    // Edges (ascending, each once) whose widened box may meet the box b,
    // spline pieces included.
    void candidates(const box3& b, std::vector<int>& out);

private:
    void enter(int e);

    const edgevec& edges; // view
    double margin;
    double x0 = 0.0, y0 = 0.0, size = 1.0;
    int cols = 1, rows = 1;
    std::vector<std::vector<int>> cells;
    std::vector<int> unboxed;
    std::vector<unsigned> stamp; // by edge: the query that last listed it
    unsigned query = 0;
};
