{ Every form of PLOTS, MONITORS and HISTORIES. }
PLOTS
  contour(u) contour(u, v) surface(u) grid(x) grid(x, y) grid(x, y, z)
  vector(u, v) vector(w) summary summary('s') mode_summary mode_summary('m')
  elevation(u, v) from (0, 0) to (1, 1)
  elevation(u)
  cdf(u, v) tecplot(u) acumesh() vtk(u) vtklin(u) table(u) transfer(u, v)
  contour(u) versus x vs y as 'title' as name format 'fmt' format = 'f'
    painted merge nodes(3) zoomed(1, 2) points = 5 points = pt points = (1)
    points = (1, 2) points = (1, 2, 3) color = 2
    print printonly export print * print(5) print(5, 6) export(names)
    file 'out.txt' file = 'x' levels = 1, 2, 3 levels 4
    zoom zoom(0, 0, 1, 1) zoom(0, 0, 0, 1, 1, 1)
    viewpoint(1, 2, 3) viewangle(1, 2) viewangle(1, 2, 3 radians) viewangle(1, 2 3)
    range(0, 1) range = (0, 1) fixed range(0, 1) fixed range = (0, 1)
    on 'inner' on region 1 on regions 'a', 2, 'b' 'c' on surface 1 on surface 'top'
    on layer 1 on layers 'l', 2; 'm' 'n' on surface 1 = 2 on x = 0
    at (0, 0) (1, 1), (2, 2) repeat i = 1 to 2 (i, 0) endrepeat
    on grid(x, y) frame(0, 0, 1, 1) frame(0, 0, 0, 1, 1, 1)
    report u report u as 'uu' report 'text' report('text')
    repeat i = 1 to 2 report i endrepeat
  for t = 0 0.5, 1 by 0.1 to 2
  for time 0 1
  for time = 0
  history(u) at (0, 0)
  repeat i = 1 to 2 contour(u) endrepeat
MONITORS
  repeat i = 1 to 2 endrepeat
  contour(u)
HISTORIES
  history(u, v) at (0, 0) (1, 1), (2, 2) at (3, 3)
    repeat i = 1 to 2 (i, i) endrepeat
    window (0, 10) window = 5 versus x vs y as 'h' format 'f'
    points = 3 scale = 2 log color(3) span(1, 2)
    print printonly print * print(5) file 'h.txt' range(0, 1)
    report u
  history(w)
  repeat i = 1 to 2 history(u) endrepeat
END END .
