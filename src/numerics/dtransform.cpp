#include "numerics/dtransform.h"

#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"

#include <cmath>

void dtransform::reset()
{
    TraceGuard tg("dtransform::reset");
    *this = dtransform{};
}

void dtransform::translate(double dx, double dy, double dz)
{
    TraceGuard tg("dtransform::translate");
    m[0][3] -= dx;
    m[1][3] -= dy;
    m[2][3] -= dz;
}

void dtransform::scale(double sx, double sy, double sz)
{
    TraceGuard tg("dtransform::scale");
    const double f[3] = {sx, sy, sz};
    for (int i = 0; i < 3; ++i) {
        for (double& v : m[i])
            v *= f[i];
    }
}

void dtransform::rotate_x(double angle)
{
    TraceGuard tg("dtransform::rotate_x");
    rotate_x_sc(fpmath::sin(angle), fpmath::cos(angle));
}

// Rows act on the mapped point, so a rotation mixes whole rows (translation
// included): row1' = c row1 + s row2, row2' = c row2 - s row1.
void dtransform::rotate_x_sc(double s, double c)
{
    TraceGuard tg("dtransform::rotate_x_sc");
    for (int j = 0; j < 4; ++j) {
        const double r1 = m[1][j];
        const double r2 = m[2][j];
        m[1][j] = c * r1 + s * r2;
        m[2][j] = c * r2 - s * r1;
    }
}

void dtransform::rotate_z(double angle)
{
    TraceGuard tg("dtransform::rotate_z");
    rotate_z_sc(fpmath::sin(angle), fpmath::cos(angle));
}

// row0' = c row0 + s row1, row1' = c row1 - s row0.
void dtransform::rotate_z_sc(double s, double c)
{
    TraceGuard tg("dtransform::rotate_z_sc");
    for (int j = 0; j < 4; ++j) {
        const double r0 = m[0][j];
        const double r1 = m[1][j];
        m[0][j] = c * r0 + s * r1;
        m[1][j] = c * r1 - s * r0;
    }
}

void dtransform::apply(dpoint3& q, const dpoint3& p) const
{
    TraceGuard tg("dtransform::apply");
    const dpoint3 in = p; // q may be p
    q.x = m[0][0] * in.x + m[0][1] * in.y + m[0][2] * in.z + m[0][3];
    q.y = m[1][0] * in.x + m[1][1] * in.y + m[1][2] * in.z + m[1][3];
    q.z = m[2][0] * in.x + m[2][1] * in.y + m[2][2] * in.z + m[2][3];
}

// Inverse by cofactors over the determinant; translation -M^-1 t. The source
// may be this record: everything is read before anything is written.
bool dtransform::invert(const dtransform& source)
{
    TraceGuard tg("dtransform::invert");
    const auto& a = source.m;
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    if (det == 0.0) return false;
    double inv[3][3];
    inv[0][0] = c00 / det;
    inv[1][0] = c01 / det;
    inv[2][0] = c02 / det;
    inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    const double t[3] = {a[0][3], a[1][3], a[2][3]};
    const double e = source.eye;
    const double u = source.centre_u;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i][j] = inv[i][j];
        m[i][3] = -(inv[i][0] * t[0] + inv[i][1] * t[1] + inv[i][2] * t[2]);
    }
    eye = e;
    centre_u = u;
    spare[0] = 0.0;
    spare[1] = 0.0;
    return true;
}

// A point at or behind the eye (factor not positive, or no factor at all when
// depth + e is 0) is drawn without perspective.
double dtransform::project(dpoint& screen, const dpoint3& p) const
{
    TraceGuard tg("dtransform::project");
    const double depth = m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z + m[1][3];
    const double denom = eye + depth;
    double f = denom != 0.0 ? eye / denom : 1.0;
    if (!(f > 0.0)) f = 1.0;
    const double sx = m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z + m[0][3];
    const double sy = m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z + m[2][3];
    screen.y = f * sy;
    screen.x = (sx - centre_u) * f + centre_u;
    return denom;
}

void dtransform::print(FILE* stream, const char* title) const
{
    TraceGuard tg("dtransform::print");
    std::fprintf(stream, "%s\n", title ? title : "");
    for (int i = 0; i < 3; ++i)
        std::fprintf(stream, "%10.6e %10.6e %10.6e %10.6e \n", m[i][0], m[i][1], m[i][2], m[i][3]);
    std::fprintf(stream, "%10.6e %10.6e %10.6e %10.6e \n", eye, centre_u, spare[0], spare[1]);
}
