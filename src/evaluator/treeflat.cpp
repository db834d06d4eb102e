// treeval: scalar trees laid out flat. The integrands of the element
// integrals are evaluated at every quadrature point of every cell; walking
// their trees node by node costs a recursive call, a dispatch on the class
// and the saving of the evaluator's place for every node. A laid-out tree is
// the list of its nodes in the order eval_scalar visits them, run by one loop
// on a stack of values: the same operations on the same operands in the same
// order, hence the same bits, the same branch history and the same shared
// slots. An IF runs its condition and then only the way it takes, jumping
// over the other, as eval_scalar does. Nodes that can raise an error name
// themselves as the evaluator's place first, as eval_scalar does.
#include "evaluator/treeval.h"

#include "trees/tree.h"
#include "trees/treeturnover.h"

#include <cmath>
#include <cstdint>

namespace {

// Whether a node is laid out as steps of its own and how many children it
// takes from the stack; -1: a single step that evaluates its whole subtree.
int own_children(const tree* t)
{
    if (t->valueclass != Scalar) return -1;
    switch (t->opclass) {
    case leafop:
        return 0;
    case unop:
        return 1;
    case binop:
        return 2;
    case weirdop:
        if (t->op == ops::subdef) return 1;
        if (t->op == ops::subref) return 0;
        if (t->op == ops::ifthen) return 3;
        return -1;
    default:
        return -1;
    }
}

bool is_if(const tree* t)
{
    return t->opclass == weirdop && t->op == ops::ifthen;
}

// The child an IF lays out k-th: its condition (child 3), then the way taken
// when it holds (child 1), then the other way (child 2).
int if_child(int k)
{
    return k == 1 ? 3 : k - 1;
}

} // namespace

void treeval::forget_flat_plans()
{
    for (flatplan& plan : flatplans)
        plan = flatplan{};
    flatsteps.clear();
    flat_turnover = tree_turnover();
    flat_running = false;
}

// The plan of t: found in its slot or one of the seven after it, else laid
// out in the first free one of them; all plans are dropped when none is free.
const treeval::flatplan& treeval::flat_plan(const tree* t)
{
    if (flat_turnover != tree_turnover()) forget_flat_plans();
    const auto address = reinterpret_cast<std::uintptr_t>(t);
    const unsigned home = static_cast<unsigned>((address >> 4) * 0x9E3779B97F4A7C15ull >> 58);
    for (unsigned k = 0; k < 8; ++k) {
        flatplan& plan = flatplans[(home + k) % flat_slots];
        if (plan.root == t) return plan;
        if (!plan.root) {
            lay_out(plan, t);
            return plan;
        }
    }
    forget_flat_plans();
    flatplan& plan = flatplans[home];
    lay_out(plan, t);
    return plan;
}

// The steps of t, by a walk with its own stack (a tree may be deeper than the
// call stack allows), and the height the value stack needs.
void treeval::lay_out(flatplan& plan, const tree* t)
{
    struct frame
    {
        const tree* node;
        std::int16_t next; // children laid out so far
        std::int16_t children;
        std::uint32_t pending; // an IF: its test or jump step, not yet aimed
    };
    std::vector<frame> path;
    const std::size_t first = flatsteps.size();
    int height = 0, highest = 0;
    auto emit = [&](const tree* n, flatcode code, int change) {
        flatsteps.push_back(flatstep{n, code, 0});
        height += change;
        if (height > highest) highest = height;
    };
    auto enter = [&](const tree* n) {
        if (!n) {
            emit(n, flatcode::zero, 1);
            return;
        }
        const int c = own_children(n);
        if (c < 0) {
            emit(n, flatcode::subtree, 1);
            return;
        }
        if (is_if(n)) emit(n, flatcode::branch, 0);
        path.push_back(frame{n, 0, static_cast<std::int16_t>(c), 0});
    };
    // Aims the pending test or jump of an IF at the next step to be laid out.
    auto aim = [&](const frame& f) {
        flatsteps[f.pending].skip = static_cast<std::uint32_t>(flatsteps.size() - f.pending - 1);
    };
    enter(t);
    while (!path.empty()) {
        frame& f = path.back();
        if (f.next < f.children) {
            const tree* n = f.node;
            ++f.next;
            if (!is_if(n)) {
                enter(n->child(f.next));
                continue;
            }
            if (f.next == 2) { // the condition is laid out: test it
                f.pending = static_cast<std::uint32_t>(flatsteps.size());
                emit(n, flatcode::test, -1);
            } else if (f.next == 3) { // the first way is laid out: jump over the second
                const auto jump = static_cast<std::uint32_t>(flatsteps.size());
                emit(n, flatcode::jump, 0);
                aim(f); // a false condition goes on after the jump
                f.pending = jump;
                --height; // the second way starts where the first did
            }
            enter(n->child(if_child(f.next)));
            continue;
        }
        const tree* n = f.node;
        if (is_if(n)) {
            aim(f); // the first way's jump lands after the second way
            path.pop_back();
            continue;
        }
        path.pop_back();
        switch (n->opclass) {
        case leafop:
            switch (n->op) {
            case ops::realzero:
                emit(n, flatcode::zero, 1);
                break;
            case ops::realval:
                emit(n, flatcode::constant, 1);
                break;
            case ops::xcoord:
                emit(n, flatcode::xcoord, 1);
                break;
            case ops::ycoord:
                emit(n, flatcode::ycoord, 1);
                break;
            case ops::zcoord:
                emit(n, flatcode::zcoord, 1);
                break;
            default:
                emit(n, flatcode::leaf, 1);
                break;
            }
            break;
        case unop:
            emit(n, n->op == ops::negateop ? flatcode::negate : flatcode::function, 0);
            break;
        case binop:
            emit(n,
                 n->op == ops::addop   ? flatcode::add
                 : n->op == ops::subop ? flatcode::subtract
                 : n->op == ops::mulop ? flatcode::multiply
                                       : flatcode::binary,
                 -1);
            break;
        default:
            emit(n, n->op == ops::subdef ? flatcode::define : flatcode::reference,
                 n->op == ops::subdef ? 0 : 1);
            break;
        }
    }
    plan.root = t;
    plan.first = static_cast<std::uint32_t>(first);
    plan.count = static_cast<std::uint32_t>(flatsteps.size() - first);
    if (plan.count <= 1) {
        flatsteps.resize(first);
        plan.count = 0;
    }
    if (flatstack.size() < static_cast<std::size_t>(highest)) flatstack.resize(highest);
}

double treeval::eval_flat(const tree* t)
{
    if (!t || t->opclass == leafop || flat_running) return eval_scalar(t);
    const flatplan& plan = flat_plan(t);
    if (plan.count == 0) return eval_scalar(t);
    flat_running = true;
    const tree* saved = node;
    double* s = flatstack.data() - 1; // s[1] .. s[top]
    int top = 0;
    const flatstep* step = flatsteps.data() + plan.first;
    const flatstep* end = step + plan.count;
    for (; step != end; ++step) {
        const tree* n = step->node;
        switch (step->code) {
        case flatcode::zero:
            s[++top] = 0.0;
            break;
        case flatcode::constant:
            s[++top] = n->slot[0].real;
            break;
        case flatcode::xcoord:
            s[++top] = point->X.x;
            break;
        case flatcode::ycoord:
            s[++top] = point->X.y;
            break;
        case flatcode::zcoord:
            s[++top] = point->X.z;
            break;
        case flatcode::leaf:
            node = n;
            s[++top] = eval_leaf(n);
            break;
        case flatcode::negate:
            s[top] = -s[top];
            break;
        case flatcode::function:
            node = n;
            s[top] = eval_function(n, s[top]);
            break;
        case flatcode::add:
            --top;
            s[top] = s[top] + s[top + 1];
            break;
        case flatcode::subtract:
            --top;
            s[top] = s[top] - s[top + 1];
            break;
        case flatcode::multiply:
            --top;
            s[top] = s[top] * s[top + 1];
            break;
        case flatcode::binary:
            node = n;
            --top;
            s[top] = binop_scalar(n->op, s[top], s[top + 1], n);
            break;
        case flatcode::define: {
            const int k = n->index;
            if (sharedvals.length() < k) sharedvals.resize(k, (k + 15) / 16 * 16);
            sharedvals[k] = s[top];
            break;
        }
        case flatcode::reference: {
            const int k = n->index;
            s[++top] = k >= 1 && k <= sharedvals.length() ? sharedvals[k] : 0.0;
            break;
        }
        case flatcode::subtree:
            s[++top] = eval_scalar(n);
            break;
        case flatcode::branch:
            branches *= 2;
            break;
        case flatcode::test: {
            const double c = s[top--];
            if (c != 0.0 || std::isnan(c)) break;
            branches += 1;
            step += step->skip;
            break;
        }
        case flatcode::jump:
            step += step->skip;
            break;
        }
    }
    node = saved;
    flat_running = false;
    return s[1];
}
