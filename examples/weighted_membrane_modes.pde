{ The modes of a square membrane of tension 2 and density 4 held at its
  edges: div(tension grad(u)) + lambda density u = 0 on the unit square with
  u = 0 on the boundary. The coefficients are saved as fields (SAVE), as a
  script does with a costly coefficient. The eigenvalues are tension/density
  (m^2 + n^2) pi^2 for whole m, n >= 1: the four lowest are 1, 2.5, 2.5 and
  4 times pi^2. }
TITLE 'Modes of a weighted membrane'
SELECT
  MODES = 4
  ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  tension = 2
  density = 4
  ratio = lambda/pi^2
EQUATIONS
  u: div(SAVE(tension)*grad(u)) + lambda*SAVE(density)*u = 0
BOUNDARIES
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
END

The answers a run must report (checked by the examples test); a name with
a mode in brackets is read at that mode:
  ratio[1] = 1 +- 1e-4
  ratio[2] = 2.5 +- 2.5e-4
  ratio[3] = 2.5 +- 2.5e-4
  ratio[4] = 4 +- 4e-4
