{ A one-dimensional problem: -u'' = pi^2 sin(pi x) on (0, 1) with u = 0 at
  both ends, whose solution is u = sin(pi x). }
TITLE 'a rod in 1D'
COORDINATES CARTESIAN1
SELECT ERRLIM = 1e-5
VARIABLES
  u
DEFINITIONS
  exact = sin(pi*x)
  middle = val(u, 0.5)
  total = integral(u)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: -dx(dx(u)) = pi^2*exact
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0
PLOTS
  SUMMARY PRINTONLY
    REPORT middle
    REPORT total
    REPORT l2error
END

The answers a run must report (checked by the examples test):
  middle = 1 +- 1e-5
  total = 0.636619772 +- 1e-6
  l2error < 1e-6
