{ The heat equation on the unit square, u = 0 on the boundary,
  u = sin(pi x) sin(pi y) at t = 0, on a mesh whose nodes drift sideways
  with the velocity 10 x (1 - x) y carried by xm (a node of the top edge
  moves by up to an eighth of the side): the nodes slide along the
  top edge and stay on the sides. The heat does not see the mesh: the
  solution is exp(-2 pi^2 t) sin(pi x) sin(pi y) as on a fixed mesh, whose
  run (without xm) reports 0.372495 at the centre at t = 0.05. }
TITLE 'heat on a drifting square'
SELECT REGRID = OFF
VARIABLES
  u
  xm = MOVE(x)
DEFINITIONS
  middle = val(u, 0.5, 0.5)
  rate = ln(middle)/t
INITIAL VALUES
  u = sin(pi*x)*sin(pi*y)
EQUATIONS
  u: dt(u) = div(grad(u))
  xm: dt(xm) = 10*x*(1 - x)*y
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.05
PLOTS
  FOR t = 0.05
  SUMMARY PRINTONLY
    REPORT middle
    REPORT rate
  GRID(x, y)
END

The answers a run must report (checked by the examples test):
  middle = 0.372708 +- 0.001
  rate = -19.7392088 +- 0.04
