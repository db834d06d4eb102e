{ Time groups of monitors, plots and exports; histories with their default group. }
TITLE 'outputs of a time-dependent problem'
VARIABLES u
DEFINITIONS
  centre = POINT(0.5, 0.5)
EQUATIONS
  dt(u) = div(grad(u))
BOUNDARIES
  REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
TIME 0 TO 10
MONITORS
  FOR CYCLE = 5
  CONTOUR(u)
PLOTS
  FOR TIME = 0 BY 0.1 TO 1
  CONTOUR(u)
  TABLE(u)
  FOR t = 0 BY 0.3 TO 1
  ELEVATION(u) FROM (0,0) TO (1,1)
  FOR TIME = 1, 2 BY 2 TO 8  9; 10
  HISTORY(u) AT (0,0) (1,0), (0.5,1) AT centre
HISTORIES
  HISTORY(u, dx(u)) AT (0.5, 0.5) WINDOW = 2 VS u AS 'u and its slope'
  HISTORY(u) WINDOW (2, 5) PRINT FILE 'history.txt' REPORT u
END
