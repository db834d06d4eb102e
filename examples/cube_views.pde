{ Pictures and a table of a 3D run: Laplace's equation on the unit cube, a
  square extruded from the surface 'bottom' (z = 0) to the surface 'top'
  (z = 1), with the boundary values of the harmonic function
  u = sin(x) cosh(y) + z, which is then the solution everywhere. Two
  contours on cut planes, a surface plot on the top surface and the mesh
  each write a PNG; the table and the netCDF file hold u and the exact
  solution on a grid of 11 x 11 points of the cut plane z = 0.5. }
TITLE 'views of a cube'
COORDINATES CARTESIAN3
SELECT ERRLIM = 1e-3
VARIABLES
  u
DEFINITIONS
  exact = sin(x)*cosh(y) + z
  centre = val(u, 0.5, 0.5, 0.5)
  l2error = sqrt(integral((u - exact)^2))
EQUATIONS
  u: div(grad(u)) = 0
EXTRUSION SURFACE 'bottom' z = 0 LAYER 'slab' SURFACE 'top' z = 1
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = exact
  SURFACE 'top' VALUE(u) = exact
  REGION 1
    START(0,0) VALUE(u) = exact LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) ON z = 0.5 PAINTED PNG(640)
  CONTOUR(u) ON x = 0.25 PNG(640)
  SURFACE(u) ON SURFACE 'top' PNG(640)
  GRID(x, y, z) PNG(640)
  TABLE(u, exact) ON z = 0.5 POINTS = 11
  CDF(u, exact) ON z = 0.5 POINTS = 11
  SUMMARY PRINTONLY
    REPORT centre
    REPORT l2error
END

The answers a run must report (checked by the examples test):
  centre = 1.0406126857 +- 1e-3
  l2error < 1e-3
