{ Poisson's equation in a cylinder of radius 1 whose top is curved:
  the disk x^2 + y^2 < 1 extruded from the plane z = 0 to the surface
  z = 1 + 0.1 (x^2 + y^2). With
  -div(grad(u)) = -6 and u = x^2 + y^2 + z^2 on the whole boundary,
  the solution is u = x^2 + y^2 + z^2. The volume is
  pi (1 + 0.1/2) = 1.05 pi. }
TITLE 'A cylinder with a curved top'
COORDINATES CARTESIAN3
VARIABLES
  u
DEFINITIONS
  exact = x^2 + y^2 + z^2
  centre = val(u, 0, 0, 0.5)
  offaxis = val(u, 0.5, -0.3, 0.8)
  volume = integral(1)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: div(grad(u)) = 6
EXTRUSION
  SURFACE 'bottom' z = 0
  SURFACE 'top' z = 1 + 0.1*(x^2 + y^2)
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = exact
  SURFACE 'top' VALUE(u) = exact
  REGION 1
    START(1,0) VALUE(u) = exact ARC(CENTER=0,0) ANGLE=360
PLOTS
  SUMMARY PRINTONLY
    REPORT centre
    REPORT offaxis
    REPORT volume
    REPORT l2error
END

The answers a run must report (checked by the examples test), with the
default quadratic cells, whose edge nodes lie on the curved wall and top:
  centre = 0.25 +- 1e-4
  offaxis = 0.98 +- 1e-4
  volume = 3.29867229 +- 1e-4
  l2error < 2e-4
