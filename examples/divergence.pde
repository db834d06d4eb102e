{ The divergence theorem on an L-shaped plate: the flux of grad(u) out of
  the boundary equals the integral of the source div(grad(u)) over the plate.
  The solution u = 3 - x^2 - 2 y^2 + x y is held on the boundary; its source
  is -div(grad(u)) = 6 everywhere, so the source integrates to 6 times the
  area 3 and the flux is -18. The quadratic basis holds u exactly, so the
  values, the integrals and the profiles along a line and around the
  boundary come out as the formulas give them. }
TITLE 'divergence theorem'
SELECT ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  exact = 3 - x^2 - 2*y^2 + x*y
  f = 6
  source = integral(f)
  flux = bintegral(normal(grad(u)))
  balance = source + flux
  corner = val(u, 1, 1)
  upper = val(u, 0.5, 1.5)
EQUATIONS
  u: -div(grad(u)) = f
BOUNDARIES
  REGION 'plate'
    START 'outer' (0,0) VALUE(u) = exact
    LINE TO (2,0) TO (2,1) TO (1,1) TO (1,2) TO (0,2) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT corner
    REPORT upper
    REPORT source
    REPORT flux
    REPORT balance
  { u along y = 0.5: 2.5 + x/2 - x^2, whose integral from 0 to 2 is 10/3. }
  ELEVATION(u) FROM (0,0.5) TO (2,0.5) PRINTONLY
  { The outward flux around the whole boundary: its integral is the flux. }
  ELEVATION(normal(grad(u))) ON 'outer' PRINTONLY
END

The answers a run must report (checked by the examples test):
  corner = 1 +- 1e-6
  upper = -1 +- 1e-6
  source = 18 +- 1e-6
  flux = -18 +- 1e-4
  balance = 0 +- 1e-4
