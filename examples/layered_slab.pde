{ Steady conduction through two layers of a square slab: the lower layer
  conducts with k = 1, the upper one with k = 2. The bottom is held at 0 and
  the top at 1; the sides are insulated. The heat flux q is the same in both
  layers: q (0.5/1 + 0.5/2) = 1, so q = 4/3, and the temperature at the
  interface is q 0.5 / 1 = 2/3. Quadratic cells hold this piecewise linear
  solution exactly. }
TITLE 'Two conducting layers'
COORDINATES CARTESIAN3
VARIABLES
  u
DEFINITIONS
  k = 1
  middle = val(u, 0.5, 0.5, 0.5)
  quarter = val(u, 0.3, 0.7, 0.25)
  upper = val(u, 0.7, 0.2, 0.75)
  flux = surf_integral(k*dz(u), 'top')
EQUATIONS
  u: div(k*grad(u)) = 0
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'lower'
  SURFACE 'middle' z = 0.5
  LAYER 'upper'
  SURFACE 'top' z = 1
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = 0
  SURFACE 'top' VALUE(u) = 1
  REGION 1
    LAYER 'upper' k = 2
    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT middle
    REPORT quarter
    REPORT upper
    REPORT flux
END

The answers a run must report (checked by the examples test): the solution
is linear in each layer, which the default quadratic cells hold exactly.
  middle = 0.6666667 +- 1e-6
  quarter = 0.3333333 +- 1e-6
  upper = 0.8333333 +- 1e-6
  flux = 1.3333333 +- 1e-5
