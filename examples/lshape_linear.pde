{ Laplace's equation on the L-shaped domain of lshape.pde with 3-node
  triangles (ORDER = 1): u = r^(2/3) sin(2 theta / 3), singular at the
  re-entrant corner, is held on the whole boundary. A linear cell has no
  residual inside for this equation: the error shows in the jumps of the
  normal flux across the cells' sides, which the error control measures.
  The mesh is refined around the corner until the largest error at the
  nodes is well within 3 ERRLIM of the solution's range (1.26); the first
  grid has an error of 0.016. }
TITLE 'L-shaped domain, linear cells'
SELECT ERRLIM = 1e-3 ORDER = 1
VARIABLES
  u
DEFINITIONS
  r = sqrt(x^2 + y^2)
  theta = atan2(y, x)   { the angle from the x axis, in [0, 2 pi) }
  exact = r^(2/3)*sin(2*theta/3)
  maxerror = globalmax(abs(u - exact))   { at the nodes }
  upper = val(u, 0.5, 0.5)
EQUATIONS
  u: div(grad(u)) = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = exact
    LINE TO (1,0) TO (1,1) TO (-1,1) TO (-1,-1) TO (0,-1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT maxerror
    REPORT upper
END

The answers a run must report (checked by the examples test):
  maxerror < 3.8e-3
  upper = 0.396850263 +- 2e-3
