// Points tied to the mesh: point parameters and plot points that lie on a
// joint of the domain take the mesh node at that joint, so that they follow
// the mesh when it moves. Runs on the solver thread with the problem's point
// evaluator.
#include "evaluator/fittags.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/domain.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "mesh/compmesh.h"
#include "problem/pdedat.h"
#include "trees/formulas.h"
#include "trees/idtable.h"
#include "trees/paramtable.h"
#include "trees/tree.h"

namespace {

// The problem's point evaluator (evaluator 3 of its workspace), set up at
// time 0 with no current cell; a workspace of its own when the problem has
// none on this thread.
class point_evaluator
{
public:
    explicit point_evaluator(pdedat* p)
    {
        evalworkspace* ws = p->workspace;
        if (!ws || ws->problem != p) ws = evalservice::thread_workspace();
        if (!ws || ws->problem != p) {
            own = evalworkspace::create();
            own->bind(p);
            ws = own;
        }
        ev = &ws->evaluator(3);
        ev->bind_problem(p);
        ev->time = 0.0;
        ev->cell = &ws->cell(3);
        ev->point = &ws->point(3);
        ev->point->bind(*ev->cell);
        const int basis = p->mesh ? p->mesh->basis : p->basis;
        ev->cell->set_basis(basis);
        ev->cell->cell = 0;
    }
    ~point_evaluator() { evalworkspace::destroy(own); }
    point_evaluator(const point_evaluator&) = delete;
    point_evaluator& operator=(const point_evaluator&) = delete;

    // The point of a point expression, no cell current.
    dpoint3 at(const tree* t, int dimension)
    {
        ev->cell->cell = 0;
        dpoint3 q;
        ev->eval_point(q, t, dimension);
        return q;
    }

private:
    evalworkspace* own = nullptr; // owned when made here
    treeval* ev = nullptr;        // borrowed
};

// The mesh node of the last joint of the domain within its point tolerance
// of q, 0 none.
int node_near(const pdedat* p, const dpoint3& q)
{
    const domain* d = p->active_domain;
    if (!d) return 0;
    const dpoint3 tol{d->bnds.sx, d->bnds.sy, d->bnds.sz};
    int node = 0;
    for (int j = 1; j <= d->joints.count(); ++j)
        if (jointvec::near_point(d->joints.joint(j), q, tol)) node = fittags::joint_node(p, j);
    return node;
}

} // namespace

int fittags::joint_node(const pdedat* p, int j)
{
    TraceGuard tg("fittags::joint_node");
    const compmesh* mesh = p ? p->mesh : nullptr;
    if (!mesh || j < 1) return 0;
    if (j <= mesh->jointnode.length() && mesh->jointnode[j] > 0) return mesh->jointnode[j];
    // Meshes that keep no joint table: the live node of kind joint for j.
    for (int n = 1; n <= mesh->nnodes; ++n)
        if (mesh->node_live(n) && mesh->nodekind[n] == coremesh::kind_joint &&
            mesh->nodeentity[n] == j)
            return n;
    return 0;
}

void fittags::tag_movable_points(pdedat* p)
{
    TraceGuard tg("fittags::tag_movable_points");
    paramtable& params = p->formulation->params;
    point_evaluator pe(p);
    for (int i = 1; i <= params.count(); ++i) {
        paramrec& rec = *params[i];
        if (!rec.namerec || rec.namerec->idclass != idclass::PointParameter || !rec.definition)
            continue;
        const dpoint3 q = pe.at(rec.definition, p->dimension);
        rec.joint = 0;
        rec.joint = node_near(p, q);
    }
}

void fittags::tag_movable_atpoints(pdedat* p, const treevector& points, nvector& tags)
{
    TraceGuard tg("fittags::tag_movable_atpoints");
    point_evaluator pe(p);
    for (int i = 1; i <= points.count() && i <= tags.length(); ++i) {
        if (tags[i] == 0 || !points[i]) continue;
        const dpoint3 q = pe.at(points[i], p->dimension);
        tags[i] = 0;
        const int node = node_near(p, q);
        // A node beyond the 16-bit tag cannot be tied: the point stays where it is.
        tags[i] = node <= 0xffff ? static_cast<std::uint16_t>(node) : 0;
    }
}
