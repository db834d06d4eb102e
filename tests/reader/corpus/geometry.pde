{ Every form of EXTRUSION, BOUNDARIES and TIME. }
EXTRUSION z = 0, 1 'middle', 2 , 'top' 3
PERIODIC EXTRUSION
  surface z = 0
  layer 'one'
  surface 'top' z = plane((0,0,1), (1,0,1), (0,1,1))
  repeat i = 1 to 2
    surface z = sphere((0,0,0), 2) + cylinder((0,0,0), (0,0,1), 1)
  endrepeat
ANTIPERIODIC EXTRUSION repeat i = 1 to 2 surface z = i endrepeat
BOUNDARIES
  surface 1: value(u) = 0 mesh_spacing = 0.1
  surface 'top' natural(u) = 1
  layer 2 value(u) = 1 void merge k = 2, k2 = 3
  layer 'one': load(u) = 0
  region 1 'main'
    k = 1, k2 = layered(1, 2) inactive(u v, w) k3 = 4
    natural(u) = 0 value(u) = 1
    layer 1 void
    surface 2 value(u) = 0
    start 'outer' (0, 0)
      value(u) = 0 nobc(v) freeze(w) contact(u) = 1 velocity(u) = 2
      div(u) = 0 load(u[2]) = 3 merge mesh_density = 2 mesh_spacing = 0.1
      point value(u) = 1 point load(u) = 2 point natural(u) = 3
      point velocity(u) = 4 point contact(u) = 5
      point_value(u) = 1 point_load(u) = 2 point_natural(u) = 3
      point_velocity(u) = 4 point_contact(u) = 5
      point periodic(x + 1) point antiperiodic(x)
      layer 1 surface 2
      label 'a' endlabel 'a'
      line to (1, 0) to (1, 1) fillet(0.1) fillet = 0.1 bevel(0.2)
      line list(xs, ys) line list(xy)
      spline to (2, 2) to (3, 1)
      spline list(xs, ys) spline list(xy)
      arc(center = 0, 0) angle = 90
      arc(center 0, 0, 0) to (1, 1)
      arc(center = 1, 1) angle 45 radians
      arc(radius = 2) to (1, 1) to (2, 2) fillet 0.1
      arc(radius 2) to (3, 3)
      arc to (1, 1) to (2, 2)
      arc(center = 0) to (1, 1)
      periodic(x + 1) map(k) = 2 line to (1, 1)
      antiperiodic(x, y) line to (1, 1)
      periodic(x, y, z) line to (1)
      use 'outer'
      repeat i = 1 to 2 line to (i, 0) endrepeat
      line to finish
      line to close
      line finish
      line close
    node point (1, 1) point value(u) = 1 point load(v) = 2
    fixed point (2, 2)
    start (0, 0) line to close
    repeat i = 1 to 2 start (i, 0) line to close endrepeat
  feature start (0, 0) line to (1, 1)
  exclude 3 start (0, 0) line to close
  limited region 'r' natural(u) = 0 start (0, 0) line to close
  limited feature start (0, 0) line to (1, 1)
  limited exclude start (0, 0) line to close
  region 2 load(u) = 0 load(v) = 1
  region 3 layer 'one' k = 1 surface 1 value(u) = 0
  repeat i = 1 to 2 region start (0, 0) line to close endrepeat
BOUNDARIES
  repeat i = 1 to 2 endrepeat
  repeat j = 1 to 2 region 1 start (0, 0) line to close endrepeat
  repeat j = 1 to 2 region 1 fixed point (0, 0) endrepeat
TIME 0 to 1 by 0.1 halt = 1e-6 halt u < 0 limit 0.5
  critical 0.1, 0.2 0.3
TIME from = 0 to 10
TIME
END notes after the end
