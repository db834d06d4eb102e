/*
 * Writes a plot as picture files, one for each format that has a size in the plot record. The
 * export loop settles the file name once, then writes the formats in a fixed order, each under
 * that name with its own extension. A refused path or an export that throws rt_exception is
 * reported and gives an empty path, which the loop ignores, so the remaining formats are still
 * tried.
 */
#include "plots/pictures.h"

#include "baselib/TraceGuard.h"
#include "baselib/rt_exception.h"
#include "graphics/drawing.h"
#include "graphics/playlist.h"
#include "plots/doplot.h"
#include "plots/exporter.h"
#include "problem/pdedat.h"
#include "trees/plotkinds.h"
#include "trees/plotrec.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int pictures::picture_type(int format)
{
    switch (format) {
    case imageformat::png:
        return picturetype::png;
    case imageformat::bmp:
        return picturetype::bmp;
    case imageformat::xpm:
        return picturetype::xpm;
    case imageformat::ppm:
        return picturetype::ppm;
    case imageformat::emf:
        return picturetype::emf;
    // Any other format, not only eps, becomes an EPS picture.
    default:
        return picturetype::eps;
    }
}

std::string pictures::write_picture(plotrec& rec, drawing& canvas, const std::string& name,
                                    int type, int width, int pen)
{
    TraceGuard tg("pictures::write_picture");
    const std::string path = with_extension(name, picturetype::extension(type));
    // A non-null answer says what the path already is; it goes into the message and no picture is
    // written.
    if (const char* what = exporter::run_file(rec, path)) {
        exporter::export_failed(rec, path, (std::string("it is ") + what).c_str());
        return "";
    }
    // The picture goes to a temporary of its own and takes the file's place when whole.
    try {
        canvas.exportplot(path, type, width, pen);
    } catch (const rt_exception& e) {
        exporter::export_failed(rec, path, e.errmsg.c_str());
        return "";
    }
    // Reached only when the export did not throw, so a failed picture is not noted as written.
    if (rec.owner) rec.owner->note_written(path);
    return path;
}

void doplot::picture_exports(plotrec& rec, drawing& canvas)
{
    TraceGuard tg("doplot::picture_exports");
    static const int order[] = {imageformat::emf, imageformat::eps, imageformat::png,
                                imageformat::xpm, imageformat::bmp, imageformat::ppm};
    bool any = false;
    for (const int f : order)
        any = any || rec.image_size[f] != 0;
    // Returns before the file name is asked for, so a plot without picture exports leaves it
    // alone.
    if (!any) return;
    exporter::print_file_name(rec, "", false, 0, rec.draw_count);
    const std::string base = rec.export_name.c_str();
    for (const int f : order) {
        if (rec.image_size[f] == 0) continue;
        pictures::write_picture(rec, canvas, base, pictures::picture_type(f), rec.image_size[f],
                                rec.image_pen[f]);
    }
}
