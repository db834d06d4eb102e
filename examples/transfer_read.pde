{ Reads back the TRANSFER file that transfer_write.pde writes (run that one
  first, in the same folder): TRANSFERMESH makes the saved mesh this run's
  mesh, and with it the temperature um, the conductivity km of each slab
  and the constant cm; TRANSFER reads the same items again as fields to be
  evaluated anywhere. Solving the same problem on the saved mesh with the
  saved conductivity gives the saved temperature back. }
TITLE 'transfer read'
VARIABLES
  v
DEFINITIONS
  TRANSFERMESH('transfer_write_02.dat', um, km, cm)
  TRANSFER('transfer_write_02.dat', ut, kt, ct)
  interface = val(v, 0.5, 0.5)
  saved = val(um, 0.25, 0.3)
  again = val(ut, 0.75, 0.7)
  conductor = val(kt, 0.75, 0.5)
  constant = cm + ct
  difference = val(abs(v - um), 0.3, 0.6)
EQUATIONS
  v: div(km*grad(v)) = 0
BOUNDARIES
  REGION 'insulator'
    START(0.5,0) LINE TO (0.5,1)
    NATURAL(v) = 0 LINE TO (0,1)
    VALUE(v) = 0 LINE TO (0,0)
    NATURAL(v) = 0 LINE TO CLOSE
  REGION 'conductor'
    START(0.5,1) LINE TO (0.5,0)
    NATURAL(v) = 0 LINE TO (1,0)
    VALUE(v) = 1 LINE TO (1,1)
    NATURAL(v) = 0 LINE TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT interface
    REPORT saved
    REPORT again
    REPORT conductor
    REPORT constant
    REPORT difference
END

The answers a run must report (checked by the examples test):
  interface = 0.909090909 +- 1e-6
  saved = 0.454545455 +- 1e-6
  again = 0.954545455 +- 1e-6
  conductor = 10 +- 1e-9
  constant = 5 +- 1e-12
  difference < 1e-9
