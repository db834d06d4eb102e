{ A 1D problem: an elevation needs no path, GRID of one position shows the mesh nodes. }
TITLE 'outputs of a 1D problem'
COORDINATES CARTESIAN1
VARIABLES u
EQUATIONS dxx(u) = 0
BOUNDARIES
  REGION 1 START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1
PLOTS
  ELEVATION(u, dx(u))
  GRID(x + u)
END
