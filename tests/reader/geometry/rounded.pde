{ A plate with a rounded and a chamfered corner, a spline side and a fixed node }
TITLE 'rounded plate'
VARIABLES u
EQUATIONS div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u)=0 LINE TO (3,0) FILLET(0.5) TO (3,2) BEVEL(0.25)
    SPLINE TO (2,2.3) TO (1,2.2) TO (0,2) LINE TO CLOSE
    NODE POINT (1.5,1) POINT VALUE(u)=2
END
