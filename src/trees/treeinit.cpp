// Nodes at a script position.
#include "trees/treeinit.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "trees/tree.h"
#include "trees/trees.h"

// The null check comes before the record is touched, and the position is stored last, after
// new_node has reset the fields.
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

// The value is stored after init_node, which would otherwise clear it.
tree* rdexpr::init_realval(tree* node, double value, const Thrower& where)
{
    TraceGuard tg("rdexpr::init_realval");
    init_node(node, ops::realval, where);
    node->slot[0].real = value;
    return node;
}
