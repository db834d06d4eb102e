{ The modes of a square membrane held at its edges: div(grad(u)) + lambda u
  = 0 on the unit square with u = 0 on the boundary. The eigenvalues are
  (m^2 + n^2) pi^2 for whole m, n >= 1: the six lowest are 2, 5, 5, 8, 10
  and 10 times pi^2. Each mode's contours are drawn after the eigenvalue list,
  which lists each mode's ratio to pi^2 and is also printed
  (membrane_modes.p00) and drawn as a picture of its own (membrane_modes_00.png);
  the modes go to one netCDF file (a record per mode, with its eigenvalue),
  to one TecPlot file (zones titled with the mode and its eigenvalue) and to
  a VTK file per mode (the mode and eigenvalue in its title and field data). }
TITLE 'Modes of the unit square'
SELECT
  MODES = 6
  ERRLIM = 1.5e-4
VARIABLES
  u
DEFINITIONS
  ratio = lambda/pi^2
EQUATIONS
  u: div(grad(u)) + lambda*u = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  { A picture of each mode. }
  CONTOUR(u) PNG(320)
  CDF(u) POINTS = 11
  TECPLOT(u)
  VTK(u)
  SUMMARY PRINT PNG(320)
    REPORT ratio
END

The answers a run must report (checked by the examples test); a name with
a mode in brackets is read at that mode:
  ratio[1] = 2 +- 2e-4
  ratio[2] = 5 +- 5e-4
  ratio[3] = 5 +- 5e-4
  ratio[4] = 8 +- 8e-4
  ratio[5] = 10 +- 1e-3
  ratio[6] = 10 +- 1e-3
