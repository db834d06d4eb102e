{ A heated disk inside a round plate, drawn on two layers and converted
  into this script by tolvane-check heated_disk.dxf. The plate (radius 2)
  is held at 0 on its rim; the disk (radius 1) is heated by a source 4.
  The solution is radial: u = 1 + 2 ln 2 - r^2 in the disk and
  u = -2 ln(r/2) in the rest of the plate. }
TITLE 'heated disk'
SELECT ERRLIM = 1e-5
VARIABLES
  u
DEFINITIONS
  s = 0
  centre = val(u, 0, 0)
  rim = val(u, 1, 0)
  disk_area = integral(1, 'DISK')
  plate_area = integral(1)
  heat = integral(s)
EQUATIONS
  u: -div(grad(u)) = s
BOUNDARIES
  REGION 1 'PLATE'
    start(2,0)
    VALUE(u) = 0
    arc(center=0,0) angle=180
    arc(center=0,0) angle=180
  REGION 2 'DISK'
    s = 4
    start(1,0)
    arc(center=0,0) angle=180
    arc(center=0,0) angle=180
PLOTS
  SUMMARY PRINTONLY
    REPORT centre
    REPORT rim
    REPORT disk_area
    REPORT plate_area
    REPORT heat
END
The answers a run must report (checked by the examples test):
  centre = 2.3862944 +- 2e-4
  rim = 1.3862944 +- 2e-4
  disk_area = 3.1415927 +- 1e-4
  plate_area = 12.566371 +- 1e-4
  heat = 12.566371 +- 5e-4
