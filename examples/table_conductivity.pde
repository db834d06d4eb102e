{ Steady conduction through a slab whose conductivity grows along x, read
  from the table file beside this script: k = 1 + x at eleven points, which
  the table's linear interpolation reproduces exactly between them. The left
  edge is held at 0, the right at 1, top and bottom are insulated. The flux
  q = k du/dx is the same everywhere: u = ln(1 + x) / ln 2, q = 1 / ln 2. }
TITLE 'conductivity from a table'
SELECT ERRLIM = 1e-5
VARIABLES
  u
DEFINITIONS
  k = TABLE('table_conductivity.tbl', x)
  middle = val(u, 0.5, 0.5)
  flux = integral(k*dx(u))
  kerror = integral(abs(k - (1 + x)))
EQUATIONS
  u: div(k*grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) NATURAL(u) = 0 LINE TO (1,0)
    VALUE(u) = 1 LINE TO (1,1)
    NATURAL(u) = 0 LINE TO (0,1)
    VALUE(u) = 0 LINE TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT middle
    REPORT flux
    REPORT kerror
END

The answers a run must report (checked by the examples test):
  middle = 0.5849625 +- 2e-5
  flux = 1.4426950 +- 1e-5
  kerror < 1e-12
