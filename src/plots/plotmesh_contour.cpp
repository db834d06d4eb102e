// plotmesh: contour tracing over a mesh of triangles. Each piece of a level
// is followed from cell to cell across the edges the level crosses, through
// the negative links of material interfaces too, and drawn (and exported)
// as one polyline; every cell is entered at most once per level.
#include "plots/plotmesh.h"

#include "baselib/TraceGuard.h"
#include "baselib/tracestack.h"
#include "graphics/drawing.h"

#include <cstdio>

namespace {

int cyc(int k)
{
    return (k - 1) % 3 + 1;
}

// The point at parameter t from a to b.
dpoint between(const dpoint3& a, const dpoint3& b, double t)
{
    return {(1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y};
}

// The crossing parameter of the level on an edge of end values va, vb,
// within [0, 1]; 0.5 on an edge of one value.
double crossing(double level, double va, double vb)
{
    if (va == vb) return 0.5;
    const double t = (level - va) / (vb - va);
    return t < 0 ? 0.0 : (t > 1 ? 1.0 : t);
}

bool below(double level, double v)
{
    return level > v;
}

} // namespace

void plotmesh::start_contour(drawing& canvas, const dvector& values, double level,
                             dpointvector& labels, const char* label, FILE* out)
{
    TraceGuard tg("plotmesh::start_contour");
    bvector visited;
    visited.resize(ncells, ncells);
    visited.fill(0);
    dpointvector line;
    line.resize(0, 500);
    char heading[64] = "";
    if (out)
        std::snprintf(heading, sizeof heading, "CONTOUR %c %g\n", label && *label ? *label : 'L',
                      level);
    for (int pass = 1; pass <= 3; ++pass)
        for (int c = 1; c <= ncells; ++c) {
            if (!cell_live(c) || visited[c]) continue;
            for (int j = 1; j <= 3; ++j) {
                const int w = nabors(c, j);
                if (pass == 1 && w != 0) continue;
                if (pass == 2 && (w > 0 || w < -2000000)) continue;
                const int a = cellnodes(c, cyc(j + 1)), b = cellnodes(c, cyc(j + 2));
                if (below(level, values[a]) == below(level, values[b])) continue;
                trace_contour(line, values, a, b, c, j, level, visited);
                if (line.length() == 0) continue;
                if (out) line.print(out, heading, 12);
                canvas.curve(line, labels, label);
                line.resize(0, line.capacity());
            }
        }
}

void plotmesh::trace_contour(dpointvector& line, const dvector& values, int a, int b, int cell,
                             int edge, double level, bvector& visited)
{
    TraceGuard tg("plotmesh::trace_contour");
    line.resize(0, line.capacity());
    if (visited[cell] || below(level, values[a]) == below(level, values[b])) return;
    const double m = (level - values[a]) / (values[b] - values[a]);
    line.append(between(xyz[a], xyz[b], m));
    int cur = cell, entry = edge;
    while (!visited[cur]) {
        // Of the two other sides, the one whose ends lie on opposite sides
        // of the level.
        int exit = 0;
        for (int k = 1; k <= 3 && exit == 0; ++k) {
            if (k == entry) continue;
            const int p = cellnodes(cur, cyc(k + 1)), q = cellnodes(cur, cyc(k + 2));
            if (below(level, values[p]) != below(level, values[q])) exit = k;
        }
        if (exit == 0) return;
        const int p = cellnodes(cur, cyc(exit + 1)), q = cellnodes(cur, cyc(exit + 2));
        line.append(between(xyz[p], xyz[q], crossing(level, values[p], values[q])));
        visited[cur] = 1;
        const int next = nabors(cur, exit);
        if (next == 0 || next > ncells) return;
        if (next > 0) {
            const int back = cell_nabor_slot(next, cur);
            if (!cell_live(next) || back == 0) return;
            cur = next;
            entry = back;
            continue;
        }
        const int k = -next;
        if (k > ncells || !cell_live(k)) return;
        const int back = cell_nabor_slot(k, -cur);
        if (back == 0) return;
        const int u = cellnodes(k, cyc(back + 1)), v = cellnodes(k, cyc(back + 2));
        const double t =
            values[u] == values[v] ? 0.5 : (level - values[u]) / (values[v] - values[u]);
        if (!(t > 0 && t < 1)) return;
        line.append(between(xyz[u], xyz[v], t));
        cur = k;
        entry = back;
    }
}
