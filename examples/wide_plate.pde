{ Pictures of a plate twice as wide as high: u = x on the boundary of the
  2 x 1 rectangle and div(grad(u)) = 0 inside, so u = x everywhere. The
  painted contour keeps equal scales: in its 1024-pixel PNG and in its EPS
  the coloured plate is twice as wide as high inside a square frame. The
  elevation along y = 0.5 keeps no aspect and fills its frame. }
TITLE 'a wide plate'
VARIABLES
  u
DEFINITIONS
  middle = val(u, 1.5, 0.5)
EQUATIONS
  div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = x LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) PAINTED PNG(1024) EPS
  ELEVATION(u) FROM (0,0.5) TO (2,0.5) PNG(1024)
  SUMMARY PRINTONLY
    REPORT middle
END

The answers a run must report (checked by the examples test):
  middle = 1.5 +- 1e-9
