{ A bar whose right end moves: 0 < x < L(t) = 1 + 2 t, u = 0 at the left
  end and u = 1 at the right one, u_t = u'' - 2 x / L^2, u = x at t = 0. Its
  solution is u = x / L(t). The mesh follows the end: xm solves
  div(grad(xm)) = 0 between xm = 0 and xm = L, so every node keeps its share
  of the length and the value it carries never changes; the steps are exact
  and the run reports the exact values at t = 0.5 (L = 2) to the digits it
  writes. }
TITLE 'a stretching bar'
COORDINATES CARTESIAN1
SELECT REGRID = OFF
VARIABLES
  u
  xm = MOVE(x)
DEFINITIONS
  a = 2
  L = 1 + a*t
  quarter = val(u, 0.5)
  far = val(u, 1.8)
  right = val(xm, 2)
INITIAL VALUES
  u = x
EQUATIONS
  u: dt(u) = dx(dx(u)) - a*x/L^2
  xm: div(grad(xm)) = 0
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0 POINT VALUE(xm) = 0
    LINE TO (1) POINT VALUE(u) = 1 POINT VALUE(xm) = L
TIME 0 TO 0.5
PLOTS
  FOR t = 0.5
  SUMMARY PRINTONLY
    REPORT quarter
    REPORT far
    REPORT right
END

The answers a run must report (checked by the examples test):
  quarter = 0.25 +- 1e-7
  far = 0.9 +- 1e-7
  right = 2 +- 1e-7
