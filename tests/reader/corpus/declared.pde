{ The forms that need names of the script's own kinds and the switched
  keywords: read with PC a point, UF a function and SP a string of the
  script, and with LAMBDA, MODE and VOLJ enabled. }
TITLE 'a' + sp
DEFINITIONS
  d1 = sin(pc) + val(u, pc) + eval(u, pc) + uf(1) + uf(1, 2, 3) + lambda + mode + volj
  t1 = table(sp) t2 = table('a' + sp, x)
  transfer(sp, u)
INITIAL VALUES
  lambda = 1
BOUNDARIES
  region 1
    start (0, 0)
      arc(center = pc) angle 45 radians
      arc(center pc rotate = 10) to (2, 2)
      arc(center pc, rotate 10 degrees) to (2, 2)
      arc(center = 0) to pc
      line to (pc) to pc
PLOTS
  contour(u) at (0, 0) pc
HISTORIES
  history(u) at (0, 0) pc
END
