{ Every form of the problem sections. }
TITLE 'Every section form'
TITLE = "Again" + $2 + $[3] x
SELECT
  errlim = 1e-3, ngrid 20; spectral
  modes=4 upwind=off upwind on cubic = on
  stages 3 upwind 2 upwind = 1
  mesh_name 'grid' order = 'second'
  deltat = 0.1
  k = staged(1, 2 3)
  alias(x) 'Xpos'
  viewpoint(1, 2; 3) viewangle(30, 40) viewangle(30, 40 , 50 degrees)
  debug(formulas, grid matrix, table transfer; export history, level = 3)
  delete(out, log)
  print(matrix, grid)
  align_mesh
COORDINATES cartesian2
COORDINATES cartesian1 ( 2 )
COORDINATES xcylinder ('R')
COORDINATES cartesian2 (r, 'Z')
COORDINATES cartesian3 ('a', b; 'c')
  x = r*2 time(tau)
VARIABLES
  u v, w (threshold = 0.1) (range = -1, 1) (range 0)
  p (0.01) (1e-3, 2) (simplex) (errweight 2)
  a = array[3]
  c = complex(cr, ci)
  e = vector(ex)
  f = vector(fx, 2)
  g = vector(gx, gy, gz)
  m = move(x)
  repeat i = 1 to 3
    q
  endrepeat
SCALAR VARIABLES s1
GLOBAL VARIABLES s2
DEFINITIONS
  n1
  k = 2, s = 'text' ; t = "a"
  tx = tabulate versus x(0, 1, 2) : x^2
  ty = smooth(2) tabulate for x(1 by 1 to 3) vs y(yy) versus z : x
  tz = table('t.tbl')
  tw = block table('t.tbl', x, y)
  ts = spline table('t.tbl')
  tb = block(2) splinetable(t)
  td = simplex splinetable('t.tbl')
  transfer('out.xfr', u, v)
  transfermesh('out.xfr')
  transfermeshtime('out.xfr')
  tabledef('t.tbl', kt)
  splinetabledef('t.tbl', ku, kv)
  spline tabledef('t.tbl', kw)
  a = b = c
  f(p) = p^2
  g(p, q) = 'string'
  h(p1, p2, p3) = p1*p2/p3
  k2 = staged(1 by 1 to 4)
  s1 = staged(1 2 3)
  ar = array(1, 2 by 1 to 5)
  ar2 = array[3]
  ar3 = array[3](4, 5, 6)
  ar4 = const array(1, 2)
  ar5 = array for x(0, 1) : x
  ar6 = const array[2]
  ar[2] = 7
  mx = matrix[2, 2]
  mx2 = matrix((1, 2), (3, 4))
  mx3 = matrix[2, 2]((1, 2), (3, 4))
  mx4 = const matrix((1))
  mx5 = matrix versus x(0, 1) for y(0, 1) : x*y
  mx6 = const matrix[1, 1]
  mx[1, 2] = 5
  sin = 3
  pt = point(1, 2)
  pt3 = point(1, 2, 3)
  pt1 = point(1)
  mesh_spacing = 0.1
  mesh_density = 2
  align_mesh
  repeat i = 1 to 2 by 1 endrepeat
INITIAL VALUES
  u = 1 v[2] = 2, w = staged
  repeat i = 1 to 2 endrepeat
INITIAL VALUE u = 2
INITIAL EQUATIONS
  u = 1
  , v = 2
  repeat i = 1 by 1 to 2 endrepeat
INITIAL EQUATION u = 0
EQUATIONS
  u = 1
  v: div(grad(v)) = 0
  w[2]: w = 1
  , p = 2
  , t1: q = 3
  then
  finally
  =
  repeat i = 1 to 2 endrepeat
LAGRANGIAN EQUATIONS u = 2;
EULERIAN EQUATIONS u = 3
CONSTRAINTS
  integral(u) = 0
  , integral(v) = 1
RESOLVE (u) (v, 2), (w)
FRONT (u, 0.5) (v, 1); (w, 2)
END
TITLE 'after the end: never read'
