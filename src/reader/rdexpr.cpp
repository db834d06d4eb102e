#include "reader/rdexpr.h"

#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "trees/tree.h"
#include "trees/trees.h"

tree* rdexpr::init_node(tree* node, int op, const Thrower& where)
{
    TraceGuard tg("rdexpr::init_node");
    if (!node) Thrower::internal_error("Invalid Tree Address (nil)");
    Thrower at = where; // `where` may be the node's own position
    node->pos = Thrower();
    trees::new_node(node, op, 0);
    node->pos = at;
    return node;
}
