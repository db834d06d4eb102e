/*
 * Writes the report on a refused operator to the thread's dbf stream, if there is one, before
 * raising it.
 */
#include "trees/treemods.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/trees.h"

void treemods::illegal_operator(const tree* node)
{
    TraceGuard tg("treemods::illegal_operator");
    // A null node is named after the table row of ops::lastop.
    const char* name = oprow(node ? node->op : ops::lastop).display;
    const char* text =
        threadinfo::format("Expression Evaluator has encountered\nan ILLEGAL OPERATOR (%s)", name);
    if (FILE* dbf = threadinfo::current()->dbf) {
        std::fprintf(dbf, "%s\n", text);
        std::fflush(dbf);
    }
    trees::node_error(node, text);
}
