{ Every plot kind and export of a steady 2D problem with the modifiers they take. }
TITLE 'outputs of a steady problem'
SELECT VIEWANGLE(20, 30)  PAINTED  CONTOURS = 20  PENWIDTH = 2
VARIABLES u  c = COMPLEX(cr, ci)  vv = VECTOR(vx, vy)
DEFINITIONS
  k = 2
  xs = ARRAY(0, 0.5, 1)
  name = 'named'
EQUATIONS
  u: div(k*grad(u)) = 0
  c: div(grad(c)) = 0
  vv: div(grad(vv)) = 0
BOUNDARIES
  REGION 1 'left'
    START 'outer' (0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
  REGION 2 'right'
    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE
PLOTS
  CONTOUR( u*2 ) ON REGION 1, 2 PNG(800, 3) FILE 'pictures/u.png'
  CONTOUR(c) PAINT NOTIPS LEVELS = 0, 0.5, 1 RANGE(0, 1)
  CONTOUR(u, k*u) ON 'left' ZOOM(0, 0, 1, 1) MONO LOG
  SURFACE(u) VIEWPOINT(5, 5, 30) FIXED RANGE = (0, 2) BLACK NOMINMAX
  SURFACE(u) VIEWANGLE(4, 10, 0.5 RADIANS) EPS BMP(600)
  GRID(x + u, y) PAINTREGIONS
  GRID(x, y) PAINTMATERIALS
  VECTOR(grad(u)) FRAME(0, 0, 2, 1) NORM
  VECTOR(dx(u), dy(u)) ZOOM
  ELEVATION(u, c, vv) FROM (0,0) TO (2,1) LOGLOG PRINT(50) EXPORT FILE 'line.txt' AS 'along the diagonal'
  ELEVATION(u) ON 'outer' LINLOGLIN INTEGRATE
  ELEVATION(xs) VS xs
  CONTOUR(u) ON GRID(x + 0.1*u, y) POINTS = (21, 11) PRINT(10, 20) MESH
  CONTOUR(u) AS name NOLINES DROPOUT TRACE NOTAGS NOMERGE
  SUMMARY('Results') REPORT u AS 'u' REPORT (u + k) REPORT 'text' REPORT ('(kept)') REPORT k AS name
  MODE_SUMMARY
  CDF(u, vv) FILE 'u.nc' MERGE
  TECPLOT(u) NOHEADER
  ACUMESH(u)
  VTK(u, c)
  VTKLIN(u) FORMAT '#1'
  TABLE(u, dx(u)) FILE 'tables\u.tbl' FORMAT = '#x#b#1' POINTS = 11 PRINT NOHEADER PRINTONLY
  TRANSFER(u, c)
  TRANSFER() AS 'restart'
END
