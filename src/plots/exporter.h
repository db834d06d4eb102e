// exporter: the files a plot record writes as numbers. The name of the file
// (problem folder and name, the record's number, the mode, stage or output in
// sequence, the extension; or the FILE the script gives), the opening of a
// text export, its header block in braces, and the FORMAT strings that lay
// out one data line per point; then the writers of table layouts
// (exporter_tables.cpp): the TABLE export, the PRINT of a 2D plot and of an
// elevation. A text export is written into a temporary file beside its final
// name and renamed once complete, so a stopped run never leaves a half file;
// it is never written over the running script or the run's own files. The
// open file is the exportfile's own; records and problems are borrowed.
// Solver thread only.
#pragma once

#include "baselib/points.h"
#include "baselib/safefile.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

class Thrower;
class bstring;
class dpointvector;
class dvector;
class dvector2;
class pdedat;
struct plotrec;

// The two status lines ("Writing:" and the file's name) of a file being
// written, from show until drop or the end of the note.
class writingnote
{
public:
    writingnote() = default;
    ~writingnote() { drop(); }
    writingnote(const writingnote&) = delete;
    writingnote& operator=(const writingnote&) = delete;

    void show(pdedat* problem, const std::string& path);
    void drop() noexcept;

private:
    pdedat* shown_on = nullptr; // borrowed
    int shown_line = 0;
};

// A text export being written: a temporary file in the folder of its final
// path (safefile), renamed to it by commit. An export left uncommitted (an error or a
// stop while writing) removes its temporary file; the final file keeps what
// it held before.
class exportfile
{
public:
    exportfile() = default;
    ~exportfile();
    exportfile(const exportfile&) = delete;
    exportfile& operator=(const exportfile&) = delete;

    // Creates the temporary file; with append, it starts as a copy of the
    // final file when there is one. False when it cannot be made (errno set).
    bool open(const std::string& path, bool append);
    // Closes and renames; false (errno set) when a write failed or the
    // rename did not happen, and the final file is then left as it was.
    bool commit();
    // Closes and removes the temporary file.
    void discard() noexcept;
    // Closes the stream and gives the temporary file's path to a writer of
    // its own (a library that opens files by name); commit then renames it.
    // Empty (errno set) when what was copied in did not reach the file.
    std::string hand_over();

    FILE* stream() const { return out; }
    const std::string& path() const { return final_path; }
    // Shows the file as being written in the run's status lines until it is
    // committed or discarded; the commit names it in the problem's run log.
    void show_writing(pdedat* problem);
    // Only the run log's note of the file, once it is committed.
    void note_to(pdedat* problem) { owner = problem; }

private:
    FILE* out = nullptr; // owned
    std::string final_path;
    safefile file; // the temporary, put in place by commit
    writingnote writing;
    pdedat* owner = nullptr; // borrowed
};

namespace exporter {

// Numbers of the text exports: 12 significant digits, 15 characters wide in
// columns.
inline constexpr int digits = 12;
inline constexpr int column = 15;

// A grid point outside the domain has no value: text exports write it as
// "nan", which numpy reads as a missing value and the table reader fills
// from the grid points around it. The value that stands for it in a vector
// of values is a quiet NaN; test it with is_missing only (an ordered
// comparison with it traps).
inline constexpr double missing_value = std::numeric_limits<double>::quiet_NaN();
inline constexpr const char* missing_text = "nan";
inline bool is_missing(double v)
{
    return std::isnan(v);
}

// ---- file names and files (exporter.cpp)
// The record's export base name: without FILE the problem folder and name
// with "_" and the record's list number in two digits (print mode 1: the
// number goes into the extension, ".p03"); with FILE its folder, name and
// extension. Unless no_sequence, "_n" follows for the mode of an eigenvalue
// run, the stage of a staged run, or the sequence number of a time-dependent
// run.
void print_file_name(plotrec& rec, const char* extension, bool no_sequence, int print_mode,
                     int sequence);
// Opens the record's text export (print mode 1: a PRINT side file ".p",
// else ".tbl"); MERGE appends the later outputs of a record but HISTORY. A
// file that cannot be created, or that is the running script, its stored
// plot file, log or debug file, gives "Export Failed!" and false: nothing is
// written.
bool get_print_file(plotrec& rec, int print_mode, int sequence, exportfile& file);
// Opens the file of another export of the record at its export name (set by
// print_file_name); format names the export in the messages. The same
// refusals as get_print_file.
bool open_export(plotrec& rec, const char* format, bool append, exportfile& file);
// What the path is when it is the running script or one of the run's own
// files ("the running script", "the log of this run" ...); null otherwise.
const char* run_file(const plotrec& rec, const std::string& path);
// Finishes the export; a failed write or rename gives "Export Failed!".
void close_print_file(plotrec& rec, exportfile& file);
// The failure of an export of the record: its path and the reason go to the
// debug log; a silent run logs "Export Failed!" and is marked defective,
// otherwise the user may go on or stop.
void export_failed(plotrec& rec, const std::string& path, const char* reason);

// What an output of the run holds: "Mode 2 (eigenvalue 19.7392088022)" in
// an eigenvalue run, "Stage 3" in a staged one, "Time 0.02" in a
// time-dependent one; empty for a steady run of one stage.
std::string output_label(const pdedat* p);
// The eigenvalue of the current mode (0 without one).
double eigenvalue(const pdedat* p);

// ---- header block and data lines (exporter.cpp)
// The header block: "{", the program's title, the run line, "Title: " and
// the labels, the mode, stage or time, the column labels of a FORMAT, "}".
void print_header(const plotrec& rec, FILE* f, bool paired);
// One data line of the FORMAT string over the values (1-based); exterior
// lines are written as comments.
void print_point(const plotrec& rec, FILE* f, const dpoint& plot, const dpoint3& space,
                 double distance, double time, const dvector& values, const bstring& format,
                 const Thrower& where, bool exterior);
// The column labels of the FORMAT string.
void print_prototype(const plotrec& rec, FILE* f, const bstring& format, const Thrower& where,
                     bool paired);
// The name, or the name between double quotes when it holds one of "+-*()".
std::string quote_name(const char* name);
// A number right-aligned in a column, and rows of numbers five to a line.
void print_column(FILE* f, double value);
// The text of a number as print_column writes it.
void print_column_text(std::string& out, double value);
void print_rows(FILE* f, const dvector& values);

// ---- table layouts (exporter_tables.cpp)
// The TABLE export of the record on the grid of its plot box.
void table_export(plotrec& rec, int print_mode);
// The PRINT of a 2D plot over the box (x0, y0, x1, y1) from its nodal data:
// item first, and for a vector plot the second component (else 0).
void print_2dplot(plotrec& rec, int print_mode, const double box[4], const dvector2& data,
                  int first, int second);
// The same for the vector values of a vector plot.
void print_2dplot(plotrec& rec, int print_mode, const double box[4], const dpointvector& data);
// The PRINT of an elevation: per curve the values at the nodes of its plot
// mesh, and one integral per curve.
void print_lineout(plotrec& rec, const dvector2& curves, const dvector& integrals);

// ---- mesh exports (exporter_meshes.cpp)
// The mesh with the record's expressions at its nodes, split by material:
// VTK with the mesh's own cells, VTKLIN with linear cells, TecPlot or
// AcuMesh (linear cells, a zone per material; MERGE appends the zones).
void vtk_export(plotrec& rec);
void vtklin_export(plotrec& rec);
void tecp_export(plotrec& rec);

// ---- netCDF (exporter_cdf.cpp)
// One output of a CDF export: the record's expressions on the grid over its
// plot box; the first output of a run makes the file, each later one adds
// its record along the time, stage or mode.
void cdf_export(plotrec& rec);

// ---- TRANSFER files (exporter_transfer.cpp)
// The record's expressions with the mesh and the domain, for another run.
void transfer_export(plotrec& rec);
// The restart dump: every field variable of the problem into the file at
// path; false with the reason when it could not be written.
bool restart_dump(pdedat* problem, const std::string& path, std::string& error);

} // namespace exporter
