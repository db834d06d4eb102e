{ Laplace's equation on an L-shaped domain whose re-entrant corner at the
  origin makes the solution singular there: u = r^(2/3) sin(2 theta / 3),
  held on the whole boundary. The mesh is refined around the corner until
  the error estimate meets ERRLIM. The solution on a grid of 9 x 9 points
  over the domain's box goes to a netCDF file and a table; the grid points
  of the missing quarter (x > 0, y < 0) have no value there: netCDF's
  missing value, nan in the table. }
TITLE 'L-shaped domain'
SELECT ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  r = sqrt(x^2 + y^2)
  theta = atan2(y, x)   { the angle from the x axis, in [0, 2 pi) }
  exact = r^(2/3)*sin(2*theta/3)
  upper = val(u, 0.5, 0.5)
  lower = val(u, -0.5, -0.5)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = exact
    LINE TO (1,0) TO (1,1) TO (-1,1) TO (-1,-1) TO (0,-1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT upper
    REPORT lower
    REPORT l2error
  CDF(u, exact) POINTS = 9
  TABLE(u, exact) POINTS = 9
END

The answers a run must report (checked by the examples test):
  upper = 0.396850263 +- 1e-4
  lower = 0.396850263 +- 1e-4
  l2error < 2e-4
