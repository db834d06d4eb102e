// exporter: the writers of table layouts: the TABLE export on a grid over
// the plot box, the PRINT of a 2D plot from its nodal data, and the PRINT of
// an elevation along its path.
#include "plots/exporter.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/dpointvector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "mesh/element.h"
#include "plots/plotbase3.h"
#include "plots/plotbases.h"
#include "plots/plotcontext.h"
#include "plots/plotmesh.h"
#include "plots/pointfinder.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"
#include "trees/tree.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A grid point counts as inside the mesh within the rounding of its
// coordinates; beyond it the point is outside the domain and has no value.
constexpr double inside_tolerance = pointfinder::boundary_tolerance;

plotbase& base_of(const plotrec& rec)
{
    pdedat* p = rec.owner;
    if (!p || !p->bases || rec.base < 1 || rec.base > p->bases->count())
        Thrower::internal_error("BAD MESH NUMBER");
    return *(*p->bases)[rec.base];
}

// The name of coordinate k (1..3) of the problem.
std::string coordinate_name(const pdedat* p, int k)
{
    if (!p->coord_names[k - 1].empty()) return p->coord_names[k - 1].c_str();
    return k <= p->coord_list.length() ? p->coord_list[k].c_str() : "";
}

// A grid of count points needs two of them: the step divides by count - 1.
void check_count(const plotrec& rec, int count, const char* axis)
{
    if (count >= 2) return;
    char text[128];
    std::snprintf(text, sizeof text, "An export grid needs at least two points along %s", axis);
    rec.position.parse_error(text);
}

// One axis of a grid: count points from a to b in equal steps.
void grid_axis(dvector& out, double a, double b, int count)
{
    out.resize(count, count);
    const double step = (b - a) / (count - 1);
    for (int i = 1; i <= count; ++i)
        out[i] = i == count ? b : a + (i - 1) * step;
}

// A coordinate section of the table layout.
void print_section(FILE* f, const std::string& name, const dvector& values, bool two_blanks)
{
    std::fprintf(f, two_blanks ? "\n %s  %d\n" : "\n %s %d\n", name.c_str(), values.length());
    exporter::print_rows(f, values);
}

// The values of one row of a data block: five to a line, the row ended by
// an empty line.
void print_row(FILE* f, const dvector& row)
{
    exporter::print_rows(f, row);
    std::fputc('\n', f);
}

// The samples of an elevation that its table layout holds, so that the table
// reader takes it back: in the order of rising abscissa (a path that runs
// against its axis is written from its end), and one sample for each
// abscissa as written: where the path meets a material interface or a
// corner its two nodes share the abscissa, and the table keeps the value of
// the side that comes first along the axis.
std::vector<int> rising_abscissae(const dvector& abscissa)
{
    const int n = abscissa.length();
    const bool falling = n >= 2 && abscissa[n] < abscissa[1];
    std::vector<int> kept;
    std::string last;
    double last_value = 0;
    for (int j = 1; j <= n; ++j) {
        const int i = falling ? n + 1 - j : j;
        std::string text;
        exporter::print_column_text(text, abscissa[i]);
        if (!kept.empty() && (text == last || !(abscissa[i] > last_value))) continue;
        kept.push_back(i);
        last = text;
        last_value = abscissa[i];
    }
    return kept;
}

// The box of the live nodes of a mesh.
void mesh_box(const compmesh& m, double box[6])
{
    box[0] = box[1] = box[2] = 1e300;
    box[3] = box[4] = box[5] = -1e300;
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!m.node_live(n)) continue;
        const dpoint3& x = m.xyz[n];
        box[0] = std::min(box[0], x.x), box[3] = std::max(box[3], x.x);
        box[1] = std::min(box[1], x.y), box[4] = std::max(box[4], x.y);
        box[2] = std::min(box[2], x.z), box[5] = std::max(box[5], x.z);
    }
}

// An open export of a record that finishes (or drops) its file on every way
// out.
class writing
{
public:
    writing(plotrec& rec) : rec(rec) {}
    bool open(int print_mode)
    {
        return exporter::get_print_file(rec, print_mode, rec.draw_count, file);
    }
    FILE* f() const { return file.stream(); }
    void close() { exporter::close_print_file(rec, file); }
    ~writing() { rec.print_file = nullptr; }

private:
    plotrec& rec;
    exportfile file;
};

// The value of expression k of the record at the placed point of the
// evaluator in the cell found; missing outside the mesh (cell 0 or below).
double table_value(plotrec& rec, treeval& ev, compmesh& mesh, int cell, int k)
{
    if (cell <= 0) return exporter::missing_value;
    const int region = mesh.region[cell];
    const treevector& t = rec.trees[k];
    if (region < 1 || region > t.count() || !t[region])
        Thrower::internal_error("An exported function without its tree for the region");
    return ev.eval(t[region]);
}

// The values of all the record's expressions there.
void table_values(plotrec& rec, treeval& ev, compmesh& mesh, int cell, dvector& out)
{
    const int n = rec.trees.count();
    out.resize(n, n);
    for (int k = 1; k <= n; ++k)
        out[k] = table_value(rec, ev, mesh, cell, k);
}

// The TABLE export of a plot base on a cut plane: a grid over the plot box
// in the plane's own axes (named by the plot's axis labels), each grid point
// mapped back into space and evaluated there with the plane's normal.
void cut_plane_table(plotrec& rec, int print_mode, plotbase& b, compmesh& mesh)
{
    TraceGuard tg("exporter::cut_plane_table");
    pdedat* p = rec.owner;
    // Sets up the plane, its axes and its box; a plane that misses the mesh
    // leaves every grid point outside.
    plotbases::validate_plot_mesh(b, &mesh);
    treeval& ev = plotcontext::bind(p, &mesh);
    const int nx = rec.print_points[0] > 0 ? rec.print_points[0] : b.points[0];
    const int ny = rec.print_points[1] > 0 ? rec.print_points[1]
                   : b.points[1] > 0       ? b.points[1]
                                           : nx;
    check_count(rec, nx, "x");
    check_count(rec, ny, "y");
    dvector S, T;
    grid_axis(S, b.plot_box[0], b.plot_box[3], nx);
    grid_axis(T, b.plot_box[1], b.plot_box[4], ny);
    writing out(rec);
    if (!out.open(print_mode)) return;
    FILE* f = out.f();
    exporter::print_header(rec, f, false);
    const bool format = rec.format_given != 0;
    if (!format) {
        print_section(f, exporter::quote_name(b.labels[0].c_str()), S, false);
        print_section(f, exporter::quote_name(b.labels[1].c_str()), T, false);
    }
    pointfinder where(mesh);
    const auto place = [&](int ix, int iy, dpoint3& x) {
        x = plotbase3::unproject(b, dpoint{S[ix], T[iy]});
        const int c = where.find(x, inside_tolerance, *ev.point);
        if (c > 0) ev.point->set_normal_xyz(b.first_plane[0], b.first_plane[1], b.first_plane[2]);
        return c;
    };
    dvector values, row;
    dpoint3 x;
    if (!format) {
        for (int k = 1; k <= rec.trees.count(); ++k) {
            const char* label =
                k <= rec.function_labels.length() ? rec.function_labels[k].c_str() : "";
            std::fprintf(f, "\n DATA { %s }\n", label);
            for (int iy = 1; iy <= ny; ++iy) {
                row.resize(nx, nx);
                for (int ix = 1; ix <= nx; ++ix) {
                    const int c = place(ix, iy, x);
                    row[ix] = table_value(rec, ev, mesh, c, k);
                }
                print_row(f, row);
                p->tick();
            }
        }
    } else {
        for (int iy = 1; iy <= ny; ++iy) {
            for (int ix = 1; ix <= nx; ++ix) {
                const int c = place(ix, iy, x);
                table_values(rec, ev, mesh, c, values);
                exporter::print_point(rec, f, dpoint{S[ix], T[iy]}, x, 0, p->time, values,
                                      rec.format, rec.format_position, c <= 0 && rec.dropout);
            }
            p->tick();
        }
    }
    out.close();
}

} // namespace

// ---------------------------------------------------------------- TABLE

void exporter::table_export(plotrec& rec, int print_mode)
{
    TraceGuard tg("exporter::table_export");
    pdedat* p = rec.owner;
    plotbase& b = base_of(rec);
    compmesh* mesh = p->mesh;
    if (!mesh) Thrower::internal_error("A TABLE export without a mesh");
    if (!b.problem) b.problem = p;
    if (!b.source_mesh) b.source_mesh = mesh;
    treeval& ev = plotcontext::bind(p, mesh);
    plotbases::eval_zoom(b);
    double box[6];
    std::copy(b.plot_box, b.plot_box + 6, box);
    if (!(box[3] > box[0])) mesh_box(*mesh, box);
    const int dim = std::clamp(p->dimension, 1, 3);
    if (dim == 3 && b.on_equation && b.surface == 0) {
        cut_plane_table(rec, print_mode, b, *mesh);
        return;
    }
    const int nx = rec.print_points[0] > 0 ? rec.print_points[0] : b.points[0];
    const int ny = rec.print_points[1] > 0 ? rec.print_points[1]
                   : b.points[1] > 0       ? b.points[1]
                                           : nx;
    const int nz = rec.print_points[2] > 0 ? rec.print_points[2]
                   : b.points[2] > 0       ? b.points[2]
                                           : nx;
    check_count(rec, nx, "x");
    if (dim >= 2) check_count(rec, ny, "y");
    if (dim >= 3) check_count(rec, nz, "z");
    dvector X, Y, Z;
    grid_axis(X, box[0], box[3], nx);
    if (dim >= 2)
        grid_axis(Y, box[1], box[4], ny);
    else
        grid_axis(Y, 0, 0, 2), Y.resize(1, 1);
    if (dim >= 3)
        grid_axis(Z, box[2], box[5], nz);
    else
        grid_axis(Z, 0, 0, 2), Z.resize(1, 1);

    writing out(rec);
    if (!out.open(print_mode)) return;
    FILE* f = out.f();
    print_header(rec, f, false);
    const bool format = rec.format_given != 0;
    // The reader refuses a TABLE on a surface before the run.
    if (dim == 3 && b.surface > 0) Thrower::internal_error("TABLE on Surface not yet implemented.");
    const dvector* axes[3] = {&X, &Y, &Z};
    if (!format)
        for (int a = 1; a <= dim; ++a)
            print_section(f, coordinate_name(p, a), *axes[a - 1], false);
    pointfinder where(*mesh);
    dvector values, row;
    if (!format) {
        for (int k = 1; k <= rec.trees.count(); ++k) {
            const char* label =
                k <= rec.function_labels.length() ? rec.function_labels[k].c_str() : "";
            std::fprintf(f, "\n DATA { %s }\n", label);
            for (int iz = 1; iz <= Z.length(); ++iz)
                for (int iy = 1; iy <= Y.length(); ++iy) {
                    row.resize(nx, nx);
                    for (int ix = 1; ix <= nx; ++ix) {
                        const dpoint3 x{X[ix], Y[iy], Z[iz]};
                        const int c = where.find(x, inside_tolerance, *ev.point);
                        row[ix] = table_value(rec, ev, *mesh, c, k);
                    }
                    print_row(f, row);
                    p->tick();
                }
        }
    } else {
        for (int iz = 1; iz <= Z.length(); ++iz)
            for (int iy = 1; iy <= Y.length(); ++iy) {
                for (int ix = 1; ix <= nx; ++ix) {
                    const dpoint3 x{X[ix], Y[iy], Z[iz]};
                    const int c = where.find(x, inside_tolerance, *ev.point);
                    table_values(rec, ev, *mesh, c, values);
                    print_point(rec, f, dpoint{x.x, x.y}, x, 0, p->time, values, rec.format,
                                rec.format_position, c <= 0 && rec.dropout);
                }
                p->tick();
            }
    }
    out.close();
}

// ---------------------------------------------------------------- 2D plot print

void exporter::print_2dplot(plotrec& rec, int print_mode, const double box[4], const dvector2& data,
                            int first, int second)
{
    TraceGuard tg("exporter::print_2dplot");
    pdedat* p = rec.owner;
    plotbase& b = base_of(rec);
    int nx = rec.print_points[0] > 0 ? rec.print_points[0] : b.points[0];
    int ny = rec.print_points[1] > 0 ? rec.print_points[1] : b.points[1] > 0 ? b.points[1] : nx;
    if (b.matrix_plot) nx = b.matrix_x.length(), ny = b.matrix_y.length();
    if (rec.functions.count() > 1 && !rec.format_given) {
        const tree* last = rec.functions[rec.functions.count()];
        if (last && last->pos.file) last->pos.parse_error("Too Many Table Functions");
        rec.position.parse_error("Too Many Table Functions");
    }
    check_count(rec, nx, "x");
    check_count(rec, ny, "y");
    if (!b.mesh) Thrower::internal_error("A plot print without its plot mesh");
    plotmesh& m = *b.mesh;
    dvector X, Y;
    grid_axis(X, box[0], box[2], nx);
    grid_axis(Y, box[1], box[3], ny);

    writing out(rec);
    if (!out.open(print_mode)) return;
    FILE* f = out.f();
    print_header(rec, f, second != 0);
    const bool format = rec.format_given != 0;
    element ws(m.basis);
    locrec ev(ws);
    pointfinder where(m);
    dvector values, row;
    if (!format) {
        print_section(f, quote_name(b.labels[0].c_str()), X, false);
        print_section(f, quote_name(b.labels[1].c_str()), Y, false);
        std::fputs("\n DATA \n", f);
    }
    const int items = second != 0 ? 2 : 1;
    for (int iy = 1; iy <= ny; ++iy) {
        row.resize(nx, nx);
        for (int ix = 1; ix <= nx; ++ix) {
            const dpoint3 x{X[ix], Y[iy], 0};
            const int c = where.find(x, inside_tolerance, ev);
            if (!format) {
                row[ix] = c > 0 ? ev.value(data[first]) : missing_value;
                continue;
            }
            values.resize(items, items);
            values[1] = c > 0 ? ev.value(data[first]) : missing_value;
            if (second != 0) values[2] = c > 0 ? ev.value(data[second]) : missing_value;
            const dpoint3 at = plotbase3::space_point(b, m, std::abs(c), dpoint{x.x, x.y});
            print_point(rec, f, dpoint{x.x, x.y}, at, 0, p->time, values, rec.format,
                        rec.format_position, c <= 0 && rec.dropout);
        }
        if (!format) print_row(f, row);
        p->tick();
    }
    out.close();
}

void exporter::print_2dplot(plotrec& rec, int print_mode, const double box[4],
                            const dpointvector& data)
{
    TraceGuard tg("exporter::print_2dplot");
    dvector2& pairs = rec.contour_data;
    const int n = data.length();
    pairs.Resize(2, 2);
    pairs[1].resize(n, n);
    pairs[2].resize(n, n);
    for (int i = 1; i <= n; ++i)
        pairs[1][i] = data[i].x, pairs[2][i] = data[i].y;
    if (!rec.format_given) {
        // On a cut plane the plane's own coordinates: the components are
        // along its axes.
        const plotbase& b = base_of(rec);
        rec.format.assign_cstr(b.on_equation && rec.owner && rec.owner->dimension == 3
                                   ? "#p #q   #1 #2"
                                   : "#x #y   #1 #2");
        rec.format_given = 1;
        rec.format_position = rec.position;
    }
    print_2dplot(rec, print_mode, box, pairs, 1, 2);
}

// ---------------------------------------------------------------- elevation print

void exporter::print_lineout(plotrec& rec, const dvector2& curves, const dvector& integrals)
{
    TraceGuard tg("exporter::print_lineout");
    pdedat* p = rec.owner;
    plotbase& b = base_of(rec);
    if (!b.mesh) Thrower::internal_error("An elevation print without its plot mesh");
    const plotmesh& m = *b.mesh;
    const int nodes = m.nnodes, ncurves = curves.length();
    // The samples: the nodes, or count points in equal steps of distance.
    const int count = rec.print_points[0] > 0 ? rec.print_points[0] : nodes;
    if (rec.print_points[0] > 0) check_count(rec, count, "the elevation");
    dvector abscissa, distance;
    dvector2 samples;
    dpoint3vector where;
    abscissa.resize(count, count);
    distance.resize(count, count);
    where.resize(count, count);
    samples.Resize(ncurves, ncurves);
    for (int k = 1; k <= ncurves; ++k)
        samples[k].resize(count, count);
    if (rec.print_points[0] <= 0) {
        for (int i = 1; i <= nodes; ++i) {
            abscissa[i] = plotbases::plot_spot(b, i, false);
            distance[i] = m.xyz[i].x;
            where[i] = m.world[i];
            for (int k = 1; k <= ncurves; ++k)
                samples[k][i] = curves[k][i];
        }
    } else {
        const double d0 = m.xyz[1].x, d1 = m.xyz[nodes].x;
        int i = 1;
        for (int s = 1; s <= count; ++s) {
            const double d = s == count ? d1 : d0 + (s - 1) * (d1 - d0) / (count - 1);
            // The segment of nodes i, i + 1 that holds d; segments of no
            // length (the two copies of a node at an interface) are passed.
            while (i + 1 < nodes && (d > m.xyz[i + 1].x || !(m.xyz[i + 1].x > m.xyz[i].x)))
                ++i;
            const double di = m.xyz[i].x, dj = m.xyz[i + 1].x;
            const double t = dj > di ? std::clamp((d - di) / (dj - di), 0.0, 1.0) : 0.0;
            const double u = 1 - t;
            const double ai = plotbases::plot_spot(b, i, false);
            const double aj = plotbases::plot_spot(b, i + 1, false);
            abscissa[s] = u * ai + t * aj;
            distance[s] = abscissa[s];
            const dpoint3 &wi = m.world[i], &wj = m.world[i + 1];
            where[s] = {u * wi.x + t * wj.x, u * wi.y + t * wj.y, u * wi.z + t * wj.z};
            for (int k = 1; k <= ncurves; ++k)
                samples[k][s] = u * curves[k][i] + t * curves[k][i + 1];
        }
    }

    writing out(rec);
    if (!out.open(1)) return;
    FILE* f = out.f();
    print_header(rec, f, false);
    if (!rec.format_given) {
        const std::vector<int> kept = rising_abscissae(abscissa);
        dvector column;
        const auto pick = [&](const dvector& from) -> const dvector& {
            const int n = static_cast<int>(kept.size());
            column.resize(n, n);
            for (int i = 1; i <= n; ++i)
                column[i] = from[kept[static_cast<std::size_t>(i - 1)]];
            return column;
        };
        print_section(f, quote_name(b.labels[0].c_str()), pick(abscissa), true);
        for (int k = 1; k <= ncurves; ++k) {
            const char* label =
                k <= rec.function_labels.length() ? rec.function_labels[k].c_str() : "";
            std::fprintf(f, "\n DATA { %s }\n", label);
            if (rec.integrate && k <= integrals.length()) {
                const double v = integrals[k] == 0.0 ? 0.0 : integrals[k];
                std::fprintf(f, "{ Integral=%14.10e }\n", v);
            }
            print_rows(f, pick(samples[k]));
        }
    } else {
        dvector values;
        values.resize(ncurves, ncurves);
        for (int s = 1; s <= count; ++s) {
            for (int k = 1; k <= ncurves; ++k)
                values[k] = samples[k][s];
            print_point(rec, f, dpoint{where[s].x, where[s].y}, where[s], distance[s], p->time,
                        values, rec.format, rec.format_position, false);
        }
    }
    out.close();
}
