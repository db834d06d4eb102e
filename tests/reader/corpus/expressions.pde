{ Every form of formulas, strings, references, conditions and loops. }
TITLE 'a' + $x + $[4] 3 + $(y)
PLOTS contour(u) zoom(+0, -1 + 2 - 1, 2*3/4 *+ 1 ** 3 // 4, 2^3^(1) + (if x < 0 then 1))
DEFINITIONS
  e1 = a + b - c * d / e *+ f ** g // h ^ i ^ (j)
  e2 = -a + (a + b) * (if x < 0 then 1 else 2)
  e2b = +a
  e3 = vector(1) + vector(1, 2) + vector(1, 2, 3) + complex(1, 2) + unormal
  e4 = tensor((1, 2), (3, 4)) + tensor((1, 2, 3), (4, 5, 6), (7, 8, 9))
  e5 = plane((0,0,0), (1,0,0), (0,1,0)) + sphere((0,0,0), 1) + cylinder((0,0,0), (0,0,1), 1)
  e7 = u#2 + u[1] + m[1, 2] + m[*, 2] + m[1, *] + stage + deltat + deltat#1
  e8 = jump(u) + sizeof(a) + const(x + 1)
  e9 = sin(x) + sin('s') + sin(90 degrees) + sin(1 radians) + atan2(y, x)
  f1 = fit(u, 's') + max(1, 2, 3) + max(1, 's', 't') + max(1, 2, 's') + max(1, 's', 2)
  f2 = max('s', 1) + max('s', 1, 2) + max(1, 's', 't', 'u') + max(1, 2, 's', 't')
  f3 = max(1, 2, 3, 4) + val(u, 0, 0) + eval(u, 1, 2, 3)
  f4 = sum(i, 1, 3, i^2)
  f5 = (if (x < 0 and y > 0) or not x = 1 then 1 else if x <> 2 then 2 else 3)
  f6 = if x <= 0 then 1
  f7 = if (x >= 0) and x /= 1 then 1 else 2
  f8 = e2 ^ 2 + (a) ^ (2)
  t1 = table('t') t2 = table('a' + 'b', x) t3 = table($[2]k, x, y)
  transfer('x', u) transfer(v) transfermesh(w) transfermeshtime(z)
  tabledef(x) splinetabledef(y)
  t5 = table(q)
  t4 = tabulate vs x(0, 1) vs y(0 by 1 to 2) : x
  l1 = 1 l2 = 1.5 l3 = 3000000000
  repeat i = 1 to 3 by 1 endrepeat
  repeat i = 1 by 1 to 3 endrepeat
EQUATIONS
  u = 1
  u + v - w = 0
  , - v = 2
  , + w = 3
END 1.5
