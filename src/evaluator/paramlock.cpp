// Parameter locking: every definition of the parameter table expanded once,
// globally and for each compartment where it is redefined, and the ARRAY and
// MATRIX definitions expanded into one tree per element, constant ones folded
// to numbers. The expanded trees belong to the parameter records.
#include "evaluator/formanalysis.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/threadinfo.h"
#include "domain/evalservice.h"
#include "evaluator/evalworkspace.h"
#include "evaluator/formhelp.h"
#include "evaluator/treeval.h"
#include "problem/pdedat.h"
#include "trees/idtable.h"
#include "trees/modifier.h"
#include "trees/params.h"
#include "trees/paramtable.h"
#include "trees/treeclas.h"
#include "trees/treedif.h"
#include "trees/treeexpand.h"
#include "trees/treeparams.h"
#include "trees/trees.h"
#include "trees/treesimp.h"

#include <atomic>
#include <cstdio>

namespace {

const char* name_of(const paramrec* rec)
{
    return rec->namerec ? rec->namerec->name.c_str() : "";
}

// Stores a lock flag with release order. The evaluators read these flags with acquire order and
// without the mutex, so whoever sees the new value also sees the trees written before it; publish
// must therefore come after the last change to the lists.
template <class T> void publish(T& field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// The array messages use just the first number; printf ignores the surplus argument, so their
// callers pass 0 for b. The error carries the position of the definition when the record has one.
[[noreturn]] void no_definition(const paramrec* rec, const char* fmt, int a, int b)
{
    char text[256];
    std::snprintf(text, sizeof text, fmt, name_of(rec), a, b);
    Thrower where = rec->definition ? rec->definition->pos : Thrower();
    where.parse_error(text);
}

// The evaluator that folds constants: the problem's first one, else the
// calling thread's.
treeval* folder(pdedat* problem)
{
    evalworkspace* ws =
        problem && problem->workspace ? problem->workspace : evalservice::thread_workspace();
    return ws ? &ws->evaluator(1) : nullptr;
}

int region_count(const pdedat* problem)
{
    return problem ? formhelp::region_count(*problem) : 0;
}

// Whether a constant tree: simplified and classified in place; when constant
// its value (by the evaluator) in v.
bool if_constant(modifier& m, tree*& t, double& v, pdedat* problem)
{
    // Simplifying may return another node, so t is a reference and the caller's slot follows the
    // change even when the answer is false.
    t = treesimp::simplify(m, t);
    if (treeclas::classify_rhs(m, t) != Constex) return false;
    treeval* ev = folder(problem);
    if (!ev) return false;
    // The evaluator's root is set to the tree for the length of the evaluation and cleared
    // afterwards.
    ev->root = t;
    v = ev->eval_scalar(t);
    ev->root = nullptr;
    return true;
}

} // namespace

// Works on a copy, so the definition stays as it was, and returns a tree that the caller must
// store or release. The order matters: parameters are substituted first, so that vector operators
// and derivatives inside them are expanded too, and the result is simplified before it is
// classified. Substitution depends on the compartment set in the context, which callers choose
// beforehand.
tree* formanalysis::expand_param(const tree* t)
{
    TraceGuard tg("formanalysis::expand_param");
    modifier& m = *context;
    tree* e = trees::copy_tree(t);
    e = treesimp::simplify(m, e);
    e = treemods::copy_params(m, e);
    e = treesimp::simplify(m, e);
    e = treemods::expand_vecops(m, e);
    e = treedif::differ_tree(m, e);
    e = treesimp::simplify(m, e);
    treeclas::classify_value(m, e);
    treemods::check_vectors(m, e);
    treeclas::classify_rhs(m, e);
    return e;
}

// Four cases: elements listed one by one or a single array-valued definition, and either of them
// per region or global. Region lists go to compitems, global ones to items. The caller holds the
// formulation's lock when it comes from treeval::lock_param.
void formanalysis::lock_array_param(int number)
{
    TraceGuard tg("formanalysis::lock_array_param");
    paramrec* rec = params[number];
    const int R = region_count(problem);
    modifier& m = *context;
    const int saved = m.compartment;
    if (rec->elementlist) {
        const int n = rec->items.count();
        if (rec->compartmental) {
            if (rec->compitems.count() < R) rec->compitems.resize(R, R);
            // Resumes after the regions already expanded: with lockedregions 2 and R = 5 it
            // handles 3, 4 and 5. Lists of earlier regions are left alone, since readers may be
            // using them without the lock.
            for (int i = rec->lockedregions + 1; i <= R; ++i) {
                m.compartment = i;
                treevector& list = rec->compitems[i];
                list.release(true);
                list.create(n, n);
                for (int j = 1; j <= n; ++j) {
                    const tree* e = rec->items[j];
                    if (!e) no_definition(rec, "Array %s Element %d Has No Definition.", j, 0);
                    tree* f = expand_param(e);
                    if (treemods::crosslinked(m, e, f)) {
                        trees::release_tree(f);
                        trees::node_error(e, "Cross-Linked trees");
                    }
                    list.put(j, f);
                }
            }
            // Raised once, after the whole loop, so no reader is let into a region whose list is
            // still being filled.
            publish(rec->lockedregions, R);
        } else if (!rec->locked) {
            m.compartment = 0;
            for (int j = 1; j <= n; ++j) {
                tree* e = rec->items[j];
                if (!e) no_definition(rec, "Array %s Element %d Has No Definition.", j, 0);
                tree* f = expand_param(e);
                if (treemods::crosslinked(m, e, f)) {
                    trees::release_tree(f);
                    trees::node_error(e, "Cross-Linked trees");
                }
                // The expanded tree takes the place of its source in the same slot, so a second
                // pass would expand an expansion; the locked flag prevents that.
                rec->items.replace(j, f);
                if (rec->constant) fold_element(rec->items[j]);
            }
            publish(rec->locked, std::uint8_t{1});
        }
    } else if (rec->compartmental) {
        if (rec->compitems.count() < R) rec->compitems.resize(R, R);
        for (int i = rec->lockedregions + 1; i <= R; ++i) {
            m.compartment = i;
            treevector& list = rec->compitems[i];
            list.release(true);
            // The definition valid in region i is copied and split into one tree per element; the
            // elements are still unexpanded until the next call.
            treemods::expand_array(m, list,
                                   trees::copy_tree(params::get_param(&params, number, i)));
            expand_elements(rec, list, false);
        }
        publish(rec->lockedregions, R);
    } else if (!rec->locked) {
        m.compartment = 0;
        const tree* def = rec->definition;
        treevector& list = rec->items;
        list.release(true);
        // A constant definition is evaluated as a whole and stored as numbers. The null test comes
        // first because classified_rhs reads the node. When no evaluator is at hand fold_array
        // returns false with the list still empty, and the tree path below takes over.
        if (def && classified_rhs(def) == Constex && fold_array(def, list)) {
            // folded to numbers
        } else {
            treemods::expand_array(m, list, trees::copy_tree(def));
            expand_elements(rec, list, false);
        }
        publish(rec->locked, std::uint8_t{1});
    }
    // The context is shared with other expansions, so the compartment found on entry is put back.
    m.compartment = saved;
}

// The matrix counterpart of lock_array_param, with the same four cases and flags; region results
// go to comprows, global ones to rows.
void formanalysis::lock_matrix_param(int number)
{
    TraceGuard tg("formanalysis::lock_matrix_param");
    paramrec* rec = params[number];
    const int R = region_count(problem);
    modifier& m = *context;
    const int saved = m.compartment;
    if (!rec->elementlist) {
        if (rec->compartmental) {
            if (rec->comprows.count() < R) rec->comprows.resize(R, R);
            for (int d = rec->lockedregions + 1; d <= R; ++d) {
                m.compartment = d;
                treevector2& rows = rec->comprows[d];
                rows.release(true);
                treemods::expand_matrix(m, rows,
                                        trees::copy_tree(params::get_param(&params, number, d)));
                expand_rows(rec, rows, false);
            }
            publish(rec->lockedregions, R);
        } else {
            m.compartment = 0;
            const tree* def = rec->definition;
            treevector2& rows = rec->rows;
            rows.release(true);
            if (!(def && classified_rhs(def) == Constex && fold_matrix(def, rows))) {
                treemods::expand_matrix(m, rows, trees::copy_tree(def));
                expand_rows(rec, rows, false);
            }
            publish(rec->locked, std::uint8_t{1});
        }
    } else if (rec->compartmental) {
        if (rec->comprows.count() < R) rec->comprows.resize(R, R);
        for (int d = rec->lockedregions + 1; d <= R; ++d) {
            m.compartment = d;
            treevector2& rows = rec->comprows[d];
            rows.release(true);
            // The listed elements serve as the source for several regions, so each region expands
            // its own copy and rec->rows keeps the unexpanded trees. The links between old and new
            // trees are checked here, unlike for elements split from a single definition.
            rows.copy(rec->rows);
            expand_rows(rec, rows, true);
        }
        publish(rec->lockedregions, R);
    } else {
        m.compartment = 0;
        // Global elements are expanded in place, row by row; rows may differ in length, so the
        // inner bound is taken from the row itself.
        for (int i = 1; i <= rec->rows.count(); ++i) {
            treevector& row = rec->rows[i];
            for (int k = 1; k <= row.count(); ++k) {
                tree* e = row[k];
                if (!e) no_definition(rec, "Matrix %s Element [%d,%d] Has No Definition.", i, k);
                tree* g = expand_param(e);
                if (treemods::crosslinked(m, e, g)) {
                    trees::release_tree(g);
                    trees::node_error(e, "Cross-Linked trees");
                }
                row.replace(k, g);
                if (rec->constant) fold_element(row[k]);
            }
        }
        publish(rec->locked, std::uint8_t{1});
    }
    m.compartment = saved;
}

// Each element of a list expanded in place; a missing one is an error.
void formanalysis::expand_elements(const paramrec* rec, treevector& list, bool check_links)
{
    // The list must already have its final length; slots are replaced and none is added.
    for (int k = 1; k <= list.count(); ++k) {
        tree* e = list[k];
        if (!e) no_definition(rec, "Array %s Element [%d] Has No Definition.", k, 0);
        tree* f = expand_param(e);
        if (check_links && treemods::crosslinked(*context, e, f)) {
            trees::release_tree(f);
            trees::node_error(e, "Cross-Linked trees");
        }
        list.replace(k, f);
    }
}

void formanalysis::expand_rows(const paramrec* rec, treevector2& rows, bool check_links)
{
    for (int i = 1; i <= rows.count(); ++i) {
        treevector& row = rows[i];
        for (int k = 1; k <= row.count(); ++k) {
            tree* e = row[k];
            if (!e) no_definition(rec, "Matrix %s Element [%d,%d] Has No Definition.", i, k);
            tree* f = expand_param(e);
            if (check_links && treemods::crosslinked(*context, e, f)) {
                trees::release_tree(f);
                trees::node_error(e, "Cross-Linked trees");
            }
            row.replace(k, f);
        }
    }
}

// Uses the class stored in the node when there is one, and classifies the tree otherwise. The cast
// is needed because classify_rhs takes a tree it may modify.
int formanalysis::classified_rhs(const tree* t)
{
    if (t->rhsclass != NoRHSclass) return t->rhsclass;
    return treeclas::classify_rhs(*context, const_cast<tree*>(t));
}

// A constant element declared constant: replaced by its value, or the error
// "expression is not constant".
void formanalysis::fold_element(tree*& e)
{
    double v = 0.0;
    // node_error does not return, so v holds the computed value below. A missing evaluator ends in
    // the same error as an element that varies.
    if (!if_constant(*context, e, v, problem)) trees::node_error(e, "expression is not constant");
    trees::make_constant(e, v);
}

// Returns false before touching the list when there is no evaluator, so the caller can still
// expand the trees. Otherwise the length comes from the evaluated array: three values give three
// number nodes.
bool formanalysis::fold_array(const tree* def, treevector& list)
{
    treeval* ev = folder(problem);
    if (!ev) return false;
    dvector values;
    ev->root = def;
    ev->eval_array(values, def);
    ev->root = nullptr;
    list.create(values.length(), values.length());
    for (int k = 1; k <= values.length(); ++k)
        list.put(k, trees::value_node(values[k]));
    return true;
}

bool formanalysis::fold_matrix(const tree* def, treevector2& rows)
{
    treeval* ev = folder(problem);
    if (!ev) return false;
    dmatrix values;
    ev->root = def;
    ev->eval_matrix(values, def);
    ev->root = nullptr;
    const int m = values.rows(), n = values.cols();
    // A 2 x 3 result becomes two rows of three number nodes; each row needs its slots created
    // before put can fill them.
    rows.create(m, m);
    for (int i = 1; i <= m; ++i) {
        rows[i].create(n, n);
        for (int k = 1; k <= n; ++k)
            rows[i].put(k, trees::value_node(values(i, k)));
    }
    return true;
}
