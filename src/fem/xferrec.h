// xferrec: one TRANSFER import of a problem: the mesh it was read on and its
// items, each a single value or a nodal field on that mesh, with the record's
// own cell workspace and local evaluator for point lookups. Lookups from
// several threads take the record's lock while they use its evaluator. The
// record owns its mesh and fields; the transfer-file reader fills it.
#pragma once

#include "baselib/Mutex.h"
#include "baselib/bvector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "trees/recordvector.h"

class coremesh;

struct xferrec
{
    coremesh* mesh = nullptr; // owned: the mesh of the imported data
    bvector isfield;          // per item: 1 a nodal field, 0 a single value
    dvector values;           // per item: the single value
    dvector2 fields;          // per item: nodal values on the mesh
    // The record's cell workspace (bound to the mesh basis) and its local
    // evaluator, used under the lock (fem/xferlookup.h).
    struct lookup;
    lookup* at;               // owned
    Mutex lock;               // "treeval::eval_xfer"

    xferrec();
    ~xferrec();
    xferrec(const xferrec&) = delete;
    xferrec& operator=(const xferrec&) = delete;
};

class xfervector : public recordvector<xferrec, 8>
{
public:
    int add(xferrec* rec); // rec: taken over; returns the record's number
    void release();
};
