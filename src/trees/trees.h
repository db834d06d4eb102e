// trees: the node operations of the expression trees: initialising and making
// nodes, copying and releasing trees, structural comparison, small in-place
// edits, the derivative bookkeeping of a node, the sideways tree printer and the
// script error at a node. Functions that take a tree "taken over" own it from
// then on; functions that return a new tree hand its ownership to the caller.
#pragma once

#include "trees/tree.h"

#include <cstdio>
#include <exception>

namespace trees {

// Initialisation in place of a node record (fresh from `new tree`); each
// returns the node. new_node leaves `pos` as it is; the others clear it first.
tree* new_node(tree* node, int op, int index);
tree* realval_node(tree* node, double value);
tree* coord_node(tree* node, int k); // 1 X, 2 Y, 3 Z, 4 T
tree* constant_vector(tree* node, double x, double y, double z);
void set_op(tree* node, int op);

// New nodes, owned by the caller.
tree* value_node(double value);
tree* pair_node(int op, tree* left, tree* right); // left, right: taken over
tree* wrap_node(tree* child, int op);             // child: taken over
tree* copy_node(const tree* node);                // no payload, no children
tree* copy_tree(const tree* root);                // deep copy; null for null

// Release.
void delete_tree(tree*& root);
void release_tree(tree*& root) noexcept; // the same, untraced: for destructors
// The release of a tree that a record holds as a part (problem/ownedpart.h).
void release_part(tree* root) noexcept;
void free_children(tree* node);
tree* free_node(tree* node); // the children must have been taken; returns null

// Edits and queries.
void make_constant(tree* node, double value);
tree* unwrap_child(tree* node, int k); // node: taken over; returns its child k
int count_nodes(const tree* root);
void add_derivative(tree* node, int k); // k 1..4 a coordinate, k <= 0 variable -k
bool same_tree(const tree* a, const tree* b);

// Printing.
void print_tree(const tree* root, FILE* file, const char* title);
void print_node(const tree* node, int indent, int width, FILE* file);
void label_node(const tree* node, int width, int number, const char* name, FILE* file);

// The script error at a node: the tree goes to the debug stream, then the error
// is raised at the node's script position, or as an internal processing error
// when the node has none; without a node, as a script error without a position.
[[noreturn]] void node_error(const tree* node, const char* text, const char* extra1 = nullptr,
                             const char* extra2 = nullptr);

// The most terms one SUM adds, as REPEAT reads its body at most this often: a
// count beyond it is far more likely mistyped than meant, and its sum would
// not end in time (it runs at every point where the expression is needed).
constexpr double max_sum_terms = 1e6;
// A SUM whose range first..last holds more terms is the script error at the
// SUM's place; so is a range beyond the integers (or no number).
void check_sum_terms(const tree* sum, double first, double last);

// Releases a tree that a function has taken over when an error leaves that
// function, so that a failed transformation loses nothing: the variable it
// watches is the function's own pointer to the tree (null once released or
// handed on).
class consumed
{
public:
    explicit consumed(tree*& t) : held(t), depth(std::uncaught_exceptions()) {}
    ~consumed()
    {
        if (std::uncaught_exceptions() > depth) release_tree(held);
    }
    consumed(const consumed&) = delete;
    consumed& operator=(const consumed&) = delete;

private:
    tree*& held;
    int depth;
};

} // namespace trees
