// xferlookup: the point-lookup state of a TRANSFER import: a cell workspace
// bound to the import's mesh basis and its local evaluator. Owned by the
// record; used under the record's lock.
#pragma once

#include "mesh/element.h"
#include "reader/xferrec.h"

struct xferrec::lookup
{
    element cellrec;
    locrec loc;
};
