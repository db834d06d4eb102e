// Small DXF drawings for the converter's tests, written item by item.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace dxftest {

// Builds the text of a DXF file as pairs of lines, a numeric group code and then its value.
// Everything is appended to one string through item, and the calls before end return the object,
// so a drawing can be written as a chain. The caller keeps the order the format needs, which is
// layers, entities, the shapes and finally end, since nothing here checks it. plate uses this to
// write a complete sample with script texts and geometry.
class drawing
{
public:
    drawing& item(int code, const std::string& value)
    {
        text += std::to_string(code) + "\n" + value + "\n";
        return *this;
    }
    drawing& item(int code, double value)
    {
        char buf[40];
        // Seventeen significant digits bring a double back exactly, and whole numbers come out
        // without a point, 1.0 as "1", so flags and counts can use this overload too.
        std::snprintf(buf, sizeof buf, "%.17g", value);
        return item(code, std::string(buf));
    }
    drawing& layers(const std::vector<std::string>& names)
    {
        item(0, "SECTION").item(2, "TABLES").item(0, "TABLE").item(2, "LAYER");
        item(70, double(names.size()));
        for (const std::string& n : names)
            item(0, "LAYER").item(2, n).item(70, 0.0).item(62, 7.0);
        return item(0, "ENDTAB").item(0, "ENDSEC");
    }
    drawing& entities() { return item(0, "SECTION").item(2, "ENTITIES"); }
    drawing& line(const char* layer, double x1, double y1, double x2, double y2)
    {
        return item(0, "LINE")
            .item(8, layer)
            .item(10, x1)
            .item(20, y1)
            .item(30, 0.0)
            .item(11, x2)
            .item(21, y2)
            .item(31, 0.0);
    }
    drawing& arc(const char* layer, double cx, double cy, double r, double a1, double a2)
    {
        return item(0, "ARC")
            .item(8, layer)
            .item(10, cx)
            .item(20, cy)
            .item(40, r)
            .item(50, a1)
            .item(51, a2);
    }
    drawing& circle(const char* layer, double cx, double cy, double r)
    {
        return item(0, "CIRCLE").item(8, layer).item(10, cx).item(20, cy).item(40, r);
    }
    // (x, y, bulge) per vertex.
    drawing& lwpolyline(const char* layer, const std::vector<std::vector<double>>& v, bool closed)
    {
        item(0, "LWPOLYLINE")
            .item(8, layer)
            .item(90, double(v.size()))
            .item(70, closed ? 1.0 : 0.0);
        for (const auto& p : v) {
            item(10, p[0]).item(20, p[1]);
            // A vertex may hold two numbers or three; a bulge of zero is left out just like a
            // missing one.
            if (p.size() > 2 && p[2] != 0) item(42, p[2]);
        }
        return *this;
    }
    drawing& polyline(const char* layer, const std::vector<std::vector<double>>& v, bool closed)
    {
        item(0, "POLYLINE").item(8, layer).item(66, 1.0).item(70, closed ? 1.0 : 0.0);
        for (const auto& p : v) {
            // Unlike the LWPOLYLINE form, each vertex is an entity of its own, so no count is
            // written and SEQEND has to close the list.
            item(0, "VERTEX").item(8, layer).item(10, p[0]).item(20, p[1]);
            if (p.size() > 2 && p[2] != 0) item(42, p[2]);
        }
        return item(0, "SEQEND");
    }
    drawing& text_at(const char* layer, double x, double y, double h, const std::string& t)
    {
        return item(0, "TEXT").item(8, layer).item(10, x).item(20, y).item(40, h).item(1, t);
    }
    // The closing pairs go into text itself, so a second call would add them again; the string
    // returned is a copy.
    std::string end() { return item(0, "ENDSEC").item(0, "EOF").text; }

    std::string text;
};

// Two layers: a 4 x 3 plate (a closed LWPOLYLINE) and inside it a 1 x 1
// square capped by a half disk of radius 1/2 (LINEs in both directions, an
// ARC and a POLYLINE), with the script's texts on the default layer and a
// value condition beside the plate's bottom edge.
inline std::string plate()
{
    drawing d;
    d.layers({"0", "OUTER", "DISK"}).entities();
    d.text_at("0", 0, 12, 0.2, "TITLE 'dxf plate'");
    d.text_at("0", 0, 11, 0.2, "VARIABLES u");
    d.text_at("0", 0, 10, 0.2, "EQUATIONS u: -dx(dx(u)) - dy(dy(u)) = 1");
    d.text_at("OUTER", 2, 0.05, 0.2, "VALUE(u) = 0");
    d.lwpolyline("OUTER", {{0, 0}, {4, 0}, {4, 3}, {0, 3}}, true);
    // Runs from (2, 1) to (1, 1), while the arc below also starts at (2, 1) and ends at (2, 2).
    // The loop therefore closes by shared end points, not by following the directions.
    d.line("DISK", 2, 1, 1, 1);
    d.arc("DISK", 2, 1.5, 0.5, -90, 90);
    d.line("DISK", 2, 2, 1, 2);
    d.polyline("DISK", {{1, 2}, {1, 1}}, false);
    d.item(0, "POINT").item(8, "0").item(10, 5.0).item(20, 5.0);
    d.item(0, "HATCH").item(8, "0");
    return d.end();
}

} // namespace dxftest
