{ The mesh of a one-dimensional problem as a picture: -u'' = 2 on (0, 2)
  with u = 0 at both ends, whose solution is u = x (2 - x). The GRID plot
  draws the mesh nodes at their positions, numbered along the rod. }
TITLE 'the mesh of a rod'
COORDINATES CARTESIAN1
SELECT ERRLIM = 1e-5
VARIABLES
  u
DEFINITIONS
  middle = val(u, 1)
EQUATIONS
  u: -dx(dx(u)) = 2
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0 LINE TO (2) POINT VALUE(u) = 0
PLOTS
  GRID(x) PNG(640)
  ELEVATION(u) FROM (0) TO (2) PNG(640)
  SUMMARY PRINTONLY
    REPORT middle
END

The answers a run must report (checked by the examples test):
  middle = 1 +- 1e-9
