// fitting: the fit records of a problem, one fitrec per deferred field
// operator of the script (FIT, SAVE, LUMP, integrals, extrema, VAL), numbered
// from 1 by the `index` of the leaves that use them. A record is keyed by its
// kind, its operand tree (compared by structure), two selector numbers, a
// real, up to three names and a second tree; make_fit finds the record of an
// equal key or appends one. The table owns its records and a record owns its
// operand trees and names; the problem is borrowed. The records and the table
// are the tree floor's (fitting.cpp); the field operators that map records
// onto the domain and compute them on the mesh run with the evaluator
// (evaluator/fitselect.cpp, fitcompute.cpp, fittags.cpp, fitval.cpp).
#pragma once

#include "baselib/Thrower.h"
#include "baselib/bitvector.h"
#include "baselib/bstring.h"
#include "baselib/dvector2.h"
#include "baselib/nvector.h"
#include "baselib/points.h"
#include "problem/recordvector.h"
#include "trees/treevector.h"

#include <atomic>
#include <cstdint>

class pdedat;
class treeval;
class treevector;
class nvector;
class lvector;
struct constrec;
struct domain;
struct tree;

struct fitrec
{
    pdedat* problem = nullptr;   // borrowed
    std::int32_t op = 0;         // operator code of the leaf
    tree* arg = nullptr;         // owned: the operand tree
    treevector trees;            // owned: operand per compartment, 1-based
    treevector2 dtrees;          // owned: derivative trees [compartment][variable]
    std::uint8_t argref = 0;     // the operand holds a function-argument reference
    bitvector regions;           // owned: bit c set when evaluated in compartment c
    dvector2 values;             // owned: per-variable value vectors
    std::uint8_t derivative = 0; // a derivative tree has been stored
    // Set by the analysis: the fits and the variables the operand uses, the
    // largest dependence and time classes of its trees and their node counts.
    nvector deps; // owned: fit numbers, closed over theirs
    nvector vars; // owned: variable numbers
    std::uint8_t rhsclass = 0;
    std::uint8_t timeclass = 0;
    // The operand reads the time or the time step, itself or through a fit it
    // uses (a time integral or extremum counts): its value changes with every
    // new time level even when it reads no variable.
    std::uint8_t timed = 0;
    std::int32_t base_count = 0; // nodes before shared subexpressions
    std::int32_t cse_count = 0;  // nodes after
    std::int32_t selector = 0;   // the first integer selector of the operator
    bitvector bounds1, bounds2;  // owned: boundary segments (1D: joints) and domain faces (3D)
    bitvector halved;            // owned: boundary codes whose surface terms count half
    std::int32_t cell = 0;       // VAL: the cell that held the point, 0 outside the mesh
    std::atomic<std::uint8_t> outside_warned{0}; // the run log was told of a point outside

    // The position on the selected boundary (boundary codes in bounds1 or bounds2, cells
    // of the selected regions) at the point's x (Yboundary, 2D) or y
    // (Xboundary); in 3D the remaining coordinate over the boundary faces.
    // A point off the boundary's extent gives 0 and, once per record, a
    // warning in the run log.
    double find_bpos(int op, const dpoint3& p);
    // The one warning per record that a point lay outside the mesh, so that
    // its 0 can be told from a true 0.
    void warn_outside(const char* what, const dpoint3& p);

    // The key beside op and arg, as the script gave it (0, 0.0, "" and none
    // when not given), and what the reader notes after finding the record.
    std::int32_t key1 = 0;  // first selector (region, surface, variable ...)
    std::int32_t key2 = 0;  // second selector
    double real = 0;        // real key
    bstring names[3];       // owned: region, layer or surface names
    tree* second = nullptr; // owned: the weight of FIT and RESOLVE, VAL's point, FRONT's value
    Thrower pos;            // view: where the operand was written
    // Which selector names (1..3) the selection resolved; entry 0 unused.
    std::uint8_t used[4] = {0, 0, 0, 0};
    std::int32_t var1 = 0, var2 = 0; // JACOBIAN: the two variables

    fitrec(pdedat* problem, int op, tree* arg); // arg: taken over
    ~fitrec();
    fitrec(const fitrec&) = delete;
    fitrec& operator=(const fitrec&) = delete;
};

// The key of a fit request beside its kind and operand tree.
struct fitkey
{
    std::int32_t key1 = 0, key2 = 0;
    double real = 0;
    const char* names[3] = {nullptr, nullptr, nullptr}; // borrowed; null is ""
    const tree* second = nullptr;                       // borrowed
};

class fitting : public recordvector<fitrec, 8>
{
public:
    // VAL (evaluator/fitval.cpp): record k's operand at its point, stored as the fit's
    // scalar and returned; the evaluator is left at the point in its cell,
    // whose number the record keeps with the point values of its derivative
    // trees. Outside the mesh the value is 0, with one warning per record in
    // the run log.
    static double evalat(pdedat* problem, int k, treeval& ev);

    int add(fitrec* rec); // rec: taken over; returns the fit number
    void release();       // every record and the storage

    // The number of the record of this kind whose key equals the request's and
    // whose operand is structurally equal to t; when there is none, a new
    // record is appended with t and the key. t (and, in the last form, w) are
    // taken over: kept by a new record, released when an equal one exists.
    int make_fit(pdedat* problem, tree* t, int number, double real, int kind);
    int make_fit(pdedat* problem, tree* t, int number, const char* name, int kind);
    int make_fit(pdedat* problem, tree* t, int number1, int number2, const char* const names[3],
                 int kind);
    int make_fit(pdedat* problem, tree* t, tree* w, int kind);
    // The general form the four share; key.second is copied into a new record.
    int find_or_add(pdedat* problem, tree* t, const fitkey& key, int kind);

    // The operand of record `number`; the compartment's own tree when the
    // record holds one, and the derivative tree at `column` (a variable) when
    // that compartment holds one. The tree stays the record's. A number outside
    // 1..count is an internal error naming the caller.
    tree* find_fit_tree(int number, int compartment, int column, const char* caller) const;
    // Extends the list of fit numbers by the dependency lists of its members
    // until it is closed (each number once).
    void fit_closure(nvector& list) const;
    // A TIME_INTEGRAL in the list is a script error at its operand.
    void notints(const nvector& list) const;

    // Recomputes fit k of the problem with the evaluator and marks it current:
    // the problem's fit validator does the work; without one it is an error.
    static void validate_fit(pdedat* problem, int k, treeval& ev);
    // The problem's fit validator of this build (fitcompute.cpp): volume,
    // surface and boundary integrals over their selections, extrema over the
    // nodes and in time, VAL at its point, SAVE and LUMP, all with the
    // evaluator; time integrals keep what the time loop stored; other kinds
    // are an internal error until their solvers exist.
    static void compute_fit(pdedat* problem, int k, treeval& ev);
    // The integral of the record's regional trees over the cells of its
    // regions; over the cell faces whose boundary code lies in codes (a face
    // reached from a selected cell on both sides counts half each time), in
    // 3D over the faces of the domain faces in the record's face set.
    static double do_volint(pdedat* problem, const fitrec& rec, treeval& ev);
    static double do_bdryint(pdedat* problem, const fitrec& rec, treeval& ev,
                             const bitvector& codes);
    static double do_surfint(pdedat* problem, const fitrec& rec, treeval& ev);
    // SAVE: the regional tree at every node (in the cell of highest region
    // number that holds it); LUMP: its mean over every live cell.
    // Both run on the problem's worker pool, each worker on its own range of
    // nodes or cells with its own evaluator (partial_save, partial_lump: the
    // bodies of the jobs "dosavethread" and "dolumpthread").
    static void do_save(pdedat* problem, const fitrec& rec, dvector& out, treeval& ev);
    static void do_lump(pdedat* problem, const fitrec& rec, dvector& out, treeval& ev);
    static void partial_save(void* job, int first, int last);
    static void partial_lump(void* job, int first, int last);
    // Brings every listed fit that is neither current nor argument-dependent
    // up to date, with the problem's point evaluator at its solution and time.
    static void validate_fits(pdedat* problem, const nvector& list);
    // Declares stale every fit of the problem whose dependence class is at
    // least level (1 constant, 2 coordinates or time, 3 variables, 4 the
    // eigenvalue) or that is recomputed at every invalidation (time
    // extrema); a fit that reads the time goes stale with the variables'
    // (level 3 and below), since each such call marks a new time or a new
    // guess at one; with a variable (> 0), only those whose operand uses it.
    static void invalidate_fits(pdedat* problem, int level, int variable);
    // Advances every TIME_INTEGRAL of the list over [t0, t1] by the trapezoid
    // rule: its operand at the solution u (time derivatives udot) and time t1
    // against the integrand it recorded last, at t0. t0 = t1 only records the
    // integrand. The fits the operands use are computed at u.
    static void time_integrals(pdedat* problem, const nvector& list, double t0, double t1,
                               dvector2& u, dvector2& udot);
    // GLOBALMIN/GLOBALMAX over the nodes (value and location); TIME_MIN and
    // TIME_MAX: the value now against the extreme value so far, with its time.
    static void find_minmax(pdedat* problem, const fitrec& rec, int k, treeval& ev);

    // Whether fit k of the problem holds a current value once it was
    // computed: a RESOLVE record never does, a Jacobian-element record only
    // with a vector of the mesh's node count.
    static bool computes_current(pdedat* problem, int k);

    // ---- selections of the integrals and boundary operators (fitselect.cpp)
    // Where the record of the problem applies, from its selector numbers and
    // names: regions of a volume integral; regions and faces of a surface
    // operator (3D); regions and boundary segments of a boundary operator
    // (2D). The region set goes in rec.regions, the domain faces in bounds2,
    // the boundary segments (domain edges) in bounds1 and the segments with
    // one region on both sides in halved. kind names the operator in messages.
    static void map_fit_regions(pdedat* problem, fitrec& rec, int kind);
    static void map_fit_faces(pdedat* problem, fitrec& rec, int kind);
    static void map_fit_boundaries(pdedat* problem, fitrec& rec);
    // The four sets of a constraint (regions of its volume integrals, regions,
    // faces and boundary segments of its surface and boundary integrals),
    // sized to the domain's counts and filled from the integrals its tree uses.
    static void map_constraint_fits(pdedat* problem, constrec& c);
    static void find_integrals(pdedat* problem, constrec& c, const tree* t);
    // A selector name at position k (1..3) of the record: the region, FEATURE,
    // layer, boundary path or surface of that name, or UPPER (2) / LOWER (1);
    // 0 for none. must: a name that is not found is a script error at the
    // record's position.
    static int check_fit_region(fitrec& rec, const domain& d, int k, bool must);
    static int check_fit_feature(fitrec& rec, const domain& d, int k, bool must);
    static int check_fit_layer(fitrec& rec, const domain& d, int k, bool must);
    static int check_fit_path(fitrec& rec, const domain& d, int k, bool must);
    static int check_fit_surface(fitrec& rec, const domain& d, int k, bool must);
    static int check_fit_upper(fitrec& rec, int k);

    // ---- points tied to the mesh (fittags.cpp)
    // Ties each point parameter that lies on a joint of the domain to the mesh
    // node at that joint (the parameter's joint tag; 0 on no joint).
    static void tag_movable_points(pdedat* problem);
    // The same for the points of a plot whose tag is above 0.
    static void tag_movable_atpoints(pdedat* problem, const treevector& points, nvector& tags);
    // The mesh node at joint j of the domain, 0 none.
    static int joint_node(const pdedat* problem, int j);
};
