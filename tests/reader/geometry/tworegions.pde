{ Two materials side by side sharing one edge; the second is named and
  has its own conductivity and a finer mesh }
TITLE 'two regions'
VARIABLES u
DEFINITIONS k = 1
EQUATIONS div(grad(u)) = 0
BOUNDARIES
  REGION 1 'left'
    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
  REGION 2 'right' k = 10 MESH_SPACING = 0.05
    START(1,0) NATURAL(u)=0 LINE TO (2,0) VALUE(u)=1 LINE TO (2,1) NATURAL(u)=0 LINE TO (1,1) TO CLOSE
END
