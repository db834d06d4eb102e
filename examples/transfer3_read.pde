{ Reads back the TRANSFER file that transfer3_write.pde writes (run that
  one first, in the same folder): TRANSFERMESH makes the saved mesh of
  tetrahedra this run's mesh, with the saved temperature um and
  conductivity km on it. Solving the same problem on the saved mesh with
  the saved conductivity gives the saved temperature back. }
TITLE 'transfer3 read'
COORDINATES CARTESIAN3
VARIABLES
  v
DEFINITIONS
  TRANSFERMESH('transfer3_write_01.dat', um, km)
  centre = val(v, 0.5, 0.5, 0.5)
  saved = val(um, 0.25, 0.3, 0.7)
  conductivity = val(km, 0.75, 0.5, 0.5)
  difference = val(abs(v - um), 0.3, 0.6, 0.4)
EQUATIONS
  v: div(km*grad(v)) = 0
EXTRUSION z = 0, 1
BOUNDARIES
  REGION 1
    START(0,0) NATURAL(v) = 0 LINE TO (1,0)
    VALUE(v) = 1 LINE TO (1,1)
    NATURAL(v) = 0 LINE TO (0,1)
    VALUE(v) = 0 LINE TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT centre
    REPORT saved
    REPORT conductivity
    REPORT difference
END

The answers a run must report (checked by the examples test):
  centre = 0.584962501 +- 1e-3
  saved = 0.321928095 +- 1e-3
  conductivity = 1.75 +- 1e-9
  difference < 1e-9
