{ A slab periodic in x: the unit cube whose wall at x = 0 is the image of
  the wall at x = 1 (PERIODIC on the extruded side), held at zero on its
  top and bottom and insulated at y = 0 and y = 1. The source is periodic
  in x with a shifted phase, so that neither the value nor the slope of the
  solution vanishes on the periodic walls:
  -div(grad(u)) = 5 pi^2 sin(2 pi (x + 1/8)) sin(pi z),
  u = sin(2 pi (x + 1/8)) sin(pi z). }
TITLE 'periodic slab'
COORDINATES CARTESIAN3
SELECT ERRLIM = 1e-3
VARIABLES
  u
DEFINITIONS
  exact = sin(2*pi*(x + 1/8))*sin(pi*z)
  left = val(u, 0, 0.3, 0.4)
  right = val(u, 1, 0.3, 0.4)
  across = abs(left - right)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: -div(grad(u)) = 5*pi^2*exact
EXTRUSION z = 0, 1
BOUNDARIES
  SURFACE 1 VALUE(u) = 0
  SURFACE 2 VALUE(u) = 0
  REGION 1
    START(0,0) NATURAL(u) = 0 LINE TO (1,0)
    LINE TO (1,1)
    NATURAL(u) = 0 LINE TO (0,1)
    PERIODIC(x+1) LINE TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT left
    REPORT right
    REPORT across
    REPORT l2error
END

The answers a run must report (checked by the examples test):
  left = 0.672498512 +- 2e-3
  right = 0.672498512 +- 2e-3
  across < 1e-9
  l2error < 2e-3
