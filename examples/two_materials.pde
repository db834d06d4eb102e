{ Steady conduction through two slabs in series: the left one conducts ten
  times less than the right one. The left edge is held at 0, the right at 1,
  top and bottom are insulated. The temperature is linear in each slab and
  its gradient jumps at the interface so that the flux is continuous:
  flux q = 1 / (0.5/1 + 0.5/10) = 20/11. }
TITLE 'two materials'
VARIABLES
  u
DEFINITIONS
  k = 1
  interface = val(u, 0.5, 0.5)
  quarter = val(u, 0.25, 0.3)
  threequarter = val(u, 0.75, 0.7)
  flux = val(-k*dx(u), 0.25, 0.5)
EQUATIONS
  u: div(k*grad(u)) = 0
BOUNDARIES
  REGION 'insulator' k = 1
    START(0.5,0) LINE TO (0.5,1)
    NATURAL(u) = 0 LINE TO (0,1)
    VALUE(u) = 0 LINE TO (0,0)
    NATURAL(u) = 0 LINE TO CLOSE
  REGION 'conductor' k = 10
    START(0.5,1) LINE TO (0.5,0)
    NATURAL(u) = 0 LINE TO (1,0)
    VALUE(u) = 1 LINE TO (1,1)
    NATURAL(u) = 0 LINE TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT interface
    REPORT quarter
    REPORT threequarter
    REPORT flux
  { The temperature and its gradient on a grid of 10 x 10 points: the
    gradient jumps from 20/11 to 2/11 where the contours cross into the
    conductor. }
  CONTOUR(u) EXPORT(10) PRINTONLY
  CONTOUR(dx(u)) EXPORT(10) PRINTONLY
END

The answers a run must report (checked by the examples test):
  interface = 0.909090909 +- 1e-5
  quarter = 0.454545455 +- 1e-5
  threequarter = 0.954545455 +- 1e-5
  flux = -1.818181818 +- 1e-5
