{ A strip whose right side repeats its left side }
TITLE 'periodic strip'
VARIABLES u
EQUATIONS div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u)=0 LINE TO (10,0)
    NATURAL(u)=0 LINE TO (10,1)
    VALUE(u)=0 LINE TO (0,1)
    PERIODIC(x+10) LINE TO CLOSE
END
