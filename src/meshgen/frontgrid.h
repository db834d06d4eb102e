// frontgrid: a bucket grid over the plane box of one front, holding numbered
// items (front segments or nodes) in every cell their box covers. An item
// placed again keeps only its new cells current; entries left in old cells
// are dropped when a query meets them, so the grid follows moving items
// without a removal pass. The grid owns its cell lists and item records;
// it knows nothing of the front and keeps no state between fronts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

class frontgrid
{
public:
    // The box (x0, y0)-(x1, y1) cut into square cells of about the given
    // side, at most max_cells in all; every item is dropped.
    void setup(double x0, double y0, double x1, double y1, double cell, int max_cells);
    void clear();
    // Registers the item in the cells of its box.
    void place(int item, double bx0, double by0, double bx1, double by1);
    void drop(int item);
    // Calls visit(item) once for every item whose box may meet the query box.
    template <class F> void query(double qx0, double qy0, double qx1, double qy1, F visit);

private:
    struct range
    {
        std::int32_t i0 = 1, j0 = 1, i1 = 0, j1 = 0; // empty
    };
    int col(double x) const;
    int row(double y) const;
    bool holds(int item, int i, int j) const
    {
        const range& r = ranges[item];
        return i >= r.i0 && i <= r.i1 && j >= r.j0 && j <= r.j1;
    }

    double ox = 0, oy = 0, inv = 1;
    int nx = 1, ny = 1;
    std::vector<std::vector<std::int32_t>> cells; // owned: items by cell, row-major
    std::vector<range> ranges;                    // owned: current cells of each item
    std::vector<std::uint32_t> seen;              // owned: query stamp of each item
    std::uint32_t stamp = 0;
};

template <class F> void frontgrid::query(double qx0, double qy0, double qx1, double qy1, F visit)
{
    const int i0 = col(qx0), i1 = col(qx1), j0 = row(qy0), j1 = row(qy1);
    if (++stamp == 0) {
        std::fill(seen.begin(), seen.end(), 0u);
        stamp = 1;
    }
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) {
            std::vector<std::int32_t>& list = cells[static_cast<size_t>(j) * nx + i];
            size_t k = 0;
            while (k < list.size()) {
                const int item = list[k];
                if (!holds(item, i, j)) {
                    list[k] = list.back();
                    list.pop_back();
                    continue;
                }
                ++k;
                if (seen[item] == stamp) continue;
                seen[item] = stamp;
                visit(item);
            }
        }
}
