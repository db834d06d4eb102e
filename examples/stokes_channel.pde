{ Stokes flow through a channel of length 3 and width 1 in the penalty
  form: the pressure follows the divergence of the velocity, ten thousand
  times over. The inflow is the parabola u = y (1 - y); the flow leaves
  freely at x = 3, where p = 0. The exact solution is u = y (1 - y), v = 0
  and p = 6 - 2x. The cross velocity v is zero in it and varies by the
  rounding of the solves only: its errors are measured against the range
  of the other variables (the run log says so), and the first grid is
  already exact. }
TITLE 'Stokes channel'
VARIABLES
  u v p
DEFINITIONS
  centre = val(u, 1.5, 0.5)
  middle = val(p, 1.5, 0.5)
  vmax = globalmax(abs(v))
EQUATIONS
  u: div(grad(u)) - dx(p) = 0
  v: div(grad(v)) - dy(p) = 0
  p: div(grad(p)) = 1e4*(dx(u) + dy(v))
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 VALUE(v) = 0 NATURAL(p) = 0 LINE TO (3,0)
    VALUE(p) = 0 NATURAL(u) = 0 NATURAL(v) = 0 LINE TO (3,1)
    VALUE(u) = 0 VALUE(v) = 0 NATURAL(p) = 0 LINE TO (0,1)
    VALUE(u) = y*(1-y) VALUE(v) = 0 VALUE(p) = 6 LINE TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT centre
    REPORT middle
    REPORT vmax
END

The answers a run must report (checked by the examples test):
  centre = 0.25 +- 1e-6
  middle = 3 +- 1e-5
  vmax < 1e-8
