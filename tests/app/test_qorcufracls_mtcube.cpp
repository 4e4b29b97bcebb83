// The grid cell (points, tetrahedron table, field sampling) and the
// marching-tetrahedra triangulation: single-tetrahedron cases as tables,
// a sweep over all 81 sign patterns, cell outputs, and a watertightness
// check over a block of neighbouring cells on a sphere field.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "qorcufracls_mtcube.hpp"

using qorcuda::cuvec3f;
using qorcuda::fractallevelset::main_function;
using qorcuda::fractallevelset::main_functionpars;
using qorcuda::fractallevelset::mt_count_triangles;
using qorcuda::fractallevelset::mt_edgepoint;
using qorcuda::fractallevelset::mt_edgepoint_from;
using qorcuda::fractallevelset::mt_find_triangles;
using qorcuda::fractallevelset::mtcube;
using qorcuda::fractallevelset::tetrahedron;
using qorcuda::fractallevelset::tetrahedron_feinds;
using qorcuda::fractallevelset::triangle;

namespace {

// Compares with ==, so no rounding difference is tolerated; 0 and -0 count as the same, and a
// point with a NaN is not even the same as itself.
bool same(const cuvec3f& a, const cuvec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

std::string str(const cuvec3f& v)
{
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

std::string str(const triangle& t) { return str(t.p0) + " " + str(t.p1) + " " + str(t.p2); }

bool same(const triangle& a, const triangle& b) { return same(a.p0, b.p0) && same(a.p1, b.p1) && same(a.p2, b.p2); }

tetrahedron_feinds values(float f0, float f1, float f2, float f3)
{
    tetrahedron_feinds fe;
    const float f[4] = {f0, f1, f2, f3};
    for (int k = 0; k < 4; ++k) {
        fe.inds[k] = k;
        fe.fvals[k] = f[k];
    }
    return fe;
}

// With fractaliter 0 the field is the distance from the origin minus the threshold: for radius 1
// the origin gives -1 and (1, 1, 1) gives sqrt(3) - 1. It is negative inside the sphere and
// positive outside.
main_functionpars sphere(float radius)
{
    main_functionpars p;
    p.fractaliter = 0;
    p.threshold = radius;
    p.freezethresh = 10.0f;
    p.exponent = 8.0f;
    p.isjulia = false;
    return p;
}

// Sets the two corners only; fvals has to be filled by eval_function or by hand before values or
// triangles are asked for.
mtcube make_cube(const cuvec3f& pmin, const cuvec3f& pmax)
{
    mtcube c;
    c.pmin = pmin;
    c.pmax = pmax;
    return c;
}

// ---------------------------------------------------------------------------
// The cell

// Point numbers of the 24 tetrahedra: centre, face centre, edge start, edge end.
const int tetrahedron_table[24][4] = {
    {8, 9, 0, 1},   {8, 9, 1, 5},   {8, 9, 5, 4},   {8, 9, 4, 0},   {8, 10, 2, 3},  {8, 10, 3, 7},
    {8, 10, 7, 6},  {8, 10, 6, 2},  {8, 11, 3, 0},  {8, 11, 0, 4},  {8, 11, 4, 7},  {8, 11, 7, 3},
    {8, 12, 1, 2},  {8, 12, 2, 6},  {8, 12, 6, 5},  {8, 12, 5, 1},  {8, 13, 1, 0},  {8, 13, 0, 3},
    {8, 13, 3, 2},  {8, 13, 2, 1},  {8, 14, 5, 6},  {8, 14, 6, 7},  {8, 14, 7, 4},  {8, 14, 4, 5},
};

TEST(Mtcube, PointsOfAnUnevenCell)
{
    // Different extents and offsets on every axis, so a swapped coordinate shows.
    const mtcube c = make_cube(cuvec3f(1, 2, 3), cuvec3f(3, 6, 11));
    // Points 0 to 3 go round the lower z face and 4 to 7 the upper one in the same order, 8 is the
    // centre, and 9 to 14 are the face centres at low y, high y, low x, high x, low z and high z.
    const cuvec3f expected[15] = {
        {1, 2, 3}, {3, 2, 3}, {3, 6, 3}, {1, 6, 3}, {1, 2, 11}, {3, 2, 11}, {3, 6, 11}, {1, 6, 11},
        {2, 4, 7}, {2, 2, 7}, {2, 6, 7}, {1, 4, 7}, {3, 4, 7},  {2, 4, 3},  {2, 4, 11},
    };
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(same(c.get_point(i), expected[i])) << "point " << i;
    for (int i : {15, -1, 100})
        EXPECT_TRUE(same(c.get_point(i), cuvec3f(0, 0, 0))) << "point " << i;
}

TEST(Mtcube, TetrahedraFollowTheTableAndFillTheCell)
{
    mtcube c = make_cube(cuvec3f(1, 2, 3), cuvec3f(3, 6, 11));
    // Each value names its point, so 103 can only have come from point 3.
    for (int i = 0; i < 15; ++i) c.fvals[i] = 100.0f + i;
    // The extents are 2, 4 and 8, so the cell has volume 64 and each tetrahedron 64 / 24, about
    // 2.667. The shares are equal because the pyramid from the centre to a face is a sixth of the
    // cell and the face centre cuts it into four equal parts.
    const float cellvol = 2.0f * 4.0f * 8.0f;
    double sum = 0.0;
    for (int t = 0; t < 24; ++t) {
        const tetrahedron_feinds fe = c.get_feinds(t);
        tetrahedron tet = c.get_tetrahedron(t);
        const cuvec3f corners[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(fe.inds[k], tetrahedron_table[t][k]) << "tetrahedron " << t << " corner " << k;
            EXPECT_EQ(fe.fvals[k], c.fvals[tetrahedron_table[t][k]]) << "tetrahedron " << t << " corner " << k;
            EXPECT_TRUE(same(corners[k], c.get_point(tetrahedron_table[t][k])))
                << "tetrahedron " << t << " corner " << k;
        }
        // The order of the corners matters as well as their set: swapping two of them would keep
        // the volume but flip its sign, and the side a triangle faces depends on that sign.
        EXPECT_EQ(tet.volume_sign(), 1) << "tetrahedron " << t;
        EXPECT_NEAR(tet.volume(), cellvol / 24.0f, 1e-5f) << "tetrahedron " << t;
        sum += tet.volume();
    }
    EXPECT_NEAR(sum, cellvol, 1e-4);

    const mtcube unit = make_cube(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
    float unitsum = 0.0f;
    for (int t = 0; t < 24; ++t) unitsum += unit.get_tetrahedron(t).volume();
    EXPECT_NEAR(unitsum, 1.0f, 1e-6f);
}

TEST(Mtcube, TetrahedronIndexOutOfRange)
{
    mtcube c = make_cube(cuvec3f(1, 2, 3), cuvec3f(3, 6, 11));
    for (int i = 0; i < 15; ++i) c.fvals[i] = 100.0f + i;
    // Such an index gives a tetrahedron of four zero points from get_tetrahedron, but get_feinds
    // repeats point 0 with its value, here 100, so its result alone does not show that the index
    // was out of range.
    for (int t : {24, -1, 1000}) {
        const tetrahedron tet = c.get_tetrahedron(t);
        EXPECT_TRUE(same(tet.p0, cuvec3f()) && same(tet.p1, cuvec3f()) && same(tet.p2, cuvec3f()) &&
                    same(tet.p3, cuvec3f()))
            << "tetrahedron " << t;
        const tetrahedron_feinds fe = c.get_feinds(t);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(fe.inds[k], 0) << "tetrahedron " << t;
            EXPECT_EQ(fe.fvals[k], 100.0f) << "tetrahedron " << t;
        }
    }
}

TEST(Mtcube, EvalFunctionSamplesEveryPoint)
{
    mtcube c = make_cube(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
    const main_functionpars pars = sphere(1.0f);
    c.eval_function(pars);
    EXPECT_EQ(c.fvals[0], -1.0f);
    EXPECT_EQ(c.fvals[6], sqrtf(3.0f) - 1.0f);
    EXPECT_EQ(c.fvals[8], sqrtf(0.75f) - 1.0f);
    EXPECT_EQ(c.fvals[12], sqrtf(1.5f) - 1.0f);  // point 12 is (1, 0.5, 0.5)
    EXPECT_NEAR(c.fvals[12], 0.2247449f, 1e-6f);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(c.fvals[i], main_function(c.get_point(i), pars)) << "point " << i;

    // Moving the cell and evaluating again replaces every value.
    c.pmin = cuvec3f(2, 2, 2);
    c.pmax = cuvec3f(3, 3, 3);
    c.eval_function(pars);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(c.fvals[i], main_function(c.get_point(i), pars)) << "point " << i;
}

// ---------------------------------------------------------------------------
// One tetrahedron

const cuvec3f o(0, 0, 0), ex(1, 0, 0), ey(0, 1, 0), ez(0, 0, 1);
// The digits are the two corners of an edge, and the point is the middle of that edge.
const cuvec3f m01(0.5f, 0, 0), m02(0, 0.5f, 0), m03(0, 0, 0.5f), m12(0.5f, 0.5f, 0), m13(0.5f, 0, 0.5f),
    m23(0, 0.5f, 0.5f);

// first and second are compared only as far as count reaches, so the cases leave the rest empty.
struct tet_case {
    const char* what;
    float f[4];
    int count;
    triangle first;
    triangle second;
};

// On the unit tetrahedron (o, ex, ey, ez), positive volume. Values of +-1
// put every edge point at the middle of its edge.
const tet_case tet_cases[] = {
    {"corner 0 alone, negative", {-1, 1, 1, 1}, 1, {m01, m02, m03}, {}},
    {"corner 0 alone, positive", {1, -1, -1, -1}, 1, {m02, m01, m03}, {}},
    {"0,1 against 2,3", {-1, -1, 1, 1}, 2, {m02, m03, m13}, {m12, m02, m13}},
    {"0,1 against 2,3, corner 0 positive", {1, 1, -1, -1}, 2, {m03, m02, m13}, {m02, m12, m13}},
    {"0,1 against 2,3 with corner 1 zero", {-1, 0, 1, 1}, 2, {m02, m03, ex}, {ex, m02, ex}},
    {"0,2 against 1,3", {-1, 1, -1, 1}, 2, {m01, m23, m03}, {m12, m23, m01}},
    {"0,3 against 1,2", {-1, 1, 1, -1}, 2, {m01, m02, m13}, {m13, m02, m23}},
    {"corner 3 alone", {-1, -1, -1, 1}, 1, {m03, m13, m23}, {}},
    {"corner 2 alone", {-1, -1, 1, -1}, 1, {m12, m02, m23}, {}},
    {"corner 1 alone", {-1, 1, -1, -1}, 1, {m01, m12, m13}, {}},
    {"corner 1 alone, two zeros, corner 0 positive", {1, -1, 0, 0}, 1, {ey, m01, ez}, {}},
    {"face 0 1 2, positive corner 3", {0, 0, 0, 1}, 1, {ex, o, ey}, {}},
    {"face 0 1 2, negative corner 3", {0, 0, 0, -1}, 1, {o, ex, ey}, {}},
    {"face 0 1 3, positive corner 2", {0, 0, 1, 0}, 1, {o, ex, ez}, {}},
    {"face 0 1 3, negative corner 2", {0, 0, -1, 0}, 1, {ex, o, ez}, {}},
    {"face 0 2 3, positive corner 1", {0, 1, 0, 0}, 1, {ey, o, ez}, {}},
    {"face 0 2 3, negative corner 1", {0, -1, 0, 0}, 1, {o, ey, ez}, {}},
    {"face 1 2 3, positive corner 0", {1, 0, 0, 0}, 1, {ex, ey, ez}, {}},
    {"face 1 2 3, negative corner 0", {-1, 0, 0, 0}, 1, {ey, ex, ez}, {}},
    {"zero corner 0, corner 3 alone positive", {0, -1, -1, 1}, 1, {o, m13, m23}, {}},
    {"zero corner 0, corner 3 alone negative", {0, 1, 1, -1}, 1, {m13, o, m23}, {}},
    {"zero corner 0, corner 1 alone positive", {0, 1, -1, -1}, 1, {o, m12, m13}, {}},
    {"zero corners 0 and 1, 2 against 3", {0, 0, 1, -1}, 1, {ex, o, m23}, {}},
    {"no sign change, two zeros", {1, 1, 0, 0}, 0, {}, {}},
    {"all zero", {0, 0, 0, 0}, 0, {}, {}},
    {"all positive", {2, 3, 4, 5}, 0, {}, {}},
    {"all negative", {-2, -3, -4, -5}, 0, {}, {}},
    {"one zero, no sign change", {-1, -1, 0, -1}, 0, {}, {}},
};

void PrintTo(const tet_case& c, std::ostream* os) { *os << c.what; }

class MtTetrahedron : public testing::TestWithParam<tet_case> {};

// With values -1, -1, 1, 1 the surface cuts the edges 0-2, 0-3, 1-2 and 1-3; the four points form
// a quadrilateral, split along m02 to m13 into two triangles. With corner 1 at zero the points on
// 1-2 and 1-3 both fall on ex, so the second triangle collapses but is still counted.
TEST_P(MtTetrahedron, Triangles)
{
    const tet_case& c = GetParam();
    const tetrahedron tet(o, ex, ey, ez);
    const tetrahedron_feinds fe = values(c.f[0], c.f[1], c.f[2], c.f[3]);
    triangle first, second;
    EXPECT_EQ(mt_count_triangles(fe), c.count);
    ASSERT_EQ(mt_find_triangles(tet, fe, first, second), c.count);
    // The vertices must match in position too, so a triangle with the same corners in rotated
    // order fails. The order fixes the winding and the layout of the buffer.
    if (c.count >= 1) {
        EXPECT_TRUE(same(first, c.first)) << str(first);
    }
    if (c.count == 2) {
        EXPECT_TRUE(same(second, c.second)) << str(second);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MtTetrahedron, testing::ValuesIn(tet_cases),
                         [](const testing::TestParamInfo<tet_case>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "corner 3 alone" becomes corner_3_alone. The texts must
                             // still differ after the replacement.
                             std::string s = info.param.what;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

TEST(MtTetrahedron, NormalsOfTheLoneCorner)
{
    const tetrahedron tet(o, ex, ey, ez);
    // The three edge middles lie on the plane x + y + z = 0.5, whose unit normal is (1, 1, 1) /
    // sqrt(3). Flipping all signs flips the normal, so in both cases it points to the positive
    // side.
    const float s = 1.0f / sqrtf(3.0f);
    triangle first, second;
    ASSERT_EQ(mt_find_triangles(tet, values(-1, 1, 1, 1), first, second), 1);
    EXPECT_NEAR(first.normal().x, s, 1e-6f);
    EXPECT_NEAR(first.normal().y, s, 1e-6f);
    EXPECT_NEAR(first.normal().z, s, 1e-6f);
    ASSERT_EQ(mt_find_triangles(tet, values(1, -1, -1, -1), first, second), 1);
    EXPECT_NEAR(first.normal().x, -s, 1e-6f);
    EXPECT_NEAR(first.normal().y, -s, 1e-6f);
    EXPECT_NEAR(first.normal().z, -s, 1e-6f);
    // The degenerate second triangle is counted but has no area or normal.
    ASSERT_EQ(mt_find_triangles(tet, values(-1, 0, 1, 1), first, second), 2);
    // Two of its corners are the same point, so the cross product is zero; the normal has to be
    // the zero vector and not the NaN of a division by zero length.
    EXPECT_EQ(second.area(), 0.0f);
    EXPECT_TRUE(same(second.normal(), cuvec3f()));
}

TEST(MtTetrahedron, EdgePointFormula)
{
    const tetrahedron tet(o, ex, ey, ez);
    triangle first, second;
    ASSERT_EQ(mt_find_triangles(tet, values(-1, 2, 2, 2), first, second), 1);
    // p0 * (-1/3 + 1) + p1 * (1/3)
    EXPECT_TRUE(same(first.p0, cuvec3f(1.0f / 3.0f, 0, 0))) << str(first.p0);
    // Exact at a zero end, from either direction.
    const cuvec3f a(0.1f, 0.7f, -0.3f), b(1.3f, -0.2f, 0.9f);
    // Cells that meet at a corner where the field is zero must all get that corner's exact
    // coordinates; a point off by one rounding would open the mesh there.
    EXPECT_TRUE(same(mt_edgepoint_from(a, 0.0f, b, 0.37f), a));
    EXPECT_TRUE(same(mt_edgepoint_from(a, 0.37f, b, 0.0f), b));
    EXPECT_TRUE(same(mt_edgepoint_from(a, -0.37f, b, 0.0f), b));
}

TEST(MtTetrahedron, EdgePointDoesNotDependOnDirection)
{
    // The raw formula rounds differently from the two ends of an edge; the
    // point used by the triangulation does not.
    std::mt19937 gen(12345);
    // The values stay away from zero and fa is negated below, so each edge has a real sign change
    // with a at its negative end.
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f), val(0.001f, 3.0f);
    int asymmetric = 0, direction_dependent = 0, not_from_negative_end = 0;
    for (int i = 0; i < 2000; ++i) {
        const cuvec3f a(coord(gen), coord(gen), coord(gen)), b(coord(gen), coord(gen), coord(gen));
        const float fa = -val(gen), fb = val(gen);
        // This count has to be large: it shows that the random edges do expose the difference in
        // rounding, so the zero for mt_edgepoint below means something.
        if (!same(mt_edgepoint_from(a, fa, b, fb), mt_edgepoint_from(b, fb, a, fa))) ++asymmetric;
        const cuvec3f ab = mt_edgepoint(a, fa, b, fb);
        if (!same(ab, mt_edgepoint(b, fb, a, fa))) ++direction_dependent;
        // a is the negative end, so this pins the rule that makes both directions agree: the point
        // is computed from the negative end.
        if (!same(ab, mt_edgepoint_from(a, fa, b, fb))) ++not_from_negative_end;
    }
    EXPECT_GT(asymmetric, 100);
    EXPECT_EQ(direction_dependent, 0);
    EXPECT_EQ(not_from_negative_end, 0);
}

// Every sign pattern of the four corners, on a tetrahedron of positive
// volume with uneven values: count and construction agree, at most two
// triangles, every vertex lies on the zero set of the linear interpolant,
// and every non-degenerate triangle faces the documented side.
TEST(MtTetrahedron, AllSignPatterns)
{
    tetrahedron tet(cuvec3f(0.1f, 0.2f, 0.3f), cuvec3f(1.3f, 0.1f, -0.2f), cuvec3f(0.2f, 1.1f, 0.4f),
                    cuvec3f(0.3f, 0.1f, 1.2f));
    ASSERT_EQ(tet.volume_sign(), 1);
    const cuvec3f p[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    const cuvec3f e1 = p[1] - p[0], e2 = p[2] - p[0], e3 = p[3] - p[0];
    const float det = qorcuda::cuvec3f_dot(e1, qorcuda::cuvec3f_cross(e2, e3));

    int patterns = 0, total = 0;
    // The base-3 digits of code are the four signs, lowest digit first: code 5 has the digits 2,
    // 1, 0, 0 and gives the signs 1, 0, -1, -1.
    for (int code = 0; code < 81; ++code) {
        int s[4];
        float f[4];
        int zeros = 0;
        for (int k = 0, c = code; k < 4; ++k, c /= 3) {
            s[k] = c % 3 - 1;
            // The magnitudes 0.6, 1.05, 1.5 and 1.95 all differ, so no cut edge has its point in
            // the middle and mixed-up corners show.
            f[k] = s[k] * (0.6f + 0.45f * k);
            zeros += s[k] == 0;
        }
        bool strict_change = false;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) strict_change |= s[a] * s[b] < 0;
        // Three zeros make the whole face the surface, though no edge changes sign. With one or
        // two zeros and no sign change the surface only touches a corner or an edge, and no
        // triangle is expected; four zeros give none either.
        const bool face = zeros == 3;
        const std::string pat = std::to_string(s[0]) + " " + std::to_string(s[1]) + " " + std::to_string(s[2]) +
                                " " + std::to_string(s[3]);

        const tetrahedron_feinds fe = values(f[0], f[1], f[2], f[3]);
        triangle tri[2];
        const int n = mt_find_triangles(tet, fe, tri[0], tri[1]);
        ASSERT_EQ(mt_count_triangles(fe), n) << pat;
        ASSERT_LE(n, 2) << pat;
        EXPECT_EQ(n > 0, strict_change || face) << pat;
        ++patterns;
        total += n;

        for (int t = 0; t < n; ++t) {
            const cuvec3f v[3] = {tri[t].p0, tri[t].p1, tri[t].p2};
            for (const cuvec3f& q : v) {
                // Barycentric coordinates of q, then the interpolated value.
                const cuvec3f d = q - p[0];
                // Cramer's rule for d = l1 * e1 + l2 * e2 + l3 * e3: each weight is the
                // determinant with d in place of its own edge, divided by det.
                const float l1 = qorcuda::cuvec3f_dot(d, qorcuda::cuvec3f_cross(e2, e3)) / det;
                const float l2 = qorcuda::cuvec3f_dot(e1, qorcuda::cuvec3f_cross(d, e3)) / det;
                const float l3 = qorcuda::cuvec3f_dot(e1, qorcuda::cuvec3f_cross(e2, d)) / det;
                const float l0 = 1.0f - l1 - l2 - l3;
                EXPECT_NEAR(l0 * f[0] + l1 * f[1] + l2 * f[2] + l3 * f[3], 0.0f, 1e-5f) << pat << " " << str(q);
                // A point is inside the tetrahedron when none of its four weights is negative; the
                // small allowance is for rounding.
                for (float l : {l0, l1, l2, l3}) EXPECT_GT(l, -1e-5f) << pat << " vertex outside";
            }
            // A collapsed triangle, such as the second one for the signs -1 0 1 1, has no usable
            // normal.
            if (tri[t].area() < 1e-6f) continue;
            // Step-2 and corner-0-zero triangles face the positive corners,
            // face triangles face away from their nonzero corner.
            const cuvec3f nrm = tri[t].normal();
            int checked = 0;
            for (int k = 0; k < 4; ++k) {
                if (s[k] == 0) continue;
                // The normal has unit length, so this is the signed distance of corner k from the
                // triangle's plane; a corner in the plane has no side and is passed over.
                const float side = qorcuda::cuvec3f_dot(nrm, p[k] - tri[t].p0);
                if (std::fabs(side) < 1e-5f) continue;
                const int want = face ? -s[k] : s[k];
                EXPECT_EQ(side > 0 ? 1 : -1, want) << pat << " triangle " << t << " corner " << k;
                ++checked;
            }
            // Without this a triangle whose corners were all passed over would count as facing the
            // right way.
            EXPECT_GE(checked, 1) << pat << " triangle " << t;
        }
    }
    EXPECT_EQ(patterns, 81);
    EXPECT_GT(total, 0);
}

// The triangulation that also names each vertex's edge gives the plain
// one's triangles bit for bit, and each vertex is exactly the edge point of
// the corners it names (the corner itself when they are one), over every
// pattern of the four corners among zero (of either sign bit), positive,
// negative and NaN (sign zero, but no point on an edge toward it).
TEST(MtTetrahedron, EdgesOfEveryVertex)
{
    const tetrahedron tet(cuvec3f(0.1f, 0.2f, 0.3f), cuvec3f(1.3f, 0.1f, -0.2f), cuvec3f(0.2f, 1.1f, 0.4f),
                          cuvec3f(0.3f, 0.1f, 1.2f));
    const cuvec3f p[4] = {tet.p0, tet.p1, tet.p2, tet.p3};
    auto bits = [](const cuvec3f& v) {
        std::array<uint32_t, 3> b;
        std::memcpy(b.data(), &v, sizeof(b));
        return b;
    };
    for (const float zero : {0.0f, -0.0f}) {
        int vertices = 0, on_corners = 0;
        for (int code = 0; code < 256; ++code) {
            float f[4];
            std::string pat;
            for (int k = 0, c = code; k < 4; ++k, c /= 4) {
                const float kinds[4] = {zero, 0.6f + 0.45f * k, -(0.7f + 0.3f * k), std::nanf("")};
                f[k] = kinds[c % 4];
                pat += std::to_string(c % 4) + " ";
            }
            const tetrahedron_feinds fe = values(f[0], f[1], f[2], f[3]);
            triangle plain[2], named[2];
            qorcuda::fractallevelset::mt_tri_edges e;
            const int n = mt_find_triangles(tet, fe, plain[0], plain[1]);
            ASSERT_EQ(mt_find_triangles(tet, fe, named[0], named[1], e), n) << pat;
            for (int t = 0; t < n; ++t) {
                const cuvec3f got[3] = {named[t].p0, named[t].p1, named[t].p2};
                const cuvec3f want[3] = {plain[t].p0, plain[t].p1, plain[t].p2};
                for (int c = 0; c < 3; ++c) {
                    SCOPED_TRACE(pat + "triangle " + std::to_string(t) + " corner " + std::to_string(c));
                    ASSERT_EQ(bits(got[c]), bits(want[c]));
                    const int a = e.a[t][c], b = e.b[t][c];
                    ASSERT_TRUE(a >= 0 && a < 4 && b >= 0 && b < 4);
                    ++vertices;
                    if (a == b) {
                        // Only a corner of sign zero is a vertex.
                        EXPECT_FALSE(f[a] > 0.0f || f[a] < 0.0f);
                        EXPECT_EQ(bits(got[c]), bits(p[a]));
                        ++on_corners;
                        continue;
                    }
                    // An edge with a zero end is named by that end; any
                    // other crosses a strict sign change, or has a NaN end
                    // and gives a NaN point (whose sign bit arithmetic
                    // need not keep).
                    EXPECT_FALSE(f[a] == 0.0f || f[b] == 0.0f);
                    const cuvec3f ep = mt_edgepoint(p[a], f[a], p[b], f[b]);
                    if (std::isnan(f[a]) || std::isnan(f[b])) {
                        EXPECT_TRUE(std::isnan(got[c].x) && std::isnan(got[c].y) && std::isnan(got[c].z));
                    } else {
                        EXPECT_LT(f[a] * f[b], 0.0f);
                        EXPECT_EQ(bits(got[c]), bits(ep));
                    }
                }
            }
        }
        EXPECT_GT(vertices, 500);
        EXPECT_GT(on_corners, 100);
    }
}

// ---------------------------------------------------------------------------
// Cell output

std::vector<triangle> read_triangles(const std::vector<float>& buf, int64_t from, int64_t to)
{
    std::vector<triangle> out;
    for (int64_t i = from; i + 9 <= to; i += 9)
        out.emplace_back(cuvec3f(buf[i], buf[i + 1], buf[i + 2]), cuvec3f(buf[i + 3], buf[i + 4], buf[i + 5]),
                         cuvec3f(buf[i + 6], buf[i + 7], buf[i + 8]));
    return out;
}

TEST(MtcubeOutput, UniformSignsGiveNothing)
{
    for (float v : {1.0f, -1.0f}) {
        mtcube c = make_cube(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
        for (float& f : c.fvals) f = v;
        std::vector<float> buf(9, 12345.0f);
        // The offset is passed by reference and counts floats. Both it and the marker values must
        // be untouched when the cell yields nothing.
        int64_t off = 0;
        c.fill_trianglebuffer(buf.data(), off);
        EXPECT_EQ(off, 0);
        EXPECT_EQ(c.count_triangles(), 0);
        EXPECT_EQ(c.count_triarea(), 0.0f);
        for (float b : buf) EXPECT_EQ(b, 12345.0f);
    }
}

// The engines skip a uniform cell without triangulating it, so it must be
// one that yields nothing: one value of zero, of the other sign or NaN, at
// any of the 15 points, makes the cell not uniform.
TEST(MtcubeOutput, UniformOnlyWhenEveryValueHasTheSameStrictSign)
{
    // A NaN compares false with zero either way, so a check for a strict sign must turn the cell
    // down rather than skip the value.
    const float nan = std::nanf("");
    mtcube c = make_cube(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
    for (float v : {0.5f, -0.5f}) {
        for (float& f : c.fvals) f = v;
        EXPECT_TRUE(c.is_uniform()) << v;
        for (int p = 0; p < 15; ++p) {
            for (float odd : {0.0f, -0.0f, -v, nan}) {
                c.fvals[p] = odd;
                EXPECT_FALSE(c.is_uniform()) << "value " << odd << " at point " << p << " among " << v;
            }
            c.fvals[p] = v;
        }
    }
    // Uniform cells yield nothing, whatever their magnitudes.
    std::mt19937 gen(77);
    std::uniform_real_distribution<float> mag(1e-30f, 3.0f);
    for (int trial = 0; trial < 200; ++trial) {
        const float sign = trial % 2 == 0 ? 1.0f : -1.0f;
        for (float& f : c.fvals) f = sign * mag(gen);
        ASSERT_TRUE(c.is_uniform());
        EXPECT_EQ(c.count_triangles(), 0);
        EXPECT_EQ(c.count_triarea(), 0.0f);
    }
}

TEST(MtcubeOutput, NegativeCentreIsEnclosed)
{
    mtcube c = make_cube(cuvec3f(0, 0, 0), cuvec3f(1, 1, 1));
    for (float& f : c.fvals) f = 1.0f;
    c.fvals[8] = -1.0f;
    // The centre is corner 0 of each of the 24 tetrahedra and the only negative value, so each
    // yields one triangle: 24 * 9 = 216 floats.
    EXPECT_EQ(c.count_triangles(), 24);
    std::vector<float> buf(2 * 216 + 9, 12345.0f);
    int64_t off = 0;
    c.fill_trianglebuffer(buf.data(), off);
    ASSERT_EQ(off, 216);
    const std::vector<triangle> tris = read_triangles(buf, 0, off);
    const cuvec3f centre = c.get_point(8);
    float area = 0.0f;
    for (const triangle& t : tris) {
        const cuvec3f mid = (t.p0 + t.p1 + t.p2) / 3.0f;
        // The mean of a triangle's corners, seen from the centre, gives the outward direction; the
        // normal must agree with it, away from the negative centre.
        EXPECT_GT(qorcuda::cuvec3f_dot(t.normal(), mid - centre), 0.0f) << str(t);
        area += t.area();
    }
    EXPECT_EQ(c.count_triarea(), area);

    // A second fill through the same offset appends the same triangles.
    c.fill_trianglebuffer(buf.data(), off);
    ASSERT_EQ(off, 432);
    const std::vector<triangle> again = read_triangles(buf, 216, off);
    for (size_t i = 0; i < tris.size(); ++i) EXPECT_TRUE(same(tris[i], again[i])) << i;
    for (size_t i = 432; i < buf.size(); ++i) EXPECT_EQ(buf[i], 12345.0f);
}

TEST(MtcubeOutput, CountFillAndAreaAgree)
{
    // Random cells with many zeros: the buffer holds exactly the counted
    // triangles, and the area is their sum in the same order, with or
    // without the count taken in the same pass.
    std::mt19937 gen(2024);
    std::uniform_int_distribution<int> sign(-1, 1);
    std::uniform_real_distribution<float> mag(0.1f, 2.0f);
    mtcube c = make_cube(cuvec3f(-0.5f, 0.25f, 1.0f), cuvec3f(0.5f, 1.0f, 1.5f));
    // 24 tetrahedra with at most two triangles each give 48 at nine floats, plus one spare float.
    std::vector<float> buf(48 * 9 + 1, 0.0f);
    for (int trial = 0; trial < 2000; ++trial) {
        for (float& f : c.fvals) f = sign(gen) * mag(gen);
        // Starting at 7, which is no multiple of nine, shows that the fill writes from the offset
        // it is given and not from a triangle boundary.
        const int64_t start = 7;
        int64_t off = start;
        std::vector<float> big(start + buf.size(), 0.0f);
        c.fill_trianglebuffer(big.data(), off);
        const int n = c.count_triangles();
        ASSERT_LE(n, 48);
        ASSERT_EQ(off - start, 9 * int64_t(n)) << trial;
        float area = 0.0f;
        for (const triangle& t : read_triangles(big, start, off)) area += t.area();
        ASSERT_EQ(c.count_triarea(), area) << trial;
        int counted = -1;
        ASSERT_EQ(c.count_triarea(counted), area) << trial;
        ASSERT_EQ(counted, n) << trial;
    }
}

// ---------------------------------------------------------------------------
// Neighbouring cells

struct vkey {
    // Coordinates by their bits, so vertices are equal only if identical to the last bit; unlike
    // same(), 0 and -0 differ. The order is that of the bits, not of the numbers, and serves only
    // as a map key.
    uint32_t x, y, z;
    bool operator<(const vkey& o) const { return std::tie(x, y, z) < std::tie(o.x, o.y, o.z); }
    bool operator==(const vkey& o) const { return x == o.x && y == o.y && z == o.z; }
};

vkey key(const cuvec3f& v)
{
    vkey k;
    std::memcpy(&k.x, &v.x, 4);
    std::memcpy(&k.y, &v.y, 4);
    std::memcpy(&k.z, &v.z, 4);
    return k;
}

struct sphere_block {
    const char* what;
    cuvec3f lo, hi;
    int nx, ny, nz;
    float radius;
    int zero_samples;  // sample points that lie exactly on the sphere
    // The second block has cells as wide as the sphere's radius, 0.5, so its mesh is coarse and
    // gets 30 percent where the first gets 5.
    double tolerance;  // relative, for area and volume
};

void PrintTo(const sphere_block& b, std::ostream* os) { *os << b.what; }

const sphere_block sphere_blocks[] = {
    {"uneven box", cuvec3f(-1.05f, -0.97f, -1.1f), cuvec3f(1.1f, 1.02f, 0.99f), 9, 8, 10, 0.8f, 0, 0.05},
    // Cell centres at multiples of 0.5: six of them lie exactly on the
    // sphere, so the surface runs through tetrahedra whose corner 0 is zero.
    {"through cell centres", cuvec3f(-1.25f, -1.25f, -1.25f), cuvec3f(1.25f, 1.25f, 1.25f), 5, 5, 5, 0.5f, 6, 0.3},
};

class SphereBlock : public testing::TestWithParam<sphere_block> {};

// Meshes a sphere over a block of cells placed as the kernels place them
// (upper corners from i + 1, one rounding each) and checks that triangles
// meet edge to edge with bit-identical vertices.
TEST_P(SphereBlock, MeshIsWatertight)
{
    const sphere_block& b = GetParam();
    const main_functionpars pars = sphere(b.radius);
    const float dx = (b.hi.x - b.lo.x) / float(b.nx), dy = (b.hi.y - b.lo.y) / float(b.ny),
                dz = (b.hi.z - b.lo.z) / float(b.nz);

    std::vector<float> buf;
    mtcube c;
    int zeros = 0;
    for (int k = 0; k < b.nz; ++k)
        for (int j = 0; j < b.ny; ++j)
            for (int i = 0; i < b.nx; ++i) {
                c.pmin = cuvec3f(fmaf(dx, float(i), b.lo.x), fmaf(dy, float(j), b.lo.y), fmaf(dz, float(k), b.lo.z));
                c.pmax = cuvec3f(fmaf(dx, float(i + 1), b.lo.x), fmaf(dy, float(j + 1), b.lo.y),
                                 fmaf(dz, float(k + 1), b.lo.z));
                c.eval_function(pars);
                // Only the cell centre is counted. In the second block the centres are at -1,
                // -0.5, 0, 0.5 and 1 on each axis, all exact in binary, so the six points such as
                // (0.5, 0, 0) give exactly 0 at radius 0.5.
                zeros += c.fvals[8] == 0.0f;
                const size_t at = buf.size();
                // Grown before data() is taken, since a resize may move the buffer. The counted
                // size must be met exactly by the fill, which ties count_triangles to
                // fill_trianglebuffer for this cell.
                buf.resize(at + 9 * c.count_triangles());
                int64_t off = int64_t(at);
                c.fill_trianglebuffer(buf.data(), off);
                ASSERT_EQ(size_t(off), buf.size());
            }
    ASSERT_EQ(zeros, b.zero_samples);
    const std::vector<triangle> tris = read_triangles(buf, 0, int64_t(buf.size()));
    ASSERT_GT(tris.size(), 100u);

    std::map<std::pair<vkey, vkey>, int> edges;
    double volume = 0.0, area = 0.0;
    for (const triangle& t : tris) {
        const vkey v[3] = {key(t.p0), key(t.p1), key(t.p2)};
        // A collapsed triangle has no surface but would add edges: corners ex, m02, ex would count
        // ex to m02 and m02 to ex once more and break the pairing of the real triangles there.
        if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0] || t.area() == 0.0f) continue;
        for (int e = 0; e < 3; ++e) ++edges[{v[e], v[(e + 1) % 3]}];
        // Signed volume of the tetrahedron from the origin to the triangle; over a closed mesh the
        // parts outside cancel, which leaves the enclosed volume, positive when the normals point
        // outward.
        volume += qorcuda::cuvec3f_dot(t.p0, qorcuda::cuvec3f_cross(t.p1, t.p2)) / 6.0;
        area += t.area();
    }
    int unpaired = 0;
    for (const auto& e : edges) {
        // In a closed mesh with consistent winding, two neighbours run along their common edge in
        // opposite directions, so each directed edge occurs once and so does its reverse.
        const auto rev = edges.find({e.first.second, e.first.first});
        if (e.second != 1 || rev == edges.end() || rev->second != 1) ++unpaired;
    }
    EXPECT_EQ(unpaired, 0) << "of " << edges.size() << " directed edges";

    // Normals point outward (toward positive values): the enclosed volume
    // is positive and close to the sphere's, as is the area.
    const double pi = 3.14159265358979, r = b.radius;
    EXPECT_NEAR(volume, 4.0 / 3.0 * pi * r * r * r, b.tolerance * 4.0 / 3.0 * pi * r * r * r);
    EXPECT_NEAR(area, 4.0 * pi * r * r, b.tolerance * 4.0 * pi * r * r);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SphereBlock, testing::ValuesIn(sphere_blocks),
                         [](const testing::TestParamInfo<sphere_block>& info) {
                             std::string s = info.param.what;
                             for (char& ch : s)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return s;
                         });

} // namespace
