{ Steady heat flow in a square plate with a square hole: the outer edges are
  held at fixed temperatures, the hole is insulated. }
TITLE 'plate with a hole'
VARIABLES
  u
EQUATIONS
  div(grad(u)) = 0
BOUNDARIES
  REGION 'plate'
    START(0,0) VALUE(u)=0 LINE TO (4,0) TO (4,4)
    VALUE(u)=1 LINE TO (0,4) TO CLOSE
  EXCLUDE 'hole'
    START(1,1) NATURAL(u)=0 LINE TO (3,1) TO (3,3) TO (1,3) TO CLOSE
PLOTS
  CONTOUR(u) PAINTED
  VECTOR(-grad(u)) AS 'heat flux'
  ELEVATION(u) FROM (0,2) TO (4,2)
  SUMMARY REPORT INTEGRAL(u) AS 'integral of u'
END
