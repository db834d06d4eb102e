{ The nodal error of a steady run, drawn after every grid: div(grad(u)) +
  2 pi^2 sin(pi x) sin(pi y) = 0 on the unit square with u = 0 on the
  boundary, so u = sin(pi x) sin(pi y), 1 at the centre and 4 / pi^2 in
  total. The run refines its grid until the error estimate falls below
  ERRLIM. Once each grid is solved, the monitor of the error and the plot of
  the error are drawn with that grid's error; HARDMONITOR keeps every grid's
  pictures in the stored plot file. }
TITLE 'error on every grid'
SELECT HARDMONITOR ERRLIM = 1e-4 NGRID = 4
VARIABLES
  u
DEFINITIONS
  centre = val(u, 0.5, 0.5)
  total = integral(u)
EQUATIONS
  u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
MONITORS
  CONTOUR(error) AS 'grid error'
PLOTS
  CONTOUR(u) PAINTED PNG(640)
  CONTOUR(error) PNG(640)
  SUMMARY PRINTONLY
    REPORT centre
    REPORT total
END

The answers a run must report (checked by the examples test):
  centre = 1 +- 1e-4
  total = 0.405285 +- 1e-4
