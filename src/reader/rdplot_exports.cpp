// Actions of the data exports (CDF, TECPLOT, ACUMESH, VTK, VTKLIN, TABLE,
// TRANSFER) and of FILE, which names the file a plot or export writes.
#include "reader/rdplot.h"

#include "baselib/TraceGuard.h"
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"
#include "problem/pdedat.h"
#include "reader/rdpath.h"
#include "reader/rdpde.h"
#include "trees/plotbase.h"
#include "trees/plotrec.h"

#include <cstring>
#include <string>

namespace {

// The parser reaches the export actions through this table. An export opens with startexport or
// startexport0, which make the record and its plot base, and further arguments arrive at
// nextexport. printfile works on whichever record is current, a plot's as well as an export's, so
// it needs a command before it.
const rdactions::binding export_list[] = {
    {pde_grammar::act_rdplot_startexport, rdplot::startexport},
    {pde_grammar::act_rdplot_startexport0, rdplot::startexport0},
    {pde_grammar::act_rdplot_nextexport, rdplot::nextexport},
    {pde_grammar::act_rdplot_printfile, rdplot::printfile},
};

// How each exporter's record is made.
enum grid_setting { no_grid, cdf_grid, contour_grid };
// merge_setting leaves the merge flag as new_plotrec made it; the other two overwrite it with 1 or
// 0.
enum merge_rule { merge_setting, merge_on, merge_off };

// One row ties an export keyword to the settings of the record it makes. TECPLOT and ACUMESH share
// a kind, and apart from the keyword their rows differ only in the acumesh flag.
struct exporter
{
    const char* keyword;
    int kind;
    grid_setting grid;
    merge_rule merge;
    std::uint8_t acumesh;
};

// Every basis is written: the mesh exports split cubic cells into linear ones.
const exporter exporters[] = {
    {"CDF", plotkind::cdfexport, cdf_grid, merge_setting, 0},
    {"TECPLOT", plotkind::tecpexport, no_grid, merge_on, 0},
    {"ACUMESH", plotkind::tecpexport, no_grid, merge_on, 1},
    {"VTK", plotkind::vtkexport, no_grid, merge_off, 0},
    {"VTKLIN", plotkind::vtklinexport, no_grid, merge_off, 0},
    {"TABLE", plotkind::tblexport, contour_grid, merge_setting, 0},
    {"TRANSFER", plotkind::xferexport, contour_grid, merge_setting, 0},
};

constexpr std::size_t max_path = 4095;

const exporter& find_exporter(parse_pde& pp, const parsecell& keyword)
{
    // The name is looked up by the cell's symbol number and compared with regard to case, so a new
    // row must spell its keyword just as symbol_text returns it. A symbol without a row ends in
    // the internal error below.
    const char* text = rdpde::symbol_text(pp, keyword.symbol);
    for (const exporter& e : exporters)
        if (std::strcmp(text, e.keyword) == 0) return e;
    Thrower::internal_error("An export without its exporter");
}

// The record and plot base of an export command.
plotrec& new_export(parse_pde& pp, const exporter& e, const Thrower& where)
{
    pdedat* p = pp.problem;
    plotrec& rec = *rdplot::new_plotrec(pp, e.kind, where, 0);
    // The resolution is read from the problem's settings at the moment of the command; exporters
    // marked no_grid get 0.
    const int grid = e.grid == cdf_grid       ? p->ctl.cdfgrid
                     : e.grid == contour_grid ? p->ctl.contourgrid
                                              : 0;
    rdplot::new_meshrec(pp, grid, where, 0);
    if (e.merge == merge_on) rec.merge = 1;
    if (e.merge == merge_off) rec.merge = 0;
    rec.acumesh = e.acumesh;
    return rec;
}

// The stem of a script path: its folder and name without the extension.
std::string stem_of(const std::string& script)
{
    const std::size_t slash = script.find_last_of('/');
    const std::size_t dot = script.find_last_of('.');
    // A dot counts as the start of an extension only behind the last slash: "jobs.v1/heat.pde"
    // gives "jobs.v1/heat", while "jobs.v1/heat" has its last dot in the folder name and comes
    // back unchanged.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return script;
    return script.substr(0, dot);
}

// An output may never be the running script or a file its run writes.
void check_output(parse_pde& pp, const std::string& path, const Thrower& where)
{
    const textfile* script = pp.files.file(1);
    // Without a first file there is nothing to compare with, and the path passes.
    if (!script) return;
    const std::string own = rdpath::normalize(script->name().c_str());
    const std::string stem = stem_of(own);
    struct runfile
    {
        std::string path;
        const char* what;
    } const files[] = {{own, "the running script"},
                       {stem + ".pg6", "the stored plot file of this run"},
                       {stem + ".log", "the log of this run"},
                       {stem + ".dbg", "the debug file of this run"}};
    for (const runfile& f : files)
        if (rdpath::same_file(path, f.path))
            where.parse_error(threadinfo::format("FILE '%s' is %s", path.c_str(), f.what));
}

} // namespace

std::span<const rdactions::binding> rdplot::export_bindings()
{
    return export_list;
}

void rdplot::startexport(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startexport");
    const exporter& e = find_exporter(pp, cell[0]);
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    plotrec& rec = new_export(pp, e, cell[0].position);
    rec.titles.append(text);
    pend_argument(pp, cell[2], text);
    // The position is overwritten last, because find_exporter and new_export still work with the
    // keyword's own cell and position.
    cell[0].position = cell[2].position;
}

void rdplot::startexport0(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::startexport0");
    const exporter& e = find_exporter(pp, cell[0]);
    // TRANSFER alone may open its bracket without an argument. Its record gets no title here,
    // which is why plotas can meet an empty title list.
    if (e.kind != plotkind::xferexport) cell[0].position.parse_error("Unrecognized plot control");
    new_export(pp, e, cell[0].position);
    cell[0].position = cell[1].position;
}

void rdplot::nextexport(parse_pde& pp, parsecell* cell, int)
{
    TraceGuard tg("rdplot::nextexport");
    bstring text;
    argtext(pp, text, cell[1].position, cell[2].position);
    pend_argument(pp, cell[2], text);
    cell[0].position = cell[2].position;
}

void rdplot::printfile(parse_pde& pp, parsecell* cell, int count)
{
    TraceGuard tg("rdplot::printfile");
    plotrec& rec = record(pp);
    int sizes = 0;
    // FILE needs something to write: a PRINT, an export kind or a picture size above 0. Modifiers
    // act in script order, so PNG before FILE passes with its size of 1024, while FILE before PNG
    // fails on a plot that has none of the three yet.
    for (std::uint16_t s : rec.image_size)
        sizes += s;
    if (!rec.print && sizes == 0 && !plotkind::is_export(rec.kind))
        cell[1].position.parse_error("No EXPORT has been specified");
    const parsecell& name = cell[2];
    if (name.text.empty()) name.position.parse_error("File Name Expected");
    const std::string path = rdpath::output_path(pp.folder, name.text.c_str());
    // The limit is tested on the path that output_path returns, not on the name as typed.
    if (path.size() > max_path) name.position.parse_error("File Name too long");
    check_output(pp, path, name.position);
    rec.file_name.assign_cstr(path.c_str());
    rec.file_given = 1;
    cell[0].position = cell[count].position;
}
