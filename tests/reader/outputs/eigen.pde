{ An eigenvalue problem: a record per mode, the eigenvalue summary outside the lists. }
TITLE 'outputs of an eigenvalue problem'
SELECT MODES = 3
VARIABLES u
EQUATIONS
  div(grad(u)) + lambda*u = 0
BOUNDARIES
  REGION 1 START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY REPORT lambda AS 'first'
  CONTOUR(u) PENWIDTH = 3
  MODE_SUMMARY('modes') REPORT lambda
  VTK(u)
END
