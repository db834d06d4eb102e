{ The heat equation on the unit square from a uniform start inside cold
  sides: u = 1 at t = 0, u = 0 on the boundary, u_t = div(grad(u)). The
  exact solution is the product of two sine series,
  X(x, t) X(y, t) with X = (4/pi) sum over odd k of exp(-k^2 pi^2 t) sin(k pi x)/k
  (four terms suffice at t = 0.1). The default settings remake the grid at
  the boundary layer every few steps early in the run; each step after such
  a regrid judges its time error with what the new mesh smooths filtered
  out, so the steps grow as the layer spreads instead of being cut down at
  every regrid. The run ends with a relative L2 error "rel" within a few
  times ERRLIM (2e-3) and the centre value near the exact 0.2251. }
TITLE 'heat from a uniform start inside cold sides'
SELECT
  NGRID = 5
VARIABLES
  u
DEFINITIONS
  along_x = (4/pi)*(exp(-pi^2*t)*sin(pi*x) + exp(-9*pi^2*t)*sin(3*pi*x)/3 +
      exp(-25*pi^2*t)*sin(5*pi*x)/5 + exp(-49*pi^2*t)*sin(7*pi*x)/7)
  along_y = (4/pi)*(exp(-pi^2*t)*sin(pi*y) + exp(-9*pi^2*t)*sin(3*pi*y)/3 +
      exp(-25*pi^2*t)*sin(5*pi*y)/5 + exp(-49*pi^2*t)*sin(7*pi*y)/7)
  exact = along_x*along_y
  rel = sqrt(integral((u - exact)^2)/integral(exact^2))
  centre = val(u, 0.5, 0.5)
  centre_exact = val(exact, 0.5, 0.5)
INITIAL VALUES
  u = 1
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.1
PLOTS
  FOR t = 0.1
  SUMMARY PRINTONLY
    REPORT centre
    REPORT centre_exact
    REPORT rel
END

The answers a run must report (checked by the examples test):
  centre = 0.2251 +- 1.5e-3
  rel < 4e-3
