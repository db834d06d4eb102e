#include "modifier.h"

#include "threadinfo.h"

// The problem record (pdedat) does not yet carry its formulation object: until
// it does, a caller that holds the formulation and its parameter table sets
// them after construction; a context without a problem has neither.
modifier::modifier(pdedat* p, int c, int s) : compartment(c), stage(s), problem(p)
{
    TraceGuard tg("modifier::construct");
}

// Releases the fit list, the call-function list and the argument-class lists,
// in that order, through the containers' own destructors, which never throw.
modifier::~modifier() = default;
