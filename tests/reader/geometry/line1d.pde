{ Two layers of a wall in one dimension, with a contact between them }
TITLE 'wall'
COORDINATES CARTESIAN1
VARIABLES u
EQUATIONS dxx(u) = 0
BOUNDARIES
  REGION 1 START(0) POINT VALUE(u)=0 LINE TO (1) POINT CONTACT(u)=JUMP(u)
  REGION 2 START(1) LINE TO (3) POINT LOAD(u)=1
END
