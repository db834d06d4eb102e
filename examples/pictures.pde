{ Pictures of a steady solution on the unit square: u = x on the boundary and
  div(grad(u)) = 0 inside, so u = x everywhere. Its painted contours run in
  vertical bands from the lowest colour at x = 0 to the highest at x = 1, its
  gradient is (1, 0) everywhere, and its elevation along y = 0.5 is a straight
  line. Every plot writes a PNG; the second contour also an EPS and an EMF. }
TITLE 'pictures of a linear field'
VARIABLES
  u
DEFINITIONS
  quarter = val(u, 0.25, 0.5)
EQUATIONS
  div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = x LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) PAINTED PNG(640)
  CONTOUR(u) PNG(800) EPS EMF
  SURFACE(u) PNG(640)
  VECTOR(grad(u)) PNG(640)
  ELEVATION(u) FROM (0,0.5) TO (1,0.5) PNG(640)
  GRID(x+0.1*y, y) PNG(640)
  SUMMARY PRINTONLY
    REPORT quarter
END

The answers a run must report (checked by the examples test):
  quarter = 0.25 +- 1e-9
