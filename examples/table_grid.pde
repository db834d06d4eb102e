{ Tables of a solution on a grid of 11 x 11 points, for another program or
  another script to read: Poisson's equation on the unit square with the
  solution u = sin(pi x) sin(pi y). The first table holds u and the exact
  solution in the layout that TABLE definitions read back; the second one
  line per point, laid out by its FORMAT: x, y, u and dx(u) apart by commas
  after a header in braces whose last line holds the closing brace alone
  (the loadtxt of numpy reads the lines after it, the comma as delimiter). }
TITLE 'tables on a grid'
SELECT ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  exact = sin(pi*x)*sin(pi*y)
  peak = val(u, 0.5, 0.5)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: -div(grad(u)) = 2*pi^2*exact
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT peak
    REPORT l2error
  TABLE(u, exact) POINTS=11
  TABLE(u, dx(u)) POINTS=11 FORMAT '#x,#y#R,#I' FILE 'table_grid_points.txt'
END

The answers a run must report (checked by the examples test):
  peak = 1 +- 1e-4
  l2error < 1e-4
