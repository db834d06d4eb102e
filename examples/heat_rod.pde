{ The heat equation on the unit line: u_t = u'', u = 0 at both ends,
  u = sin(pi x) at t = 0, whose solution exp(-pi^2 t) sin(pi x) decays at
  the rate -pi^2 = -9.8696. At t = 0.02, 0.04 ... 0.1 the solution goes to
  one netCDF file (a record per time), to one TecPlot file (the zones of
  each time, the time in their titles) and to a VTK file per time (the time
  in its title and its field data). }
TITLE 'heat in a rod'
COORDINATES CARTESIAN1
VARIABLES
  u
DEFINITIONS
  middle = val(u, 0.5)
  rate = ln(middle)/t
INITIAL VALUES
  u = sin(pi*x)
EQUATIONS
  u: dt(u) = dx(dx(u))
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0
TIME 0 TO 0.1
PLOTS
  FOR t = 0.02 BY 0.02 TO 0.1
  CDF(u) POINTS = 11
  TECPLOT(u)
  VTK(u)
  FOR t = 0.1
  SUMMARY PRINTONLY
    REPORT middle
    REPORT rate
END

The answers a run must report (checked by the examples test):
  rate = -9.8696044 +- 0.03
  middle = 0.372708 +- 0.001
