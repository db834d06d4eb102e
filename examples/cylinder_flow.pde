{ Potential flow past a cylinder: Laplace's equation in a square with a round
  hole of radius 0.25. The outer boundary holds the far-field potential, the
  hole is a wall (no flow through it: a natural condition of zero). The
  solution is u = x (1 + R^2 / r^2). }
TITLE 'flow past a cylinder'
SELECT ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  R = 0.25
  exact = x*(1 + R^2/(x^2 + y^2))
  ahead = val(u, 0.5, 0)
  side = val(u, 0.3, 0.4)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: div(grad(u)) = 0
BOUNDARIES
  REGION 'channel'
    START(-1,-1) VALUE(u) = exact LINE TO (1,-1) TO (1,1) TO (-1,1) TO CLOSE
  EXCLUDE 'cylinder'
    START(R,0) NATURAL(u) = 0 ARC(CENTER=0,0) ANGLE=360
PLOTS
  SUMMARY PRINTONLY
    REPORT ahead
    REPORT side
    REPORT l2error
END

The answers a run must report (checked by the examples test):
  ahead = 0.625 +- 5e-4
  side = 0.375 +- 2e-4
  l2error < 2e-4
