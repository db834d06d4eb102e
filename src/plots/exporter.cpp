// exporter: file names, the opening and finishing of text exports, the header
// block and the FORMAT language of the data lines.
#include "plots/exporter.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/bstring.h"
#include "baselib/dvector.h"
#include "baselib/textfile.h"
#include "baselib/threadinfo.h"
#include "baselib/version.h"
#include "problem/pdedat.h"
#include "reader/rdpath.h"
#include "reader/rdpde.h"
#include "trees/plotbase.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Zero is written without its sign.
double unsigned_zero(double x)
{
    // -0.0 compares equal to 0.0, so the positive constant is returned for it. A NaN compares
    // unequal to everything and passes through unchanged, which keeps it recognizable to
    // is_missing.
    return x == 0.0 ? 0.0 : x;
}

// ---------------------------------------------------------------- the run's own files

// Whether the path is a file the run reads or writes itself: the script, the
// stored plot file, the log, the debug file.
const char* own_file(const pdedat* p, const std::string& path)
{
    // Without a problem there are no run files to compare with, so no path is refused.
    if (!p) return nullptr;
    // The run's own files share this stem, the problem's folder and name, and differ only in the
    // extension.
    const std::string stem = rdpath::normalize(p->folder.c_str()) + p->name.c_str();
    // The script is also compared under the name the reader holds for it, because that name need
    // not be the stem with ".pde". The table below then covers the names derived from the stem.
    if (p->reader)
        if (const textfile* script = p->reader->files.file(1))
            if (rdpath::same_file(path, rdpath::normalize(script->name().c_str())))
                return "the running script";
    const struct
    {
        const char* extension;
        const char* what;
    } files[] = {{".pde", "the running script"},
                 {".pg6", "the stored plot file of this run"},
                 {".log", "the log of this run"},
                 {".dbg", "the debug file of this run"}};
    for (const auto& f : files)
        if (rdpath::same_file(path, stem + f.extension)) return f.what;
    return nullptr;
}

// ---------------------------------------------------------------- FORMAT strings

// What the walk over a FORMAT string writes: a data line or its labels.
class formatsink
{
public:
    virtual ~formatsink() = default;
    virtual void coordinate(std::string& out, char code) = 0; // X Y Z P Q D T
    // k counts from 1, but the walk passes on what the string says: "#0", or "#I" ahead of any
    // "#R", arrives as 0. Each sink therefore checks the range itself before it looks anything up.
    virtual void item(std::string& out, int k) = 0;
    virtual bool other_writes_item() const = 0; // "#" and an unknown code
};

// Must not return: the item methods of both sinks index their vectors right after the check that
// calls this.
[[noreturn]] void illegal_index(const Thrower& where)
{
    where.parse_error("Illegal Argument Index");
}

// Copies the FORMAT string into out, with its codes replaced through the
// sink; count is the number of items a repeat section runs over.
void walk_format(const char* s, int count, formatsink& sink, std::string& out)
{
    const std::size_t len = std::strlen(s);
    // repeat is the position just after the last "#R", npos while there has been none, and r is
    // the number of the current pass. With count 3, "#R#I" sets r to 1 and writes item 1; the end
    // of the string then jumps back twice, with r at 2 and 3, and items 2 and 3 follow. A second
    // "#R" starts a new section at pass 1. Since r grows with each jump back and stops at count,
    // the walk ends.
    std::size_t i = 0, repeat = std::string::npos;
    int r = 0;
    for (;;) {
        if (i >= len) {
            // The end of the string inside a repeat section repeats it.
            if (repeat != std::string::npos && r > 0 && r < count) {
                ++r;
                i = repeat;
                continue;
            }
            return;
        }
        const char c = s[i++];
        if (c != '#') {
            out += c;
            continue;
        }
        // A lone "#" as the last character has no code to read; it stands for item 1 in a data
        // line and for nothing in the labels.
        if (i >= len) {
            if (sink.other_writes_item()) sink.item(out, 1);
            return;
        }
        const char raw = s[i++];
        const char code = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        if (std::isdigit(static_cast<unsigned char>(code))) {
            int k = code - '0';
            // An index takes two digits at most: "#12" is item 12, while "#123" is item 12
            // followed by the plain character 3.
            if (i < len && std::isdigit(static_cast<unsigned char>(s[i])))
                k = 10 * k + (s[i++] - '0');
            sink.item(out, k);
            continue;
        }
        switch (code) {
        case 'X':
        case 'Y':
        case 'Z':
        case 'P':
        case 'Q':
        case 'D':
        case 'T':
            sink.coordinate(out, code);
            break;
        case 'I':
            // After a finished section r keeps its last value, so a "#I" behind "#E" writes the
            // last item again.
            sink.item(out, r);
            break;
        case 'R':
            // The first pass runs even when count is 0, so the text of the section appears once; a
            // "#I" in it then asks for item 1 and is refused by the sink.
            r = 1;
            repeat = i;
            break;
        case 'E':
            // Jumps back while passes remain; after the last one the walk goes on behind "#E", so
            // the text there is written once. With count 2, "#R#I#E;" gives item 1, item 2 and one
            // semicolon. Without an open section the code does nothing.
            if (repeat != std::string::npos && r > 0 && r < count) {
                ++r;
                i = repeat;
            }
            break;
        case 'B':
            out += '\t';
            break;
        case 'N':
            out += '\n';
            break;
        case ',':
            out += ',';
            break;
        default:
            // An unknown character is copied in its original case, after item 1 in a data line and
            // alone in the labels. "##" takes this path too, so in a data line it does not give
            // just a "#".
            if (sink.other_writes_item()) sink.item(out, 1);
            out += raw;
        }
    }
}

// A real in the shared format, 12 digits; in a column or trimmed.
void append_column(std::string& out, double x)
{
    bstring s;
    if (exporter::is_missing(x))
        s.assign_cstr(exporter::missing_text);
    else
        s.format_real(unsigned_zero(x), exporter::digits, false, false);
    // The padding goes in front, which aligns the numbers on the right: "nan" gets 12 blanks. A
    // text of 15 characters or more gets none and is written whole, so no digits are cut off.
    const int pad = exporter::column - s.length();
    if (pad > 0) out.append(static_cast<std::size_t>(pad), ' ');
    out += s.c_str();
}

void append_trimmed(std::string& out, double x)
{
    // The leading blank separates neighbouring items even when the FORMAT string has nothing
    // between its codes.
    out += ' ';
    if (exporter::is_missing(x)) {
        out += exporter::missing_text;
        return;
    }
    bstring s;
    s.format_real(unsigned_zero(x), exporter::digits, true, false);
    out += s.c_str();
}

// Writes the values of one point. It keeps references to the caller's points, values and Thrower,
// so it must not outlive them; print_point makes one for each line.
class datasink : public formatsink
{
public:
    datasink(const dpoint& plot, const dpoint3& space, double distance, double time,
             const dvector& values, const Thrower& where)
        : plot(plot), space(space), distance(distance), time(time), values(values), where(where)
    {
    }
    void coordinate(std::string& out, char code) override
    {
        double v = 0;
        switch (code) {
        case 'X':
            v = space.x;
            break;
        case 'Y':
            v = space.y;
            break;
        case 'Z':
            v = space.z;
            break;
        case 'P':
            v = plot.x;
            break;
        case 'Q':
            v = plot.y;
            break;
        case 'D':
            v = distance;
            break;
        default:
            v = time;
        }
        append_column(out, v);
    }
    void item(std::string& out, int k) override
    {
        // The vector is 1-based and its length is the upper limit, so an index beyond the values
        // of the point ends in a parse error at the position held by where.
        if (k < 1 || k > values.length()) illegal_index(where);
        append_trimmed(out, values[k]);
    }
    bool other_writes_item() const override { return true; }

private:
    const dpoint& plot;
    const dpoint3& space;
    double distance, time;
    const dvector& values;
    const Thrower& where;
};

// The plot base of a record whose plot lies on the cut plane of a 3D
// problem, else null.
const plotbase* cut_plane_of(const plotrec& rec)
{
    const pdedat* p = rec.owner;
    // The record's base is a 1-based index into the problem's bases, and it is checked here before
    // it is used.
    if (!p || p->dimension != 3 || !p->bases || rec.base < 1 || rec.base > p->bases->count())
        return nullptr;
    const plotbase* b = (*p->bases)[rec.base];
    return b && b->on_equation ? b : nullptr;
}

// Writes the column labels for the same FORMAT string that datasink fills with numbers. Running
// both through walk_format keeps the labels in the order of the data columns.
class labelsink : public formatsink
{
public:
    labelsink(const plotrec& rec, bool paired, const Thrower& where)
        : rec(rec), paired(paired), where(where)
    {
    }
    void coordinate(std::string& out, char code) override
    {
        const plotbase* b = cut_plane_of(rec);
        switch (code) {
        case 'P':
        case 'Q':
            // On a cut plane the plot point is in the plane's own axes.
            if (b) {
                out += '<';
                out += b->labels[code == 'P' ? 0 : 1].c_str();
                out += "> ";
                break;
            }
            out += code == 'P' ? "<X> " : "<Y> ";
            break;
        case 'X':
            out += "<X> ";
            break;
        case 'Y':
            out += "<Y> ";
            break;
        case 'Z':
            out += "<Z> ";
            break;
        case 'D':
            out += "<Dist> ";
            break;
        default:
            out += "<Time> ";
        }
    }
    void item(std::string& out, int u) override
    {
        const int labels = rec.function_labels.length();
        const int points = std::max(1, rec.at_points.count());
        const int count = points * labels * (paired ? 2 : 1);
        if (u < 1 || u > count || labels == 0) illegal_index(where);
        // In a paired record two neighbouring items share one label, so the item number is first
        // halved. With 2 labels and 2 points, item 6 becomes 3, which is label 1 at point 2:
        // labels run fastest, then points.
        if (paired) u = (u - 1) / 2 + 1;
        const int label = (u - 1) % labels + 1;
        const int point = (u - 1) / labels + 1;
        if (point > points) illegal_index(where);
        out += "<";
        out += rec.function_labels[label].c_str();
        if (rec.at_points.count() > 0) {
            out += "(";
            const int dim = rec.owner ? rec.owner->dimension : 2;
            // A point without stored coordinates falls back to a default one instead of reading
            // past the end of at_coords.
            const dpoint3 at = point <= rec.at_coords.length() ? rec.at_coords[point] : dpoint3{};
            const double xyz[3] = {at.x, at.y, at.z};
            for (int k = 0; k < dim && k < 3; ++k) {
                char num[40];
                // The comma comes before each coordinate but the first, and only as many are
                // written as the problem has dimensions: label U at (0.5, 1) in 2D gives
                // "<U(0.5,1)> ".
                std::snprintf(num, sizeof num, "%s%g", k > 0 ? "," : "", unsigned_zero(xyz[k]));
                out += num;
            }
            out += ")";
        }
        out += "> ";
    }
    bool other_writes_item() const override { return false; }

    // The number of passes of a repeat section in the label line: 2 points with 3 labels, paired,
    // give 12. A record without points counts as one, the same rule that item applies, so each
    // "#I" of the section stays in range.
    int count() const
    {
        const int points = std::max(1, rec.at_points.count());
        return points * rec.function_labels.length() * (paired ? 2 : 1);
    }

private:
    const plotrec& rec;
    bool paired;
    const Thrower& where;
};

} // namespace

// ---------------------------------------------------------------- exportfile

exportfile::~exportfile()
{
    discard();
}

bool exportfile::open(const std::string& path, bool append)
{
    TraceGuard tg("exportfile::open");
    // An object may be opened again; an export still pending from before is dropped first, since
    // there is only one stream and one temporary file.
    discard();
    final_path = path;
    if (!file.create(path.c_str())) return false;
    out = file.take_stream();
    if (!out) {
        // errno is saved because the cleanup may change it, and the callers turn it into the
        // reason they report.
        const int err = errno;
        file.discard();
        errno = err;
        return false;
    }
    if (!append) return true;
    // The later outputs of a merged export follow what the file holds.
    FILE* old = std::fopen(path.c_str(), "rb");
    if (!old) return true;
    char buf[65536];
    std::size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, old)) > 0)
        ok = std::fwrite(buf, 1, n, out) == n;
    // A read error also ends the loop with a count of 0, so it has to be told apart from the end
    // of the file; otherwise a cut-off copy would replace the whole file at commit.
    ok = ok && !std::ferror(old);
    const int err = errno;
    std::fclose(old);
    if (!ok) {
        discard();
        errno = err ? err : EIO;
        return false;
    }
    return true;
}

void writingnote::show(pdedat* problem, const std::string& path)
{
    TraceGuard tg("writingnote::show");
    // A note holds one place in the status lines, so an earlier one is removed before the new
    // position overwrites it.
    drop();
    if (!problem || !problem->report) return;
    shown_on = problem;
    shown_line = problem->report->show_writing(path.c_str());
}

void writingnote::drop() noexcept
{
    if (!shown_on || shown_line <= 0) return;
    // drop runs in destructors and in the noexcept discard, where an escaping exception would end
    // the program; a failure to clear the status lines is therefore swallowed.
    try {
        shown_on->report->drop_lines(shown_line);
    } catch (...) {
    }
    shown_on = nullptr;
    shown_line = 0;
}

void exportfile::show_writing(pdedat* problem)
{
    // commit needs the problem for the run log, so it is remembered here apart from the note,
    // which commit drops before that point.
    owner = problem;
    writing.show(problem, final_path);
}

bool exportfile::commit()
{
    TraceGuard tg("exportfile::commit");
    writing.drop();
    if (!file.pending()) return false;
    bool ok = true;
    int err = 0;
    // The stream is null after hand_over, when another writer has filled the temporary file;
    // commit then goes straight to the rename.
    if (out) {
        ok = std::fflush(out) == 0 && !std::ferror(out);
        err = ok ? 0 : (errno ? errno : EIO);
        // The data must be on disk before the rename, or a crash could leave the final name on an
        // incomplete file.
        if (ok && fsync(fileno(out)) != 0) ok = false, err = errno;
        // The stream is closed even after an earlier failure so that it is not leaked, but only
        // the first error is kept for the caller.
        if (std::fclose(out) != 0 && ok) ok = false, err = errno ? errno : EIO;
        out = nullptr;
    }
    if (!ok) {
        file.discard();
        errno = err;
        return false;
    }
    // Flushed to disk, renamed over the file, the folder flushed.
    if (!file.install()) return false;
    if (owner) owner->note_written(final_path);
    return true;
}

std::string exportfile::hand_over()
{
    TraceGuard tg("exportfile::hand_over");
    // With no stream open there is nothing left to flush, so a repeated call just gives the path
    // again.
    if (!out) return file.temp_path();
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    int err = ok ? 0 : (errno ? errno : EIO);
    if (std::fclose(out) != 0 && ok) ok = false, err = errno ? errno : EIO;
    out = nullptr;
    if (ok) return file.temp_path();
    file.discard();
    errno = err;
    return {};
}

void exportfile::discard() noexcept
{
    writing.drop();
    // The stream is closed before the temporary file is removed, and out is cleared so that a
    // second discard, such as the one in the destructor, does not close it twice.
    if (out) std::fclose(out);
    out = nullptr;
    file.discard();
}

// ---------------------------------------------------------------- names and files

void exporter::print_file_name(plotrec& rec, const char* extension, bool no_sequence,
                               int print_mode, int sequence)
{
    TraceGuard tg("exporter::print_file_name");
    const pdedat* p = rec.owner;
    char number[16];
    std::snprintf(number, sizeof number, "%02d", static_cast<int>(rec.list_number));
    std::string path, ext = extension ? extension : "";
    if (!rec.file_given) {
        if (p) path = rdpath::normalize(p->folder.c_str()) + p->name.c_str();
        // For list number 3 of a problem "heat", print mode 1 with ".p" gives "heat.p03" and any
        // other mode with ".tbl" gives "heat_03.tbl".
        if (print_mode == 1)
            ext += number;
        else
            path += std::string("_") + number;
    } else {
        // The reader made the name a path: its folder, name and extension.
        const std::string given = rdpath::normalize(rec.file_name.c_str());
        const std::size_t slash = given.find_last_of('/');
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        const std::size_t dot = given.find_last_of('.');
        // A dot counts only inside the last path component and not as its first character:
        // "run.v2/data" and ".data" have no extension. A given name without one stays so, since
        // the caller's extension is replaced by an empty one.
        const bool has_ext = dot != std::string::npos && dot >= start && dot > start;
        path = has_ext ? given.substr(0, dot) : given;
        ext = has_ext ? given.substr(dot) : "";
    }
    // The eigenvalue summary holds every mode: it has no mode of its own.
    if (!no_sequence && p && &rec != p->eigen_summary.get()) {
        // The mode goes before the stage and the stage before the time sequence, so at most one
        // number is added. It lands ahead of the extension: "heat_03.tbl" becomes "heat_03_2.tbl"
        // in stage 2.
        int n = 0;
        if (p->eigen)
            n = p->mode;
        else if (p->ctl.stages > 1)
            n = p->stage;
        else if (p->timedep)
            n = sequence;
        if (p->eigen || p->ctl.stages > 1 || p->timedep) path.append("_").append(std::to_string(n));
    }
    path += ext;
    rec.export_name.assign_cstr(path.c_str());
}

bool exporter::get_print_file(plotrec& rec, int print_mode, int sequence, exportfile& file)
{
    TraceGuard tg("exporter::get_print_file");
    const bool history = rec.kind == plotkind::historyplot;
    // A merged record and a history keep one name for all outputs, so they get no sequence number;
    // otherwise each output would make a file of its own.
    print_file_name(rec, print_mode == 1 ? ".p" : ".tbl", rec.merge || history, print_mode,
                    sequence);
    const std::string path = rec.export_name.c_str();
    // The check comes before open, because a later commit would rename the export over the script
    // or log.
    if (const char* what = own_file(rec.owner, path)) {
        export_failed(rec, path, what);
        return false;
    }
    // Only the second and later drawings of a merged record append; the first starts the file
    // afresh. A history is written anew each time and replaces its earlier file.
    const bool append = !history && rec.draw_count > 1 && rec.merge;
    // Cleared so that an older error is not reported as the reason; if it is still 0 after a
    // failure, EIO stands in.
    errno = 0;
    if (!file.open(path, append)) {
        export_failed(rec, path, std::strerror(errno ? errno : EIO));
        return false;
    }
    // Borrowed from the exportfile: the pointer is valid until the commit in close_print_file,
    // which clears it first.
    rec.print_file = file.stream();
    file.show_writing(rec.owner);
    return true;
}

bool exporter::open_export(plotrec& rec, const char* format, bool append, exportfile& file)
{
    TraceGuard tg("exporter::open_export");
    const std::string path = rec.export_name.c_str();
    if (const char* what = own_file(rec.owner, path)) {
        export_failed(rec, path, what);
        return false;
    }
    errno = 0;
    if (!file.open(path, append)) {
        const std::string reason = std::string("Can't Open ") + format +
                                   " Output File: " + std::strerror(errno ? errno : EIO);
        export_failed(rec, path, reason.c_str());
        return false;
    }
    // The record's print_file is not set here, unlike in get_print_file, so the caller writes
    // through the exportfile itself.
    file.show_writing(rec.owner);
    return true;
}

void exporter::close_print_file(plotrec& rec, exportfile& file)
{
    TraceGuard tg("exporter::close_print_file");
    rec.print_file = nullptr;
    errno = 0;
    if (!file.commit()) export_failed(rec, file.path(), std::strerror(errno ? errno : EIO));
}

const char* exporter::run_file(const plotrec& rec, const std::string& path)
{
    return own_file(rec.owner, path);
}

void exporter::export_failed(plotrec& rec, const std::string& path, const char* reason)
{
    TraceGuard tg("exporter::export_failed");
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "Can't open Export FILE %s\n", path.c_str());
        // Flushed at once, since the run may be halted or stopped by the user a few lines further
        // on.
        std::fflush(dbf);
    }
    pdedat* p = rec.owner;
    const std::string text = "Export Failed!\n" + path + ": " + (reason ? reason : "");
    // Without a problem there is nobody to ask and no run to mark. The call has to end the
    // routine, because p is dereferenced below.
    if (!p) Thrower::run_halted(text.c_str());
    // Nobody would answer a box: the log says it and the run is defective.
    if (!p->may_ask()) {
        // The message has a line break for the box; in the log it becomes a blank so that the
        // entry stays on one line.
        std::string line = text;
        for (char& c : line)
            if (c == '\n') c = ' ';
        p->mark_defective(pdedat::solve_defect, line.c_str());
        return;
    }
    p->pause_quit(text.c_str());
}

// ---------------------------------------------------------------- header

double exporter::eigenvalue(const pdedat* p)
{
    // Modes count from 1, so mode 0 and a mode whose eigenvalue is not stored yet both give 0.
    if (!p || p->mode < 1 || p->mode > p->eigenvalues.length()) return 0;
    return unsigned_zero(p->eigenvalues[p->mode]);
}

std::string exporter::output_label(const pdedat* p)
{
    char text[96] = "";
    if (p && p->eigen && p->mode >= 1)
        std::snprintf(text, sizeof text, "Mode %d (eigenvalue %.12g)", p->mode, eigenvalue(p));
    else if (p && p->ctl.stages > 1)
        std::snprintf(text, sizeof text, "Stage %d", p->stage);
    else if (p && p->timedep)
        std::snprintf(text, sizeof text, "Time %.12g", unsigned_zero(p->time));
    return text;
}

void exporter::print_header(const plotrec& rec, FILE* f, bool paired)
{
    TraceGuard tg("exporter::print_header");
    if (rec.no_header || !f) return;
    const pdedat* p = rec.owner;
    std::fprintf(f, "{\n%s\n%s\n", version::full_title, p ? p->run_header.c_str() : "");
    std::fputs("Title: ", f);
    for (int i = 1; i <= rec.titles.length(); ++i)
        std::fprintf(f, "%s\n", rec.titles[i].c_str());
    if (p && p->mode >= 1)
        std::fprintf(f, " Mode %d\n", p->mode);
    else if (p && p->ctl.stages > 1)
        std::fprintf(f, " Stage %d\n", p->stage);
    else if (p && p->timedep)
        std::fprintf(f, " Time %g\n", unsigned_zero(p->time));
    // The labels stand inside the braces, so they belong to the header comment and not to the
    // data. An illegal index in the FORMAT string already shows up here, before any data line.
    if (rec.format_given) print_prototype(rec, f, rec.format, rec.format_position, paired);
    std::fputs("}\n", f);
}

// ---------------------------------------------------------------- data lines

void exporter::print_point(const plotrec&, FILE* f, const dpoint& plot, const dpoint3& space,
                           double distance, double time, const dvector& values,
                           const bstring& format, const Thrower& where, bool exterior)
{
    TraceGuard tg("exporter::print_point");
    // The line is built in full before it is written, so an illegal index leaves no partial line
    // in the file.
    std::string line;
    datasink sink(plot, space, distance, time, values, where);
    walk_format(format.c_str(), values.length(), sink, line);
    if (exterior)
        std::fprintf(f, "{ exterior: %s }\n", line.c_str());
    else
        std::fprintf(f, "%s\n", line.c_str());
}

void exporter::print_prototype(const plotrec& rec, FILE* f, const bstring& format,
                               const Thrower& where, bool paired)
{
    TraceGuard tg("exporter::print_prototype");
    std::string line;
    labelsink sink(rec, paired, where);
    // The sink's own count takes the place of the number of values, so a repeat section runs over
    // labels and points as it does over data.
    walk_format(format.c_str(), sink.count(), sink, line);
    std::fprintf(f, "%s\n", line.c_str());
}

std::string exporter::quote_name(const char* name)
{
    TraceGuard tg("exporter::quote_name");
    const std::string s = name ? name : "";
    // A null name was turned into an empty one above, which comes back without quotes.
    if (s.find_first_of("+-*()") == std::string::npos) return s;
    return "\"" + s + "\"";
}

void exporter::print_column(FILE* f, double value)
{
    std::string s;
    append_column(s, value);
    std::fputs(s.c_str(), f);
}

void exporter::print_column_text(std::string& out, double value)
{
    out.clear();
    append_column(out, value);
}

void exporter::print_rows(FILE* f, const dvector& values)
{
    TraceGuard tg("exporter::print_rows");
    std::string s;
    const int n = values.length();
    for (int i = 1; i <= n; ++i) {
        append_column(s, values[i]);
        // Ends a line after each fifth number and after the last one: 12 values give lines of 5, 5
        // and 2. When n is a multiple of 5 both conditions meet in one step, so no blank line
        // follows, and an empty vector writes nothing.
        if (i % 5 == 0 || i == n) {
            s += '\n';
            std::fputs(s.c_str(), f);
            s.clear();
        }
    }
}
