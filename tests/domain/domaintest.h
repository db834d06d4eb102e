// Helpers of the domain tests: captured listings, raised errors and small
// boundaries built the way the script reader builds them.
#pragma once

#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace domaintest {

// What f writes to a stream.
template <class F> std::string printed(F f)
{
    FILE* s = std::tmpfile();
    f(s);
    std::string text = testutil::read_all(s);
    std::fclose(s);
    return text;
}

// The exception f raises; code none when it raises nothing.
template <class F> rt_exception raised(F f)
{
    try {
        f();
    } catch (const rt_exception& e) {
        return e;
    }
    return rt_exception{};
}

// Swallows the debug and run-log streams of the test thread while alive.
struct quiet_logs
{
    FILE* sink = std::tmpfile();
    FILE* old_dbf = threadinfo::current()->dbf;
    FILE* old_log = threadinfo::current()->log;
    quiet_logs() { threadinfo::current()->dbf = threadinfo::current()->log = sink; }
    ~quiet_logs()
    {
        threadinfo::current()->dbf = old_dbf;
        threadinfo::current()->log = old_log;
        std::fclose(sink);
    }
    std::string text() { return testutil::read_all(sink); }
};

inline int joint(domain& d, double x, double y)
{
    return d.joints.find_or_add2(x, y, d.bnds);
}

// A line edge between two points, joints merged as the reader merges them.
inline int line(domain& d, double x0, double y0, double x1, double y1)
{
    const int a = joint(d, x0, y0), b = joint(d, x1, y1);
    return edges::make_line_edge(d.edges, d.joints, a, b, d.bnds);
}

// A closed polygon as one loop of line edges; returns the loop.
inline int polygon(domain& d, const std::vector<dpoint>& pts)
{
    const int l = d.loops.new_loop();
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const dpoint& p = pts[i];
        const dpoint& q = pts[(i + 1) % pts.size()];
        d.loops.add_edge(l, line(d, p.x, p.y, q.x, q.y));
    }
    return l;
}

// A region of the given kind bounded by one polygon loop.
inline int region(domain& d, int kind, const std::vector<dpoint>& pts)
{
    const int r = d.regions.new_region(kind, 0, 1);
    d.regions.region(r).loops.append(polygon(d, pts));
    if (kind == regionrec::excludereg) d.exclude_list.append(r);
    return r;
}

inline std::vector<dpoint> rect(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

} // namespace domaintest
