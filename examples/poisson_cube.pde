{ Poisson's equation on the unit cube, a square extruded from z = 0 to
  z = 1, with a known smooth solution:
  -div(grad(u)) = 3 pi^2 sin(pi x) sin(pi y) sin(pi z), u = 0 on the boundary,
  whose solution is u = sin(pi x) sin(pi y) sin(pi z). }
TITLE 'Poisson on the unit cube'
COORDINATES CARTESIAN3
SELECT ERRLIM = 2e-3
VARIABLES
  u
DEFINITIONS
  exact = sin(pi*x)*sin(pi*y)*sin(pi*z)
  peak = val(u, 0.5, 0.5, 0.5)
  total = integral(u)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: -div(grad(u)) = 3*pi^2*exact
EXTRUSION z = 0, 1
BOUNDARIES
  SURFACE 1 VALUE(u) = 0
  SURFACE 2 VALUE(u) = 0
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT peak
    REPORT total
    REPORT l2error
END

The answers a run must report (checked by the examples test), with the
default quadratic (10-node) tetrahedra:
  peak = 1 +- 0.002
  total = 0.258012275 +- 0.0005
  l2error < 0.002
