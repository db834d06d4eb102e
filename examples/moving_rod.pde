{ The heat equation on the unit line, u_t = u'', u = 0 at both ends,
  u = sin(pi x) at t = 0, solved on a mesh whose nodes drift: the variable xm
  carries the x of the nodes and moves with the velocity 2 x (1 - x), which
  keeps the ends in place and crowds the nodes to the right. The heat does
  not see the mesh: the solution is exp(-pi^2 t) sin(pi x) as on a fixed
  mesh, whose run (without xm) reports 0.372413 at x = 0.5, t = 0.1. }
TITLE 'heat in a rod on a drifting mesh'
COORDINATES CARTESIAN1
SELECT REGRID = OFF
VARIABLES
  u
  xm = MOVE(x)
DEFINITIONS
  middle = val(u, 0.5)
  rate = ln(middle)/t
INITIAL VALUES
  u = sin(pi*x)
EQUATIONS
  u: dt(u) = dx(dx(u))
  xm: dt(xm) = 2*x*(1 - x)
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0
TIME 0 TO 0.1
PLOTS
  FOR t = 0.1
  SUMMARY PRINTONLY
    REPORT middle
    REPORT rate
END

The answers a run must report (checked by the examples test):
  middle = 0.372708 +- 0.00075
  rate = -9.8696044 +- 0.02
