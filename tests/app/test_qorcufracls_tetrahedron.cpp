// Triangle normal and area, tetrahedron signed volume: winding and sign
// conventions the triangulation and the STL writer rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qorcufracls_tetrahedron.hpp"

using qorcuda::cuvec3f;
using qorcuda::fractallevelset::tetrahedron;
using qorcuda::fractallevelset::tetrahedron_feinds;
using qorcuda::fractallevelset::triangle;

namespace {

// Coordinates of 0 and 1 keep the cross and dot products of these points exact in float, so most
// tests below can compare with EXPECT_EQ instead of a tolerance.
const cuvec3f o(0, 0, 0), ex(1, 0, 0), ey(0, 1, 0), ez(0, 0, 1);

struct triangle_case {
    const char* what;
    triangle t;
    cuvec3f normal;
    float area;
};

TEST(Triangle, NormalAndArea)
{
    const float inv_sqrt3 = 1.0f / sqrtf(3.0f);
    // Expected values follow from the edges p1 - p0 and p2 - p0. In the scaled row these are
    // (0,2,0) and (0,0,4), whose cross product (8,0,0) gives the normal (1,0,0) and the area 8 / 2
    // = 4. Triangles without area must give a zero normal, not the NaN that dividing by a zero
    // length would produce.
    const triangle_case cases[] = {
        {"counter-clockwise from +z", triangle(o, ex, ey), cuvec3f(0, 0, 1), 0.5f},
        {"swapped winding", triangle(o, ey, ex), cuvec3f(0, 0, -1), 0.5f},
        {"rotated vertices keep the normal", triangle(ex, ey, o), cuvec3f(0, 0, 1), 0.5f},
        {"scaled, off the origin", triangle(cuvec3f(1, 1, 1), cuvec3f(1, 3, 1), cuvec3f(1, 1, 5)),
         cuvec3f(1, 0, 0), 4.0f},
        {"collinear", triangle(o, ex, cuvec3f(2, 0, 0)), cuvec3f(0, 0, 0), 0.0f},
        {"two equal vertices", triangle(ex, ex, ey), cuvec3f(0, 0, 0), 0.0f},
        {"all equal", triangle(ey, ey, ey), cuvec3f(0, 0, 0), 0.0f},
    };
    for (const triangle_case& c : cases) {
        const cuvec3f n = c.t.normal();
        // Floating-point equality treats -0 and 0 as equal, so the sign of a zero component is not
        // tested.
        EXPECT_EQ(n.x, c.normal.x) << c.what;
        EXPECT_EQ(n.y, c.normal.y) << c.what;
        EXPECT_EQ(n.z, c.normal.z) << c.what;
        EXPECT_EQ(c.t.area(), c.area) << c.what;
    }
    // The diagonal face of the unit tetrahedron.
    const triangle d(ex, ey, ez);
    // The edges (-1,1,0) and (-1,0,1) have the cross product (1,1,1) of length sqrt(3), which
    // float cannot hold exactly. Floats between 0.5 and 1 are about 6e-8 apart, so 1e-7 allows an
    // error of one step.
    EXPECT_NEAR(d.normal().x, inv_sqrt3, 1e-7f);
    EXPECT_NEAR(d.normal().y, inv_sqrt3, 1e-7f);
    EXPECT_NEAR(d.normal().z, inv_sqrt3, 1e-7f);
    EXPECT_NEAR(d.area(), sqrtf(3.0f) / 2.0f, 1e-7f);
}

TEST(Tetrahedron, SignedVolume)
{
    // The multiplier is the float nearest 1/6, bit pattern 0x3E2AAAAB.
    float sixth;
    const unsigned bits = 0x3E2AAAABu;
    // Copying the bytes sets the exact bit pattern without reading an unsigned through a float
    // pointer, which the aliasing rules forbid.
    std::memcpy(&sixth, &bits, sizeof sixth);

    // Swapping two corners or mirroring one through the base plane flips the sign. The scaled row
    // has the determinant 2 * 3 * 4 = 24, hence 24 * sixth.
    const struct {
        const char* what;
        tetrahedron t;
        float volume;
        int sign;
    } cases[] = {
        {"unit, positive", tetrahedron(o, ex, ey, ez), sixth, 1},
        {"p1 and p2 swapped", tetrahedron(o, ey, ex, ez), -sixth, -1},
        {"p3 below the plane", tetrahedron(o, ex, ey, -ez), -sixth, -1},
        {"scaled by 2, 3, 4", tetrahedron(o, cuvec3f(2, 0, 0), cuvec3f(0, 3, 0), cuvec3f(0, 0, 4)), 24.0f * sixth, 1},
        {"flat", tetrahedron(o, ex, ey, cuvec3f(1, 1, 0)), 0.0f, 0},
        {"all corners equal", tetrahedron(ex, ex, ex, ex), 0.0f, 0},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.t.volume(), c.volume) << c.what;
        EXPECT_EQ(c.t.volume_sign(), c.sign) << c.what;
    }

    const float nanf_ = std::numeric_limits<float>::quiet_NaN();
    // A NaN coordinate must show in the volume, yet its sign is 0, the same as for a flat
    // tetrahedron, so the sign alone cannot tell the two apart.
    tetrahedron bad(o, ex, ey, cuvec3f(nanf_, 0, 1));
    EXPECT_TRUE(std::isnan(bad.volume()));
    EXPECT_EQ(bad.volume_sign(), 0);
}

TEST(Tetrahedron, DefaultsAreZero)
{
    // Leave these without initialisers: adding {} could zero the members by itself and hide a type
    // that does not do so.
    const triangle t;
    const tetrahedron h;
    const tetrahedron_feinds f;
    const cuvec3f pts[] = {t.p0, t.p1, t.p2, h.p0, h.p1, h.p2, h.p3};
    for (const cuvec3f& p : pts) EXPECT_TRUE(p.x == 0.0f && p.y == 0.0f && p.z == 0.0f);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.inds[k], 0);
        EXPECT_EQ(f.fvals[k], 0.0f);
    }
}

} // namespace
