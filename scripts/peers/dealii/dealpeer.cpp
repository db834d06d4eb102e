// dealpeer: the peer side of the solver comparison's rows in deal.II
// (Debian's libdeal.ii-dev), with the library's own tools at their usual
// best: quadratic Lagrange elements (Q2) on a uniform mesh of squares or
// cubes, CG with Trilinos' algebraic multigrid (ML), one thread. Built and
// run only by scripts/compare-solver, which measures the whole process.
//
//   dealpeer poisson2 N        -div(grad(u)) = 2 pi^2 u on the unit square,
//                              N x N cells, u = sin(pi x) sin(pi y)
//   dealpeer poisson3 N        the same on the unit cube, N^3 cells,
//                              u = sin(pi x) sin(pi y) sin(pi z)
//   dealpeer heat N STEPS      u_t = div(grad(u)) on the unit square to
//                              t = 0.1 from sin(pi x) sin(pi y), Crank-
//                              Nicolson with STEPS equal steps
//   dealpeer modes N           the six lowest Dirichlet eigenvalues of the
//                              unit square by shift-invert about 0
//
// Prints "unknowns N" and "l2 E": the L2 error against the exact solution
// (at t = 0.1 for heat), or for modes the largest relative error of the six
// eigenvalues (2, 5, 5, 8, 10, 10 pi^2).
#include <deal.II/base/function.h>
#include <deal.II/base/mpi.h>
#include <deal.II/base/quadrature_lib.h>
#include <deal.II/dofs/dof_handler.h>
#include <deal.II/dofs/dof_tools.h>
#include <deal.II/fe/fe_q.h>
#include <deal.II/fe/fe_values.h>
#include <deal.II/grid/grid_generator.h>
#include <deal.II/grid/tria.h>
#include <deal.II/lac/affine_constraints.h>
#include <deal.II/lac/arpack_solver.h>
#include <deal.II/lac/dynamic_sparsity_pattern.h>
#include <deal.II/lac/full_matrix.h>
#include <deal.II/lac/solver_cg.h>
#include <deal.II/lac/solver_control.h>
#include <deal.II/lac/trilinos_precondition.h>
#include <deal.II/lac/trilinos_sparse_matrix.h>
#include <deal.II/lac/vector.h>
#include <deal.II/numerics/vector_tools.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace dealii;

namespace {

// prod sin(pi x_i), scaled by a factor.
template <int dim> class SineProduct : public Function<dim>
{
public:
    explicit SineProduct(double factor = 1) : factor(factor) {}
    double value(const Point<dim>& p, unsigned int = 0) const override
    {
        double v = factor;
        for (int d = 0; d < dim; ++d)
            v *= std::sin(numbers::PI * p[d]);
        return v;
    }

private:
    double factor;
};

// Q2 on N^dim cells of the unit square or cube, u = 0 on the boundary. Every
// matrix has the boundary's rows and columns eliminated, a diagonal entry
// left in each such row.
template <int dim> struct Discretisation
{
    Triangulation<dim> mesh;
    FE_Q<dim> fe{2};
    DoFHandler<dim> dofs{mesh};
    AffineConstraints<double> constraints;
    DynamicSparsityPattern pattern;

    explicit Discretisation(unsigned int cells)
    {
        GridGenerator::subdivided_hyper_cube(mesh, cells, 0, 1);
        dofs.distribute_dofs(fe);
        VectorTools::interpolate_boundary_values(dofs, 0, Functions::ZeroFunction<dim>(),
                                                 constraints);
        constraints.close();
        pattern.reinit(dofs.n_dofs(), dofs.n_dofs());
        DoFTools::make_sparsity_pattern(dofs, pattern, constraints, false);
    }

    // K_weight K + M_weight M and the load of f = dim pi^2 prod sin(pi x_i)
    // into SYSTEM and LOAD (if given), boundary rows eliminated.
    void assemble(double k_weight, double m_weight, TrilinosWrappers::SparseMatrix& system,
                  Vector<double>* load)
    {
        system.reinit(pattern);
        if (load) load->reinit(dofs.n_dofs());
        const QGauss<dim> quadrature(3);
        FEValues<dim> values(fe, quadrature,
                             update_values | update_gradients | update_quadrature_points |
                                 update_JxW_values);
        const unsigned int n = fe.n_dofs_per_cell();
        FullMatrix<double> cell_matrix(n, n);
        Vector<double> cell_load(n);
        std::vector<types::global_dof_index> indices(n);
        const SineProduct<dim> source(dim * numbers::PI * numbers::PI);
        for (const auto& cell : dofs.active_cell_iterators()) {
            values.reinit(cell);
            cell_matrix = 0;
            cell_load = 0;
            for (unsigned int q = 0; q < quadrature.size(); ++q) {
                const double dx = values.JxW(q);
                const double f = source.value(values.quadrature_point(q));
                for (unsigned int i = 0; i < n; ++i) {
                    for (unsigned int j = 0; j < n; ++j)
                        cell_matrix(i, j) +=
                            (k_weight * (values.shape_grad(i, q) * values.shape_grad(j, q)) +
                             m_weight * values.shape_value(i, q) * values.shape_value(j, q)) *
                            dx;
                    cell_load(i) += f * values.shape_value(i, q) * dx;
                }
            }
            cell->get_dof_indices(indices);
            if (load)
                constraints.distribute_local_to_global(cell_matrix, cell_load, indices, system,
                                                       *load);
            else
                constraints.distribute_local_to_global(cell_matrix, indices, system);
        }
        system.compress(VectorOperation::add);
    }

    double l2_error(const Vector<double>& u, double factor) const
    {
        Vector<float> per_cell(mesh.n_active_cells());
        VectorTools::integrate_difference(dofs, u, SineProduct<dim>(factor), per_cell,
                                          QGauss<dim>(4), VectorTools::L2_norm);
        return VectorTools::compute_global_error(mesh, per_cell, VectorTools::L2_norm);
    }
};

TrilinosWrappers::PreconditionAMG::AdditionalData amg_settings()
{
    TrilinosWrappers::PreconditionAMG::AdditionalData data;
    data.elliptic = true;
    data.higher_order_elements = true;
    return data;
}

// CG with the multigrid to a relative residual of 1e-10.
void solve(const TrilinosWrappers::SparseMatrix& a, const TrilinosWrappers::PreconditionAMG& amg,
           Vector<double>& u, const Vector<double>& b)
{
    SolverControl control(100000, 1e-10 * b.l2_norm());
    SolverCG<Vector<double>> cg(control);
    cg.solve(a, u, b, amg);
}

void report(types::global_dof_index unknowns, double error)
{
    std::printf("unknowns %llu\nl2 %.10g\n", static_cast<unsigned long long>(unknowns), error);
}

template <int dim> void poisson(unsigned int cells)
{
    Discretisation<dim> d(cells);
    TrilinosWrappers::SparseMatrix a;
    Vector<double> b;
    d.assemble(1, 0, a, &b);
    TrilinosWrappers::PreconditionAMG amg;
    amg.initialize(a, amg_settings());
    Vector<double> u(d.dofs.n_dofs());
    solve(a, amg, u, b);
    d.constraints.distribute(u);
    report(d.dofs.n_dofs(), d.l2_error(u, 1));
}

// Crank-Nicolson: (M + dt/2 K) u(n+1) = (M - dt/2 K) u(n), one matrix and
// one multigrid for all steps.
void heat(unsigned int cells, unsigned int steps)
{
    Discretisation<2> d(cells);
    const double end = 0.1, dt = end / steps;
    TrilinosWrappers::SparseMatrix left, right;
    d.assemble(dt / 2, 1, left, nullptr);
    d.assemble(-dt / 2, 1, right, nullptr);
    TrilinosWrappers::PreconditionAMG amg;
    amg.initialize(left, amg_settings());
    Vector<double> u(d.dofs.n_dofs()), b(d.dofs.n_dofs());
    VectorTools::interpolate(d.dofs, SineProduct<2>(), u);
    for (unsigned int k = 0; k < steps; ++k) {
        right.vmult(b, u);
        d.constraints.set_zero(b);
        solve(left, amg, u, b);
    }
    report(d.dofs.n_dofs(), d.l2_error(u, std::exp(-2 * numbers::PI * numbers::PI * end)));
}

// Applies the stiffness matrix's inverse, for the shift-invert iteration.
struct Inverse
{
    const TrilinosWrappers::SparseMatrix& a;
    const TrilinosWrappers::PreconditionAMG& amg;

    void vmult(Vector<double>& dst, const Vector<double>& src) const
    {
        SolverControl control(100000, 1e-12 * src.l2_norm());
        SolverCG<Vector<double>> cg(control);
        dst = 0;
        cg.solve(a, dst, src, amg);
    }
};

// The boundary rows keep a diagonal entry in both matrices: their spurious
// eigenvalues are of the order of h^-2, far above the six sought.
void modes(unsigned int cells)
{
    Discretisation<2> d(cells);
    TrilinosWrappers::SparseMatrix a, m;
    d.assemble(1, 0, a, nullptr);
    d.assemble(0, 1, m, nullptr);
    TrilinosWrappers::PreconditionAMG amg;
    amg.initialize(a, amg_settings());
    const unsigned int wanted = 6;
    std::vector<std::complex<double>> values(wanted);
    std::vector<Vector<double>> vectors(wanted + 1, Vector<double>(d.dofs.n_dofs()));
    SolverControl control(d.dofs.n_dofs(), 1e-10);
    ArpackSolver::AdditionalData data(20, ArpackSolver::largest_magnitude, true);
    ArpackSolver arpack(control, data);
    arpack.set_shift(0);
    arpack.solve(a, m, Inverse{a, amg}, values, vectors, wanted);
    std::vector<double> found;
    for (const auto& v : values)
        found.push_back(v.real());
    std::sort(found.begin(), found.end());
    const double exact[] = {2, 5, 5, 8, 10, 10};
    double worst = 0;
    for (unsigned int i = 0; i < wanted; ++i) {
        const double e = exact[i] * numbers::PI * numbers::PI;
        worst = std::max(worst, std::abs(found[i] - e) / e);
    }
    report(d.dofs.n_dofs(), worst);
}

int usage()
{
    std::fprintf(stderr, "usage: dealpeer poisson2|poisson3|modes N | heat N STEPS\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // One process, one thread.
    Utilities::MPI::MPI_InitFinalize mpi(argc, argv, 1);
    if (argc < 3) return usage();
    const std::string row = argv[1];
    const int cells = std::atoi(argv[2]);
    if (cells < 1) return usage();
    if (row == "poisson2")
        poisson<2>(cells);
    else if (row == "poisson3")
        poisson<3>(cells);
    else if (row == "modes")
        modes(cells);
    else if (row == "heat" && argc > 3 && std::atoi(argv[3]) > 0)
        heat(cells, std::atoi(argv[3]));
    else
        return usage();
    return 0;
}
