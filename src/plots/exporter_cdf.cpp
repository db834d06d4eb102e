// exporter: the CDF export: the record's expressions sampled on a regular
// grid over the plot box (on a 3D cut plane, over the plane's box in its own
// axes), into a netCDF file of the classic format through the netCDF
// library. A time-dependent, staged or modal run adds one record per output
// along the record dimension, so one file holds the whole run; the record
// coordinate (time, stage or mode) is a double whatever the data's type, and
// a modal file holds each mode's eigenvalue beside it. A grid point outside
// the domain holds the declared missing value. A cut plane's file records
// its plane: the equation as written, its unit normal and the point of grid
// coordinates (0, 0) as global attributes, and on each grid axis the
// direction in space it runs along. The attributes of a variable
// take its type. Every output opens the file, writes its record, brings
// each variable's valid_range up to the values written so far and closes it
// again, so the file is whole between outputs and nothing stays open when a
// run stops.
#include "plots/exporter.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/dvector.h"
#include "evaluator/treeval.h"
#include "mesh/compmesh.h"
#include "plots/plotbase3.h"
#include "plots/plotbases.h"
#include "plots/plotcontext.h"
#include "plots/pointfinder.h"
#include "problem/pdedat.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"
#include "trees/tree.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <netcdf.h>
#include <set>
#include <string>
#include <vector>

namespace {

// The value of a grid point outside the domain: the 4-byte float 1e37.
const double missing = static_cast<double>(1e37f);

plotbase& base_of(const plotrec& rec)
{
    pdedat* p = rec.owner;
    if (!p || !p->bases || rec.base < 1 || rec.base > p->bases->count())
        Thrower::internal_error("BAD MESH NUMBER");
    return *(*p->bases)[rec.base];
}

// A name the format accepts: no "/" nor control characters, a letter, digit
// or "_" first, and each name of the file once.
std::string cdf_name(const std::string& label, std::set<std::string>& taken)
{
    std::string s;
    for (const char c : label)
        s += (static_cast<unsigned char>(c) < ' ' || c == '/' || c == 127) ? '_' : c;
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    if (s.empty() || !(std::isalnum(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        s.insert(s.begin(), '_');
    std::string name = s;
    for (int k = 2; taken.count(name) > 0; ++k)
        name = s + "_" + std::to_string(k);
    taken.insert(name);
    return name;
}

struct cdfgrid
{
    int dim = 1; // axes of the grid
    int n[3] = {1, 1, 1};
    double lo[3] = {0, 0, 0}, step[3] = {0, 0, 0};
    std::string names[3];
    const plotbase* plane = nullptr; // a cut plane whose axes the grid's two are
    bool record = false;
    bool modal = false; // the records are modes: each with its eigenvalue
    const char* record_name = "t";
    double record_value = 0;
    double eigenvalue = 0;

    // Grid point (i, j, k) (from 0) in space.
    dpoint3 point(int i, int j, int k) const
    {
        const double c[3] = {lo[0] + i * step[0], lo[1] + j * step[1], lo[2] + k * step[2]};
        if (plane) return plotbase3::unproject(*plane, dpoint{c[0], c[1]});
        return {c[0], dim >= 2 ? c[1] : 0.0, dim >= 3 ? c[2] : 0.0};
    }
};

// Raises the library's failure as the export's.
class cdffile
{
public:
    cdffile(plotrec& rec, std::string path) : rec(rec), path(std::move(path)) {}
    ~cdffile()
    {
        if (id >= 0) nc_close(id);
    }
    cdffile(const cdffile&) = delete;
    cdffile& operator=(const cdffile&) = delete;

    // False (the failure reported) when the library failed.
    bool ok(int status, const char* what)
    {
        if (status == NC_NOERR) return true;
        const std::string reason = std::string(what) + ": " + nc_strerror(status);
        if (id >= 0) nc_close(id);
        id = -1;
        exporter::export_failed(rec, path, reason.c_str());
        return false;
    }
    bool close()
    {
        const int status = nc_close(id);
        id = -1;
        return ok(status, "CDF Header Error");
    }

    plotrec& rec;
    std::string path; // the export's own name, in messages
    std::string work; // the temporary file the library writes, renamed to path at the end
    int id = -1;
    writingnote writing; // dropped once the file is closed
};

// The plane of a cut-plane grid: a grid point (a, b) lies at plane_origin +
// a * direction of the first axis + b * direction of the second.
bool cdf_plane(cdffile& f, const plotrec& rec, const cdfgrid& g, const int axis_vars[3])
{
    TraceGuard tg("exporter::cdf_plane");
    std::string equation;
    for (int k = 1; k <= rec.titles.length(); ++k) {
        const std::string t = rec.titles[k].c_str();
        if (t.rfind("ON ", 0) == 0) equation = t.substr(3);
    }
    const dpoint3 o = plotbase3::unproject(*g.plane, dpoint{0, 0});
    const double origin[3] = {o.x, o.y, o.z};
    const double* normal = g.plane->first_plane;
    if (!f.ok(nc_put_att_text(f.id, NC_GLOBAL, "plane", equation.size(), equation.c_str()),
              "CDF Initialization Failure") ||
        !f.ok(nc_put_att_double(f.id, NC_GLOBAL, "plane_normal", NC_DOUBLE, 3, normal),
              "CDF Initialization Failure") ||
        !f.ok(nc_put_att_double(f.id, NC_GLOBAL, "plane_origin", NC_DOUBLE, 3, origin),
              "CDF Initialization Failure"))
        return false;
    for (int a = 0; a < 2; ++a) {
        const dpoint3 e = plotbase3::unproject(*g.plane, a == 0 ? dpoint{1, 0} : dpoint{0, 1});
        const double direction[3] = {e.x - o.x, e.y - o.y, e.z - o.z};
        if (!f.ok(nc_put_att_double(f.id, axis_vars[a], "direction", NC_DOUBLE, 3, direction),
                  "CDF Initialization Failure"))
            return false;
    }
    return true;
}

// Lays out a new file: title, dimensions, coordinate variables and their
// values, one data variable per expression.
bool cdf_init(cdffile& f, plotrec& rec, const pdedat* p, const cdfgrid& g, nc_type type)
{
    TraceGuard tg("exporter::cdf_init");
    if (!f.ok(nc_create(f.work.c_str(), NC_CLOBBER, &f.id), "Can't open CDF output file"))
        return false;
    const std::string title = p->title_text.c_str();
    if (!f.ok(nc_put_att_text(f.id, NC_GLOBAL, "title", title.size(), title.c_str()),
              "CDF Initialization Failure"))
        return false;
    std::set<std::string> taken;
    std::vector<int> dims;
    if (g.record) {
        // The time, stage or mode of each record, unrounded.
        int d = 0, record_var = -1, eigen_var = -1;
        const std::string name = cdf_name(g.record_name, taken);
        if (!f.ok(nc_def_dim(f.id, name.c_str(), NC_UNLIMITED, &d), "CDF Initialization Failure") ||
            !f.ok(nc_def_var(f.id, name.c_str(), NC_DOUBLE, 1, &d, &record_var),
                  "CDF Initialization Failure"))
            return false;
        if (g.modal && !f.ok(nc_def_var(f.id, cdf_name("Eigenvalue", taken).c_str(), NC_DOUBLE, 1,
                                        &d, &eigen_var),
                             "CDF Initialization Failure"))
            return false;
        dims.push_back(d);
    }
    int axis_vars[3] = {-1, -1, -1};
    for (int a = 0; a < g.dim; ++a) {
        const std::string name = cdf_name(g.names[a], taken);
        int d = 0;
        if (!f.ok(nc_def_dim(f.id, name.c_str(), static_cast<std::size_t>(g.n[a]), &d),
                  "CDF Initialization Failure") ||
            !f.ok(nc_def_var(f.id, name.c_str(), type, 1, &d, &axis_vars[a]),
                  "CDF Initialization Failure"))
            return false;
        dims.push_back(d);
    }
    if (g.plane && !cdf_plane(f, rec, g, axis_vars)) return false;
    const double range[2] = {-0.99 * missing, 0.99 * missing};
    for (int k = 1; k <= rec.trees.count(); ++k) {
        const std::string label =
            k <= rec.function_labels.length() ? rec.function_labels[k].c_str() : "value";
        int v = 0;
        const std::string name = cdf_name(label, taken);
        if (!f.ok(nc_def_var(f.id, name.c_str(), type, static_cast<int>(dims.size()), dims.data(),
                             &v),
                  "CDF Initialization Failure") ||
            !f.ok(nc_put_att_double(f.id, v, "valid_range", type, 2, range),
                  "CDF Initialization Failure") ||
            !f.ok(nc_put_att_double(f.id, v, "missing_value", type, 1, &missing),
                  "CDF Initialization Failure"))
            return false;
    }
    if (!f.ok(nc_enddef(f.id), "CDF Initialization Failure")) return false;
    for (int a = 0; a < g.dim; ++a) {
        std::vector<double> values(static_cast<std::size_t>(g.n[a]));
        for (int i = 0; i < g.n[a]; ++i)
            values[static_cast<std::size_t>(i)] = g.lo[a] + i * g.step[a];
        if (!f.ok(nc_put_var_double(f.id, axis_vars[a], values.data()),
                  "CDF Initialization Failure"))
            return false;
    }
    return true;
}

// One row of the grid along its last axis, at the grid indices `outer` of
// the axes before it. A point outside the mesh (beyond the rounding of the
// grid's coordinates) is outside the domain: it holds the missing value.
void cdf_row(treeval& ev, pointfinder& where, compmesh& mesh, const treevector& t, const cdfgrid& g,
             const int outer[2], std::vector<double>& row, double range[2])
{
    TraceGuard tg("exporter::cdf_row");
    const int nrow = static_cast<int>(row.size());
    for (int i = 0; i < nrow; ++i) {
        int idx[3] = {outer[0], outer[1], 0};
        idx[g.dim - 1] = i;
        const dpoint3 x = g.point(idx[0], idx[1], idx[2]);
        const int c = where.find(x, pointfinder::boundary_tolerance, *ev.point);
        double v = missing;
        if (c > 0) {
            const int region = mesh.region[c];
            if (region < 1 || region > t.count() || !t[region])
                Thrower::internal_error("An exported function without its tree for the region");
            if (g.plane)
                ev.point->set_normal_xyz(g.plane->first_plane[0], g.plane->first_plane[1],
                                         g.plane->first_plane[2]);
            v = ev.eval(t[region]);
            range[0] = std::min(range[0], v);
            range[1] = std::max(range[1], v);
        }
        row[static_cast<std::size_t>(i)] = v;
    }
}

// The grid of the export over the plot box of its base b (on a 3D cut
// plane, over the plane's box in its own axes): its axes, their names, the
// points along each (at least two) and their spacing.
cdfgrid export_grid(plotrec& rec, pdedat* p, compmesh& mesh, plotbase& b)
{
    cdfgrid g;
    g.dim = std::clamp(p->dimension, 1, 3);
    // The reader refuses a CDF on a surface before the run.
    if (g.dim == 3 && b.surface > 0) Thrower::internal_error("CDF on Surface not yet implemented.");
    if (g.dim == 3 && b.on_equation) {
        // The plane, its axes and its box in them.
        plotbases::validate_plot_mesh(b, &mesh);
        g.dim = 2;
        g.plane = &b;
    }
    double box[6];
    std::copy(b.plot_box, b.plot_box + 6, box);
    if (!g.plane && !(box[3] > box[0])) {
        mesh.find_bounds();
        std::copy(mesh.bounds, mesh.bounds + 6, box);
    }
    for (int a = 0; a < g.dim; ++a) {
        const char* given = p->coord_names[a].c_str();
        g.names[a] = g.plane                           ? b.labels[a].c_str()
                     : given && *given                 ? given
                     : a + 1 <= p->coord_list.length() ? p->coord_list[a + 1].c_str()
                                                       : std::string(1, "xyz"[a]);
    }
    const int nx = rec.print_points[0] > 0 ? rec.print_points[0] : b.points[0];
    for (int a = 0; a < g.dim; ++a) {
        const int given = rec.print_points[a] > 0 ? rec.print_points[a] : b.points[a];
        g.n[a] = given > 0 ? given : nx;
        if (g.n[a] < 2) {
            char text[96];
            std::snprintf(text, sizeof text, "An export grid needs at least two points along %c",
                          "xyz"[a]);
            rec.position.parse_error(text);
        }
        g.lo[a] = box[a];
        g.step[a] = (box[a + 3] - box[a]) / (g.n[a] - 1);
    }
    return g;
}

// The record coordinate of a time-dependent, staged or modal run: its name
// and this output's value (with a mode's eigenvalue).
void set_record(cdfgrid& g, pdedat* p)
{
    g.record = p->timedep || p->eigen || p->ctl.stages > 1;
    if (p->eigen) {
        g.record_name = "Mode";
        g.record_value = p->mode;
        g.modal = true;
        g.eigenvalue = exporter::eigenvalue(p);
    } else if (p->ctl.stages > 1) {
        g.record_name = "Stage";
        g.record_value = p->stage;
    } else {
        const char* t = p->coord_list.length() >= 4 ? p->coord_list[4].c_str() : "";
        g.record_name = t && *t ? t : "t";
        g.record_value = p->time;
    }
}

// The record this output writes, at: the next along the record dimension,
// its coordinate written. False when the file is not the export's or a
// write failed (said through f).
bool next_record(cdffile& f, const plotrec& rec, const cdfgrid& g, int first_data, std::size_t& at)
{
    int nvars = 0;
    if (!f.ok(nc_inq_nvars(f.id, &nvars), "CDF Header Error")) return false;
    if (nvars != first_data + rec.trees.count()) {
        f.ok(NC_EINVAL, "The CDF file holds other variables");
        return false;
    }
    if (g.record) {
        int unlimited = -1;
        if (!f.ok(nc_inq_unlimdim(f.id, &unlimited), "CDF Header Error") ||
            !f.ok(nc_inq_dimlen(f.id, unlimited, &at), "CDF Header Error") ||
            !f.ok(nc_put_var1_double(f.id, 0, &at, &g.record_value), "CDF Header Error"))
            return false;
        if (g.modal && !f.ok(nc_put_var1_double(f.id, 1, &at, &g.eigenvalue), "CDF Header Error"))
            return false;
    }
    return true;
}

// The values of every expression of the record on the grid into record at,
// row by row, each variable's valid_range brought up to them (first: the
// file is new). False when a write failed (said through f).
bool write_values(cdffile& f, const plotrec& rec, pdedat* p, compmesh& mesh, const cdfgrid& g,
                  nc_type type, bool first, int first_data, std::size_t at)
{
    treeval& ev = plotcontext::bind(p, &mesh);
    pointfinder where(mesh);
    const int nrow = g.n[g.dim - 1];
    std::vector<double> row(static_cast<std::size_t>(nrow));
    for (int k = 1; k <= rec.trees.count(); ++k) {
        const int var = first_data + k - 1;
        const treevector& t = rec.trees[k];
        double range[2] = {missing, -missing};
        if (!first) nc_get_att_double(f.id, var, "valid_range", range);
        std::size_t start[4] = {at, 0, 0, 0}, count[4] = {1, 1, 1, 1};
        const int off = g.record ? 1 : 0;
        count[off + g.dim - 1] = static_cast<std::size_t>(nrow);
        const int outer_x = g.dim >= 2 ? g.n[0] : 1;
        const int outer_y = g.dim == 3 ? g.n[1] : 1;
        for (int ix = 0; ix < outer_x; ++ix)
            for (int iy = 0; iy < outer_y; ++iy) {
                const int outer[2] = {ix, iy};
                cdf_row(ev, where, mesh, t, g, outer, row, range);
                if (g.dim >= 2) start[off] = static_cast<std::size_t>(ix);
                if (g.dim == 3) start[off + 1] = static_cast<std::size_t>(iy);
                if (!f.ok(nc_put_vara_double(f.id, var, start, count, row.data()),
                          "CDF Header Error"))
                    return false;
                p->tick();
            }
        if (!f.ok(nc_redef(f.id), "CDF Header Error") ||
            !f.ok(nc_put_att_double(f.id, var, "valid_range", type, 2, range),
                  "CDF Header Error") ||
            !f.ok(nc_enddef(f.id), "CDF Header Error"))
            return false;
    }
    return true;
}

} // namespace

void exporter::cdf_export(plotrec& rec)
{
    TraceGuard tg("exporter::cdf_export");
    pdedat* p = rec.owner;
    if (!p || !p->mesh) Thrower::internal_error("A CDF export without a mesh");
    compmesh& mesh = *p->mesh;
    plotbase& b = base_of(rec);
    if (!b.problem) b.problem = p;
    if (!b.source_mesh) b.source_mesh = &mesh;
    plotbases::eval_zoom(b);
    cdfgrid g = export_grid(rec, p, mesh, b);
    set_record(g, p);
    const nc_type type = p->ctl.cdfdouble ? NC_DOUBLE : NC_FLOAT;

    print_file_name(rec, ".cdf", true, 2, rec.draw_count);
    cdffile f(rec, rec.export_name.c_str());
    if (const char* what = run_file(rec, f.path)) {
        export_failed(rec, f.path, what);
        return;
    }
    f.writing.show(p, f.path);
    const bool first = rec.draw_count <= 1;
    // The file is written under a temporary name beside it (a later output
    // starts from a copy of it) and renamed at the end: a stopped run leaves
    // the file as it was.
    exportfile file;
    file.note_to(p);
    if (file.open(f.path, !first)) f.work = file.hand_over();
    if (f.work.empty()) {
        export_failed(rec, f.path, std::strerror(errno));
        return;
    }
    if (first) {
        if (!cdf_init(f, rec, p, g, type)) return;
    } else if (!f.ok(nc_open(f.work.c_str(), NC_WRITE, &f.id), "Can't open CDF output file")) {
        return;
    }
    std::size_t at = 0;
    const int first_data = (g.record ? 1 : 0) + (g.modal ? 1 : 0) + g.dim;
    if (!next_record(f, rec, g, first_data, at)) return;
    if (!write_values(f, rec, p, mesh, g, type, first, first_data, at)) return;
    if (f.close() && !file.commit()) export_failed(rec, f.path, std::strerror(errno));
}
