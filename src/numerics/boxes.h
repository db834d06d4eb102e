// boxes: axis-aligned 2D and 3D boxes (box2, box3) with containment, growth and
// the clipping of a 2D segment to a box. Plain records copied by value; they own
// nothing. The data box of a bounds record is a box3 and grows through it.
#pragma once

#include "baselib/points.h"

struct box2
{
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;

    // Limits included.
    bool contains(const dpoint& p) const
    {
        return p.x >= xmin && p.x <= xmax && p.y >= ymin && p.y <= ymax;
    }
    box2& extend(const dpoint& p);
    // Cuts P -> Q to the box into start, end: 0 nothing moved, bit 1 start
    // moved, bit 2 end moved, 4 wholly outside.
    int clip_segment(dpoint& start, dpoint& end, const dpoint& p, const dpoint& q) const;
};

struct box3
{
    double xmin = 0.0;
    double ymin = 0.0;
    double zmin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
    double zmax = 0.0;

    // Limits included.
    bool contains(const dpoint3& p) const
    {
        return p.x >= xmin && p.x <= xmax && p.y >= ymin && p.y <= ymax && p.z >= zmin &&
               p.z <= zmax;
    }
    box3& extend(const dpoint3& p);
    box3& extend_xy(const dpoint& p); // x and y only
    box3& merge(const box3& other);   // takes in both corners of the other box
    void from_box2(const box2& b);    // the x and y limits; z stays
};
