// Extruded bodies through the run's grid step: the mesh of every body a user
// draws is sound (positive tetrahedra, every face met by at most two, every
// outer face on a face of the domain), fills the body's volume exactly and
// states its quality in the run log.
#include "runfixture.h"

#include "baselib/numconst.h"
#include "domain/domain.h"
#include "mesh/compmesh.h"
#include "mesh/coremesh2.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace runtest;

namespace {

// What the analysis step saw of the mesh.
struct solid
{
    bool analysed = false;
    int cells = 0, inverted = 0, overfull = 0, stray_face_ids = 0, check_boxes = 0;
    double volume = 0;                   // of the tetrahedra
    std::map<int, double> region_volume; // of the tetrahedra, by their region
    // Outer faces facing up and down: their area projected on the plane,
    // and the volume between them and z = 0 (projected area times mean
    // height). A body between a bottom and a top drawn over its base fills
    // lid_volume - floor_volume exactly, whatever its top: the mesh's own
    // faces make that top.
    double up_area = 0, down_area = 0, lid_volume = 0, floor_volume = 0;
};
solid solid_seen;

int look_at_solid(pdedat* p)
{
    solid_seen.analysed = true;
    const compmesh& m = *p->mesh;
    const facevec& faces = m.dom->faces;
    std::map<std::array<int, 3>, int> uses;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!m.cell_live(c)) continue;
        ++solid_seen.cells;
        const int k[4] = {m.cellnodes(c, 1), m.cellnodes(c, 2), m.cellnodes(c, 3),
                          m.cellnodes(c, 4)};
        const double v = coremesh2::tet_volume(m.xyz[k[0]], m.xyz[k[1]], m.xyz[k[2]], m.xyz[k[3]]);
        solid_seen.volume += v;
        solid_seen.region_volume[m.region[c]] += v;
        solid_seen.inverted += !(v > 0);
        for (int j = 0; j < 4; ++j) {
            std::array<int, 3> f{k[(j + 1) % 4], k[(j + 2) % 4], k[(j + 3) % 4]};
            std::sort(f.begin(), f.end());
            ++uses[f];
            if (m.nabors(c, j + 1) != 0) continue;
            const int id = m.faceids(c, j + 1);
            if (id < 1 || id > faces.count() || !faces.face(id).alive) ++solid_seen.stray_face_ids;
            // The face opposite corner j, turned to face out of the cell.
            const dpoint3 &o = m.xyz[k[j]], &a = m.xyz[f[0]], &b = m.xyz[f[1]], &e = m.xyz[f[2]];
            double area = 0.5 * ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x));
            const double nz_side = (b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x);
            const double toward_o =
                ((b.y - a.y) * (e.z - a.z) - (b.z - a.z) * (e.y - a.y)) * (o.x - a.x) +
                ((b.z - a.z) * (e.x - a.x) - (b.x - a.x) * (e.z - a.z)) * (o.y - a.y) +
                nz_side * (o.z - a.z);
            if (toward_o > 0) area = -area; // the normal (b - a) x (e - a) points into the cell
            const double z = (a.z + b.z + e.z) / 3;
            if (area > 0) {
                solid_seen.up_area += area;
                solid_seen.lid_volume += area * z;
            } else {
                solid_seen.down_area -= area;
                solid_seen.floor_volume -= area * z;
            }
        }
    }
    for (const auto& [f, n] : uses)
        solid_seen.overfull += n > 2;
    const std::size_t before = headless::boxes().size();
    p->mesh->check_mesh(p->mesh->basis, 127);
    solid_seen.check_boxes = static_cast<int>(headless::boxes().size() - before);
    return control::do_analyze(p);
}

// The figures of the run log's quality line.
struct quality
{
    bool found = false;
    double min_dihedral = 0, min_ratio = 0;
    int slivers = -1;
};

quality quality_of(const std::string& log)
{
    static const std::regex line(
        R"(3D mesh quality: smallest dihedral angle (\S+) degrees, smallest radius ratio (\S+), )"
        R"((\d+) slivers)");
    std::smatch q;
    quality out;
    if (!std::regex_search(log, q, line)) return out;
    out.found = true;
    out.min_dihedral = std::stod(q[1]);
    out.min_ratio = std::stod(q[2]);
    out.slivers = std::stoi(q[3]);
    return out;
}

class Solids : public RunFixture
{
protected:
    void SetUp() override
    {
        RunFixture::SetUp();
        solid_seen = solid{};
    }
    // Runs the script's grid step and looks at the mesh (it is not solved);
    // the run log.
    std::string mesh(const std::string& text)
    {
        solid_seen = solid{};
        PageJob* job = open(script("solid", text.c_str()));
        thread_of(job)->steps.analyze = look_at_solid;
        thread_of(job)->steps.runjob = skip_solve;
        run(job);
        defective = thread_of(job)->defective.load();
        close(job);
        return log_of("solid");
    }
    // A valid mesh: positive cells, every face met by at most two, every
    // outer face on a face of the domain.
    void expect_valid(const std::string& log)
    {
        ASSERT_TRUE(solid_seen.analysed) << log;
        EXPECT_FALSE(defective) << log;
        EXPECT_GT(solid_seen.cells, 0);
        EXPECT_EQ(solid_seen.inverted, 0);
        EXPECT_EQ(solid_seen.overfull, 0);
        EXPECT_EQ(solid_seen.stray_face_ids, 0);
        EXPECT_EQ(solid_seen.check_boxes, 0);
    }
    // A sound mesh of the volume between z = 0 and a top over a base of the
    // given area: the top's faces cover the base once, and the tetrahedra
    // fill the volume under them exactly.
    void expect_sound(const std::string& log, double base_area)
    {
        expect_valid(log);
        EXPECT_NEAR(solid_seen.up_area, base_area, 1e-12 * base_area);
        EXPECT_NEAR(solid_seen.down_area, base_area, 1e-12 * base_area);
        EXPECT_NEAR(solid_seen.floor_volume, 0, 1e-14);
        EXPECT_NEAR(solid_seen.volume, solid_seen.lid_volume, 1e-12 * solid_seen.lid_volume);
    }
    // A plane domain of base_area extruded from z = 0 to 0.5: sound, and
    // filling its prism.
    void expect_half_high_prism(const std::string& log, double base_area)
    {
        expect_sound(log, base_area);
        EXPECT_NEAR(solid_seen.volume, 0.5 * base_area, 1e-12);
    }
    bool defective = false;
};

std::string lid_script(double amplitude, int waves, int ngrid)
{
    char b[400];
    std::snprintf(b, sizeof b,
                  "TITLE 'lid'\nCOORDINATES CARTESIAN3\nSELECT NGRID=%d ORDER=1\nVARIABLES u\n"
                  "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 1 + %g*sin(%d*pi*x)\n"
                  "BOUNDARIES\n  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) "
                  "TO CLOSE\nEND\n",
                  ngrid, amplitude, 2 * waves);
    return b;
}

// A unit square (or the given boundary section) extruded from z = 0 to a lid
// with creases, BREAKS on.
std::string creased_lid(int ngrid, const std::string& lid,
                        const std::string& boundary = "REGION 1 START(0,0) VALUE(u)=0 LINE TO "
                                                      "(1,0) TO (1,1) TO (0,1) TO CLOSE")
{
    return "TITLE 'crease'\nCOORDINATES CARTESIAN3\nSELECT NGRID=" + std::to_string(ngrid) +
           " ORDER=1 BREAKS=ON\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, " + lid +
           "\nBOUNDARIES\n  " + boundary + "\nEND\n";
}

} // namespace

// Regression: the lid's surface mesh ended "Frontal Mesh not Closed!" where
// a link crossed a front segment in the plane while, as chords of the
// curved lid, the two passed apart in space.
TEST_F(Solids, WavyLidsMeshAndFillTheVolumeUnderTheirFaces)
{
    const struct
    {
        double amplitude;
        int waves, ngrid;
    } rows[] = {{0.1, 2, 5}, {0.2, 2, 5}, {0.3, 2, 5}, {0.3, 2, 10}, {0.3, 1, 5}, {0.05, 2, 10}};
    for (const auto& r : rows) {
        SCOPED_TRACE("amplitude " + std::to_string(r.amplitude) + ", " + std::to_string(r.waves) +
                     " waves, NGRID " + std::to_string(r.ngrid));
        const std::string log = mesh(lid_script(r.amplitude, r.waves, r.ngrid));
        expect_sound(log, 1);
        // The lid's chords lie within a few thousandths of the waves.
        EXPECT_NEAR(solid_seen.volume, 1, 5e-3);
        EXPECT_TRUE(quality_of(log).found) << log;
    }
}

// Regression: the clean-up of a sheet's narrow cells flipped sides that lay
// along a crease the sheet's nodes follow (BREAKS), and the lid's faces cut
// across the crease (the volume off by 4.5e-4 instead of 2.2e-4).
TEST_F(Solids, ACreasedLidKeepsTheSidesAlongItsCrease)
{
    const std::string log =
        mesh("TITLE 'crease'\nCOORDINATES CARTESIAN3\nSELECT NGRID=10 ORDER=1 BREAKS=ON\n"
             "VARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 1 + 2*abs(x-0.5)\n"
             "BOUNDARIES\n  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO "
             "CLOSE\nEND\n");
    expect_sound(log, 1);
    EXPECT_NEAR(solid_seen.volume, 1.5, 3e-4);
}

// Regression: lids whose creases cross, or meet the boundary at a joint. The
// nodes put on one crease stopped the search for the other, and no node
// took the crossing: the lid's faces cut across the bends there (the volume
// off by up to 0.011), or the crease met the boundary beside a node set on
// it, in slivers.
TEST_F(Solids, CreasedLidsFollowEveryCreaseExactly)
{
    const std::string unit = "REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO "
                             "CLOSE";
    struct lid_case
    {
        const char* lid;
        int ngrid;
        double volume;
    };
    // The lid over the unit square meshes soundly, without a sliver, to its
    // exact volume.
    const auto expect_exact = [&](const lid_case& c) {
        SCOPED_TRACE(std::string(c.lid) + " at NGRID " + std::to_string(c.ngrid));
        const std::string log = mesh(creased_lid(c.ngrid, c.lid, unit));
        expect_sound(log, 1);
        EXPECT_NEAR(solid_seen.volume, c.volume, 1e-12 * c.volume);
        EXPECT_EQ(quality_of(log).slivers, 0) << log;
    };
    const lid_case crossing[] = {
        {"1 + 3*abs(x-0.4) + abs(y-0.6)", 5, 2.04},
        {"1 + 3*abs(x-0.4) + abs(y-0.6)", 10, 2.04},
        {"1 + abs(x-0.3) + abs(y-0.7)", 12, 1.58},
        // The crossing on the far side of the nearest crease node's cells.
        {"1 + abs(x-0.3) + abs(y-0.7)", 5, 1.58},
        // A crease side that the clean-up splits keeps its middle node.
        {"1 + abs(x-0.3) + abs(y-0.7)", 8, 1.58},
        {"1 + 3*abs(x-0.45) + abs(y-0.55)", 4, 2.01},
        // The crossing lies on a side along the other crease, both of its
        // ends on creases.
        {"1 + abs(x-0.5) + abs(y-0.5)", 8, 1.5},
        // Steep slopes: the lid's front linked across the fold and left a
        // cell turned over in the plan, and the volume's front could not
        // close ("Mesh Construction Has Failed").
        {"1 + 5*abs(x-0.5)", 10, 2.25},
        {"1 + 8*abs(x-0.5)", 10, 3},
        // A node moved onto a crease turned a cell of its own over in the
        // plan, and the volume's front could not close.
        {"1 + 0.5*abs(x-0.5) + 2*abs(y-0.5)", 8, 1.625},
        {"1 + 2*abs(x-0.5) - abs(y-0.5)", 8, 1.25},
        {"1 + 2*abs(x-0.5) - abs(y-0.5)", 10, 1.25},
        {"1 + 2*abs(x-0.5)", 5, 1.5},
        // Upright cells stacked over the bend of the lid's boundary at
        // (0.4, 1) and (0.45, 1) were laid down one a pass and the top one
        // stayed, its chord across the crease: the volume off by 3.5e-3, or
        // the crease nodes crowded and the volume's front could not close.
        {"1 + 3*abs(x-0.4) + abs(y-0.6)", 8, 2.04},
        {"1 + 3*abs(x-0.45) + abs(y-0.55)", 14, 2.01},
        // A crease passed a node a cell of which held a side along the other
        // crease: the node might not move, and a split was too near it.
        {"1 + abs(x-0.4) + abs(y-0.6)", 4, 1.52},
        {"1 + abs(x+y-1) + abs(x-y)", 6, 5.0 / 3},
        // The lid's own front linked across a fold of itself in the plan
        // ("Frontal Mesh not Closed!").
        {"1 + 3*abs(x-0.62) + abs(y-0.27)", 8, 2.0961},
        // Where the crease meets a wall, the lid's boundary bends in space:
        // its corner there read 90 degrees where the lid has 264, the front
        // closed it first with a cell upright over the wall and set a node
        // beside the boundary's crease node (nine slivers, ratio 0.078).
        {"1 + 3*abs(x-0.5) + abs(y-0.5)", 8, 2},
    };
    for (const auto& c : crossing)
        expect_exact(c);
    // Regression: a side was split on a crease right beside a node already
    // on it, and the two crease nodes crowded their cells (smallest radius
    // ratio 0.116 and 0.170).
    const struct
    {
        const char* lid;
        int ngrid;
        double volume, least_ratio;
    } crowded[] = {{"1 + abs(x-0.4) + abs(y-0.6)", 5, 1.52, 0.15},
                   {"1 + 0.5*abs(x-0.2) + 2*abs(y-0.35)", 6, 1.715, 0.2}};
    for (const auto& c : crowded) {
        SCOPED_TRACE(std::string(c.lid) + " at NGRID " + std::to_string(c.ngrid));
        const std::string log = mesh(creased_lid(c.ngrid, c.lid, unit));
        expect_sound(log, 1);
        EXPECT_NEAR(solid_seen.volume, c.volume, 1e-12 * c.volume);
        const quality q = quality_of(log);
        ASSERT_TRUE(q.found) << log;
        EXPECT_EQ(q.slivers, 0) << log;
        EXPECT_GE(q.min_ratio, c.least_ratio) << log;
    }
    // Regression: a node set on a crease near a crossing of creases stayed
    // beside it, or a side crossed the other crease next to a crossing node
    // (a crease found there was taken for the node's own), and the lid's
    // cells spanned the crease: a sound mesh of the wrong volume (off by
    // 2.9e-4, 7.9e-4, 3.2e-4).
    const lid_case beside_crossing[] = {{"1 + abs(x-0.2) + abs(y-0.35)", 5, 1.6125},
                                        {"1 + 3*abs(x-0.5) + abs(y-0.5)", 5, 2},
                                        {"1 + abs(x-0.62) + abs(y-0.27)", 5, 1.5673}};
    for (const auto& c : beside_crossing)
        expect_exact(c);
    // Regression: creases through the corners of the square, or three
    // creases through one point, passed through cells that no step of the
    // crease follow-up split: a sound mesh of the wrong volume (off by
    // 5.1e-3, 5.0e-3, 2.2e-4). The check of the lid's cells splits them
    // where the crease crosses their sides.
    const lid_case through_corners[] = {{"1 + 2*abs(x-y) + abs(x+y-1)", 3, 2},
                                        {"1 + 2*abs(x-y) + abs(x+y-1)", 5, 2},
                                        {"1 + abs(x-0.5) + abs(y-0.5) + abs(x-y)", 8, 11.0 / 6}};
    for (const auto& c : through_corners)
        expect_exact(c);
    // Regression: a crease meeting a wall aslant was not found on the wall
    // (the test beside the wall that the turn is a crease crossed the crease
    // itself), the wall's nodes missed it and the lid's cells beside the
    // wall lay across it: a sound mesh of the wrong volume (off by 1.8e-3,
    // 2.1e-6) at exit 0.
    const lid_case aslant[] = {{"1 + 2*abs(x-y-0.5)", 5, 25.0 / 12},
                               {"1 + abs(x+y-0.5)", 7, 37.0 / 24}};
    for (const auto& c : aslant)
        expect_exact(c);
    // Regression: such a crease within a thousandth of a wall's stretch from
    // the stretch's lower end failed the look aside that confirms it (the
    // look crossed it), and the wall's node stayed 4e-5 off it: a sound mesh
    // of the wrong volume (off by 5e-6 to 8e-6) at exit 0.
    const lid_case aslant_near_a_node[] = {{"1 + 2*abs(x-y-0.5)", 3, 25.0 / 12},
                                           {"1 + abs(x+y-0.5)", 4, 37.0 / 24}};
    for (const auto& c : aslant_near_a_node)
        expect_exact(c);
    // Regression: a wall's stretch between two nodes held two creases (a
    // crease beside a joint on another, two creases a quarter of the spacing
    // apart, two turning the lid back to where it was), or a crease nearer
    // its lower end than the look aside that confirms it, or a crease
    // turning the lid by six degrees: the wall's nodes missed one and the
    // run stopped, its mesh across it.
    const lid_case in_one_stretch[] = {
        {"1 + abs(x-0.5) + abs(y-0.5) + abs(x-y)", 6, 11.0 / 6},
        {"2.8 - 0.9*abs(x-0.529) + 3*abs(x-0.568)", 6, 3.3381151},
        {"1 + abs(x+y-0.5)", 5, 37.0 / 24},
        {"3 + abs(x-0.4) - abs(x-0.6)", 3, 3},
        {"1 + 0.5*abs(x+y-1.182)", 4, 1.1822239053333334},
        {"2.8 + 4*abs(y-0.494) - 0.9*abs(y-0.114)", 7, 3.4410476},
    };
    for (const auto& c : in_one_stretch)
        expect_exact(c);
    // Regression: a lid turning by a quarter of a degree to two degrees at a
    // crease (alone, aslant to a wall, beside sharp creases, crossing
    // another gentle one, crossing sharp ones) was followed neither on the
    // walls nor inside the lid, and the run stopped, its mesh across it.
    const lid_case gentle[] = {
        {"1 + 0.02*abs(x-0.4)", 3, 1.0052},
        {"1 + 0.01*abs(x+y-0.9)", 5, 1.00343},
        {"1.6 + 0.5*abs(y-0.519) + 4*abs(y-0.357) - 0.3*abs(y-0.201)", 7, 2.7051562},
        {"1 + 0.015*abs(y-0.3) + 0.01*abs(x-0.6)", 6, 1.00695},
        {"1 + 0.0066*abs(x+y-1.339) + 2*abs(x+y-1.051) + 3*abs(y-0.568)", 6,
         36577875047773.0 / 15000000000000},
    };
    for (const auto& c : gentle)
        expect_exact(c);
    // Regression: beside a steep crease a gentle crease turns the lid's
    // normal less than a quarter of a degree, though its slope changes as
    // much as elsewhere: no step saw it there, and the mesh lay across it, a
    // sound mesh of the wrong volume (off by 1.0e-4, 9.8e-6) at exit 0.
    const lid_case gentle_beside_steep[] = {
        {"1 + 0.0187*abs(y-0.437) + 3*abs(y-0.656)", 3, 1.8277572203},
        {"1 + 0.004*abs(x-0.591) + 2*abs(x-0.608) + 0.5*abs(x+y-0.783)", 4, 1.7128692385},
    };
    for (const auto& c : gentle_beside_steep)
        expect_exact(c);
    // Regression: a crease changing the lid's slope by 1.2e-4 to 2e-3 (a
    // hundredth of a degree to a tenth; alone, two crossing, beside a steep
    // one) was seen by no step: a sound mesh of the wrong volume at exit 0.
    const lid_case faint[] = {
        {"1 + 0.001*abs(x-0.4)", 3, 1.00026},
        {"1 + 0.00041*abs(x-0.833) + 0.00026*abs(x+y-1.125)", 3, 1200286229263.0 / 1200000000000},
        {"1 + 0.001*abs(y-0.3) + 2*abs(x-0.6)", 4, 1.52029},
        {"1 + 5.9e-5*abs(x-0.518)", 5, 250003692279.0 / 250000000000},
    };
    for (const auto& c : faint)
        expect_exact(c);
    // Regression: the lid's cell lay across a crease at a crossing of creases
    // on a side of its own that runs along the other crease, too near the
    // side's end for a split there (within a tenth of the side), or with a
    // second crossing on the side (the height along it bends twice), and
    // the run stopped. The end moves onto the crossing, or the side is split
    // at its first bend (from wall to wall, at once).
    const lid_case along_a_side[] = {
        {"3.4 + abs(x-0.531) - 1.2*abs(y-0.494)", 8, 16754589.0 / 5000000},
        {"1 + 0.012*abs(y-0.766) + abs(y-0.886) + 2*abs(x-0.157)", 9, 66816971.0 / 31250000},
        {"1 + 0.0135*abs(x-0.798) + 0.0021*abs(2*x+y-2.218)", 6, 2515622570297.0 / 2500000000000},
    };
    for (const auto& c : along_a_side)
        expect_exact(c);
    // The same beside a wall (the side's near end is on the wall), and a side
    // from wall to wall along a crease across two crossings (0.43 and 0.035
    // apart): a sound mesh of the exact volume, which still has slivers (to
    // 1e-10: the crossings are found from the heights along the side, good
    // to about 1e-11).
    const lid_case with_slivers[] = {
        {"1 + 2*abs(2*x+y-2.505) + 0.5*abs(x-y-0.47)", 3, 79445807.0 / 24000000},
        {"1 + 4*abs(x-0.702) + 3*abs(y-0.752) + 3*abs(y-0.32)", 3, 246933.0 / 62500},
        {"1 + abs(x-2*y+0.518) + 2*abs(x+y-0.992) + abs(x-0.512)", 3, 153672937.0 / 62500000},
    };
    for (const auto& c : with_slivers) {
        SCOPED_TRACE(std::string(c.lid) + " at NGRID " + std::to_string(c.ngrid));
        const std::string log = mesh(creased_lid(c.ngrid, c.lid, unit));
        expect_sound(log, 1);
        EXPECT_NEAR(solid_seen.volume, c.volume, 1e-10 * c.volume);
    }
    // Regression: a node the clean-up set in the middle of a side along a
    // crease went back onto the lid along its normal, which put it up to
    // 1e-7 of the spacing off the crease in the plan: a sound mesh of the
    // wrong volume (off by 8e-9) at exit 0.
    {
        SCOPED_TRACE("a node in the middle of a side along a crease");
        const std::string log =
            mesh(creased_lid(7, "1 + 4*abs(y-0.388) + 3*abs(2*x+y-1.574)", unit));
        expect_sound(log, 1);
        EXPECT_NEAR(solid_seen.volume, 3.68339, 1e-12 * 3.68339);
    }
    // Regression: a crease grazed a cell, its corners beyond it by less than
    // a thousandth of the cell, and the check let the cell be: a sound mesh
    // of the wrong volume (off by 6.5e-6) at exit 0.
    expect_exact({"1.0076 + 0.006*abs(2*x+y-0.731) - 0.0038*abs(y-0.805) + abs(x+y-1.6) + "
                  "3*abs(y-0.733)",
                  6, 7636504368673.0 / 3000000000000});
    // The same lid at NGRID 3 (off by 1.2e-5 at exit 0) cannot be meshed
    // yet: the run stops.
    {
        const std::string log =
            mesh(creased_lid(3,
                             "1.0076 + 0.006*abs(2*x+y-0.731) - "
                             "0.0038*abs(y-0.805) + abs(x+y-1.6) + 3*abs(y-0.733)",
                             unit));
        EXPECT_TRUE(defective) << log;
    }
    // Regression: a gentle crease beside steep ones gave a sound mesh of the
    // wrong volume (off by 5.7e-5) at exit 0. The run stops.
    {
        const std::string log = mesh(creased_lid(
            6, "1.0084 - 0.0042*abs(y-0.848) + 3*abs(x+y-0.992) + 1*abs(x+y-0.692)", unit));
        EXPECT_TRUE(defective) << log;
    }
    // A gentle crease beside close sharp ones that the lid's mesh cannot
    // follow yet: the run stops.
    {
        const std::string log =
            mesh(creased_lid(3,
                             "1.016 - 0.008*abs(x-0.697) + 0.0056*abs(2*x+y-0.937) + "
                             "0.5*abs(y-0.776) + 2*abs(y-0.828)",
                             unit));
        EXPECT_TRUE(defective) << log;
    }
    // A crease that fades to nothing at a wall, where no wall node can take
    // it: the run stops and names a place on it.
    {
        const std::string log = mesh(creased_lid(4, "1 + 4*abs(x-0.5)*y", unit));
        EXPECT_TRUE(defective) << log;
        const std::regex where("Surface 2: its mesh lies across a crease at \\(([-0-9.e]+),"
                               "([-0-9.e]+),[-0-9.e]+\\),\nwhere the volume under it would be "
                               "wrong");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, where)) << log;
        // The place named lies on the crease.
        EXPECT_NEAR(std::stod(m[1]), 0.5, 1e-6) << log;
    }
    // The crease meets the circle at its joints (0, 1) and (0, -1); the
    // walls are chords of the circle.
    const std::string log = mesh(
        creased_lid(20, "1 + abs(x)", "REGION 1 START(1,0) VALUE(u)=0 ARC(CENTER=0,0) ANGLE=360"));
    expect_valid(log);
    const quality q = quality_of(log);
    ASSERT_TRUE(q.found) << log;
    EXPECT_EQ(q.slivers, 0) << log;
    EXPECT_GE(q.min_ratio, 0.1) << log;
    EXPECT_NEAR(solid_seen.volume, numconst::pi + 4.0 / 3, 0.01);
}

// Regression: where the lid's boundary bends in space over a straight side of
// the plan, its front closed the bend with a cell standing upright over the
// side; BREAKS split that cell's inner chord at the crease and put a node on
// the boundary inside the lid, which the side wall took as one of its own:
// the shell did not close ("Incomplete Bounding Mesh").
TEST_F(Solids, CreasedLidsAtCoarseSpacingsMesh)
{
    const struct
    {
        const char* lid;
        int ngrid;
        double volume, within; // exact; the lid's chords miss it by less
    } cases[] = {
        {"1 + 2*abs(x-0.5)", 5, 1.5, 1e-4},
        {"1 + 3*abs(x-0.4) + abs(y-0.6)", 5, 2.04, 0.02},
        {"1 + 4*abs(x-0.5)*y", 6, 1.5, 0.03},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lid);
        const std::string log = mesh(creased_lid(c.ngrid, c.lid));
        EXPECT_FALSE(defective) << log;
        expect_sound(log, 1);
        EXPECT_NEAR(solid_seen.volume, c.volume, c.within);
    }
}

// Regression: the repair could not move a node that lay on a crease of the
// lid or on the line where the lid meets a wall (its faces lie in two
// planes, not one), and left the slivers at such nodes: ratio 0.078, 0.097
// and 0.070 in the first three, and in the last 15 slivers of ratio below
// 1e-4. Such a node slides along its line, and an edge there may be split at
// its middle, which keeps the lid and so the volume exact.
TEST_F(Solids, SliversAtTheCreasesOfALidAreRepaired)
{
    const struct
    {
        const char* lid;
        int ngrid;
        double volume;
    } lids[] = {
        {"1 + 3*abs(x-0.848) + 4*abs(y-0.658)", 3, 200823.0 / 62500},
        {"1 + 4*abs(y-0.396) + 2*abs(y-0.255)", 4, 1331657.0 / 500000},
        {"1 + 4*abs(y-0.389) + abs(x-0.579) + 4*abs(x-0.219)", 5, 3621369.0 / 1000000},
        {"1.0076 + 0.006*abs(2*x+y-0.731) - 0.0038*abs(y-0.805) + abs(x+y-1.6) + "
         "3*abs(y-0.733)",
         8, 7636504368673.0 / 3000000000000},
    };
    for (const auto& c : lids) {
        SCOPED_TRACE(std::string(c.lid) + " at NGRID " + std::to_string(c.ngrid));
        const std::string log = mesh(creased_lid(c.ngrid, c.lid));
        expect_sound(log, 1);
        EXPECT_NEAR(solid_seen.volume, c.volume, 1e-12 * c.volume);
        const quality q = quality_of(log);
        ASSERT_TRUE(q.found) << log;
        EXPECT_EQ(q.slivers, 0) << log;
        EXPECT_GE(q.min_ratio, 0.1) << log;
    }
}

// Regression: splitting a front edge cut a face of the mesh behind the front
// that another front node on the same corner still held whole, and the front
// closed around a hole ("Mesh Construction Has Failed"), or linked a face
// three times ("Too Many Neighbors").
TEST_F(Solids, BodiesWhereTheShellTouchesItselfMeshWithoutHoles)
{
    const auto body = [](int ngrid, const std::string& extrusion, const std::string& boundaries) {
        return "TITLE 'body'\nCOORDINATES CARTESIAN3\nSELECT NGRID=" + std::to_string(ngrid) +
               " ORDER=1\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = " + extrusion +
               "\nBOUNDARIES\n" + boundaries + "END\n";
    };
    {
        SCOPED_TRACE("a box with a round hole");
        const std::string log =
            mesh(body(10, "0, 1",
                      "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                      "  EXCLUDE START(0.55,0.5) ARC(CENTER=0.5,0.5) ANGLE=360\n"));
        // The hole's wall is made of chords.
        expect_valid(log);
        EXPECT_NEAR(solid_seen.volume, 1 - numconst::pi * 0.05 * 0.05, 1e-3);
    }
    {
        SCOPED_TRACE("a random polygon in two layers");
        const std::string log = mesh(body(
            18, "0, 0.25, 0.5",
            "  REGION 1 START(0.3917,0.5318) VALUE(u)=0 LINE TO (0.7365,0.7868) TO (0.6455,0.3802) "
            "TO (0.9180,0.9294) TO (0.6671,0.3290) TO (0.9684,0.2593) TO (0.9157,0.5023) "
            "TO (0.8764,0.6733) TO (0.9648,0.8437) TO (0.9506,0.9986) TO (0.8722,0.9667) "
            "TO (0.4535,0.7776) TO (0.2290,0.6150) TO (0.2286,0.5506) TO (0.0431,0.0330) "
            "TO (0.1912,0.0392) TO (0.5365,0.0994) TO (0.5469,0.1194) TO (0.6895,0.1138) "
            "TO (0.6191,0.1852) TO (0.6089,0.3300) TO (0.5826,0.4630) TO CLOSE\n"));
        const double area = 0.43015902;
        expect_half_high_prism(log, area);
    }
}

// Regression: the last cavity of the front at a reflex corner of an extruded
// star, twisted so that no point sees all its faces (none of its nodes, not
// its centre, no point inside all its faces' planes), stayed open ("Mesh
// Construction Has Failed in Layer 2 Region 2!").
TEST_F(Solids, ATwistedLastCavityIsClosedByCuttingOffTetrahedra)
{
    const std::string log = mesh(
        "TITLE 'star'\nCOORDINATES CARTESIAN3\nSELECT NGRID=18 ORDER=1\nVARIABLES u\n"
        "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 0.25, 0.5\nBOUNDARIES\n"
        "  REGION 1 START(0.8876,0.3604) VALUE(u)=0 LINE TO (0.1352,0.2524) TO (0.2357,0.6769) "
        "TO (0.0017,0.2061) TO (-0.3070,0.6688) TO (-0.1077,0.1538) TO (-0.5695,0.6053) "
        "TO (-0.2161,0.0563) TO (-0.5700,-0.6289) TO (-0.0996,-0.1723) TO (-0.3445,-0.7931) "
        "TO (0.1504,-0.1506) TO CLOSE\nEND\n");
    const double area = 0.523682955;
    expect_half_high_prism(log, area);
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
}

// Regression: the last cavity of the front in a random polygon of 25 corners
// (none under 38 degrees) in two layers, a flat pocket over the floor, was
// seen whole from no point, not once widened all round either (cutting off
// tetrahedra led back to it), and stayed open ("Mesh Construction Has
// Failed in Layer 1 Region 1!", 14 faces left).
TEST_F(Solids, ALastCavityNoPointSeesIsWidenedUntilItsDeepestPointDoes)
{
    const std::string log = mesh(
        "TITLE 'polygon'\nCOORDINATES CARTESIAN3\nSELECT NGRID=11 ORDER=1\nVARIABLES u\n"
        "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 0.25, 0.5\nBOUNDARIES\n"
        "  REGION 1 START(0.2343,0.4406) VALUE(u)=0 LINE TO (0.2370,0.4783) TO (0.1632,0.5034) "
        "TO (0.3060,0.5870) TO (0.2805,0.7208) TO (0.2306,0.7872) TO (0.0070,0.4301) "
        "TO (0.0776,0.3190) TO (0.2033,0.3317) TO (0.2917,0.1983) TO (0.6073,0.0264) "
        "TO (0.7258,0.1426) TO (0.7494,0.2004) TO (0.7278,0.7351) TO (0.6198,0.7608) "
        "TO (0.6292,0.9130) TO (0.6182,0.9443) TO (0.5485,0.9864) TO (0.3669,0.8710) "
        "TO (0.2685,0.8678) TO (0.4418,0.6943) TO (0.5951,0.8022) TO (0.6238,0.5331) "
        "TO (0.7310,0.2123) TO (0.3271,0.4796) TO CLOSE\nEND\n");
    const double area = 0.295203675;
    expect_half_high_prism(log, area);
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
    EXPECT_TRUE(quality_of(log).found) << log;
}

// Regression: where an extruded star's narrow spikes left flat cells, the
// repair of flat cells collapsed the middles of two opposite edges onto
// faces that were there already ("Too Many Neighbors"), or into cells
// that turned inside out, after which the relaxation and the sliver
// repair tangled the cells ("Neighbor Failure"); and collapses that left
// new flat cells ran on and on. A big body (36 000 cells, the issue's own).
TEST_F(Solids, RepairsOfFlatCellsInNarrowSpikesKeepTheMeshSound)
{
    const std::string log = mesh(
        "TITLE 'star'\nCOORDINATES CARTESIAN3\nSELECT NGRID=14 ORDER=1\nVARIABLES u\n"
        "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 0.25, 0.5\nBOUNDARIES\n"
        "  REGION 1 START(0.6423,0.2521) VALUE(u)=0 LINE TO (0.3082,0.1345) TO (0.7628,0.4720) "
        "TO (0.2945,0.3266) TO (0.3221,0.3644) TO (0.4682,0.6669) TO (0.4300,0.6158) "
        "TO (0.1169,0.2320) TO (0.0272,0.2285) TO (0.0128,0.2411) TO (0.0233,0.9773) "
        "TO (-0.0101,0.5623) TO (-0.0233,0.6591) TO (-0.1468,0.3339) TO (-0.0944,0.1584) "
        "TO (-0.2734,0.2663) TO (-0.7286,-0.0048) TO (-0.4508,-0.5192) TO (-0.4480,-0.8762) "
        "TO (-0.1733,-0.5242) TO (-0.2176,-0.6814) TO (0.3881,-0.6441) TO (0.5093,-0.7109) "
        "TO (0.1676,-0.0684) TO (0.5984,-0.0898) TO (0.4444,-0.0151) TO CLOSE\nEND\n");
    const double area = 0.97674787;
    expect_half_high_prism(log, area);
}

// Regression: a layer much thinner than the spacing was filled with cells
// as wide as the spacing (radius ratio about 2.3 times thickness over
// width), and the front left flat cells on wavy lids and between holes
// that nearly touch; a sliver spoils the conditioning and the error
// estimate.
TEST_F(Solids, ThinLayersWavyLidsAndNearlyTouchingHolesHaveNoSlivers)
{
    const auto body = [](int ngrid, const std::string& extrusion, const std::string& boundaries) {
        return "TITLE 'body'\nCOORDINATES CARTESIAN3\nSELECT NGRID=" + std::to_string(ngrid) +
               " ORDER=1\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = " + extrusion +
               "\nBOUNDARIES\n" + boundaries + "END\n";
    };
    const std::string unit = "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) "
                             "TO CLOSE\n";
    const struct
    {
        const char* name;
        std::string script;
        // The area the top and bottom cover (0: the walls are chords of
        // curves) and the volume (0: the volume under the mesh's own top).
        double base, volume;
        const char* thin; // what the log says of the thin layer (null: nothing)
    } rows[] = {
        {"a layer 0.0005 thick inside a box of 0.1",
         body(8, "0, 0.05, 0.0505, 0.1",
              "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (0.1,0) TO (0.1,0.1) TO (0,0.1) TO "
              "CLOSE\n"),
         0.01, 0.001, "is lowered to"},
        {"a layer 0.01 thick at a spacing of 0.06", body(17, "0, 0.01", unit), 1, 0.01, nullptr},
        {"a lid of two waves of 0.3", body(10, "0, 1 + 0.3*sin(4*pi*x)", unit), 1, 0, nullptr},
        {"a lid of two waves of 0.2", body(10, "0, 1 + 0.2*sin(4*pi*x)", unit), 1, 0, nullptr},
        // The lid's front stepped off the sheet past its edge, and the
        // relaxation pulled the strip of nodes back as a ladder of tiny
        // triangles.
        {"a lid of two waves of 0.2 at NGRID 5", body(5, "0, 1 + 0.2*sin(4*pi*x)", unit), 1, 0,
         nullptr},
        // On the steepest slope the lid's front left a node inside a
        // narrow triangle, its three cells 5 degrees narrow in space; the
        // clean-up judged a sheet's cells by their plan and left them.
        {"a lid of two waves of 0.3 at NGRID 5", body(5, "0, 1 + 0.3*sin(4*pi*x)", unit), 1, 0,
         nullptr},
        // A layer that tapers is refined by its thickness where it stands
        // (these ended "SHEET_LINK 120 FAILED!").
        {"a layer tapering from 0.002 to 0.022 thick", body(10, "0, 0.002 + 0.02*x", unit), 1,
         0.012, "tapers from 0.002"},
        {"a tapering layer between two blocks", body(10, "0, 0.5, 0.502 + 0.02*x, 1", unit), 1, 1,
         "tapers from 0.002"},
        // Tapering layers linked prism by prism: where the links from
        // different walls met, a prism's side diagonals wound round it, or
        // the gap differed from corner to corner, and the front put nodes
        // at mid-height (or ended "SHEET_LINK 120 FAILED!").
        {"a layer tapering from 0.005 to 0.015 along x", body(10, "0, 0.005 + 0.01*x", unit), 1,
         0.01, "tapers from 0.005"},
        {"a layer tapering from 0.005 to 0.015 along y", body(10, "0, 0.005 + 0.01*y", unit), 1,
         0.01, "tapers from 0.005"},
        {"a layer thickening with x y", body(10, "0, 0.004 + 0.012*x*y", unit), 1, 0,
         "tapers from 0.004"},
        {"a layer sloping in x and y", body(10, "0, 0.003 + 0.01*x + 0.005*y", unit), 1, 0.0105,
         "tapers from 0.003"},
        // A layer that tapers only a little was spaced by its thinnest
        // place, and where its gap stood above a tenth of that spacing the
        // general front filled it with slivers.
        {"a layer tapering from 0.003 to 0.006 thick", body(10, "0, 0.003 + 0.003*x", unit), 1,
         0.0045, "tapers from 0.003"},
        {"a layer 4 percent thicker at one side", body(10, "0, 0.005 + 0.0002*x", unit), 1, 0.0051,
         "tapers from 0.005"},
        // Layers whose gap sits near a tenth of the spacing, linked prism by
        // prism in part: the cells where links and the front met were flat
        // with all four corners on the top and bottom, which only a slide
        // of a node along its face mends.
        {"a layer 0.009 thick growing to 0.011", body(10, "0, 0.009 + 0.002*x", unit), 1, 0.01,
         "is lowered to"},
        {"a layer 0.0099 thick growing to 0.0101", body(10, "0, 0.0099 + 0.0002*y", unit), 1, 0.01,
         "is lowered to"},
        {"a layer 0.007 thick growing to 0.009 at NGRID 12", body(12, "0, 0.007 + 0.002*x", unit),
         1, 0.008, "is lowered to"},
        {"a layer 0.008 thick growing to 0.012 at NGRID 12", body(12, "0, 0.008 + 0.004*x", unit),
         1, 0.01, "is lowered to"},
        {"a layer tapering from 0.002 to 0.022 at NGRID 6", body(6, "0, 0.002 + 0.02*x", unit), 1,
         0.012, "tapers from 0.002"},
        {"a layer tapering from 0.005 to 0.015 at NGRID 20", body(20, "0, 0.005 + 0.01*x", unit), 1,
         0.01, nullptr},
        // Slivers at the walls of a spike, which the inner changes and
        // the slides left: removing an edge of a wall in its plane (a flip
        // of the wall's triangles) mends them.
        {"a star of the mesher's random set with a 5-degree spike",
         body(17, "0, 0.25, 0.5",
              "  REGION 1 START(0.5885,0.4933) VALUE(u)=0 LINE TO (-0.2980,-0.0150) TO "
              "(-0.6613,-0.5720) TO (-0.1131,-0.1169) TO (-0.3871,-0.6311) TO (0.0315,-0.2004) "
              "TO (0.1369,-0.6910) TO (0.0669,-0.1271) TO (0.4672,-0.7782) TO (0.2986,-0.0467) "
              "TO (0.8169,-0.0732) TO CLOSE\n"),
         0.574809875, 0.2874049375, nullptr},
        // Slivers near the tips of spikes of 4.7 to 15 degrees: the first
        // nodes on a spike's two sides stood at different distances from
        // its tip (no tetrahedron over that lopsided needle of the sheets
        // has a ratio above 0.04), and between the walls, far narrower
        // there than the spacing, no swap or move lifts a cell: an edge
        // split does.
        {"a star of the mesher's random set with five sharp spikes",
         body(8, "0, 0.25, 0.5",
              "  REGION 1 START(0.7818,0.4319) VALUE(u)=0 LINE TO (0.1889,0.1829) TO "
              "(-0.3440,0.9079) TO (-0.1104,-0.0143) TO (-0.8545,-0.2158) TO (-0.1637,-0.0878) "
              "TO (-0.5713,-0.5017) TO (-0.0275,-0.1825) TO (0.3659,-0.7386) TO (0.1084,-0.0708) "
              "TO (0.7488,-0.4686) TO (0.1920,-0.0087) TO CLOSE\n"),
         0.445681255, 0.2228406275, nullptr},
        // Slivers between the walls of a 4-degree spike, from 0.1 to 0.2
        // of its tip, where the spike is a tenth of the spacing wide: the
        // spacing along its sides is now graded toward the tip, to a few
        // times the spike's width, and the walls and the front follow it.
        {"a star of the mesher's random set with a 4-degree spike",
         body(11, "0, 0.25, 0.5",
              "  REGION 1 START(0.6228,0.7064) VALUE(u)=0 LINE TO (0.0198,0.1589) TO "
              "(-0.4738,0.7808) TO (-0.0792,0.0663) TO (-0.7773,0.6199) TO (-0.1938,0.0862) "
              "TO (-0.5978,-0.4526) TO (0.2092,-0.1794) TO CLOSE\n"),
         0.431202115, 0.2156010575, nullptr},
        // A block with a spike of 3 (3.8) degrees: the walls' own fronts
        // left their nodes beside the tip line at different heights and
        // nearer to it than its segments are long, and every cell on the
        // tip line, whose dihedral there is the spike's angle, was a sliver
        // (16 and 10 of them, ratio 0.050 and 0.056). Now both walls take
        // one column of cells along the tip line.
        {"a block with a 3-degree spike",
         body(6, "0, 0.25, 0.5",
              "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (0.3,0.036685) TO (0.3,0.4) "
              "TO (0,0.4) TO CLOSE\n"),
         0.13283975, 0.066419875, nullptr},
        {"a block with a 3.8-degree spike",
         body(6, "0, 0.25, 0.5",
              "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (0.3,0.046494) TO (0.3,0.4) "
              "TO (0,0.4) TO CLOSE\n"),
         0.1362729, 0.06813645, nullptr},
        // Lids creased along a line (BREAKS): the nodes set on the crease
        // stood up to a two-thousandth of a side off it, two of them could
        // land a sliver's width apart where the crease crossed two sides of
        // one cell, and the lid's boundary cut across the bend.
        {"a lid creased along x = 0.5", creased_lid(10, "1 + 2*abs(x-0.5)"), 1, 1.5, nullptr},
        {"a lid creased along x = 0.5 at NGRID 8", creased_lid(8, "1 + 2*abs(x-0.5)"), 1, 1.5,
         nullptr},
        {"a lid creased along x = 0.5 at NGRID 20", creased_lid(20, "1 + 2*abs(x-0.5)"), 1, 1.5,
         nullptr},
        {"a lid creased along x = 0.3", creased_lid(10, "1 + abs(x-0.3)"), 1, 1.29, nullptr},
        {"a grooved lid", creased_lid(10, "2 - 2*abs(x-0.5)"), 1, 1.5, nullptr},
        {"a lid creased along a diagonal", creased_lid(10, "1 + 2*abs(x+y-1)"), 1,
         1.6666666666666667, nullptr},
        {"two holes 1.8e-3 apart in a plate 0.3 thick",
         body(10, "0, 0.3",
              unit + "  EXCLUDE START(0.5,0.5) ARC(CENTER=0.4,0.5) ANGLE=360\n"
                     "  EXCLUDE START(0.7018,0.5) ARC(CENTER=0.6018,0.5) ANGLE=360\n"),
         0, 0, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string log = mesh(r.script);
        const quality q = quality_of(log);
        ASSERT_TRUE(q.found) << log;
        EXPECT_EQ(q.slivers, 0) << log;
        EXPECT_GE(q.min_ratio, 0.1) << log;
        if (r.base > 0) {
            expect_sound(log, r.base);
        } else {
            // The holes' walls are chords, from nodes that need not stand
            // above each other: the volume is near the plate's.
            expect_valid(log);
            EXPECT_NEAR(solid_seen.volume, 0.3 * (1 - 2 * numconst::pi * 0.01), 1e-3);
        }
        if (r.volume > 0) {
            EXPECT_NEAR(solid_seen.volume, r.volume, 1e-12 * r.volume);
        }
        if (r.thin) {
            EXPECT_NE(log.find(r.thin), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("is lowered to"), std::string::npos) << log;
            EXPECT_EQ(log.find("tapers from"), std::string::npos) << log;
        }
    }
}

// Regression: a layer whose gap crosses a tenth of the spacing, where the
// front links the two sheets prism by prism, filled some prisms that way
// and some by the general front, and ended "SHEET_LINK 120 FAILED!".
TEST_F(Solids, ALayerThatTapersMeshesAndFillsItsVolume)
{
    for (const char* top : {"0.005 + 0.01*x", "0.005 + 0.01*y"}) {
        SCOPED_TRACE(top);
        const std::string log = mesh(std::string("TITLE 'wedge'\nCOORDINATES CARTESIAN3\n"
                                                 "SELECT NGRID=10 ORDER=1\nVARIABLES u\n"
                                                 "EQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, ") +
                                     top +
                                     "\nBOUNDARIES\n  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) "
                                     "TO (1,1) TO (0,1) TO CLOSE\nEND\n");
        expect_sound(log, 1);
        EXPECT_NEAR(solid_seen.volume, 0.01, 1e-14);
        EXPECT_NE(log.find("Layer 1 region 1 tapers from 0.005"), std::string::npos) << log;
    }
}

// Regression: a triangular prism whose base has a corner of 1.9 degrees
// ended "Mesh Construction Has Failed". The cells along the sharp edge are
// as flat as the corner, but the mesh is sound and fills the prism. The
// base is (0,0), (1,0), (x,y), y / x the tangent of the corner's angle.
// Sharper corners at finer spacings (1 degree at NGRID 20, 0.7 at 10)
// failed alike: the front could not advance into the slab thinner than
// about a twentieth of the spacing along the edge. The region is now filled
// again with the two walls of the wedge matched and linked prism by prism.
// Walls that match only near the sharp edge (the corner's sides end at
// different distances from it, or a side has a sharp corner at both ends)
// failed still; so did a wedge beside another region, whose wall between
// the two was never matched. Now the strip of the walls near the edge is
// matched and the rest meshed against it. A prism thin along its whole
// length (its apex closer to the long side than a tenth of the spacing)
// failed whatever was matched near its ends; now the long side's nodes
// stand at the feet of the short sides' nodes and its wall is made of
// their walls' images, so the prisms link from end to end (under a sloping
// top too, where the feet take the top's height). Two such prisms on either
// side of one long side (mirror images) failed in the second: its walls
// now take the side's wall as the first left it. A long side drawn as
// several edges along one line (here joints near the apex's foot and away
// from it) was not seen as one side: now each of its edges takes the feet
// of the nodes over it, the short sides take a node over each of its
// joints, and their walls a column of nodes there. Such a side over regions
// drawn first (two boxes meeting under it away from the apex's foot) was
// left open: the boxes' walls had no column under the apex; the prism is
// now filled first. Two thin prisms on either side of one long side with
// their apexes at different places failed in the one filled second: now
// each short side takes a node over the other's apex, the second's short
// sides stand over the side's nodes, and the walls of the first a column
// over the other's apex. Where the prism across is not that thin and the
// side was laid out from its chain, the thin one was left open: the thin
// one now lays out the side. Two thin prisms across a side of several
// edges failed in the second: its short sides' walls now take the cells
// of every wall of the side. A side cut by a joint near the sharp end took
// the thin gap's spacing from the cut to the apex across (its pieces and
// the short sides across did not count as meeting), and the mesh some ten
// times the cells of the uncut side, over minutes; over boxes meeting
// under the cut, the boxes' front was left open. Two prisms across one
// side, neither thin enough for the front to fill it unaided, the apex of
// the wider near the sharp end of the other, were left open: the walls of
// that sharp end matched cell by cell only near the edge; such a pair now
// lays the side at the feet of a chain. A prism whose short or long side is
// an arc was not seen as thin along its whole length, and was left open at
// its sharp end: a chain now holds arcs, and a chain's wall made from the
// side's puts its nodes on the arc (on the chord, the volume between them
// was lost from a mesh that looked sound).
TEST_F(Solids, PrismsWithASharpCornerFillTheirVolume)
{
    // A path from (1,0) back to (0,0) through the corner where a short side
    // is an arc, and the area between the arc and its chord (negative where
    // the arc bows toward the side).
    struct arc_chain
    {
        const char* path;
        double segment;
    };
    const arc_chain short_arc{" ARC(CENTER=0.30186971695525355,-199.99878153155808) TO "
                              "(0.5,0.0011203293952064541) LINE TO CLOSE\n",
                              5.208374997782428e-05},
        long_arc{" TO (0.5,0.0011) ARC(CENTER=-0.43750155374825317,312.50125624920594) TO CLOSE\n",
                 -3.3333415065355e-05},
        over_arc{" ARC(CENTER=0.32187467522309526,-153.12440156255553) TO (0.3,0.0015) LINE TO "
                 "CLOSE\n",
                 0.00018666714400091095};
    const struct
    {
        const char* degrees;
        double x, y; // the corner (x, y) of the base
        int ngrid;
        // Drawn after: 1 the box over (0,0)-(1,0.1); 2 its mirror image; 3 the
        // boxes under the side from each joint to the next, down to y = -0.1;
        // 4 the prism (0,0), (1,0), (0.6,-0.0020944) (0.2 degrees at (0,0));
        // 5 the prism (1,0), (0,0), (0.8,-0.013964) (1 degree at (0,0); its
        // side drawn from (1,0), so that this prism is the first beside it);
        // 6 the prism (0,0), (1,0), (0.218,-0.0076127) (2 degrees at (0,0));
        // 7 the prism (0,0), (1,0), (0.5,-0.0017453) (0.2 degrees at (0,0)).
        int beside;
        double slope;                     // the top at z = 1 + slope x
        std::vector<double> cuts;         // the joints (c,0) of the side from (0,0) to (1,0)
        int most = 0;                     // the most cells the mesh may take (0: any)
        const arc_chain* chain = nullptr; // null: two lines
    } rows[] = {
        {"1.9", 1, 0.03317341660413268, 5, false, 0, {}},
        {"1.9", 1, 0.03317341660413268, 10, false, 0, {}},
        {"1.9", 1, 0.03317341660413268, 30, false, 0, {}},
        {"1", 1, 0.017455064928217585, 14, false, 0, {}},
        {"0.5", 1, 0.00872686779075879, 5, false, 0, {}},
        {"5", 1, 0.087488663525924, 30, false, 0, {}},
        {"1", 1, 0.017455064928217585, 20, false, 0, {}},
        {"0.7", 1, 0.012217912662217717, 10, false, 0, {}},
        {"1, sides 1 and 0.8", 0.8, 0.013964051942574069, 20, false, 0, {}},
        {"1 at both ends of the side to (2,y)", 2, 0.034910129856435171, 20, false, 0, {}},
        {"1, beside another region", 0.8, 0.013964051942574069, 10, true, 0, {}},
        {"0.2, thin along its whole length", 0.5, 0.0017453363407981251, 5, false, 0, {}},
        {"0.2, the apex near the far end", 0.95, 0.0033161390475164375, 5, false, 0, {}},
        {"0.2, under a sloping top", 0.5, 0.0017453363407981251, 5, false, 0.2, {}},
        {"0.2, beside its mirror image", 0.5, 0.0017453363407981251, 5, 2, 0, {}},
        {"0.2, its side three edges", 0.5, 0.0017453363407981251, 5, false, 0, {0.48, 0.6}},
        {"0.2, over boxes drawn first", 0.5, 0.0017453363407981251, 5, 3, 0, {0.4}},
        {"0.2, another across, apex elsewhere", 0.5, 0.0017453363407981251, 5, 4, 0, {}},
        {"0.2, a wider prism across", 0.356, 0.0012426794746482649, 5, 5, 0, {}},
        {"0.2, another across a side of two edges", 0.5, 0.0017453363407981251, 5, 4, 0, {0.65}},
        // Over a thin prism, the side cut near the sharp end (uncut: 4 110 cells).
        {"2, the side cut at 0.9", 0.8, 0.027936615593398186, 5, 4, 0, {0.9}, 20000},
        {"1, over boxes drawn first, cut at 0.9", 0.5, 0.0087275324641087925, 5, 3, 0, {0.9}},
        // Neither prism thin enough for the front to fill it unaided, the
        // apex of the wider one near the sharp end of the other.
        {"0.5, its apex near the sharp end across", 0.95, 0.0082905244012208487, 20, 6, 0, {}},
        // Chains that end in an arc, bowing away from the side and toward it.
        {"0.13, its short side an arc", 0.5, 0.0011203293952064541, 5, false, 0, {}, 0, &short_arc},
        {"0.13, its long side an arc", 0.5, 0.0011, 10, false, 0, {}, 0, &long_arc},
        // Its walls made from the side's, filled against from across first.
        {"0.29, its short side an arc, over a thin prism", 0.3, 0.0015, 5, 7, 0, {}, 0, &over_arc}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.degrees) + " degrees, NGRID " + std::to_string(r.ngrid));
        char corner[80];
        std::string side = " LINE";
        for (double c : r.cuts) {
            std::snprintf(corner, sizeof corner, " TO (%.17g,0)", c);
            side += corner;
        }
        std::snprintf(corner, sizeof corner, "(%.17g,%.17g)", r.x, r.y);
        const std::string prism = r.chain ? side + " TO (1,0)" + r.chain->path
                                          : side + " TO (1,0) TO " + corner + " TO CLOSE\n";
        std::snprintf(corner, sizeof corner, "(%.17g,%.17g)", r.x, -r.y);
        const std::string mirror = std::string(" LINE TO (1,0) TO ") + corner + " TO CLOSE\n";
        const char* box = " LINE TO (1,0) TO (1,0.1) TO (0,0.1) TO CLOSE\n";
        const double across = r.beside == 5   ? 0.013964051942574069
                              : r.beside == 6 ? 0.0076127277492010047
                              : r.beside == 7 ? 0.0017453363407981251
                                              : 0.0020944036089577501;
        std::string regions;
        int next = 1;
        const auto region = [&](const std::string& start, const std::string& path) {
            regions += "  REGION " + std::to_string(next) + " START" + start +
                       (next == 1 ? " VALUE(u)=0" : "") + path;
            ++next;
        };
        if (r.beside == 1 || r.beside == 2) region("(0,0)", r.beside == 1 ? box : mirror);
        if (r.beside == 3) {
            std::vector<double> at{0};
            at.insert(at.end(), r.cuts.begin(), r.cuts.end());
            at.push_back(1);
            for (size_t i = 0; i + 1 < at.size(); ++i) {
                char start[40], path[120];
                std::snprintf(start, sizeof start, "(%.17g,0)", at[i]);
                std::snprintf(path, sizeof path,
                              " LINE TO (%.17g,-0.1) TO (%.17g,-0.1) TO (%.17g,0) TO CLOSE\n",
                              at[i], at[i + 1], at[i + 1]);
                region(start, path);
            }
        }
        if (r.beside == 4) {
            std::snprintf(corner, sizeof corner, "(0.6,%.17g)", -across);
            region("(0,0)", side + " TO (1,0) TO " + corner + " TO CLOSE\n");
        }
        if (r.beside == 6 || r.beside == 7) {
            std::snprintf(corner, sizeof corner, "(%s,%.17g)", r.beside == 6 ? "0.218" : "0.5",
                          -across);
            region("(0,0)", std::string(" LINE TO (1,0) TO ") + corner + " TO CLOSE\n");
        }
        if (r.beside == 5) {
            std::snprintf(corner, sizeof corner, "(0.8,%.17g)", -across);
            region("(1,0)", std::string(" LINE TO (0,0) TO ") + corner + " TO CLOSE\n");
        }
        region("(0,0)", prism);
        const std::string log =
            mesh("TITLE 'prism'\nCOORDINATES CARTESIAN3\nSELECT NGRID=" + std::to_string(r.ngrid) +
                 " ORDER=1\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, 1" +
                 (r.slope != 0 ? " + " + std::to_string(r.slope) + "*x" : "") + "\nBOUNDARIES\n" +
                 regions + "END\n");
        if (r.chain) {
            // The cells fill the room under their top; an arc's sheet
            // cells stand on its chords.
            expect_valid(log);
            EXPECT_NEAR(solid_seen.up_area, solid_seen.down_area, 1e-12 * solid_seen.up_area);
            EXPECT_NEAR(solid_seen.volume, solid_seen.lid_volume - solid_seen.floor_volume,
                        1e-12 * solid_seen.volume);
            const double below = r.beside >= 4 ? 0.5 * across : 0;
            EXPECT_NEAR(solid_seen.volume, 0.5 * r.y + r.chain->segment + below,
                        0.1 * std::fabs(r.chain->segment));
            continue;
        }
        const double area = 0.5 * r.y;
        // The prism's height at its centroid times its base.
        const double solid = area * (1 + r.slope * (1 + r.x) / 3);
        const double base = r.beside == 1   ? 0.1
                            : r.beside == 2 ? 2 * area
                            : r.beside == 3 ? 0.1 + area
                            : r.beside >= 4 ? area + 0.5 * across
                                            : area;
        expect_sound(log, base);
        EXPECT_NEAR(solid_seen.volume, base / area * solid, 1e-12 * solid);
        // The prism's own cells fill it: the smallest region, or the largest
        // over a thinner prism.
        ASSERT_FALSE(solid_seen.region_volume.empty());
        double least = 1e300, most = 0;
        for (const auto& [region, volume] : solid_seen.region_volume) {
            least = std::min(least, volume);
            most = std::max(most, volume);
        }
        EXPECT_NEAR(r.beside >= 4 && r.y > across ? most : least, solid, 1e-12 * solid);
        if (r.most > 0) {
            EXPECT_LE(solid_seen.cells, r.most);
        }
    }
}

// Regions thin along their whole length that are still left open: the run
// stops with the place and says why, how wide the region is there against
// the spacing. A sliver with sharp ends whose sides both bend at a joint
// (neither is one straight line): the front is left at the lower side's
// joint, where the width is named a spacing in along the side. (Two prisms
// across one side, the apex of one near the sharp end of the other, and a
// prism whose short side is an arc, stopped here before; they are filled
// now.)
TEST_F(Solids, APrismThinAlongItsWholeLengthSaysWhyItIsLeftOpen)
{
    const struct
    {
        const char* name;
        int ngrid;
        const char* regions;
        // The width named where the front stopped, at x with spacing h.
        double (*width)(double x, double h);
    } rows[] = {
        {"a sliver bent at a joint on both sides", 10,
         "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (0.4,-0.0005) TO (1,0) TO (0.6,0.0015) TO "
         "CLOSE\n",
         [](double x, double h) {
             // A spacing back toward (0,0) from the lower joint at x:
             // between y = -0.00125 x and y = 0.0025 x.
             return 0.00375 * (x - h);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string log =
            mesh("TITLE 'sliver'\nCOORDINATES CARTESIAN3\nSELECT NGRID=" + std::to_string(r.ngrid) +
                 " ORDER=1\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, "
                 "1\nBOUNDARIES\n" +
                 r.regions + "END\n");
        EXPECT_TRUE(defective) << log;
        const std::regex why("The front was left with [0-9]+ faces near \\(([-0-9.e]+), "
                             "([-0-9.e]+), [-0-9.e]+\\)\\.\nThe region is only ([0-9.e-]+) "
                             "wide there, under a tenth of the mesh spacing ([0-9.e-]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log, m, why)) << log;
        const double width = std::stod(m[3]), spacing = std::stod(m[4]);
        EXPECT_NEAR(width, r.width(std::stod(m[1]), spacing), 5e-5) << log;
        EXPECT_GT(width, 0);
        EXPECT_LT(width, 0.1 * spacing);
    }
}

// Regression: in a box with a thin through hole the front from the box's
// coarse faces kept its long edges down to the hole, met the fine front
// grown from the hole's wall in a gap narrower than those edges and
// stalled there ("Mesh Construction Has Failed in Layer 1 Region 1!").
// Smaller holes failed alike (radius 0.01 at NGRID 10); they take minutes
// under the sanitizers. Where the coarse front met the hole's, the smoothing
// between the front's passes moved front nodes across the front (a box 0.2
// high with a hole of radius 0.004 at NGRID 10).
TEST_F(Solids, ABoxWithAThinThroughHoleFillsItsVolume)
{
    const struct
    {
        double radius;
        int ngrid;
        double height;
    } rows[] = {{0.02, 5, 1}, {0.004, 10, 0.2}};
    for (const auto& r : rows) {
        SCOPED_TRACE("radius " + std::to_string(r.radius));
        const std::string log = mesh(
            "TITLE 'holed box'\nCOORDINATES CARTESIAN3\nSELECT NGRID=" + std::to_string(r.ngrid) +
            " ORDER=1\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, " +
            std::to_string(r.height) +
            "\nBOUNDARIES\n"
            "  REGION 1 START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
            "  EXCLUDE START(" +
            std::to_string(0.5 + r.radius) + ",0.5) ARC(CENTER=0.5,0.5) ANGLE=360\nEND\n");
        // The cells fill exactly the room their outer faces enclose; the
        // hole's wall is made of chords inside its circle.
        expect_valid(log);
        EXPECT_NEAR(solid_seen.up_area, solid_seen.down_area, 1e-12);
        EXPECT_NEAR(solid_seen.volume, solid_seen.lid_volume - solid_seen.floor_volume, 1e-12);
        const double circle = numconst::pi * r.radius * r.radius;
        EXPECT_NEAR(solid_seen.volume, r.height * (1 - 0.95 * circle), r.height * 0.05 * circle);
        EXPECT_TRUE(quality_of(log).found) << log;
    }
}

// The last repair lifts the worst cells of a compact body by their radius
// ratio and their smallest dihedral angle alike: it left ratios of 0.33 to
// 0.44 and an angle of 16.5 degrees here, and now reaches about half the
// regular tetrahedron's ratio and 25 degrees, filling the same volume.
TEST_F(Solids, CompactBodiesLiftTheirWorstCellsByRatioAndAngle)
{
    const auto body = [](int ngrid, const char* height, const char* boundaries) {
        return "TITLE 'body'\nCOORDINATES CARTESIAN3\nSELECT NGRID=" + std::to_string(ngrid) +
               " ORDER=1\nVARIABLES u\nEQUATIONS div(grad(u)) = 0\nEXTRUSION z = 0, " + height +
               "\nBOUNDARIES\n  REGION 1 START(0,0) VALUE(u)=0 LINE TO " + boundaries + "END\n";
    };
    const struct
    {
        const char* name;
        std::string script;
        double volume; // 0: the plate's, its holes' walls being chords
    } rows[] = {
        {"the unit box", body(8, "1", "(1,0) TO (1,1) TO (0,1) TO CLOSE\n"), 1},
        {"an L of side 2", body(10, "1", "(2,0) TO (2,1) TO (1,1) TO (1,2) TO (0,2) TO CLOSE\n"),
         3},
        {"a plate with two holes",
         body(12, "0.3",
              "(2,0) TO (2,1) TO (0,1) TO CLOSE\n"
              "  EXCLUDE START(0.7,0.5) ARC(CENTER=0.5,0.5) ANGLE=360\n"
              "  EXCLUDE START(1.7,0.5) ARC(CENTER=1.5,0.5) ANGLE=360\n"),
         0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string log = mesh(r.script);
        const quality q = quality_of(log);
        ASSERT_TRUE(q.found) << log;
        EXPECT_EQ(q.slivers, 0) << log;
        EXPECT_GE(q.min_ratio, 0.45) << log;
        EXPECT_GE(q.min_dihedral, 22.0) << log;
        expect_valid(log);
        EXPECT_NEAR(solid_seen.up_area, solid_seen.down_area, 1e-12);
        EXPECT_NEAR(solid_seen.volume, solid_seen.lid_volume - solid_seen.floor_volume, 1e-12);
        if (r.volume > 0) {
            EXPECT_NEAR(solid_seen.volume, r.volume, 1e-12 * r.volume);
        } else {
            const double holes = 2 * numconst::pi * 0.04;
            EXPECT_NEAR(solid_seen.volume, 0.3 * (2 - 0.95 * holes), 0.3 * 0.05 * holes);
        }
    }
}
