// drawing: the plot canvas. It maps world coordinates (natural logarithms on
// logarithmic axes) to page units and appends records to the current one of
// its three display lists (0 pane, 1 plot frame, 2 legend strip). It owns the
// list set and its work vectors; the window that shows it and the style that
// gives its colours, fonts and text sizes are borrowed. The plot code draws on
// one thread at a time; swaps, frees and view writes go to the GUI thread.
// Members are defined in drawing.cpp (binding, mapping, primitives, text),
// drawingaxes.cpp, drawingticks.cpp, drawinglegend.cpp, drawing3d.cpp,
// drawingbands.cpp and drawingcurves.cpp.
#pragma once

#include "baselib/dpoint3vector.h"
#include "baselib/dpointvector.h"
#include "baselib/spointvector.h"
#include "numerics/bounds.h"
#include "numerics/boxes.h"
#include "numerics/dtransform.h"

#include <cstdint>
#include <string>

class bfilio;
class bstringvector;
class bvector;
class canvaswindow;
class drawlist;
class drawlistset;
class dvector;
struct plotstyle;
struct ticks;
struct viewpoint;

// The 2D frame of a canvas; boxes in world units unless said otherwise.
struct canvasframe
{
    bool log_x = false, log_y = false;
    bool equal = false;                    // one unit of x and of y alike on the page
    std::uint16_t log_mask = 0;            // bit 0 x, bit 1 y
    double x0 = 0, y0 = 0, sx = 0, sy = 0; // page = ((x - x0) / sx, (y - y0) / sy)
    box2 data;                             // data units
    box2 plot;
    box2 window; // the plot box with the margins for numbers and titles
    double xext = 0, yext = 0;
    double cx = 0, cy = 0;
    double text_width = 0, text_height = 0;
};

// The 3D box and view of a canvas (logarithms already taken on log axes).
struct canvas3d
{
    bool log_x = false, log_y = false, log_z = false, equal_z = false;
    double ex = 0, ey = 0, ez = 0; // scale extents
    box3 data;                     // the box as taken, not enlarged
    dtransform view;
    dpoint3 corners[9];  // 1-based: the corners of the enlarged box
    dpoint projected[9]; // 1-based
    bounds box;          // the box; its window is the enlarged box
};

class drawing
{
public:
    drawing(canvaswindow* window, const plotstyle* style);
    virtual ~drawing();
    drawing(const drawing&) = delete;
    drawing& operator=(const drawing&) = delete;

    // Binding.
    void attach(canvaswindow* window, const plotstyle* style);
    void set_style(const plotstyle* s) { style_ptr = s; }
    bool select_list(int n);
    virtual void refresh();
    virtual void message(const char* note); // notes such as a log axis turned linear

    drawlistset* lists() { return set; }
    canvaswindow* attached() const { return window; } // the window that shows it, if any
    drawlist* current() { return list; }
    int selected_list() const { return selected; }
    const plotstyle& style() const; // a default style when none is set
    const canvasframe& frame() const { return f2; }
    const canvas3d& space() const { return f3; }

    // Mapping.
    void set_window(const box2& box, bool keep_aspect);
    void set_window(double x0, double y0, double x1, double y1, bool keep_aspect);
    double getwindowaspect(int list_index) const;
    spoint map(double x, double y) const;
    void map_points(spointvector& page, const dpointvector& world) const;
    void map_points(spointvector& page, const dpointvector& world, int first, int count) const;

    // Primitives (world points).
    void set_color(int index);
    void level_color(int level, int count);
    void move_to(const dpoint& p);
    void draw_to(const dpoint& p);
    void line(const dpoint& p, const dpoint& q);
    void line(double x1, double y1, double x2, double y2);
    void logline(dpoint p, dpoint q, int flags); // bit 0: ln x, bit 1: ln y
    void rect(const box2& box);
    void poly(const dpointvector& world);
    void polyfill(const dpointvector& world);
    void clip(const box2& box);
    void unclip();
    void arc(const dpoint& start, double a, double b, double start_angle, double sweep,
             double max_step, double rotation);
    void arrow(const dpoint& from, const dpoint& to, double head);
    void arrow_by(const dpoint& from, double dx, double dy, double head);
    void fill_triangle(const dpoint& p1, const dpoint& p2, const dpoint& p3, int fill, int edge);
    // Edge flags: bit 2 p2-p3, bit 1 p3-p1, bit 0 p1-p2.
    void fill_triangle_edges(const dpoint& p1, const dpoint& p2, const dpoint& p3, int fill,
                             int edge, int flags);
    void fill_polygon6(const dpoint (&p)[6], int fill, int edge);
    void fill_polygon9(const dpoint (&p)[9], int fill, int edge);

    // Text.
    void set_font(int family, int divisor, int style, int angle);
    void text_center(double h, double v);
    void text_color(int index);
    void text_at(const dpoint& p, const char* text);
    void text_at(double x, double y, const char* text);
    static int level_letter(int n); // a..z, A..Z, then further codes
    static int digit_char(int n);   // 0..9, then A, B, ...

    // Stored views of the three lists, tags 4k, 4k + 1, 4k + 2.
    void writeplot(bfilio& file, int k); // from any thread
    void GUIwriteplot(bfilio& file, int k);
    // The picture file of the three lists (type: 0 BMP, 1 PNG, 2 PPM, 3 XPM,
    // 4 EMF, 5 EPS) of width x width * 3 / 4 pixels, the pen factor 0-3
    // giving the line width (drawingexport.cpp). The type's extension is
    // appended unless the name holds it; the name written is returned.
    std::string exportplot(const std::string& name, int type, int width, int pen_factor);
    // The width of the smallest raster picture that will be written of the
    // lists (0: none); texts that grow to the least size there are laid out
    // for it.
    void set_picture_width(int pixels) { picture_width = pixels; }

    // Scales, frames and axes (drawingaxes.cpp).
    void set_scales(double xa, double ya, double xb, double yb, int log_flags, bool equal_scales);
    void set_scales_padded(const box2& box, int log_flags, bool equal_scales);
    void frame_window();
    void draw_axes(const char* xtitle, const char* ytitle);
    void tick(int mode, const dpoint& p1, const dpoint& p2, double dx, double dy);
    void minor_tick(int mode, const dpoint& p1, const dpoint& p2, double dx, double dy);

    // Ticks and levels (drawingticks.cpp).
    static void nice_ticks(double a, double b, int target, double tolerance, ticks& out);
    static void log_ticks(double ln_a, double ln_b, int target, ticks& out);
    static int make_levels(double min, double max, int target, dvector& levels, bool extend,
                           bool pin_ends);
    static int make_log_levels(double min, double max, int target, dvector& levels, bool extend);
    static int scale_exponent(double x);

    // Legends (drawinglegend.cpp), on the current list.
    void level_legend(const dvector& levels, bool show_range, bool logarithmic, double max,
                      double min, const bstringvector& label_lines, int group);
    void color_legend(const dvector& levels, bool show_range, bool logarithmic, double max,
                      double min, const bstringvector& label_lines, int group);

    // 3D box, view and projection (drawing3d.cpp).
    void set_3d_box(const bounds& box, int log_flags, bool equal_xy, bool equal_z,
                    double enlargement);
    void set_view(viewpoint& vp);
    dpoint project(const dpoint3& p) const;
    void move3d(const dpoint3& p);
    void line3d(const dpoint3& p, const dpoint3& q);
    void poly3d(const dpoint3vector& points);
    void text3d(const dpoint3& p, const char* text);
    void draw_3d_box(const bounds& box, double zlow, double zhigh, const char* xname,
                     const char* yname, const char* zname);
    void draw_3d_box_names(const char* xname, const char* yname, const char* zname);
    void axis_label3d(int a, int b, double low, double high, int side, const char* name,
                      int shared_ends);
    void draw_orientation(double distance, double polar, double azimuth);

    // Contour bands and labelled curves (drawingbands.cpp, drawingcurves.cpp).
    void fill_levels(const dpoint& p1, const dpoint& p2, const dpoint& p3, double za, double zb,
                     double zc, const dvector& levels, bool no_floor);
    void label_curve(const dpointvector& world, dpointvector& labels, const char* label);
    void curve(const dpointvector& world, dpointvector& labels, const char* label);
    void curve_xy(const dvector& x, const dvector& y, dpointvector& labels, const char* label);
    void curve_segments(const dvector& x, const dvector& y, dpointvector& labels, const char* label,
                        const bvector& codes);

private:
    drawlist* list = nullptr;             // view: one of the set's lists
    drawlistset* set = nullptr;           // owned
    canvaswindow* window = nullptr;       // borrowed
    const plotstyle* style_ptr = nullptr; // borrowed
    int selected = 0;
    int picture_width = 0;
    canvasframe f2;
    canvas3d f3;
    spointvector page;      // owned work vector: page points of a record
    dpointvector world;     // owned work vector: world points of a polygon
    dpoint3vector cut;      // owned work vector: the part of a triangle still to cut
    dpoint3vector below;    // owned work vector: the part below a level
    dpointvector curve_pts; // owned work vector: a curve with logarithms taken

    drawlist& out(); // the current list; an internal error without one
    void closed_polygon(const dpoint* p, int n, int fill, int edge);
    void page_line(spoint a, spoint b);
    static void number_text(char* buf, int size, double v);
    // Axes.
    void axis_titles(const char* xtitle, const char* ytitle);
    void number_font(bool y_axis);
    void linear_axis(bool y_axis);
    void log_axis(bool y_axis);
    // Legends.
    struct legendrows;
    void legend_head(legendrows& r, const dvector& levels, bool show_range, bool logarithmic,
                     double max, const bstringvector& label_lines, int group);
    void legend_value(const legendrows& r, const char* label, double v, bool logarithmic);
    void legend_number(const legendrows& r, double v);
    void legend_tail(legendrows& r, bool show_range, bool logarithmic, double min);
    // 3D.
    void box_edges(int hidden);
    int hidden_corner();
    double corner_value(int corner, int axis, const bounds& box, double zlow, double zhigh) const;
    void label_box(int hidden, const bounds* box, double zlow, double zhigh, const char* xname,
                   const char* yname, const char* zname);
    int number_stride(int n, double dx, double dy, double apart, double width) const;
    // Bands and curves.
    bool text_units(double& tw, double& th) const;
    void curve_from(const dpointvector& pts, dpointvector& labels, const char* label);
};
