{ A nonlinear conduction problem: the conductivity 1 + u^2 grows with the
  temperature. The source is made so that u = sin(pi x) sin(pi y) solves
  -div((1 + u^2) grad(u)) = f on the unit square with u = 0 on its edges.
  The run solves it by Newton's method. }
TITLE 'nonlinear conduction'
SELECT ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  s = sin(pi*x)*sin(pi*y)
  gradsq = pi^2*((cos(pi*x)*sin(pi*y))^2 + (sin(pi*x)*cos(pi*y))^2)
  f = 2*pi^2*s*(1 + s^2) - 2*s*gradsq
  peak = val(u, 0.5, 0.5)
  total = integral(u)
  l2error = sqrt(integral((u - s)^2))
EQUATIONS
  u: -div((1 + u^2)*grad(u)) = f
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
