{ Steady heat flow in a square plate with a square hole: the lower and right
  edges are held at 0, the upper and left edges at 1, the hole is insulated.
  The problem is antisymmetric about the diagonal y = x (u(x, y) = 1 - u(y, x)),
  so the temperature on the diagonal is 1/2 and the mean temperature too. }
TITLE 'plate with a hole'
SELECT ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  near = val(u, 0.5, 0.5)
  far = val(u, 3.5, 3.5)
  mean = integral(u)/integral(1)
EQUATIONS
  div(grad(u)) = 0
BOUNDARIES
  REGION 'plate'
    START(0,0) VALUE(u)=0 LINE TO (4,0) TO (4,4)
    VALUE(u)=1 LINE TO (0,4) TO CLOSE
  EXCLUDE 'hole'
    START(1,1) NATURAL(u)=0 LINE TO (3,1) TO (3,3) TO (1,3) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT near
    REPORT far
    REPORT mean
END

The answers a run must report (checked by the examples test):
  near = 0.5 +- 1e-4
  far = 0.5 +- 1e-4
  mean = 0.5 +- 1e-6
