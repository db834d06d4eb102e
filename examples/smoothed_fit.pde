{ FIT read through VAL and an integral. Poisson's equation on the unit square
  with u = x^2 + y^2 on the boundary and div(grad(u)) = 4: u = x^2 + y^2,
  which the quadratic cells hold exactly, and so does its FIT. A FIT with
  the smoothing weight w solves f - 4 w^2 div(grad(f)) = u with no condition
  on the boundary: for this u, f = u + 16 w^2, a lift of 0.64 at w = 0.2,
  everywhere on the square. }
TITLE 'smoothed fit'
VARIABLES
  u
DEFINITIONS
  plain = fit(u)
  smoothed = fit(u, 0.2)
  centre = val(plain, 0.5, 0.5)
  lift = val(smoothed - u, 0.3, 0.7)
  corner = val(smoothed - u, 1, 1)
  total = integral(plain)
EQUATIONS
  u: div(grad(u)) = 4
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = x^2 + y^2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(smoothed - u)
  SUMMARY PRINTONLY
    REPORT centre
    REPORT lift
    REPORT corner
    REPORT total
END

The answers a run must report (checked by the examples test):
  centre = 0.5 +- 1e-6
  lift = 0.64 +- 1e-4
  corner = 0.64 +- 1e-4
  total = 0.666666667 +- 1e-6
