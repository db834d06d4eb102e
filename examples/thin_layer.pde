{ Steady conduction through a slab with a thin, poorly conducting coating:
  the layer from z = 0 to z = 0.05 conducts with k = 0.1, the layer above it
  up to z = 1 with k = 1. The bottom is held at 0 and the top at 1; the sides
  are insulated. The flux q is the same in both layers:
  q (0.05/0.1 + 0.95/1) = 1, so q = 1/1.45, and the temperature at the top of
  the coating is q 0.05/0.1 = 0.5/1.45. Quadratic cells hold this piecewise
  linear solution exactly, however thin the coating is meshed. }
TITLE 'A thin coating'
COORDINATES CARTESIAN3
VARIABLES
  u
DEFINITIONS
  k = 1
  coating = val(u, 0.5, 0.5, 0.05)
  inside = val(u, 0.3, 0.6, 0.025)
  above = val(u, 0.8, 0.1, 0.5)
  flux = surf_integral(k*dz(u), 'top')
  volume = integral(1)
EQUATIONS
  u: div(k*grad(u)) = 0
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'coating'
  SURFACE 'interface' z = 0.05
  LAYER 'body'
  SURFACE 'top' z = 1
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = 0
  SURFACE 'top' VALUE(u) = 1
  REGION 1
    LAYER 'coating' k = 0.1
    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT coating
    REPORT inside
    REPORT above
    REPORT flux
    REPORT volume
END

The answers a run must report (checked by the examples test): the solution
is linear in each layer, which the default quadratic cells hold exactly.
  coating = 0.3448276 +- 1e-6
  inside = 0.1724138 +- 1e-6
  above = 0.6551724 +- 1e-6
  flux = 0.6896552 +- 1e-5
  volume = 1 +- 1e-9
