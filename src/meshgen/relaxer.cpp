// relaxer: the barrier constants, one node's Newton minimisation, the passes.
#include "meshgen/relaxer.h"

#include "baselib/Thrower.h"
#include "baselib/TraceGuard.h"
#include "baselib/fpmath.h"
#include "baselib/largepages.h"
#include "baselib/pairexp.h"
#include "mesh/basistable.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"
#include "mesh/meshlog.h"
#include "numerics/geom.h"
#include "problem/runlink.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

relaxer::relaxer(double x) : ratio(x)
{
    TraceGuard tg("relaxer::relaxer");
    // The decay rate g of the side energy for the ratio x, by Newton steps
    // (at most 100); W then puts the side's minimum at u = 1.
    double a = 1;
    for (int k = 0; k < 100; ++k) {
        const double E = fpmath::exp(a);
        const double b = (E * E / x - 2 * a * E + 1) / (2 * (1 - a) * E - (a + 1));
        a += b;
        if (std::fabs(b) <= 0.001) break;
    }
    rate = a;
    weight = 0.5 * rate * fpmath::exp(-rate);
    rest = weight + fpmath::exp(-rate);
    outer_capacity = 100;
    outers.resize(static_cast<size_t>(outer_capacity) / 2 + 1);
}

void relaxer::meshmin2(int p, const dvector& s)
{
    compmesh& m = *mesh;
    const listview cells = m.nodecells[p];
    sides.clear();
    ring.clear();
    double H = 0;
    for (int k = 1; k <= cells.length(); ++k) {
        const int c = cells[k];
        const int j = m.cell_node_slot(c, p);
        if (j < 1 || j > 3) continue;
        const int A = m.cellnodes(c, j % 3 + 1), B = m.cellnodes(c, (j + 1) % 3 + 1);
        const dpoint3 &xa = m.xyz[A], &xb = m.xyz[B];
        const double dx = xb.x - xa.x, dy = xb.y - xa.y;
        const double L = fpmath::sqrt(dx * dx + dy * dy);
        if (!(L > 0)) continue;
        side sd;
        sd.nx = -dy / L, sd.ny = dx / L;
        sd.c = sd.nx * xa.x + sd.ny * xa.y;
        sd.h = (s[A] + s[p] + s[B]) / 3;
        sd.a = A, sd.b = B;
        sides.push_back(sd);
        H += sd.h;
        if (std::find(ring.begin(), ring.end(), A) == ring.end()) ring.push_back(A);
        if (std::find(ring.begin(), ring.end(), B) == ring.end()) ring.push_back(B);
    }
    steps = 0;
    if (sides.empty()) return;
    H /= static_cast<double>(sides.size());
    for (side& sd : sides) {
        double sum = 0;
        int n = 0;
        for (int r : ring) {
            if (r == sd.a || r == sd.b) continue;
            const double d = sd.nx * m.xyz[r].x + sd.ny * m.xyz[r].y - sd.c;
            sum += d * d;
            ++n;
        }
        if (n > 0) sd.h = std::min(sd.h, fpmath::sqrt(0.5 * sum / n));
    }
    const double t = 0.001 * H;
    const double g = rate, W = weight;
    dpoint3& y = m.xyz[p];
    for (;;) {
        if (steps >= max_steps) {
            ++steps_capped;
            break;
        }
        ++steps;
        double gx = 0, gy = 0, hxx = 0, hxy = 0, hyy = 0;
        for (const side& sd : sides) {
            if (!(sd.h > 0)) continue;
            const double u = (sd.nx * y.x + sd.ny * y.y - sd.c) / sd.h;
            // A node far behind a side: the barrier is capped before it overflows.
            const double e = fpmath::exp(std::min(-g * u, 600.0));
            const double f = (2 * W * u - g * e) / sd.h;
            const double k = (g * g * e + 2 * W) / (sd.h * sd.h);
            gx += f * sd.nx, gy += f * sd.ny;
            hxx += k * sd.nx * sd.nx, hxy += k * sd.nx * sd.ny, hyy += k * sd.ny * sd.ny;
        }
        const double det = hxx * hyy - hxy * hxy;
        // A singular system moves the node by nothing.
        if (!(std::fabs(det) > 0) || !std::isfinite(det)) {
            ++steps_singular;
            break;
        }
        const double dx = (-gx * hyy + gy * hxy) / det;
        const double dy = (-gy * hxx + gx * hxy) / det;
        if (!std::isfinite(dx) || !std::isfinite(dy)) {
            ++steps_singular;
            break;
        }
        y.x += dx, y.y += dy;
        if (fpmath::sqrt(dx * dx + dy * dy) <= t) break;
    }
}

int relaxer::relax2(compmesh& m, double T, int r, const dvector& s)
{
    TraceGuard tg("relaxer::relax2");
    relaxer rx(pass_ratio);
    return rx.relax_passes(m, T, r, s, 2);
}

// The plane through the face A, B, C into the fields of face i, as
// plane::from_points makes it; its square roots are taken later, all faces
// together, so that the loops over the faces make no call. For now nx, ny,
// nz hold the unnormalised normal and c its square length, which is returned.
[[gnu::always_inline]] inline double relaxer::plane_into(size_t i, int A, int B, int C)
{
    const compmesh& m = *mesh;
    const dpoint3& xa = m.xyz[A];
    const dpoint3 nrm = geom::cross(geom::sub(m.xyz[B], xa), geom::sub(m.xyz[C], xa));
    const double len2 = geom::dot(nrm, nrm);
    double* f = blocks[i / 2].v + i % 2;
    f[nx_at] = nrm.x, f[ny_at] = nrm.y, f[nz_at] = nrm.z, f[c_at] = len2;
    return len2;
}

// The faces opposite node p into the blocks, unscaled, their first corners
// in the outer products' place, with their nodes' places on the ring, which
// they make; returns their count. While the passes
// keep the rings, the faces and the ring of a node whose faces all have area
// are kept for its next move.
size_t relaxer::faces3(int p, const dvector& s)
{
    compmesh& m = *mesh;
    const listview cells = m.nodecells[p];
    const int count = cells.length();
    ring.clear();
    if (on_ring.size() <= static_cast<size_t>(m.nnodes)) {
        on_ring.resize(m.nnodes + 1, 0u);
    }
    if (++ring_stamp == 0) {
        std::fill(on_ring.begin(), on_ring.end(), 0u);
        ring_stamp = 1;
    }
    const int npc = m.npc;
    size_t nf = 0;
    bool flat = false;
    planes_sound = true;
    stored = false;
    const size_t first = kept_list.size();
    // The cells lie scattered in memory: the passes fetch their rows while
    // the node before moves.
    for (int k = 1; k <= count; ++k) {
        const int c = cells[k];
        if (c <= 0) continue;
        const std::int32_t* row = m.cellnodes.row(c);
        // The node's place among the cell's vertices (0: none), without
        // branches; a node in a later slot is no vertex either.
        int j = 0;
        if (npc >= 4)
            j = row[1] == p ? 1 : row[2] == p ? 2 : row[3] == p ? 3 : row[4] == p ? 4 : 0;
        else
            for (int q = 1; q <= npc && j == 0; ++q)
                if (row[q] == p) j = q;
        if (j < 1 || j > 4) {
            planes_sound = false;
            continue;
        }
        // The face table's order turns the normal towards vertex j.
        const int A = row[tetra_faces[j][0]], B = row[tetra_faces[j][1]],
                  C = row[tetra_faces[j][2]];
        const double len2 = plane_into(nf, A, B, C);
        if (len2 == 0.0) {
            flat = true;
            planes_sound = false;
            continue; // its square root is 0 exactly when it is
        }
        double* f = blocks[nf / 2].v + nf % 2;
        const double h2 = (s[A] + s[B] + s[C]) / 3 * s[p];
        f[h_at] = h2;
        if (!well_set(len2, h2)) planes_sound = false;
        // Its first corner, for the plane's offset, in the outer
        // products' place until they are made.
        const dpoint3& xa = m.xyz[A];
        double* o = outers[nf / 2].v + nf % 2;
        o[xx_at] = xa.x, o[xy_at] = xa.y, o[xz_at] = xa.z;
        for (int r : {A, B, C}) {
            if (on_ring[r] != ring_stamp) {
                on_ring[r] = ring_stamp;
                ring.push_back(r);
            }
        }
        if (keep_rings) kept_list.push_back(kept_face{A, B, C, h2});
        ++nf;
    }
    if (keep_rings) {
        if (flat) {
            kept_list.resize(first);
        } else {
            if (kept.size() <= static_cast<size_t>(p)) kept.resize(m.nnodes + 1, kept_node{});
            kept_node& kn = kept[static_cast<size_t>(p)];
            kn.first = first, kn.faces = nf;
            stored = nf > 0;
            kn.ring_first = kept_rings.size(), kn.ring_count = ring.size();
            kept_rings.insert(kept_rings.end(), ring.begin(), ring.end());
        }
    }
    return nf;
}

// The kept faces of node p into the blocks and its kept ring, as faces3
// makes them, when the node has them and they all still have area; nf_kept
// gets their count. Two faces at a time: an odd count's pad lane has no
// normal, unit length and unit spacing, and its corner at the origin.
bool relaxer::kept_faces3(int p)
{
    if (!keep_rings || kept.size() <= static_cast<size_t>(p)) return false;
    const kept_node& kn = kept[static_cast<size_t>(p)];
    const size_t nf = kn.faces;
    if (nf == 0) return false;
    const dpoint3* x = &mesh->xyz[0];
    const kept_face* kf = kept_list.data() + kn.first;
    bool sound = true;
    for (size_t i = 0; 2 * i < nf; ++i) {
        const kept_face& f0 = kf[2 * i];
        const bool two = 2 * i + 1 < nf;
        const kept_face& f1 = two ? kf[2 * i + 1] : f0;
        const dpoint3 &a0 = x[f0.a], &b0 = x[f0.b], &c0 = x[f0.c];
        const dpoint3 &a1 = x[f1.a], &b1 = x[f1.b], &c1 = x[f1.c];
        lanes ax{a0.x, a1.x}, ay{a0.y, a1.y}, az{a0.z, a1.z};
        const lanes ux = lanes{b0.x, b1.x} - ax, uy = lanes{b0.y, b1.y} - ay,
                    uz = lanes{b0.z, b1.z} - az;
        const lanes vx = lanes{c0.x, c1.x} - ax, vy = lanes{c0.y, c1.y} - ay,
                    vz = lanes{c0.z, c1.z} - az;
        lanes nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        lanes len2 = nx * nx + ny * ny + nz * nz;
        lanes h2{f0.h2, f1.h2};
        // A face gone flat leaves the ring to be made again without it.
        if (len2[0] == 0.0 || (two && len2[1] == 0.0)) return false;
        sound = sound && well_set(len2[0], h2[0]) && (!two || well_set(len2[1], h2[1]));
        if (!two) {
            nx[1] = ny[1] = nz[1] = 0, len2[1] = h2[1] = 1;
            ax[1] = ay[1] = az[1] = 0;
        }
        block& b = blocks[i];
        b.set(nx_at, nx), b.set(ny_at, ny), b.set(nz_at, nz), b.set(c_at, len2), b.set(h_at, h2);
        block& o = outers[i];
        o.set(xx_at, ax), o.set(xy_at, ay), o.set(xz_at, az);
    }
    planes_sound = sound;
    ring.assign(kept_rings.begin() + static_cast<std::ptrdiff_t>(kn.ring_first),
                kept_rings.begin() + static_cast<std::ptrdiff_t>(kn.ring_first + kn.ring_count));
    nf_kept = nf;
    return true;
}

void relaxer::meshmin3(int p, const dvector& s)
{
    compmesh& m = *mesh;
    const listview cells = m.nodecells[p];
    const int count = cells.length();
    if (count > outer_capacity) {
        outer_capacity = count + 20;
        outers.assign(static_cast<size_t>(outer_capacity) / 2 + 1, block{});
    }
    // Room for a face per cell and one to pad an odd count.
    const size_t room = static_cast<size_t>(count) / 2 + 1;
    if (blocks.size() < room) blocks.resize(room);
    steps = 0;
    planes = 0;
    size_t nf = 0;
    double H = 0;
    const bool was_kept = kept_faces3(p);
    if (was_kept) {
        nf = nf_kept;
        H = kept[static_cast<size_t>(p)].mean;
    } else {
        nf = faces3(p, s);
        if (nf == 0) return;
        // An odd count is padded with a face of no normal, unit length and
        // unit spacing at the origin: its figures are made, without a trap,
        // and never read.
        if (nf % 2 == 1) pad(nf);
    }
    const size_t nb = (nf + 1) / 2;
    // The normals' reciprocal lengths, then the unit normals and the mean
    // square distance of each face's plane from the ring nodes off the
    // face. A listed face has area, so its three nodes differ, and each is
    // on the ring: every face has the ring less three nodes off it.
    for (size_t i = 0; i < nb; ++i) {
        block& b = blocks[i];
        b.set(c_at, lanes{1, 1} / fpmath::sqrt(b.lane(c_at)));
    }
    unit_faces(nb, m.xyz[p]);
    bool all_weigh = true;
    const double sum = face_spacings(nb, nf, all_weigh, !was_kept);
    // The mean spacing of a node's faces stays while they are kept.
    if (!was_kept) {
        H = sum / static_cast<double>(nf);
        if (stored) kept[static_cast<size_t>(p)].mean = H;
    }
    // Only faces of a spacing above 0 weigh in the Newton steps: the others
    // leave their places to the next, in order.
    const size_t nw = all_weigh ? nf : keep_weighing(nf);
    const size_t nbw = (nw + 1) / 2;
    // The Newton steps multiply by the spacing's reciprocal and its square.
    const lanes one{1, 1};
    for (size_t i = 0; i < nbw; ++i) {
        block& b = blocks[i];
        const lanes ih = one / b.lane(h_at);
        b.set(h_at, ih), b.set(hh_at, ih * ih);
    }
    const double t = step_exit * H;
    if (planes_sound && all_weigh) planes = nf, plane_margin = 1e-6 * H;
    dpoint3& y = m.xyz[p];
    if (distances.size() < 2 * nbw) distances.resize(2 * nbw), barriers.resize(2 * nbw);
    for (;;) {
        if (steps >= max_steps) {
            ++steps_capped;
            break;
        }
        ++steps;
        if (!newton_step(y, nw, nbw, t)) break;
    }
}

// The unit normals of the nb blocks of faces from their unscaled normals
// (c holding the reciprocal of their length) and their first corners (in
// the outer products' place): the planes' offsets, the outer products, and
// in hh the lesser of the square spacing (in h) and the mean square
// distance of the planes from the ring nodes off the faces.
void relaxer::unit_faces(size_t nb, const dpoint3& o)
{
    const ring_moments R = moments_about(o);
    const int n = static_cast<int>(ring.size()) - 3;
    const double d = static_cast<double>(n);
    const lanes off_face{d, d};
    for (size_t i = 0; i < nb; ++i) {
        block& b = blocks[i];
        block& w = outers[i];
        const lanes il = b.lane(c_at);
        const lanes nx = b.lane(nx_at) * il, ny = b.lane(ny_at) * il, nz = b.lane(nz_at) * il;
        const lanes c = nx * w.lane(xx_at) + ny * w.lane(xy_at) + nz * w.lane(xz_at);
        b.set(nx_at, nx), b.set(ny_at, ny), b.set(nz_at, nz), b.set(c_at, c);
        w.set(xx_at, nx * nx), w.set(xy_at, nx * ny), w.set(xz_at, nx * nz);
        w.set(yy_at, ny * ny), w.set(yz_at, ny * nz), w.set(zz_at, nz * nz);
        const lanes h2 = b.lane(h_at);
        // q < h2 ? q : h2
        b.set(hh_at, n > 0 ? _mm_min_pd(ring_sum(R, nx, ny, nz, c) / off_face, h2) : h2);
    }
}

// The spacings of the nf faces: the roots of the lesser squares that
// unit_faces left in hh (the root is monotone, so the root of the lesser of
// the square spacing and the mean square is the lesser of the two roots, as
// the rule takes it); the pad keeps its unit spacing. A spacing of 0 clears
// all_weigh. With `mean`, returns the sum of the spacings before the ring's
// distances shortened them (the roots of h).
double relaxer::face_spacings(size_t nb, size_t nf, bool& all_weigh, bool mean)
{
    double H = 0;
    for (size_t i = 0; i < nb; ++i) {
        block& b = blocks[i];
        const bool two = 2 * i + 1 < nf;
        if (mean) {
            const lanes before = fpmath::sqrt(b.lane(h_at));
            H += before[0];
            if (two) H += before[1];
        }
        lanes h = fpmath::sqrt(b.lane(hh_at));
        all_weigh = all_weigh && h[0] > 0;
        if (two)
            all_weigh = all_weigh && h[1] > 0;
        else
            h[1] = 1;
        b.set(h_at, h);
    }
    return H;
}

bool relaxer::newton_step(dpoint3& y, size_t nw, size_t nbw, double t)
{
    const double g = rate, W = weight;
    double* us = distances.data();
    double* es = barriers.data();
    const lanes two_w{2 * W, 2 * W}, gg{g, g}, g2{g * g, g * g}, ng{-g, -g}, cap{600.0, 600.0};
    // The distances two faces at a time, then the exponentials, then the
    // sums: with no call inside it, the loop over the sums keeps them in
    // registers. Each lane's figure is made as it is alone.
    const lanes yx{y.x, y.x}, yy{y.y, y.y}, yz{y.z, y.z};
    for (size_t i = 0; i < nbw; ++i) {
        const block& b = blocks[i];
        const lanes u =
            (b.lane(nx_at) * yx + b.lane(ny_at) * yy + b.lane(nz_at) * yz - b.lane(c_at)) *
            b.lane(h_at);
        std::memcpy(us + 2 * i, &u, sizeof u);
    }
    // Two faces at a time, the pad's lane as well (set back to 0 after).
    // A node far behind a face: the barrier is capped before it overflows.
    for (size_t i = 0; i < nbw; ++i) {
        lanes u;
        std::memcpy(&u, us + 2 * i, sizeof u);
        const lanes x = ng * u;
        const lanes e = pair_exp(_mm_min_pd(cap, x));
        std::memcpy(es + 2 * i, &e, sizeof e);
    }
    if (nw % 2 == 1) es[nw] = 0;
    // The gradient's three sums and the Hessian's six, each lane over
    // every other face, the two lanes added at the end. The pad of an
    // odd count has no normal: its outer product and normal are zeros,
    // whose products leave every sum as it is.
    lanes gx{0, 0}, gy{0, 0}, gzz{0, 0};
    lanes hxx{0, 0}, hxy{0, 0}, hxz{0, 0}, hyy{0, 0}, hyz{0, 0}, hzz{0, 0};
    for (size_t i = 0; i < nbw; ++i) {
        const block& b = blocks[i];
        const block& o = outers[i];
        lanes u, e;
        std::memcpy(&u, us + 2 * i, sizeof u);
        std::memcpy(&e, es + 2 * i, sizeof e);
        const lanes fi = (two_w * u - gg * e) * b.lane(h_at);
        const lanes k = (g2 * e + two_w) * b.lane(hh_at);
        gx += fi * b.lane(nx_at), gy += fi * b.lane(ny_at), gzz += fi * b.lane(nz_at);
        hxx += k * o.lane(xx_at), hxy += k * o.lane(xy_at), hxz += k * o.lane(xz_at);
        hyy += k * o.lane(yy_at), hyz += k * o.lane(yz_at), hzz += k * o.lane(zz_at);
    }
    // Cramer's rule on the symmetric system H d = -gradient.
    const double a11 = hxx[0] + hxx[1], a12 = hxy[0] + hxy[1], a13 = hxz[0] + hxz[1],
                 a22 = hyy[0] + hyy[1], a23 = hyz[0] + hyz[1], a33 = hzz[0] + hzz[1];
    const double c11 = a22 * a33 - a23 * a23, c12 = a13 * a23 - a12 * a33,
                 c13 = a12 * a23 - a13 * a22;
    const double det = a11 * c11 + a12 * c12 + a13 * c13;
    // A singular system moves the node by nothing.
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) {
        ++steps_singular;
        return false;
    }
    const double c22 = a11 * a33 - a13 * a13, c23 = a12 * a13 - a11 * a23,
                 c33 = a11 * a22 - a12 * a12;
    const double r0 = -(gx[0] + gx[1]), r1 = -(gy[0] + gy[1]), r2 = -(gzz[0] + gzz[1]);
    const double dx = (c11 * r0 + c12 * r1 + c13 * r2) / det;
    const double dy = (c12 * r0 + c22 * r1 + c23 * r2) / det;
    const double dz = (c13 * r0 + c23 * r1 + c33 * r2) / det;
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz)) {
        ++steps_singular;
        return false;
    }
    y.x += dx, y.y += dy, y.z += dz;
    return fpmath::sqrt(dx * dx + dy * dy + dz * dz) > t;
}

bool relaxer::planes_positive(const dpoint3& y) const
{
    if (planes == 0) return false;
    const double margin = plane_margin + 1e-13 * (std::fabs(y.x) + std::fabs(y.y) + std::fabs(y.z));
    // Two faces at a time; an odd count's last face alone (its block's
    // other lane is the pad, which lies outside every point).
    const lanes yx{y.x, y.x}, yy{y.y, y.y}, yz{y.z, y.z}, least{margin, margin};
    for (size_t i = 0; i < planes / 2; ++i) {
        const block& b = blocks[i];
        const lanes d = b.lane(nx_at) * yx + b.lane(ny_at) * yy + b.lane(nz_at) * yz - b.lane(c_at);
        const auto inside = d > least;
        if (!(inside[0] && inside[1])) return false;
    }
    if (planes % 2 == 1) {
        const double* f = blocks[planes / 2].v;
        if (!(f[nx_at] * y.x + f[ny_at] * y.y + f[nz_at] * y.z - f[c_at] > margin)) return false;
    }
    return true;
}

void relaxer::pad(size_t i)
{
    double* f = blocks[i / 2].v + i % 2;
    f[nx_at] = f[ny_at] = f[nz_at] = 0, f[c_at] = f[h_at] = f[hh_at] = 1;
    double* o = outers[i / 2].v + i % 2;
    for (int k = 0; k < fields; ++k)
        o[2 * k] = 0;
}

size_t relaxer::keep_weighing(size_t nf)
{
    size_t nw = 0;
    for (size_t i = 0; i < nf; ++i) {
        const double* f = blocks[i / 2].v + i % 2;
        if (!(f[h_at] > 0)) continue;
        if (nw != i) {
            double* w = blocks[nw / 2].v + nw % 2;
            const double* o = outers[i / 2].v + i % 2;
            double* ow = outers[nw / 2].v + nw % 2;
            for (int k = 0; k < fields; ++k)
                w[2 * k] = f[2 * k], ow[2 * k] = o[2 * k];
        }
        ++nw;
    }
    if (nw % 2 == 1) pad(nw);
    return nw;
}

// The face's own three nodes lie on its plane, so the sum over the whole
// ring is the sum over the nodes off the face. With the ring's moments about
// the moving node o, first s = sum d_k and second S = sum d_k d_k^T of
// d_k = x_k - o, the sum for a face of normal n and offset c is
//   sum (n.d_k - c')^2 = n^T S n - 2 c' n.s + N c'^2,   c' = c - n.o,
// in a fixed number of operations whatever the ring. Every d_k and c' is of
// the order of the spacing about o, so the three terms are of the order of
// the sum itself and nothing cancels beyond rounding; a sum rounded below 0
// (a ring flat on the face) is 0.
relaxer::ring_moments relaxer::moments_about(const dpoint3& o) const
{
    const compmesh& m = *mesh;
    double sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, sxz = 0, syy = 0, syz = 0, szz = 0;
    for (const int k : ring) {
        const dpoint3& x = m.xyz[k];
        const double dx = x.x - o.x, dy = x.y - o.y, dz = x.z - o.z;
        sx += dx, sy += dy, sz += dz;
        sxx += dx * dx, sxy += dx * dy, sxz += dx * dz;
        syy += dy * dy, syz += dy * dz, szz += dz * dz;
    }
    const double nr = static_cast<double>(ring.size());
    ring_moments R;
    R.Sxx = lanes{sxx, sxx}, R.Sxy = lanes{2 * sxy, 2 * sxy}, R.Sxz = lanes{2 * sxz, 2 * sxz};
    R.Syy = lanes{syy, syy}, R.Syz = lanes{2 * syz, 2 * syz}, R.Szz = lanes{szz, szz};
    R.Sx = lanes{sx, sx}, R.Sy = lanes{sy, sy}, R.Sz = lanes{sz, sz}, R.N = lanes{nr, nr};
    R.ox = lanes{o.x, o.x}, R.oy = lanes{o.y, o.y}, R.oz = lanes{o.z, o.z};
    return R;
}

// The sums for two faces of unit normal n and offset c.
[[gnu::always_inline]] inline relaxer::lanes relaxer::ring_sum(const ring_moments& R, lanes nx,
                                                               lanes ny, lanes nz, lanes c)
{
    const lanes two{2, 2}, zero{0, 0};
    c = c - (nx * R.ox + ny * R.oy + nz * R.oz);
    const lanes q = nx * (nx * R.Sxx + ny * R.Sxy + nz * R.Sxz) + ny * (ny * R.Syy + nz * R.Syz) +
                    nz * nz * R.Szz - two * c * (nx * R.Sx + ny * R.Sy + nz * R.Sz) + R.N * c * c;
    return _mm_max_pd(q, zero);
}

int relaxer::relax3(compmesh& m, double T, int r)
{
    relaxer rx(pass_ratio);
    return relax3(m, T, r, rx);
}

int relaxer::relax3(compmesh& m, double T, int r, relaxer& work)
{
    TraceGuard tg("relaxer::relax3");
    const dvector& s = m.scale;
    if (s.length() < m.nnodes) Thrower::internal_error("RELAX3: the mesh has no node spacings");
    return work.relax_passes(m, T, r, s, 3);
}

int relaxer::relax3(compmesh& m, double T, int r, relaxer& work, const std::vector<int>& nodes)
{
    TraceGuard tg("relaxer::relax3");
    const dvector& s = m.scale;
    if (s.length() < m.nnodes) Thrower::internal_error("RELAX3: the mesh has no node spacings");
    return work.relax_passes(m, T, r, s, 3, &nodes);
}

namespace {

// A node of region r (0: all) that the passes move.
bool moves(const compmesh& m, int j, int r)
{
    return m.node_live(j) && m.nodekind[j] == coremesh::kind_interior &&
           (r == 0 || m.nodeentity[j] == r);
}

// The nodes' cell lists and the cells' rows lie scattered in memory: while
// a node moves, the list of the node after next (after: 0 when there is
// none) and, when asked, the rows of the cells of the next node, if it
// moves, are fetched.
void fetch_ahead(const compmesh& m, int next, int after, int r, bool rows)
{
    if (after > 0) {
        const listview list = m.nodecells[after];
        if (list.length() > 0) __builtin_prefetch(list.begin());
    }
    if (rows && next > 0 && moves(m, next, r)) {
        const listview cells = m.nodecells[next];
        for (int k = 1; k <= cells.length(); ++k)
            if (cells[k] > 0) __builtin_prefetch(m.cellnodes.row(cells[k]) + 1);
    }
}

// Whether every live cell of node j has a positive volume.
bool star_positive(const compmesh& m, int j)
{
    for (const int c : m.nodecells[j]) {
        if (c <= 0) continue;
        const std::int32_t* row = m.cellnodes.row(c);
        if (!(coremesh2::tet_volume(m.xyz[row[1]], m.xyz[row[2]], m.xyz[row[3]], m.xyz[row[4]]) >
              0))
            return false;
    }
    return true;
}

// Room for n in v, with some to spare when it has too little: a run of the
// repair after the one before finds its lists as large as it needs, though
// the repair added a few nodes and cells. The lists are empty here; large
// ones take large pages.
template <typename T> void make_room(std::vector<T>& v, size_t n)
{
    if (v.capacity() < n) largepages::reserve(v, n + n / 16);
}

} // namespace

// The kept faces of one run are of its mesh as it stood: none carries into
// the next run. A node keeps at most a face per cell, and the ring of an
// interior node's closed star of f faces has f / 2 + 2 nodes, so the kept
// lists take their room once, not by doubling as they fill.
void relaxer::start_run(compmesh& m, int r, int dim, const std::vector<int>* nodes)
{
    mesh = &m;
    keep_rings = dim == 3;
    steps_capped = steps_singular = 0;
    kept.clear();
    kept_list.clear();
    kept_rings.clear();
    if (!keep_rings) return;
    size_t faces = 0, rings = 0;
    const int n = nodes ? static_cast<int>(nodes->size()) : m.nnodes;
    for (int i = 1; i <= n; ++i) {
        const int j = nodes ? (*nodes)[static_cast<size_t>(i - 1)] : i;
        if (!moves(m, j, r)) continue;
        const size_t f = static_cast<size_t>(m.nodecells[j].length());
        faces += f, rings += f / 2 + 2;
    }
    make_room(kept, static_cast<size_t>(m.nnodes) + 1);
    kept.resize(static_cast<size_t>(m.nnodes) + 1, kept_node{});
    make_room(kept_list, faces);
    make_room(kept_rings, rings);
}

// Passes over the live interior nodes of region r (0: all), each moved to its
// energy minimum, until the root-mean-square move in units of the node
// spacing is at most T or the passes run out. From a list of nodes, the first
// pass takes those and each later pass the nodes that moved farther than 2 T
// in the pass before and their rings, until none did: a ring node's minimum
// shifts by a fraction of its neighbour's move, and a move below 2 T shifts
// it by well under the T the passes measure themselves by. The run control
// is polled after every pass (in 3D with the problem's elapsed time
// refreshed).
int relaxer::relax_passes(compmesh& m, double T, int r, const dvector& s, int dim,
                          const std::vector<int>* nodes)
{
    start_run(m, r, dim, nodes);
    // Newton's steps shrink about quadratically near the minimum: a node
    // that stops after a step of 3 T spacings is left some 10 T^2 off it,
    // a tenth of the passes' measure T at T = 0.01 (at the repair's 0.015
    // the step is capped at 0.03, leaving a fifteenth), and the next pass
    // moves it again if its ring moved. A single move, and runs of a finer
    // T, stop after a step of a thousandth.
    step_exit = std::clamp(3 * T, single_exit, 0.03);
    // The nodes of this pass and of the next; by node, the stamp of the
    // pass that last put it on the next pass.
    std::vector<int> active, next;
    if (nodes) active = *nodes;
    std::vector<unsigned> woken;
    unsigned wake_stamp = 0;
    if (nodes) woken.assign(static_cast<size_t>(m.nnodes) + 1, 0u);
    const auto wake = [&](int w) {
        if (woken[static_cast<size_t>(w)] == wake_stamp) return;
        woken[static_cast<size_t>(w)] = wake_stamp;
        next.push_back(w);
    };
    int passes = 0;
    for (;;) {
        ++passes;
        const int n = nodes ? static_cast<int>(active.size()) : m.nnodes;
        // The node at place i of the pass (1..n); 0 past the end.
        const auto node_at = [&active, nodes, n](int i) {
            if (i > n) return 0;
            return nodes ? active[static_cast<size_t>(i - 1)] : i;
        };
        ++wake_stamp;
        next.clear();
        double M = 0;
        int count = 0;
        for (int i = 1; i <= n; ++i) {
            const int j = node_at(i);
            if (dim == 3) {
                const int nx = node_at(i + 1);
                fetch_ahead(m, nx, node_at(i + 2), r, nx > 0 && !has_kept(nx));
            }
            if (!moves(m, j, r)) continue;
            const dpoint3 before = m.xyz[j];
            if (dim == 2) {
                meshmin2(j, s);
            } else {
                meshmin3(j, s);
                // A Newton step may carry the node through a face of its
                // star: a move that turns a cell inside out is taken back
                // (unless one was so before it). A node well inside the
                // planes of its faces needs no volumes.
                if (m.npc == 4 && !planes_positive(m.xyz[j]) && !star_positive(m, j)) {
                    const dpoint3 moved = m.xyz[j];
                    m.xyz[j] = before;
                    if (!star_positive(m, j)) m.xyz[j] = moved;
                }
            }
            const dpoint3& x = m.xyz[j];
            const double dx = x.x - before.x, dy = x.y - before.y, dz = x.z - before.z;
            const double sj = s[j] > 0 ? s[j] : 1.0;
            const double d2 = (dx * dx + dy * dy + dz * dz) / (sj * sj);
            M += d2;
            ++count;
            // The ring of a node that moved is the ring it moved in.
            if (!woken.empty() && dim == 3 && d2 > 4 * T * T) {
                wake(j);
                for (const int w : ring)
                    wake(w);
            }
        }
        const double measure = M > 0 ? fpmath::sqrt(M / count) : 0.0;
        if (dim == 2)
            m.test_interrupt();
        else if (runlink* run = m.run())
            run->tick();
        if (!(measure > T) || passes >= max_passes) break;
        if (!woken.empty()) {
            if (next.empty()) break;
            std::sort(next.begin(), next.end());
            active.swap(next);
        }
    }
    step_exit = single_exit;
    if (steps_capped > 0)
        meshlog::line("RELAX%d: %d node moves stopped at %d Newton steps\n", dim, steps_capped,
                      max_steps);
    if (steps_singular > 0)
        meshlog::line("RELAX%d: %d node moves stopped on a singular system\n", dim, steps_singular);
    return passes;
}
