{ Steady conduction through a block whose top bends steeply along x = 0.6
  and only faintly along y = 0.3: z = 1 + 2|x - 0.6| + 0.001|y - 0.3|.
  The faint crease turns the top by less than a twentieth of a degree,
  yet a mesh whose top cut across it would give the body a wrong volume;
  with BREAKS the mesh follows both creases. The bottom is held at 0 and
  the top at u = z, so u = z everywhere, which the default quadratic cells
  hold exactly. The answers are those of the body's shape: its volume
  1 + 2 (0.6^2 + 0.4^2)/2 + 0.001 (0.3^2 + 0.7^2)/2 = 1.52029; the integral
  of u, the mean of h^2/2 over the unit square; and the integral of
  dz(u) = 1 over the top, its area sqrt(1 + 2^2 + 0.001^2). }
TITLE 'A faint crease beside a steep one'
COORDINATES CARTESIAN3
SELECT
  NGRID = 4
  BREAKS = ON
VARIABLES
  u
DEFINITIONS
  volume = integral(1)
  heat = integral(u)
  flux = surf_integral(dz(u), 'top')
EQUATIONS
  u: div(grad(u)) = 0
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'body'
  SURFACE 'top' z = 1 + 2*abs(x - 0.6) + 0.001*abs(y - 0.3)
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = 0
  SURFACE 'top' VALUE(u) = z
  REGION 1
    START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT volume
    REPORT heat
    REPORT flux
END

The answers a run must report (checked by the examples test): u = z is held
exactly, and the mesh follows both creases of the top, the faint one too.
  volume = 1.52029 +- 1e-9
  heat = 1.2071075 +- 1e-7
  flux = 2.2360682 +- 1e-7
