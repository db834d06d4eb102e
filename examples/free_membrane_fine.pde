{ The lowest modes of a square membrane free at its edges, on a fine grid
  kept as it is and at the default error limit: div(grad(u)) + lambda u = 0
  on the unit square with a natural condition all round. The eigenvalues
  are (m^2 + n^2) pi^2 for whole m, n >= 0: 0 (the constant), then the
  pair at pi^2. Every mode must end within the passes' own tolerance of its
  exact value, not where the second pass happened to stop. }
TITLE 'Free modes of the unit square, fine grid'
SELECT
  MODES = 3
  NGRID = 100
  REGRID = OFF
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
  ratio[2] = 1 +- 1e-5
  ratio[3] = 1 +- 1e-5
