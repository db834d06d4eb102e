{ The heat equation on the unit cube, a square extruded from z = 0 to
  z = 1: u_t = div(grad(u)), u = 0 on the boundary, u = sin(pi x) sin(pi y)
  sin(pi z) at t = 0. The solution keeps its shape and decays as
  exp(-3 pi^2 t): the value at the centre falls at the rate -3 pi^2 =
  -29.6088. }
TITLE 'heat in the unit cube'
COORDINATES CARTESIAN3
VARIABLES
  u
DEFINITIONS
  centre = val(u, 0.5, 0.5, 0.5)
  rate = ln(centre)/t
INITIAL VALUES
  u = sin(pi*x)*sin(pi*y)*sin(pi*z)
EQUATIONS
  u: dt(u) = div(grad(u))
EXTRUSION z = 0, 1
BOUNDARIES
  SURFACE 1 VALUE(u) = 0
  SURFACE 2 VALUE(u) = 0
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.03
PLOTS
  FOR t = 0.03
  SUMMARY PRINTONLY
    REPORT centre
    REPORT rate
END

The answers a run must report (checked by the examples test):
  rate = -29.6088132 +- 0.1
  centre = 0.41137 +- 0.0015
