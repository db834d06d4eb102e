{ An extruded 3D problem: plots on surfaces, cut planes and layers; exports need none. }
TITLE 'outputs of an extruded problem'
COORDINATES CARTESIAN3
VARIABLES u
EQUATIONS div(grad(u)) = 0
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'lower'
  SURFACE 'middle' z = 1
  LAYER 'upper'
  SURFACE 'top' z = 2
BOUNDARIES
  REGION 1 'block' START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE
PLOTS
  CONTOUR(u) ON SURFACE 2
  CONTOUR(u) ON 'top'
  CONTOUR(u) ON SURFACE 'bottom'
  CONTOUR(u) ON x = 0.5 ON LAYER 1, 2
  CONTOUR(u) ON y = 0.5 ON LAYERS 'lower', 'upper'
  SURFACE(u) ON SURFACE z = 1 ZOOM(0, 0, 0, 1, 1, 1) FRAME(0, 0, 0, 1, 1, 2)
  GRID(x, y, z)
  TABLE(u)
  ELEVATION(u) FROM (0,0,0) TO (1,1,2)
  VECTOR(grad(u)) ON z = 1
END
