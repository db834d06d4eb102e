{ Two squares whose mesh spacing grows with x, each at a slope of its own;
  the bottom side of the left one turns onto its left side }
TITLE 'graded quarter turn'
VARIABLES u
DEFINITIONS
  slope = 0.05
  MESH_SPACING = 0.05 + slope*x
EQUATIONS div(grad(u)) = 1
BOUNDARIES
  REGION 1
    START(0,0) PERIODIC(-y, x) LINE TO (4,0)
    VALUE(u)=0 LINE TO (4,4) TO (0,4)
    NATURAL(u)=0 LINE TO CLOSE
  REGION 2 slope = 0.01
    START(4,0) LINE TO (8,0) TO (8,4) TO (4,4) TO CLOSE
END
