{ The modes of a square membrane free at its edges: div(grad(u)) + lambda u
  = 0 on the unit square with a natural condition all round. The
  eigenvalues are (m^2 + n^2) pi^2 for whole m, n >= 0: 0 (the constant),
  then 1, 1 and 2 times pi^2. }
TITLE 'Free modes of the unit square'
SELECT
  MODES = 4
  ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  ratio = lambda/pi^2
EQUATIONS
  u: div(grad(u)) + lambda*u = 0
BOUNDARIES
  REGION 1
    START(0,0) NATURAL(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
END

The answers a run must report (checked by the examples test); a name with
a mode in brackets is read at that mode:
  ratio[1] = 0 +- 1e-6
  ratio[2] = 1 +- 1e-4
  ratio[3] = 1 +- 1e-4
  ratio[4] = 2 +- 2e-4
