{ A square with a square hole cut out by an excluded region }
TITLE 'square with a hole'
VARIABLES u
EQUATIONS div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u)=0 LINE TO (4,0) TO (4,4) TO (0,4) TO CLOSE
  EXCLUDE 'hole'
    START(1,1) NATURAL(u)=0 LINE TO (3,1) TO (3,3) TO (1,3) TO CLOSE
END
