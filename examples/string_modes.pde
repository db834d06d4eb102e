{ The modes of a string held at both ends: u'' + lambda u = 0 on (0, 1) with
  u = 0 at the ends. The eigenvalues are (n pi)^2 for n = 1, 2, 3, ... }
TITLE 'Modes of a string'
COORDINATES CARTESIAN1
SELECT
  MODES = 4
  ERRLIM = 1e-5
VARIABLES
  u
DEFINITIONS
  ratio = lambda/pi^2
EQUATIONS
  u: dx(dx(u)) + lambda*u = 0
BOUNDARIES
  REGION 1
    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 0
END

The answers a run must report (checked by the examples test); a name with
a mode in brackets is read at that mode:
  ratio[1] = 1 +- 1e-5
  ratio[2] = 4 +- 4e-5
  ratio[3] = 9 +- 9e-5
  ratio[4] = 16 +- 1.6e-4
