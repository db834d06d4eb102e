{ The heat equation on the unit square with fixed steps: u_t = div(grad(u)),
  u = 0 on the boundary, u = sin(pi x) sin(pi y) at t = 0, whose solution
  exp(-2 pi^2 t) sin(pi x) sin(pi y) keeps its shape. Fifty second-order
  steps of 0.002 on a fixed mesh end with a relative L2 error "rel" of about
  1.6e-4, which is the steps' own error and the mesh's. The initial values
  meet the boundary values and the mesh resolves them, so the smoothing of
  the initial values (SMOOTHINIT, on by default) leaves them as they are. }
TITLE 'heat with fixed steps'
SELECT
  REGRID = OFF
  FIXDT
  TORDER = 2
VARIABLES
  u
DEFINITIONS
  exact = exp(-2*pi^2*t)*sin(pi*x)*sin(pi*y)
  rel = sqrt(integral((u - exact)^2)/integral(exact^2))
  centre = val(u, 0.5, 0.5)
INITIAL VALUES
  u = sin(pi*x)*sin(pi*y)
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.1 BY 0.002
PLOTS
  FOR t = 0.1
  SUMMARY PRINTONLY
    REPORT centre
    REPORT rel
END

The answers a run must report (checked by the examples test):
  centre = 0.138911 +- 1e-4
  rel < 3e-4
