// Finding a round's pieces, and removing the small ones whole.
#include "simplify/round_pieces.hpp"

#include <atomic>
#include <memory>
#include <utility>

#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset::simplify_internal {

namespace {

// The fewest faces a closed piece has.
constexpr double min_piece_faces = 4;

} // namespace

round_pieces find_round_pieces(const std::vector<uint32_t>& idx, size_t full_from, const std::vector<uint8_t>& tied)
{
    // Union-find on the side pool: a root links to the smaller of two
    // roots by compare-and-swap, so the pieces (not the roots' numbers)
    // are the same whatever the order the faces are joined in; the pieces
    // are then numbered by their first face, on one thread.
    const size_t nv = tied.size();
    std::unique_ptr<std::atomic<uint32_t>[]> up(new std::atomic<uint32_t>[nv]);
    util::cpupool_side_for(int64_t(nv), 1 << 16, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) up[size_t(v)].store(uint32_t(v), std::memory_order_relaxed);
    });
    auto root = [&](uint32_t v) {
        for (;;) {
            const uint32_t u = up[v].load(std::memory_order_relaxed);
            if (u == v) return v;
            // Halving: point v at its grandparent, which is as good a
            // root's descendant as its parent.
            const uint32_t g = up[u].load(std::memory_order_relaxed);
            uint32_t seen = u;
            if (g != u) up[v].compare_exchange_weak(seen, g, std::memory_order_relaxed);
            v = g;
        }
    };
    auto join = [&](uint32_t a, uint32_t b) {
        for (;;) {
            a = root(a);
            b = root(b);
            if (a == b) return;
            if (a < b) std::swap(a, b);
            uint32_t expected = a;
            if (up[a].compare_exchange_strong(expected, b, std::memory_order_relaxed)) return;
        }
    };
    const int64_t nf = int64_t(idx.size() / 3);
    util::cpupool_side_for(nf, 1 << 13, [&](int64_t b, int64_t e) {
        for (int64_t f = b; f < e; ++f) {
            join(idx[3 * size_t(f)], idx[3 * size_t(f) + 1]);
            join(idx[3 * size_t(f)], idx[3 * size_t(f) + 2]);
        }
    });
    std::vector<uint32_t> root_of(nv);
    util::cpupool_side_for(int64_t(nv), 1 << 14, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) root_of[size_t(v)] = root(uint32_t(v));
    });
    up.reset();
    round_pieces p;
    p.of_vertex.assign(nv, UINT32_MAX);
    std::vector<uint32_t> number(nv, UINT32_MAX);
    for (size_t f = 0; f < idx.size(); f += 3) {
        const uint32_t r = root_of[idx[f]];
        if (number[r] == UINT32_MAX) {
            number[r] = uint32_t(p.faces.size());
            p.faces.push_back(0);
            p.full_faces.push_back(0);
            p.whole.push_back(1);
        }
        const uint32_t i = number[r];
        ++p.faces[i];
        if (f >= full_from) ++p.full_faces[i];
        for (int k = 0; k < 3; ++k) {
            p.of_vertex[idx[f + k]] = i;
            if (tied[idx[f + k]]) p.whole[i] = 0;
        }
    }
    return p;
}

std::pair<int64_t, int64_t> remove_small_pieces(std::vector<uint32_t>& idx, size_t full_from,
                                                const round_pieces& p, double keep)
{
    std::vector<uint8_t> gone(p.faces.size(), 0);
    std::pair<int64_t, int64_t> removed = {0, 0};
    for (size_t i = 0; i < p.faces.size(); ++i)
        if (p.whole[i] && p.faces[i] == p.full_faces[i] && keep * double(p.faces[i]) < min_piece_faces) {
            gone[i] = 1;
            ++removed.first;
            removed.second += p.faces[i];
        }
    if (removed.first == 0) return removed;
    size_t w = full_from;
    for (size_t f = full_from; f < idx.size(); f += 3) {
        if (gone[p.of_vertex[idx[f]]]) continue;  // a piece is all full faces or none
        for (int k = 0; k < 3; ++k) idx[w + k] = idx[f + k];
        w += 3;
    }
    idx.resize(w);
    return removed;
}

std::pair<int64_t, int64_t> vanished_pieces(const std::vector<uint32_t>& idx, const round_pieces& p,
                                            const std::vector<uint32_t>& result)
{
    std::vector<uint8_t> seen(p.faces.size(), 0), present(p.faces.size(), 0);
    for (uint32_t v : result)
        if (p.of_vertex[v] != UINT32_MAX) present[p.of_vertex[v]] = 1;
    std::pair<int64_t, int64_t> vanished = {0, 0};
    for (size_t f = 0; f < idx.size(); f += 3) {
        const uint32_t i = p.of_vertex[idx[f]];
        if (seen[i] || present[i] || !p.whole[i]) continue;
        seen[i] = 1;
        ++vanished.first;
        vanished.second += p.faces[i];
    }
    return vanished;
}

} // namespace qorcuda::fractallevelset::simplify_internal
