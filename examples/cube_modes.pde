{ The modes of the unit cube, a square extruded from z = 0 to z = 1, held
  at its faces: div(grad(u)) + lambda u = 0 with u = 0 on the boundary. The
  eigenvalues are (l^2 + m^2 + n^2) pi^2 for whole l, m, n >= 1: the lowest
  is 3 pi^2, the next 6 pi^2 three times over. }
TITLE 'Modes of the unit cube'
COORDINATES CARTESIAN3
SELECT
  MODES = 4
VARIABLES
  u
DEFINITIONS
  ratio = lambda/pi^2
EQUATIONS
  u: div(grad(u)) + lambda*u = 0
EXTRUSION z = 0, 1
BOUNDARIES
  SURFACE 1 VALUE(u) = 0
  SURFACE 2 VALUE(u) = 0
  REGION 1
    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
END

The answers a run must report (checked by the examples test); a name with
a mode in brackets is read at that mode:
  ratio[1] = 3 +- 0.006
  ratio[2] = 6 +- 0.03
  ratio[3] = 6 +- 0.03
  ratio[4] = 6 +- 0.03
