{ The pictures of a cooling square: u_t = div(grad(u)) on the unit square,
  u = 0 on the boundary, u = sin(pi x) sin(pi y) at t = 0, so that u keeps
  its shape and decays as exp(-2 pi^2 t). The HISTORY follows u at the centre
  (curve a) and halfway to the left edge (curve b, sin(pi/4) times the centre
  value) after every step; its picture is written at t = 0.05 and at t = 0.1,
  with the SUMMARY's page. The CONTOUR is a monitor every five steps. }
TITLE 'cooling of a square'
VARIABLES
  u
DEFINITIONS
  centre = val(u, 0.5, 0.5)
  left = val(u, 0.25, 0.5)
INITIAL VALUES
  u = sin(pi*x)*sin(pi*y)
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.1
MONITORS
  FOR CYCLE = 5
  CONTOUR(u)
PLOTS
  FOR t = 0.05 0.1
  HISTORY(u) AT (0.5,0.5) (0.25,0.5) PNG(640)
  SUMMARY PRINT PNG(640)
    REPORT centre
    REPORT left
END

The answers a run must report (checked by the examples test):
  centre = 0.138911 +- 0.001
  left = 0.098225 +- 0.0008
