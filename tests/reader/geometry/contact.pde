{ Two blocks with a contact resistance on the interface between them }
TITLE 'contact interface'
VARIABLES u
EQUATIONS div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u)=0 LINE TO (1,0) NATURAL(u)=0 LINE TO (1,1) TO (0,1) TO CLOSE
  REGION 2
    START(1,0) NATURAL(u)=0 LINE TO (2,0) VALUE(u)=1 LINE TO (2,1) NATURAL(u)=0 LINE TO (1,1)
    CONTACT(u)=0.5*JUMP(u) LINE TO CLOSE
END
