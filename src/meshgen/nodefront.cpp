// nodefront: construction, the drawing frame, working cells and compression.
#include "meshgen/nodefront.h"

#include "baselib/Dialog.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "mesh/basistable.h"
#include "mesh/meshlog.h"
#include "numerics/geom.h"

#include <algorithm>

// Sets up and maintains an advancing front held as cells of a private working mesh, whose nodes
// node_map ties to nodes of a borrowed target mesh. Cells are added through new_frontcell, and
// compress closes the gaps left by dead ones while keeping node_map in step. Fatal reports from
// the working mesh are passed to the target. A drawing frame projects target nodes to 2D, but
// set_mapping has to run before mapped_point or plot_frame gives useful values.
nodefront::workmesh::workmesh(pdedat* p, std::uint8_t b, compmesh* t)
    : compmesh(p, b, true, true), target(t)
{
}

void nodefront::workmesh::pause_quit(const char* message)
{
    TraceGuard tg("nodefront::workmesh::pause_quit");
    target->pause_quit(message);
}

nodefront::nodefront(const gridinput* in, compmesh& t, domain* d, std::uint8_t b, double size,
                     double asp)
    : input(in), default_size(size), aspect(asp), target(t), dom(d)
{
    TraceGuard tg("nodefront::construct");
    // A domain overrides the size argument only when its own is positive, but its aspect always
    // wins.
    if (d) {
        if (d->default_size > 0) default_size = d->default_size;
        aspect = d->aspect;
    }
    work = new workmesh(in ? in->owner : nullptr, b, &t);
    threadinfo::current()->bytes += static_cast<long long>(sizeof(workmesh));
    work->coord_dim = 3;
    work->moving = 1;
}

nodefront::~nodefront()
{
    destruct();
}

void nodefront::destruct()
{
    TraceGuard tg("nodefront::destruct");
    // The null test lets the destructor follow an explicit call without a second delete or a
    // second subtraction from the byte count.
    if (work) {
        delete work;
        work = nullptr;
        threadinfo::current()->bytes -= static_cast<long long>(sizeof(workmesh));
    }
    node_map.release();
    work_lists.Release();
    region_nodes.Release();
}

void nodefront::set_mapping(const dpoint3& normal, const dpoint3& direction)
{
    TraceGuard tg("nodefront::set_mapping");
    geom::unit_vector(frame_normal, normal);
    geom::unit_vector(frame_y, direction);
    // With y = (0,1,0) and normal (0,0,1) this gives x = (1,0,0). The result has unit length only
    // if direction is perpendicular to normal.
    const dpoint3 x = geom::cross(frame_y, frame_normal);
    frame_x[0] = x.x, frame_x[1] = x.y, frame_x[2] = x.z;
}

dpoint nodefront::mapped_point(const dpoint3& p) const
{
    return {p.x * frame_x[0] + p.y * frame_x[1] + p.z * frame_x[2], geom::dot(p, frame_y)};
}

void nodefront::plot_frame(double box[4], int reg) const
{
    TraceGuard tg("nodefront::plot_frame");
    // The box starts inverted so that the first point sets all four bounds.
    box[0] = box[1] = 1e300;
    box[2] = box[3] = -1e300;
    for (int r = 1; r <= region_nodes.length(); ++r) {
        if (reg > 0 && r != reg) continue;
        const lvector& list = region_nodes[r];
        for (int i = 1; i <= list.length(); ++i) {
            const dpoint q = mapped_point(target.xyz[list[i]]);
            box[0] = std::min(box[0], q.x), box[1] = std::min(box[1], q.y);
            box[2] = std::max(box[2], q.x), box[3] = std::max(box[3], q.y);
        }
    }
    // The drawing itself belongs to the debug view, which is not part of a
    // headless build.
}

int nodefront::new_frontcell()
{
    return work->new_cell(0);
}

void nodefront::compress(lvector& cellmap, lvector& nodemap)
{
    TraceGuard tg("nodefront::compress");
    work->compress_cells(cellmap);
    work->node_compress(nodemap, false);
    for (int i = 1; i <= nodemap.length(); ++i) {
        // Entry i holds the new number of old node i. For 1, 0, 2, node 3 moves to slot 2 and the
        // 0 is skipped. Since m < i, ascending order overwrites only slots already read.
        const int m = nodemap[i];
        if (m > 0 && m < i) node_map[m] = node_map[i];
    }
    node_map.resize(work->nnodes, node_map.capacity());
}

void nodefront::defect(const char* message)
{
    TraceGuard tg("nodefront::defect");
    ++defects;
    meshlog::line("%s\n", message);
    // run() is null without an input. Marking precedes pause_quit, which may end the run.
    if (run()) run()->mark_defective(runlink::mesh_defect, message);
    target.pause_quit(message);
}
