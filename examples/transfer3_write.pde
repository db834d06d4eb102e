{ Steady conduction along a unit cube whose conductivity grows with x,
  k = 1 + x, from u = 0 at x = 0 to u = 1 at x = 1, the other walls
  insulated: u = ln(1 + x) / ln(2). The run writes a TRANSFER file of the
  temperature and the conductivity on its mesh of tetrahedra, which
  transfer3_read.pde takes as its own mesh. }
TITLE 'transfer3 write'
COORDINATES CARTESIAN3
SELECT NGRID = 5
VARIABLES
  u
DEFINITIONS
  k = 1 + x
  centre = val(u, 0.5, 0.5, 0.5)
  quarter = val(u, 0.25, 0.3, 0.7)
EQUATIONS
  u: div(k*grad(u)) = 0
EXTRUSION z = 0, 1
BOUNDARIES
  REGION 1
    START(0,0) NATURAL(u) = 0 LINE TO (1,0)
    VALUE(u) = 1 LINE TO (1,1)
    NATURAL(u) = 0 LINE TO (0,1)
    VALUE(u) = 0 LINE TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT centre
    REPORT quarter
  TRANSFER(u, k)
END

The answers a run must report (checked by the examples test):
  centre = 0.584962501 +- 1e-3
  quarter = 0.321928095 +- 1e-3
