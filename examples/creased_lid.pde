{ Steady conduction through a block whose top is creased: the top surface
  z = 1 + 0.5|x - 0.5| + 0.3|y - 0.3| bends along x = 0.5 and y = 0.3, and
  the mesh follows both creases (BREAKS). The bottom is held at 0 and the
  top at u = z, so u = z everywhere, which the default quadratic cells hold
  exactly. The answers are then those of the body's shape: its volume
  1 + 0.5/4 + 0.3 (0.3^2 + 0.7^2)/2 = 1.212; the integral of u, the mean of
  h^2/2 over the unit square, 0.73884167; and the integral of dz(u) = 1
  over the top, its area: each of its four planes slopes by (0.5, 0.3), so
  the area is sqrt(1 + 0.5^2 + 0.3^2) = 1.1575837. A mesh whose top cut
  across a crease would miss all three. }
TITLE 'A creased top'
COORDINATES CARTESIAN3
SELECT
  NGRID = 8
  BREAKS = ON
VARIABLES
  u
DEFINITIONS
  volume = integral(1)
  heat = integral(u)
  flux = surf_integral(dz(u), 'top')
  middle = val(u, 0.2, 0.8, 0.5)
EQUATIONS
  u: div(grad(u)) = 0
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'body'
  SURFACE 'top' z = 1 + 0.5*abs(x - 0.5) + 0.3*abs(y - 0.3)
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = 0
  SURFACE 'top' VALUE(u) = z
  REGION 1
    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT volume
    REPORT heat
    REPORT flux
    REPORT middle
END

The answers a run must report (checked by the examples test): u = z is held
exactly, and the mesh follows both creases of the top.
  volume = 1.212 +- 1e-9
  heat = 0.73884167 +- 1e-8
  flux = 1.1575837 +- 1e-7
  middle = 0.5 +- 1e-9
