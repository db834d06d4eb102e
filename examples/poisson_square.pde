{ Poisson's equation on the unit square with a known smooth solution:
  -div(grad(u)) = 2 pi^2 sin(pi x) sin(pi y), u = 0 on the boundary,
  whose solution is u = sin(pi x) sin(pi y). }
TITLE 'Poisson on the unit square'
SELECT ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  exact = sin(pi*x)*sin(pi*y)
  peak = val(u, 0.5, 0.5)
  total = integral(u)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: -div(grad(u)) = 2*pi^2*exact
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT peak
    REPORT total
    REPORT l2error
END

The answers a run must report (checked by the examples test):
  peak = 1 +- 1e-4
  total = 0.405284735 +- 1e-5
  l2error < 1e-4
