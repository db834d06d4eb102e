// exporter: the files that carry the mesh with the values at its nodes: VTK
// (the computational mesh with its own cells; cubic cells, which the format
// has no type for, split into linear ones), VTKLIN (its cells split into
// linear ones), TecPlot and AcuMesh (linear cells, one zone per material).
// Each splits the mesh by material, so a node shared by two materials is
// written once for each and a field may jump across the interface. Only live
// cells are written. An output of a modal, staged or time-dependent run says
// which mode (with its eigenvalue), stage or time it holds: VTK in its title
// line and in field data, TecPlot and AcuMesh in each zone's title.
#include "plots/exporter.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/dvector.h"
#include "baselib/version.h"
#include "domain/domain.h"
#include "evaluator/treeval.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/corelinear.h"
#include "plots/materialgroups.h"
#include "plots/plotbases.h"
#include "plots/plotcontext.h"
#include "plots/plotmesh.h"
#include "problem/pdedat.h"
#include "trees/metrics.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"
#include "trees/tree.h"
#include "trees/treevector.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

plotbase& base_of(const plotrec& rec)
{
    pdedat* p = rec.owner;
    if (!p || !p->bases || rec.base < 1 || rec.base > p->bases->count())
        Thrower::internal_error("BAD MESH NUMBER");
    return *(*p->bases)[rec.base];
}

// The cell type of the legacy format and the local nodes in its order.
struct vtktype
{
    int type;
    int count;
    int order[10];
};

const vtktype* vtk_type(int basis)
{
    // A quadratic edge is written ends first, then its middle (local node 3).
    static const vtktype lin2{3, 2, {1, 2}}, lin3{21, 3, {1, 2, 3}}, tri3{5, 3, {1, 2, 3}},
        tri6{22, 6, {1, 2, 3, 6, 4, 5}}, tet4{10, 4, {1, 2, 3, 4}},
        tet10{24, 10, {1, 2, 3, 4, 7, 5, 6, 8, 9, 10}};
    switch (basis) {
    case basis::lin2:
        return &lin2;
    case basis::lin3:
        return &lin3;
    case basis::tri3:
        return &tri3;
    case basis::tri6:
        return &tri6;
    case basis::tet4:
        return &tet4;
    case basis::tet10:
        return &tet10;
    default:
        return nullptr;
    }
}

// A function label as a name of the legacy format: a name is one word, so
// blanks, controls and "%" are written as "%" and two hex digits, the form
// its readers decode.
std::string vtk_name(const char* label)
{
    std::string out;
    for (const char* s = label ? label : ""; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c <= ' ' || c == '%' || c >= 127) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out.empty() ? "value" : out;
}

const char* label_of(const plotrec& rec, int k)
{
    return k <= rec.function_labels.length() ? rec.function_labels[k].c_str() : "";
}

// The value of expression k of the record at x in the computational cell.
double value_at(plotrec& rec, treeval& ev, compmesh& mesh, int cell, const dpoint3& x, int k)
{
    plotcontext::locate(ev, mesh, cell, x);
    const int region = mesh.region[cell];
    const treevector& t = rec.trees[k];
    if (region < 1 || region > t.count() || !t[region])
        Thrower::internal_error("An exported function without its tree for the region");
    const double v = ev.eval(t[region]);
    return v > -1e-300 && v < 1e-300 ? 0.0 : v;
}

// Writes a real with 12 significant digits and a leading blank.
void put_real(FILE* f, double v)
{
    std::fprintf(f, " %.12g", v == 0.0 ? 0.0 : v);
}

// The plot base's plot mesh as a copy of the computational mesh split into
// linear cells, for VTKLIN and TecPlot.
plotmesh& linear_copy(plotbase& b, pdedat* p)
{
    TraceGuard tg("exporter::linear_copy");
    b.problem = p;
    b.source_mesh = p->mesh;
    plotbases::copy_pmesh(b, true);
    corelinear::linearize(*b.mesh);
    return *b.mesh;
}

// The plot mesh is the export's alone: the plots build theirs again.
void drop_linear_copy(plotbase& b)
{
    plotbases::set_mesh(b, nullptr);
    b.valid = 0;
}

// ---------------------------------------------------------------- VTK

// The field data of the data set: the time of a time-dependent output, the
// stage of a staged one, the mode and its eigenvalue of a modal one.
void field_data(FILE* f, const pdedat* p)
{
    if (p->eigen && p->mode >= 1) {
        std::fprintf(f, "FIELD FieldData 2\nMODE 1 1 int\n%d\nEIGENVALUE 1 1 double\n", p->mode);
        put_real(f, exporter::eigenvalue(p));
        std::fputc('\n', f);
    } else if (p->ctl.stages > 1) {
        std::fprintf(f, "FIELD FieldData 1\nSTAGE 1 1 int\n%d\n", p->stage);
    } else if (p->timedep) {
        std::fputs("FIELD FieldData 1\nTIME 1 1 double\n", f);
        put_real(f, p->time);
        std::fputc('\n', f);
    }
}

struct vtkmesh
{
    coremesh& mesh;
    compmesh& source;
    // Computational cell and point of evaluation of a node of group g.
    int (*source_cell)(const vtkmesh&, int cell);
    const dpoint3& (*world)(const vtkmesh&, int node);
};

void write_vtk(plotrec& rec, pdedat* p, const vtkmesh& vm)
{
    TraceGuard tg("exporter::write_vtk");
    coremesh& m = vm.mesh;
    const vtktype* type = vtk_type(m.basis);
    if (!type) {
        exporter::export_failed(rec, rec.export_name.c_str(),
                                "VTK format does not support selected basis");
        return;
    }
    const std::vector<materialgroups::group> groups =
        materialgroups::split(m, materialgroups::order::by_node);
    std::vector<int> base(groups.size() + 1, 0);
    for (std::size_t g = 0; g < groups.size(); ++g)
        base[g + 1] = base[g] + static_cast<int>(groups[g].nodes.size());
    const int points = base.back();
    int cells = 0;
    for (const auto& g : groups)
        cells += g.cell_count;

    exportfile file;
    exporter::print_file_name(rec, ".vtk", false, 2, rec.draw_count);
    if (!exporter::open_export(rec, "VTK", false, file)) return;
    FILE* f = file.stream();
    std::string title = std::string(version::version_number) + " " + p->run_header.c_str() + " " +
                        p->title_text.c_str();
    const std::string held = exporter::output_label(p);
    // The format's header line holds 256 characters: the title gives way to
    // what the output holds.
    const std::size_t room = 250 - std::min<std::size_t>(held.size() + 2, 250);
    if (title.size() > room) title.resize(room);
    if (!held.empty()) title += ", " + held;
    for (char& c : title)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(f, "# vtk DataFile Version 3.0\n%s\"\nASCII\nDATASET UNSTRUCTURED_GRID\n",
                 title.c_str());
    field_data(f, p);
    std::fprintf(f, "POINTS %d double\n", points);
    for (const auto& g : groups)
        for (const int n : g.nodes) {
            const dpoint3& x = m.xyz[n];
            put_real(f, x.x), put_real(f, x.y), put_real(f, x.z);
            std::fputc('\n', f);
        }
    std::fprintf(f, "CELLS %d %d\n", cells, cells * (type->count + 1));
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        const std::size_t g = static_cast<std::size_t>(m.material[c] - 1);
        std::fprintf(f, " %d", type->count);
        for (int j = 0; j < type->count; ++j) {
            const int n = m.cellnodes(c, type->order[j]);
            std::fprintf(f, " %d", base[g] + groups[g].number[static_cast<std::size_t>(n)] - 1);
        }
        std::fputc('\n', f);
    }
    const auto tenth = [f](int i, int n) {
        if (i % 10 == 0 || i == n) std::fputc('\n', f);
    };
    std::fprintf(f, "CELL_TYPES %d\n", cells);
    for (int i = 1; i <= cells; ++i) {
        std::fprintf(f, " %d", type->type);
        tenth(i, cells);
    }
    treeval& ev = plotcontext::bind(p, p->mesh);
    std::fprintf(f, "POINT_DATA %d\n", points);
    for (int k = 1; k <= rec.trees.count(); ++k) {
        std::fprintf(f, "SCALARS %s double\nLOOKUP_TABLE default\n",
                     vtk_name(label_of(rec, k)).c_str());
        for (const auto& g : groups) {
            const int n = static_cast<int>(g.nodes.size());
            for (int i = 1; i <= n; ++i) {
                const int node = g.nodes[static_cast<std::size_t>(i - 1)];
                const int cell = vm.source_cell(vm, g.cells[static_cast<std::size_t>(i - 1)]);
                put_real(f, value_at(rec, ev, vm.source, cell, vm.world(vm, node), k));
                tenth(i, n);
            }
        }
        p->tick();
    }
    std::fprintf(f, "CELL_DATA %d\nSCALARS material int\nLOOKUP_TABLE default\n", cells);
    int i = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        std::fprintf(f, " %d", static_cast<int>(m.material[c]));
        tenth(++i, cells);
    }
    exporter::close_print_file(rec, file);
}

} // namespace

void exporter::vtk_export(plotrec& rec)
{
    TraceGuard tg("exporter::vtk_export");
    pdedat* p = rec.owner;
    if (!p || !p->mesh) Thrower::internal_error("A VTK export without a mesh");
    // Cubic cells have no cell type of the format: they are written split
    // into linear ones, as VTKLIN writes them.
    if (!vtk_type(p->mesh->basis)) {
        vtklin_export(rec);
        return;
    }
    const vtkmesh vm{*p->mesh, *p->mesh, [](const vtkmesh&, int cell) { return cell; },
                     [](const vtkmesh& v, int node) -> const dpoint3& { return v.mesh.xyz[node]; }};
    write_vtk(rec, p, vm);
}

void exporter::vtklin_export(plotrec& rec)
{
    TraceGuard tg("exporter::vtklin_export");
    pdedat* p = rec.owner;
    if (!p || !p->mesh) Thrower::internal_error("A VTK export without a mesh");
    plotbase& b = base_of(rec);
    plotmesh& pm = linear_copy(b, p);
    const vtkmesh vm{pm, *p->mesh,
                     [](const vtkmesh& v, int cell) {
                         return static_cast<const plotmesh&>(v.mesh).source_cells[cell];
                     },
                     [](const vtkmesh& v, int node) -> const dpoint3& {
                         return static_cast<const plotmesh&>(v.mesh).world[node];
                     }};
    try {
        write_vtk(rec, p, vm);
    } catch (...) {
        drop_linear_copy(b);
        throw;
    }
    drop_linear_copy(b);
}

// ---------------------------------------------------------------- TecPlot and AcuMesh

namespace {

// The zone title: the base region's name of the last cell that has one (in
// 3D with the layer's name of the last cell that has both), else "MATERIAL m".
std::string zone_title(const plotmesh& m, const domain* d, int material)
{
    std::string title = "MATERIAL " + std::to_string(material);
    if (!d) return title;
    std::string named, layered;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c) || m.material[c] != material) continue;
        const int r = m.region[c];
        if (r < 1 || r > d->regions.count()) continue;
        const regionrec& reg = d->regions.region(r);
        const int base = reg.base > 0 ? reg.base : r;
        if (base < 1 || base > d->regions.count()) continue;
        const char* name = d->regions.region(base).name.c_str();
        if (!name || !*name) continue;
        named = name;
        if (m.dim == 3 && reg.layer >= 1 && reg.layer <= d->layer_names.length()) {
            const char* layer = d->layer_names[reg.layer].c_str();
            if (layer && *layer) layered = named + "/" + layer;
        }
    }
    if (!layered.empty()) return layered;
    return named.empty() ? title : named;
}

// The coordinate systems (z, r) of XCYLINDER and (r, z) of YCYLINDER.
constexpr int xcylinder_code = 5, ycylinder_code = 6;

// The point of evaluation of a plot node: in the cylindrical systems a node
// on the axis is moved off it by the domain's grid quantum.
dpoint3 tecp_point(const pdedat* p, const dpoint3& world)
{
    dpoint3 x = world;
    const double quantum = p->active_domain ? p->active_domain->bnds.quantum : 0;
    const int code = p->coords ? p->coords->code : 0;
    if (code == xcylinder_code && x.y < quantum) x.y = quantum;
    if (code == ycylinder_code && x.x < quantum) x.x = quantum;
    return x;
}

// The surface number of the domain face a cell face lies on, 0 for a face
// inside the domain or on a sidewall.
int surface_tag(const domain* d, int face)
{
    if (!d || face < 1 || face > d->faces.count()) return 0;
    const facerec& F = d->faces.face(face);
    return F.kind == facerec::surface_face ? F.surface_or_layer : 0;
}

} // namespace

void exporter::tecp_export(plotrec& rec)
{
    TraceGuard tg("exporter::tecp_export");
    pdedat* p = rec.owner;
    if (!p || !p->mesh) Thrower::internal_error("A TecPlot export without a mesh");
    const bool acu = rec.acumesh != 0;
    const char* format = acu ? "AcuMesh" : "TecPlot";
    plotbase& b = base_of(rec);
    plotmesh& m = linear_copy(b, p);
    struct dropper
    {
        plotbase& b;
        ~dropper() { drop_linear_copy(b); }
    } drop{b};
    const std::vector<materialgroups::group> groups =
        materialgroups::split(m, materialgroups::order::by_first_use);

    exportfile file;
    print_file_name(rec, acu ? ".acu" : ".dat", rec.merge != 0, 2, rec.draw_count);
    if (!open_export(rec, format, rec.merge && rec.draw_count > 1, file)) return;
    FILE* f = file.stream();
    if (!(rec.merge && rec.draw_count > 1)) {
        std::fprintf(f, "TITLE=\"%s", p->title_text.c_str());
        if (*rec.title()) std::fprintf(f, " - %s", rec.title());
        std::fputs("\"\nVARIABLES=", f);
        for (int a = 1; a <= m.dim; ++a) {
            const char* name = p->coord_names[a - 1].c_str();
            if ((!name || !*name) && a <= p->coord_list.length()) name = p->coord_list[a].c_str();
            std::fprintf(f, "%s\"%s\"", a > 1 ? "," : "", name ? name : "");
        }
        for (int k = 1; k <= rec.trees.count(); ++k)
            std::fprintf(f, ",\"%s\"", label_of(rec, k));
        std::fputc('\n', f);
    }
    static const char* const shapes[] = {"", "LINESEG", "TRIANGLE", "TETRAHEDRON"};
    const int dim = std::clamp(m.dim, 1, 3);
    const domain* d = p->active_domain;
    // AcuMesh in 3D tags each tetrahedron's faces with their surfaces.
    const bool tags = acu && m.dim == 3 && p->ctl.surftags != 0;
    treeval& ev = plotcontext::bind(p, p->mesh);
    for (const auto& g : groups) {
        if (g.nodes.empty()) continue;
        std::fprintf(f, "ZONE N=%d E=%d ET=%s F=FEPOINT T=\"%s", static_cast<int>(g.nodes.size()),
                     g.cell_count, shapes[dim], zone_title(m, d, g.material).c_str());
        // What the zone holds: the mode with its eigenvalue, the stage, the time.
        if (p->eigen && p->mode >= 1)
            std::fprintf(f, " MODE=%d EIGENVALUE=%.12g", p->mode, exporter::eigenvalue(p));
        else if (p->ctl.stages > 1)
            std::fprintf(f, " STAGE=%d", p->stage);
        if (p->timedep) std::fprintf(f, " TIME=%.12g", p->time);
        std::fputs("\"\n", f);
        if (p->timedep) std::fprintf(f, "SOLUTIONTIME=%.12g STRANDID=%d\n", p->time, g.material);
        for (std::size_t i = 0; i < g.nodes.size(); ++i) {
            const int node = g.nodes[i];
            const dpoint3& x = m.xyz[node];
            const double c[3] = {x.x, x.y, x.z};
            for (int a = 0; a < dim; ++a)
                std::fprintf(f, "%.12g ", c[a] == 0.0 ? 0.0 : c[a]);
            const int cell = m.source_cells[g.cells[i]];
            const dpoint3 at = tecp_point(p, m.world[node]);
            for (int k = 1; k <= rec.trees.count(); ++k) {
                const double v = value_at(rec, ev, *p->mesh, cell, at, k);
                std::fprintf(f, "%.12g ", v);
            }
            std::fputc('\n', f);
        }
        for (int c = 1; c <= m.ncells; ++c) {
            if (!m.cell_live(c) || m.material[c] != g.material) continue;
            for (int j = 1; j <= m.npc; ++j)
                std::fprintf(f, " %d", g.number[static_cast<std::size_t>(m.cellnodes(c, j))]);
            if (tags) {
                std::fputs(" : ", f);
                for (int j = 1; j <= m.npc; ++j)
                    std::fprintf(f, " %d", surface_tag(d, m.faceids(c, j)));
            }
            std::fputc('\n', f);
        }
        p->tick();
    }
    close_print_file(rec, file);
}
