{ The heat equation on the unit square: u_t = div(grad(u)), u = 0 on the
  boundary, u = sin(pi x) sin(pi y) at t = 0. The solution keeps its shape
  and decays as exp(-2 pi^2 t): the value at the centre falls at the rate
  -2 pi^2 = -19.7392. The run's steps are chosen by the time-error control
  at the default ERRLIM. }
TITLE 'heat on the unit square'
VARIABLES
  u
DEFINITIONS
  centre = val(u, 0.5, 0.5)
  rate = ln(centre)/t
  exact = exp(-2*pi^2*t)
  { the time integral of a constant over the run: 2 t }
  heating = time_integral(2)
INITIAL VALUES
  u = sin(pi*x)*sin(pi*y)
EQUATIONS
  u: dt(u) = div(grad(u))
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 0.05
PLOTS
  FOR t = 0.05
  SUMMARY PRINTONLY
    REPORT centre
    REPORT rate
    REPORT heating
  { The centre value after every step: its logarithm falls at -2 pi^2. }
  HISTORY(centre) PRINT
END

The answers a run must report (checked by the examples test):
  rate = -19.7392088 +- 0.03
  centre = 0.372708 +- 0.001
  heating = 0.1 +- 1e-12
