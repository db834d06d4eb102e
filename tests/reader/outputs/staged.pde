{ A staged problem: histories need no time selector. }
TITLE 'outputs of a staged problem'
SELECT STAGES = 3
VARIABLES u
DEFINITIONS
  s = STAGED(1, 2, 3)
EQUATIONS
  div(grad(u)) = s
BOUNDARIES
  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u)
HISTORIES
  HISTORY(u) AT (0.5, 0.5)
  HISTORY(u, s)
END
