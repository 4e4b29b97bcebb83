// What the welder's two ways of finding a corner's vertex share: their work
// arrays and the test for a face of sample points.
#ifndef QORCUFRACLS_WELDER_WORK_HPP
#define QORCUFRACLS_WELDER_WORK_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engines/vertex_ids.hpp"
#include "mesh_io/huge_pages.hpp"

namespace qorcuda::fractallevelset::welder_work {

// An array of n elements left uninitialised (every pass writes what it
// reads), advised to take huge pages.
template <typename T>
std::unique_ptr<T[]> fresh_array(size_t n)
{
    std::unique_ptr<T[]> a(new T[n]);
    advise_huge_pages(a.get(), n * sizeof(T));
    return a;
}

// Makes `a` hold at least n elements: room for twice what it held, or n
// when more. Blocks grow and shrink over a run, so this allocates again
// only a few times; the old contents are not kept.
template <typename T>
void make_room_for(std::unique_ptr<T[]>& a, size_t& room, size_t n)
{
    if (room >= n) return;
    const size_t want = std::max(n, 2 * room);
    a.reset();
    room = 0;
    a = fresh_array<T>(want);
    room = want;
}

// Whether an id names a sample point rather than an edge: every residue of
// its quadrupled-lattice point even and not exactly one of them 2.
inline bool names_sample_point(const mt_id_lattice& l, uint64_t id)
{
    const uint64_t rem = id % l.sxy;
    const uint64_t rx = (rem % l.sx) % 4, ry = (rem / l.sx) % 4, rz = (id / l.sxy) % 4;
    if ((rx | ry | rz) & 1) return false;
    return (rx / 2 + ry / 2 + rz / 2) != 1;
}

// Whether a triangle's three corner ids all name sample points.
inline bool names_sample_points(const mt_id_lattice& l, const uint64_t* id)
{
    return names_sample_point(l, id[0]) && names_sample_point(l, id[1]) && names_sample_point(l, id[2]);
}

} // namespace qorcuda::fractallevelset::welder_work

#endif
