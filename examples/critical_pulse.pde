{ A pulse of heat announced by two CRITICAL times: a rod with insulated
  ends, u_t = u'' + 16.3 on1, where the source on1 is on only while
  0.3 < t < 0.32. From u = cos(pi x) at t = 0 the solution is
  exp(-pi^2 t) cos(pi x) plus the heat of the pulse, 16.3 * 0.02 = 0.326,
  spread evenly over the rod: the integral of u is that heat alone, and at
  x = 0, t = 0.5, u = 0.326 + exp(-pi^2/2) = 0.333194. The stepping lands on
  each CRITICAL time and starts again from a short step after it, so that
  the pulse is resolved. }
TITLE 'a short pulse of heat in a rod'
COORDINATES CARTESIAN1
VARIABLES
  u
DEFINITIONS
  on1 = if t > 0.3 and t < 0.32 then 1 else 0
  heat = integral(u)
  left = val(u, 0)
INITIAL VALUES
  u = cos(pi*x)
EQUATIONS
  u: dt(u) = dx(dx(u)) + 16.3*on1
BOUNDARIES
  REGION 1
    START(0) LINE TO (1)
TIME 0 TO 0.5 CRITICAL 0.3, 0.32
PLOTS
  FOR t = 0.5
  SUMMARY PRINTONLY
    REPORT heat
    REPORT left
END

The answers a run must report (checked by the examples test):
  heat = 0.326 +- 0.001
  left = 0.333194 +- 0.001
