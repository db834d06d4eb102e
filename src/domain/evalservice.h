// evalservice: the evaluation of formulas at points that the domain and the
// meshes need (surface heights and their gradients, periodic maps, spacing
// controls, history points) but cannot do themselves: the expression
// evaluator lives on a floor above them and implements these two interfaces.
// A `pointevaluator` is one evaluator, used at points outside every cell; the
// `evalservice` gives the calling thread an evaluation workspace bound to a
// problem and evaluates with it. The run hands the service to the domains it
// makes (domain::evaluation); the workspaces stay opaque here.
#pragma once

#include "baselib/points.h"

class pdedat;
struct evalworkspace;
struct tree;

class pointevaluator
{
public:
    // f at p; false when it has no value there (the evaluator flagged it, or
    // it is not finite).
    virtual bool value_at(const tree* f, const dpoint3& p, double& v) = 0;
    // The three components of the vector formula g at p; false likewise.
    virtual bool vector_at(const tree* g, const dpoint3& p, dpoint3& v) = 0;
    // Raises the evaluator's error at the node with the message.
    [[noreturn]] virtual void treetrap(const tree* node, const char* message) = 0;

protected:
    ~pointevaluator() = default;
};

class evalservice
{
public:
    // A new workspace bound to the problem (charged to the calling thread),
    // and its release.
    virtual evalworkspace* make_workspace(pdedat* problem) const = 0;
    virtual void free_workspace(evalworkspace* ws) const = 0;
    // Whether the workspace is bound to the problem.
    virtual bool serves(const evalworkspace& ws, const pdedat* problem) const = 0;
    // The value at p in the region (three components when vector) of a
    // prepared formula by the workspace's domain evaluator, outside every
    // cell: its cell record holds no cell meanwhile and is restored after.
    // False when the evaluator flagged it.
    virtual bool point_value(evalworkspace& ws, dpoint3& out, const tree* t, const dpoint3& p,
                             int region, bool vector) const = 0;
    // The workspace's evaluator that projects points onto the boundary.
    virtual pointevaluator& projector(evalworkspace& ws) const = 0;

    // The workspace bound to the calling thread (borrowed): set by the
    // solver's jobs on their workers and by a domain's evaluation scope while
    // it lasts, each of which makes and frees its own; none on a thread that
    // evaluates nothing.
    static evalworkspace*& thread_workspace() { return bound; }

private:
    inline static thread_local evalworkspace* bound = nullptr;

protected:
    ~evalservice() = default;
};
