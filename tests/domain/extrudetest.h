// Helpers of the tests of extruded domains: a script read into a problem as a
// run reads it, its 3D domain built, the error of a refused build kept as
// text, and the lookups of joints, edges and faces by their places.
#pragma once

#include "baselib/rt_exception.h"
#include "baselib/threadinfo.h"
#include "domain/domainspec.h"
#include "reader/rdpde.h"
#include "run/control.h"
#include "streams.h"
#include "testproblem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace extrudetest {

// The head of every script: a 3D problem of one variable.
inline const char head[] = "COORDINATES CARTESIAN3\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\n";

// The unit square as region 1.
inline const char unit_square[] = "REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";

class extruded
{
public:
    // head + extrusion + "BOUNDARIES" + boundaries + "END".
    extruded(const std::string& extrusion, const std::string& boundaries,
             const char* script_head = head)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "extrudeXXXXXX").string();
        if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot make a temporary folder";
        dir = pattern;
        threadinfo* rec = threadinfo::current();
        saved_dbf = rec->dbf;
        saved_log = rec->log;
        scratch = std::tmpfile();
        rec->dbf = rec->log = scratch;
        const std::string path = dir + "/main.pde";
        std::ofstream(path, std::ios::binary) << script_head << extrusion << "\nBOUNDARIES\n"
                                              << boundaries << "END\n";
        problem.batch_child = 1;
        if (!rdpde::open_script(&problem, path.c_str())) return;
        control::preset(&problem);
        try {
            read = rdpde::run_parse(&problem) == 0;
        } catch (const rt_exception& e) {
            error = e.errmsg;
        }
    }
    ~extruded()
    {
        threadinfo* rec = threadinfo::current();
        rec->dbf = saved_dbf;
        rec->log = saved_log;
        std::fclose(scratch);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    extruded(const extruded&) = delete;
    extruded& operator=(const extruded&) = delete;

    // The 3D build; false with the error's text (and place) when it raised.
    bool build()
    {
        if (!read) return false;
        try {
            spec().extrude_domain();
            return true;
        } catch (const rt_exception& e) {
            error = e.errmsg;
            if (e.location) place = e.location->place();
            return false;
        }
    }

    domainspec& spec() { return *problem.domain_def; }
    domain& d3() { return *spec().domain3d; }
    // What went to the debug and run logs so far.
    std::string logged() { return testutil::read_all(scratch); }

    // The joint of the 3D domain at p (0 none).
    int joint_at(double x, double y, double z)
    {
        const domain& d = d3();
        for (int j = 1; j <= d.joints.count(); ++j) {
            const jointrec& r = d.joints.joint(j);
            if (std::fabs(r.x - x) < 1e-9 && std::fabs(r.y - y) < 1e-9 && std::fabs(r.z - z) < 1e-9)
                return j;
        }
        return 0;
    }
    // The edge of the 3D domain joining the joints at p and q, either way (0 none).
    int edge_at(const dpoint3& p, const dpoint3& q)
    {
        const int a = joint_at(p.x, p.y, p.z), b = joint_at(q.x, q.y, q.z);
        const domain& d = d3();
        for (int e = 1; e <= d.edges.count(); ++e) {
            const edgerec& r = d.edges.edge(e);
            if ((r.start == a && r.end == b) || (r.start == b && r.end == a)) return e;
        }
        return 0;
    }
    // The first face of the kind whose loop passes through the 3D joint j,
    // of the surface or layer given.
    int face_of(int kind, int surface_or_layer, int j)
    {
        const domain& d = d3();
        for (int f = 1; f <= d.faces.count(); ++f) {
            const facerec& F = d.faces.face(f);
            if (F.kind != kind || F.surface_or_layer != surface_or_layer) continue;
            if (d.joints.joint(j).faces.find(f) > 0) return f;
        }
        return 0;
    }

    testproblem problem;
    std::string error; // the message of the error raised, if any
    std::string place; // its script place, if it had one
    bool read = false; // the script read without error

private:
    std::string dir;
    FILE* scratch = nullptr; // owned: the listing and the logs meanwhile
    FILE* saved_dbf = nullptr;
    FILE* saved_log = nullptr;
};

// Counts of the parts of a 3D domain.
struct counts
{
    int joints = 0, edges = 0, faces = 0, bricks = 0;
    bool operator==(const counts&) const = default;
};

inline counts count_all(const domain& d)
{
    return {d.joints.count(), d.edges.count(), d.faces.count(), d.regions.count()};
}

// Only the live ones (joints live, edges and faces alive, bricks of kind include).
inline counts count_live(const domain& d)
{
    counts c;
    for (int j = 1; j <= d.joints.count(); ++j)
        c.joints += d.joints.joint(j).live;
    for (int e = 1; e <= d.edges.count(); ++e)
        c.edges += d.edges.edge(e).is_alive();
    for (int f = 1; f <= d.faces.count(); ++f)
        c.faces += d.faces.face(f).alive;
    for (int r = 1; r <= d.regions.count(); ++r)
        c.bricks += d.regions.region(r).kind == regionrec::includereg;
    return c;
}

inline std::ostream& operator<<(std::ostream& o, const counts& c)
{
    return o << c.joints << " joints, " << c.edges << " edges, " << c.faces << " faces, "
             << c.bricks << " bricks";
}

} // namespace extrudetest
