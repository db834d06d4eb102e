{ The unit ball, made of two surfaces that meet at its rim: the lower half
  sphere z = -sqrt(1 - x^2 - y^2) and the upper one, over the unit disk.
  The layer between them thins to nothing at the rim, where the mesh closes
  the two surfaces onto each other. With u = x + 2y - z held on the whole
  surface, the solution of Laplace's equation is that linear function, which
  the default quadratic cells hold exactly; their edge nodes lie on the
  spheres, so the volume comes within a small part of 4 pi / 3. }
TITLE 'A ball from two surfaces'
COORDINATES CARTESIAN3
VARIABLES
  u
DEFINITIONS
  exact = x + 2*y - z
  volume = integral(1)
  inside = val(u, 0.3, -0.2, 0.4)
  error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: div(grad(u)) = 0
EXTRUSION
  SURFACE 'lower' z = -sqrt(max(0, 1 - x^2 - y^2))
  SURFACE 'upper' z = sqrt(max(0, 1 - x^2 - y^2))
BOUNDARIES
  SURFACE 'lower' VALUE(u) = exact
  SURFACE 'upper' VALUE(u) = exact
  REGION 1
    START(1,0) VALUE(u) = exact ARC(CENTER=0,0) ANGLE=360
PLOTS
  SUMMARY PRINTONLY
    REPORT volume
    REPORT inside
    REPORT error
END

The answers a run must report (checked by the examples test):
  volume = 4.1887902 +- 2e-4
  inside = -0.5 +- 1e-9
  error < 1e-12
