{ An L-shaped plate held at zero along its outer edges, insulated along the notch }
TITLE 'L-shape'
VARIABLES u
DEFINITIONS k = 1
EQUATIONS div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1)
    NATURAL(u)=0 LINE TO (1,1) TO (1,2)
    VALUE(u)=0 LINE TO (0,2) TO CLOSE
END
