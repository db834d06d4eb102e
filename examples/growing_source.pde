{ An insulated plate heated by a source that grows with time: the unit
  square with no heat flow through its sides, starting cold, whose heating
  rate is the integral of t x over the plate, q = t/2. The plate stays at
  one temperature, u' = q, so u = t^2/4: 0.25 at t = 1, and its integral
  over the plate the same. The source is read anew at every step: frozen at
  its first value it would leave the plate cold. The largest of t x on the
  plate, GLOBALMAX, follows the time too. }
TITLE 'growing source'
SELECT NGRID = 4
VARIABLES
  u (THRESHOLD = 0.1)
DEFINITIONS
  q = integral(t*x)
  hottest = globalmax(t*x)
  middle = val(u, 0.5, 0.5)
  content = integral(u)
INITIAL VALUES
  u = 0
EQUATIONS
  u: dt(u) = div(grad(u)) + q
BOUNDARIES
  REGION 1
    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 1
PLOTS
  FOR t = 0.5 1
  HISTORY(q, middle)
  SUMMARY PRINTONLY
    REPORT q
    REPORT hottest
    REPORT middle
    REPORT content
END

The answers a run must report (checked by the examples test):
  q = 0.5 +- 1e-12
  hottest = 1 +- 1e-12
  middle = 0.25 +- 5e-4
  content = 0.25 +- 5e-4
