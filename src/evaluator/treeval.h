// treeval: the evaluator of expression trees at one point of a problem --
// scalars, vectors, complex pairs, arrays over the basis functions of a cell
// and their integrals over the cell (element vectors and matrices), ARRAY and
// MATRIX values, and the value of every leaf. The point is a local evaluator
// (locrec) bound to a cell workspace (element); both are borrowed, as are the
// problem and its data. Each thread that evaluates owns its evaluators (four
// in its evaluation workspace); an evaluator owns its quadrature rules, its
// point evaluators and its work stacks, and allocates nothing once warm.
// Scalars and leaves: treeval.cpp, treeleaf.cpp; integrals: treeintegrals.cpp;
// arrays and matrices: treearrays.cpp.
#pragma once

#include "baselib/dpoint3vector.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"
#include "baselib/dvectorpool.h"
#include "baselib/lvector.h"
#include "baselib/lvectorpool.h"
#include "baselib/nvector.h"
#include "domain/evalservice.h"
#include "mesh/locvector.h"
#include "mesh/quadrature.h"
#include "numerics/dmatrix.h"
#include "numerics/dtensor.h"
#include "numerics/matrixpool.h"
#include "numerics/tableinterp.h"

#include <cstdint>
#include <vector>

class bitvector;
class element;
class formulas;
struct fitrec;
struct paramrec;
struct tablerec;
class splinecurve;
class splinesurf;
struct xferrec;
class locrec;
class paramtable;
class pdedat;
struct tree;

// A stack of work containers used in stack order without locks: reserve(k)
// returns the count b in use, makes slots b + 1 .. b + k available and raises
// the count to b + k; the caller sets the count back to b when done. Slots are
// made once and kept.
template <class T> class evalstack
{
public:
    evalstack() = default;
    ~evalstack();
    evalstack(const evalstack&) = delete;
    evalstack& operator=(const evalstack&) = delete;

    int reserve(int k)
    {
        const int b = used;
        if (capacity < b + k) grow(b + k);
        used = b + k;
        return b;
    }
    T& operator[](int i) { return *slots[i]; } // 1..count
    void grow(int n);                          // at least n slots

    int used = 0;

private:
    T** slots = nullptr; // owned, with every container: capacity + 1 entries
    int capacity = 0;
};

class treeval final : public pointevaluator
{
public:
    // flags
    static constexpr std::uint8_t near_zero_divisor = 1;
    static constexpr std::uint8_t negative_root = 2;
    static constexpr int max_calls = 10; // nested user-function calls

    treeval();  // construct
    ~treeval(); // destruct: everything in reverse order
    treeval(const treeval&) = delete;
    treeval& operator=(const treeval&) = delete;

    // ---- construction and binding
    // Volume and face rules for a problem's dimension (1..3) and basis order (1..3).
    void set_rules(int dimension, int order);
    // Binds to a problem: clears the state of the last evaluation, takes the
    // problem's time and the views of its solution and time-derivative vectors.
    void bind_problem(pdedat* p);

    // ---- evaluation at the current point (treeval.cpp)
    double eval(const tree* t);
    int eval_vec(dpoint3& out, const tree* t); // 0 Scalar (out = (v, 0, 0)), 1 Vector
    double eval_at_xy(const tree* t, double x, double y);
    double eval_at_xyz(const tree* t, const dpoint3& p);
    double eval_at_region(const tree* t, const dpoint3& p, int region);
    int eval_vector_at(dpoint3& out, const tree* t, const dpoint3& p);
    // For the domain and the meshes: the value at p outside every cell, with
    // flags cleared first; false when flagged or not finite.
    bool value_at(const tree* f, const dpoint3& p, double& v) override;
    bool vector_at(const tree* g, const dpoint3& p, dpoint3& v) override;
    // The recursive evaluators (untraced hot paths).
    double eval_scalar(const tree* t);
    // The same value by the tree's flattened form (treeflat.cpp): the nodes
    // in the order eval_scalar visits them, run as one loop.
    double eval_flat(const tree* t);
    int eval_vector(dpoint3& out, const tree* t);
    int eval_complex(double (&out)[2], const tree* t);
    double eval_function(const tree* node, double x);
    double power(double x, double p, const tree* node);
    void eval_point(dpoint3& out, const tree* t, int dimension);
    double evalat(const tree* node);

    // ---- error reports (all raise)
    [[noreturn]] void treetrap(const tree* node, const char* message) override;
    [[noreturn]] void illegal_operator(const tree* node);
    [[noreturn]] void bad_fit(const tree* node);
    [[noreturn]] void size_mismatch(const tree* node, const dvector& first, const dvector& second);
    [[noreturn]] void size_mismatch_test(const tree* node, const dvector& v, int n);

    // ---- leaves (treeleaf.cpp)
    double eval_leaf(const tree* node);
    int current_mode() const;
    double value_by_code(int code);
    double table_value(const tree* node);
    double eval_xfer(const tree* node);
    void eval_error_limits();
    double array_element(const tree* node, double x);            // `arrayix`
    double matrix_element(const tree* node, double a, double b); // `matrixix`

    // ---- cell binding and element integrals (treeintegrals.cpp)
    void bind_cell(element& cell, int basis);
    // The test functions of the bound cell's integrals from here on: the
    // second basis `basis` at its volume points, or (0 or the cell's own
    // basis) the cell's own. The points stay where they are, with what they
    // hold of the cell's own basis.
    void weigh_with(int basis);
    void bind_faces(element& cell);
    // Binds the cell for integrals over its faces alone: the faces as
    // bind_faces places them (from the map of the first volume point, placed
    // for them); no volume point is bound, so that a volume integral after it
    // is empty (bind_cell binds them). Without faces only the first volume
    // point is placed, with the cell's map: a bind_faces after it places
    // them as bind_sides would have.
    void bind_sides(element& cell, bool faces = true);
    bool shares_map(const element& cell) const;
    void note_straight(const element& cell);
    void face_weights(locrec& p, double w, int face, int dimension);
    void basis_values(dvector& out, const tree* node);
    void test_values(dvector& out, int k, int l);
    void eval_basis(dvector& out, const tree* t);
    void binop_basis(dvector& out, int op, const tree* node, double s);
    void vector_basis(dvector& out, const tree* node);
    void integral_basis(dvector& out, const tree* node);
    void basis_term(dvector& out, const tree* t, const bitvector* regions);
    void galerkin_term(dvector& out, const tree* t);
    void volume_galerkin(dvector& out, const tree* t);
    // The coefficients of the integrals that volume_galerkin evaluates at its
    // points: while a record is set, each volume_galerkin keeps them in it in
    // order (in place of what it held); while a reuse is set, each takes them
    // back in that order instead of evaluating -- for the same tree at the
    // same points of the same cell on the same solution, where evaluating
    // again would only repeat them. A record whose evaluation drew random
    // numbers is left empty (each evaluation draws anew), and an empty one is
    // not reused. Null stops either; binding a cell or a problem stops both.
    void keep_coefficients(std::vector<double>* into);
    void reuse_coefficients(const std::vector<double>* from);
    // Coefficients known beforehand: while set, the integral j (from 0, in
    // the order volume_galerkin meets them) of a term at volume point q
    // takes values[(q - 1) stride + index[j]] in place of evaluating, where
    // j < count and index[j] >= 0 (a value of the same tree at the same
    // point on the same solution). Null stops it; binding a cell or a
    // problem stops it.
    void give_coefficients(const double* values, const std::int16_t* index, int count, int stride);
    double surface_term(const tree* t);
    void surface_galerkin(dvector& out, const tree* t, int face);
    void jacobian_term(dmatrix& m, const tree* t);
    void volume_jacobian(dmatrix& m, const tree* t);
    void jacobian_column(dmatrix& m, const tree* t);
    void gradient_jacobians(dmatrix& mx, bool wx, dmatrix& my, bool wy, dmatrix& mz, bool wz,
                            const tree* t);
    void surface_term_basis(dvector& out, const tree* t);
    void surface_jacobian(dmatrix& m, const tree* t, int face);
    static void outer_product(dmatrix& m, const dvector& a, const dvector& b);
    double volume_integral(const tree* t);
    double surface_integral(const tree* t, int face);
    int upwind_weights(const tree* D, const tree* V, double factor);
    double upwind_factor(double d, const dpoint3& v, double h);
    int reserve_vectors(int k) { return workv.reserve(k); }
    int reserve_matrices(int k) { return workm.reserve(k); }

    // ---- arrays and matrices (treearrays.cpp)
    void eval_array(dvector& out, const tree* t);
    void eval_matrix(dmatrix& out, const tree* t);
    void array_unop(dvector& out, const tree* node);
    void array_binop(dvector& out, const tree* node);
    void matrix_unop(dmatrix& out, const tree* node);
    void matrix_binop(dmatrix& out, const tree* node);

    // ---- state, in the order of the record
    std::int32_t depth = 0;
    std::uint8_t flags = 0; // near_zero_divisor, negative_root
    // MIN, MAX and IF history: doubled, + 1 for the second way. Unsigned: the
    // pattern keeps its low 32 bits however many branches an evaluation takes.
    std::uint32_t branches = 0;
    dvector2 argvalues;                   // owned: arguments of each open user-function call
    nvector argfuns;                      // owned: function of each open call, innermost last
    pdedat* problem = nullptr;            // borrowed
    formulas* formulation = nullptr;      // borrowed: the problem's
    paramtable* params = nullptr;         // borrowed: the formulation's
    quadrature volume_rule;               // owned
    quadrature face_rule;                 // owned
    locvector volpoints;                  // owned: one evaluator per volume point
    locvector facepoints[5];              // owned: per face 1..4, one per face point
    locrec* point = nullptr;              // borrowed: the current point
    std::uint8_t nbasis = 0;              // basis functions of the bound basis
    std::uint8_t npoints = 0;             // volume points bound
    std::uint8_t pointno = 0;             // the point an integral loop is at
    std::uint8_t upwinding = 0;           // upwinded test functions in force
    element* cell = nullptr;              // borrowed: the current cell
    double time = 0.0;                    // the value of t
    dvector2* solution = nullptr;         // borrowed: nodal values per variable
    dvector2* udot = nullptr;             // borrowed: their time derivatives
    int mode = 0;                         // of LAMBDA, MODE, eigenfunctions; 0: the problem's
    const bitvector* regionset = nullptr; // borrowed: the region selection of an integral
    evalstack<dvector> workv;             // work vectors, stack order
    evalstack<dmatrix> workm;             // work matrices, stack order
    dvector sharedvals;                   // owned: value of each shared slot
    dvector sumvars;                      // owned: summation variables
    dpoint3vector sharedvecs;             // owned: vector or complex value of each shared slot
    dvector2 sharedarrays;                // owned: basis array of each shared slot
    dmatrix workmatrix;                   // owned: derivatives of spline surfaces
    std::int64_t counters[2] = {0, 0};
    std::uint64_t draws = 0;    // random numbers drawn
    dvectorpool vpool;          // owned: work vectors of array evaluation
    lvectorpool ipool;          // owned: work index vectors
    matrixpool mpool;           // owned: work matrices
    const tree* root = nullptr; // the tree whose evaluation runs, for reports
    const tree* node = nullptr; // the node being evaluated

    // Search state of table and spline lookups, per table of the problem:
    // this evaluator's own, so that threads never share a hint.
    std::vector<tablecursor> cursors;
    std::vector<int> splinehints; // two per table
    dtensor surfacework;          // partial derivatives of a spline surface
    dvector tablework;            // the components of a spline lookup
    lvector pivots;               // pivots of an array divided by a matrix

private:
    // One level of a chain of sums, differences or products walked without
    // recursion: the node, which child continues the chain, and the value of
    // the other child when it was evaluated on the way down.
    struct chainlink
    {
        const tree* node;
        std::uint8_t spine; // 1 or 2
        double other;
    };
    std::vector<chainlink> chain;      // owned: a stack shared by nested chains
    std::vector<dvector*> chainarrays; // views of work vectors of array chains

    // One term of a Jacobian that is a sum of products: the integral of a test
    // table times scalar factors times one basis table (a constant times
    // grad.grad, a coefficient times a mass matrix, ...). The factors are in
    // the order the tree evaluates them.
    struct productterm
    {
        static constexpr int max_factors = 6;
        const tree* factors[max_factors];
        std::uint8_t nfactors;
        std::uint8_t test;  // derivative of the test table, 0..3
        std::uint8_t basis; // derivative of the basis table, 0..3
        bool negative;
    };
    static constexpr int max_product_terms = 16;
    // The terms of a tree met before (count -1: not a sum of product terms),
    // in slots chosen by the tree's address (see product_plan). They hold
    // while the trees do: binding to a problem forgets them, and every pass
    // binds first.
    struct productplan
    {
        const tree* root = nullptr;
        int count = -1;
        productterm terms[max_product_terms];
    };
    static constexpr int plan_slots = 32;
    productplan plans[plan_slots];
    // The volume rule's sums of products of reference tables (see
    // reference_jacobian): for tables a, b of {value, the gradients along the
    // reference directions 1..d}, a block of rows x cols entries, the sum over
    // the rule's points of its weight times the test function's table a at
    // row i times the basis function's table b at column j. The same for
    // every cell of these bases. A pass takes a few pairs of bases in turn
    // (the solution's own, an error basis for the rows): a few slots, the
    // oldest made again for a rule or pair met anew.
    struct refproducts
    {
        int dimension = -1, points = -1, test_basis = -1, basis = -1, rows = 0, cols = 0;
        std::vector<double> blocks; // block (a, b) at (a (d + 1) + b) rows cols, row-major
    };
    static constexpr int product_slots = 4;
    refproducts products[product_slots];
    int next_products = 0;         // the slot a new pair takes
    std::uint8_t second_bound = 0; // the second basis the volume points hold (0: none)

    // The values of a linear cell map's basis at the volume rule's points,
    // from 1 at (point - 1) (basis::max_nodes + 1): the same in every cell,
    // made again for another map basis or rule (map_basis -1: none made).
    std::vector<double> map_values;
    int map_basis = -1;

    // The straight cell the volume points were last bound to: its number,
    // vertices and map (cell 0: none), which the face points may share.
    std::int32_t straight_cell = 0;
    dpoint3 straight_vertices[4];
    double straight_map[3][4] = {};

    // A scalar tree laid out flat: its nodes in the order eval_scalar
    // evaluates them (children before their parent, left before right), each
    // a step on a stack of values. An IF is three steps around its parts:
    // `branch` before the condition, `test` after it (on false it jumps to
    // the second way), `jump` after the first way (over the second). Nodes
    // without steps of their own (SWAGE, SUM, calls, vectors, ...) are one
    // step that evaluates their subtree.
    // clang-format off
    enum class flatcode : std::uint8_t {
        zero, constant, xcoord, ycoord, zcoord, leaf, negate, function, add, subtract, multiply,
        binary, define, reference, subtree, branch, test, jump
    };
    // clang-format on
    struct flatstep
    {
        const tree* node; // view
        flatcode code;
        std::uint32_t skip = 0; // test, jump: the steps passed over when it jumps
    };
    // The laid-out trees, in slots chosen by the root's address; count 0: a
    // tree evaluated by eval_scalar itself (a single node). Forgotten when
    // binding to a problem, and whenever any tree node was made or destroyed
    // since they were laid out.
    struct flatplan
    {
        const tree* root = nullptr;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    static constexpr int flat_slots = 64;
    flatplan flatplans[flat_slots];
    std::vector<flatstep> flatsteps; // owned: the steps of every plan
    std::vector<double> flatstack;   // owned: values of the running plan
    std::uint64_t flat_turnover = 0; // the tree turnover the plans were made at
    bool flat_running = false;       // a plan runs: a nested call recurses
    bool flat_components = false;    // vector components run laid out (eval_vector_at)

    // The coefficient record and reuse of volume_galerkin.
    std::vector<double>* kept = nullptr;         // borrowed: keep_coefficients
    std::uint64_t kept_draws = 0;                // draws when the record began
    const std::vector<double>* reused = nullptr; // borrowed: reuse_coefficients
    std::size_t reused_next = 0;                 // the next value to take back
    const double* given = nullptr;               // borrowed: give_coefficients
    const std::int16_t* given_index = nullptr;   // borrowed
    int given_count = 0, given_stride = 0;

    const flatplan& flat_plan(const tree* t);
    void lay_out(flatplan& plan, const tree* t);
    void forget_flat_plans();

    const productplan& product_plan(const tree* t);
    static bool scalar_array(const tree* t);
    static bool product_factor(const tree* t, productterm term, productterm* terms, int& count);
    static bool product_terms(const tree* t, bool negative, productterm* terms, int& count);
    bool product_jacobian(dmatrix& m, const tree* t);
    bool reference_jacobian(dmatrix& m, const productterm* terms, int count);
    const refproducts& reference_products(int d, int rows, int cols);
    bool stepped_galerkin(dvector& out, const tree* t);
    bool reference_galerkin(dvector& out, const tree* t);

    double binop_scalar(int op, double a, double b, const tree* node);
    double eval_chain(const tree* t);
    double weird_scalar(const tree* t);
    double complex_scalar(const tree* t);
    double vector_scalar(const tree* t);
    void vector_param(dpoint3& out, const tree* t);
    void vector_unop(dpoint3& out, const tree* t);
    void vector_binop(dpoint3& out, const tree* t);
    void vector_function(dpoint3& out, const tree* t);
    int weird_vector(dpoint3& out, const tree* t);
    void complex_unop(double (&out)[2], const tree* t);
    void complex_binop(double (&out)[2], const tree* t);
    void complex_by_complex(double (&out)[2], const tree* t, const double (&a)[2],
                            const double (&b)[2]);
    void complex_by_real(double (&out)[2], const tree* t, const double (&a)[2], double s);
    void real_by_complex(double (&out)[2], const tree* t, double s, const double (&b)[2]);
    void complex_function(double (&out)[2], const tree* t);
    void weird_complex(double (&out)[2], const tree* t);
    double call_function(const tree* t);
    double sum_scalar(const tree* t);
    bool boundary_normal(dpoint3& n);
    double stored_point(int param, int k);
    tablecursor& cursor(int table);
    int* spline_hints(int table);
    double param_value(const tree* node, int number);
    double fit_scalar(const tree* node, int f);
    void ensure_fit(int f);
    double field_value(const tree* node, const dvector& field);
    double variable_value(const tree* node);
    double jump_value(const tree* node);
    [[noreturn]] void jump_without_neighbour(const tree* node, double here, const locrec* other);
    double eigenfunction_value(const tree* node);
    double argument_value(const tree* node);
    [[noreturn]] void illegal_argument(int function, int argument);
    double basis_norm(const tree* node);
    double fit_field_value(const tree* node);
    double lump_value(const tree* node);
    double spot_value(const tree* node);
    double deltat_value(const tree* node);
    double val_value(const tree* node);
    [[noreturn]] void val_undefined(const fitrec* rec);
    double curve_value(const splinecurve& s, double x, int order, int* hint);
    void check_range(const tablerec& rec, const double* q);
    double surface_value(const splinesurf& s, double u, double v, int* hints);
    double xfer_field(const tree* node, xferrec* rec, int component);
    void combine_arrays(dvector& out, int op, const dvector& b, const tree* node, bool scalar_left);
    const dvector& test_table(int k, int l, bool own_basis);
    void val_basis(dvector& out, const tree* node);
    void weird_basis(dvector& out, const tree* node);
    double array_op(int op, double a, double b, double s, const tree* node);
    [[noreturn]] void divide_by_zero(const tree* node, double a, double b);
    void component_basis(dvector& out, const tree* v, int k);
    void add_weighted(dvector& out, const dvector& w, double s, const tree* node);
    void sum_arrays(dvector& out, const dvector& b, bool subtract, const tree* node);
    static bool nonzero(const dmatrix& m);
    [[noreturn]] void jacobian_mismatch(const dmatrix& m, const dmatrix& T, const tree* node);
    paramrec* locked_param(const tree* node, int number, int region, bool matrix);
    void lock_param(int number, bool matrix);
    [[noreturn]] void index_range(const tree* node);
    [[noreturn]] void report_illegal(const tree* node);
    static void copy_vector(dvector& to, const dvector& from);
};
