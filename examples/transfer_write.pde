{ Steady conduction through two slabs in series, as in two_materials.pde,
  written for other programs and for a later run: a VTK file of the
  temperature and the conductivity on the quadratic triangles of the mesh,
  with the two slabs as two materials, and a TRANSFER file of the
  temperature, the conductivity and a constant, which transfer_read.pde
  reads back. The temperature is linear in each slab, so the quadratic
  cells hold it exactly: q = 20/11, u = q x in the left slab and
  u = q/2 + q/10 (x - 1/2) in the right one. The mesh is coarser than the
  one the same boundaries get by default: the reading run uses this one. }
TITLE 'transfer write'
SELECT NGRID = 6
VARIABLES
  u
DEFINITIONS
  k = 1
  c = 2.5
  interface = val(u, 0.5, 0.5)
  quarter = val(u, 0.25, 0.3)
EQUATIONS
  u: div(k*grad(u)) = 0
BOUNDARIES
  REGION 'insulator' k = 1
    START(0.5,0) LINE TO (0.5,1)
    NATURAL(u) = 0 LINE TO (0,1)
    VALUE(u) = 0 LINE TO (0,0)
    NATURAL(u) = 0 LINE TO CLOSE
  REGION 'conductor' k = 10
    START(0.5,1) LINE TO (0.5,0)
    NATURAL(u) = 0 LINE TO (1,0)
    VALUE(u) = 1 LINE TO (1,1)
    NATURAL(u) = 0 LINE TO CLOSE
PLOTS
  SUMMARY PRINTONLY
    REPORT interface
    REPORT quarter
  VTK(u, k)
  TRANSFER(u, k, c)
END

The answers a run must report (checked by the examples test):
  interface = 0.909090909 +- 1e-6
  quarter = 0.454545455 +- 1e-6
