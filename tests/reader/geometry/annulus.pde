{ A ring between two circles, hot inside, cold outside }
TITLE 'annulus'
VARIABLES u
EQUATIONS div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(2,0) VALUE(u)=0 ARC(CENTER=0,0) ANGLE=360
    START(1,0) VALUE(u)=1 ARC(CENTER=0,0) ANGLE=-360
END
