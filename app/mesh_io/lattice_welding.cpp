// Welding a block by its ids on the id lattice, without a hash table: the
// block's ids lie in a narrow window of the lattice (the layers of its
// cells and the one above), so one bit per lattice point of that window
// marks the ids in use, and the number of marked points below an id (a
// popcount over its word, and a prefix of the words' counts) is its slot,
// dense over the block's distinct vertices. Each slot takes the least
// position of its corners (an atomic minimum), so "first" is the block
// order on any number of threads, exactly as the owners' tables give it,
// and its number: an earlier block's, or the next one when number_chunk
// meets its first position.
//
// Vertices earlier blocks kept (those a later cell can touch) come in as a
// list of ids with their numbers, sorted by id, and the block's own go out
// the same way. A block whose window would be wide against its corners (a
// thin surface spread over many layers) is welded by the owners instead;
// the list then moves into their tables.
#include <algorithm>
#include <vector>

#include "mesh_io/mesh_welder.hpp"
#include "mesh_io/welder_work.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Words of the window's bitmap per chunk of the passes over it.
constexpr int words_per_chunk_bits = 12;
constexpr int64_t words_per_chunk = int64_t(1) << words_per_chunk_bits;

// Triangles per range of the passes that count nothing per chunk: finer
// than the chunks, so that a block's few chunks keep every thread busy.
constexpr int64_t corner_grain_tris = 1 << 10;

// Slots per range of the passes over the slots.
constexpr int64_t slots_per_range = int64_t(1) << 16;

// Words of a block's window beyond which the owners' tables are cheaper:
// a few words per corner.
int64_t widest_window(int64_t npos) { return 2 * npos + (int64_t(1) << 16); }

inline uint64_t below(uint64_t bit) { return bit - 1; }

// The set bits of a word, in a few instructions on any x86-64 (without
// the popcnt instruction the builtin is a call).
inline uint32_t ones(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return uint32_t((x * 0x0101010101010101ull) >> 56);
}

// Marks the lattice point `rel` (an id less the window's first) in the
// window's bitmap; most corners find their vertex's bit already set, and
// only the first one pays for the atomic.
inline void mark(uint64_t* bits, uint64_t rel)
{
    uint64_t* w = bits + (rel >> 6);
    const uint64_t bit = uint64_t(1) << (rel & 63);
    if ((__atomic_load_n(w, __ATOMIC_RELAXED) & bit) == 0) __atomic_fetch_or(w, bit, __ATOMIC_RELAXED);
}

// Lowers *v to p when p is less.
inline void lower_to(uint32_t* v, uint32_t p)
{
    uint32_t seen = __atomic_load_n(v, __ATOMIC_RELAXED);
    while (p < seen && !__atomic_compare_exchange_n(v, &seen, p, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

} // namespace

uint32_t mesh_welder::lattice_slot(uint64_t id) const
{
    const uint64_t rel = id - window_lo_;
    const int64_t w = int64_t(rel >> 6);
    const uint64_t bit = uint64_t(1) << (rel & 63);
    return chunk_marks_[size_t(w >> words_per_chunk_bits)] + rank_[w] + ones(bits_[w] & below(bit));
}

bool mesh_welder::weld_on_lattice()
{
    const int64_t nchunks = npasses_;
    const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
    const uint64_t* ids = ids_;
    uint8_t* kept_tri = kept_.get();
    auto too_wide = [this](uint64_t a, uint64_t b) { return a <= b && int64_t((b - a) >> 6) >= widest_window(npos_); };

    // Opens the window [lo, hi] of the lattice: its bitmap all zeros (it is
    // between blocks: keep_on_lattice clears what a block marked, and fresh
    // room is cleared once), room for the ranks and the corners' slots.
    auto open_window = [this](uint64_t lo, uint64_t hi) {
        window_lo_ = lo;
        nwords_ = int64_t((hi - lo) >> 6) + 1;
        clear_marks(0, marked_words_);
        if (words_room_ < size_t(nwords_)) {
            welder_work::make_room_for(bits_, words_room_, size_t(nwords_));
            clear_marks(0, int64_t(words_room_));
        }
        welder_work::make_room_for(rank_, rank_room_, size_t(nwords_));
        welder_work::make_room_for(slot_of_, slot_of_room_, size_t(npos_));
        marked_words_ = nwords_;
    };

    // A block that begins where the last one ended has its ids in the
    // lattice points its cells' layers reach: from the lowest plane of its
    // first layer to the highest of its last. When that window is narrow
    // enough, the pass that finds the kept triangles marks their ids too,
    // and the ids are read once rather than twice; an id outside it (a
    // block that began elsewhere) sends the block to the window of its ids.
    const uint64_t cells_per_layer = uint64_t(grid_[0]) * uint64_t(grid_[1]);
    uint64_t guess_lo = 1, guess_hi = 0;
    if (cells_begin_ >= 0 && cell_end_ > cells_begin_) {
        guess_lo = 4 * (uint64_t(cells_begin_) / cells_per_layer) * l.sxy;
        guess_hi = (4 * (uint64_t(cell_end_ - 1) / cells_per_layer) + 5) * l.sxy - 1;
        if (too_wide(guess_lo, guess_hi)) guess_lo = 1, guess_hi = 0;
    }
    const bool guessed = guess_lo <= guess_hi;
    if (guessed) open_window(guess_lo, guess_hi);

    // Which triangles are kept, which have three sample points for
    // corners, and the range of the kept corners' ids (marked, in the
    // window guessed).
    std::vector<uint64_t> lo(size_t(nchunks), UINT64_MAX), hi(size_t(nchunks), 0);
    uint64_t* const guess_bits = guessed ? bits_.get() : nullptr;
    const uint64_t guess_span = guess_hi - guess_lo;
    parallel_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            std::vector<int64_t>& candidates = candidates_[size_t(c)];
            candidates.clear();
            uint64_t least = UINT64_MAX, most = 0;
            int64_t kept = 0;
            const int64_t end = std::min(ntri_, (c + 1) * pass_tris);
            for (int64_t t = c * pass_tris; t < end; ++t) {
                const uint64_t a = ids[3 * t], b = ids[3 * t + 1], e = ids[3 * t + 2];
                const bool keep = !(a == b || b == e || a == e);
                kept_tri[t] = keep ? 1 : 0;
                if (!keep) continue;
                ++kept;
                least = std::min({least, a, b, e});
                most = std::max({most, a, b, e});
                if (welder_work::names_sample_points(l, ids + 3 * t)) candidates.push_back(t);
                if (guess_bits != nullptr)
                    for (const uint64_t id : {a, b, e}) {
                        const uint64_t rel = id - guess_lo;
                        if (rel <= guess_span) mark(guess_bits, rel);
                    }
            }
            face_base_[size_t(c + 1)] = kept;
            lo[size_t(c)] = least;
            hi[size_t(c)] = most;
        }
    });
    uint64_t least = *std::min_element(lo.begin(), lo.end()), most = *std::max_element(hi.begin(), hi.end());
    // Leaves the lattice with its marks cleared.
    auto leave = [this]() {
        clear_marks(0, marked_words_);
        return false;
    };
    if (too_wide(least, most)) return leave();
    carried_to_list();
    const bool in_guess = guessed && least >= guess_lo && most <= guess_hi &&
                          (carried_ids_.empty() ||
                           (carried_ids_.front().first >= guess_lo && carried_ids_.back().first <= guess_hi));
    if (!carried_ids_.empty()) {
        least = std::min(least, carried_ids_.front().first);
        most = std::max(most, carried_ids_.back().first);
    }
    if (too_wide(least, most)) return leave();
    on_lattice_ = true;
    ++nlattice_;
    drop_duplicate_faces();
    if (least > most) {
        // Every triangle collapsed and nothing carried: no vertex at all.
        clear_marks(0, marked_words_);
        window_lo_ = 0;
        nwords_ = 0;
        nslots_ = 0;
        for (int64_t c = 0; c < nchunks; ++c) base_[size_t(c + 1)] = 0;
        return true;
    }
    // Outside the window guessed, the window of the ids themselves, marked
    // now.
    if (!in_guess) open_window(least, most);
    uint64_t* const bits = bits_.get();
    const uint64_t wlo = window_lo_;
    auto mark_id = [bits, wlo](uint64_t id) { mark(bits, id - wlo); };
    if (!in_guess) {
        parallel_for(ntri_, corner_grain_tris, [&](int64_t tb, int64_t te) {
            for (int64_t t = tb; t < te; ++t) {
                if (kept_tri[t] == 0) continue;
                for (int v = 0; v < 3; ++v) mark_id(ids[3 * t + v]);
            }
        });
    }
    uint32_t* rank = rank_.get();
    const int64_t nwords = nwords_, wchunks = (nwords + words_per_chunk - 1) / words_per_chunk;
    // The carried vertices are in use too.
    const int64_t ncarried = int64_t(carried_ids_.size());
    parallel_for(ncarried, 1 << 12, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) mark_id(carried_ids_[size_t(i)].first);
    });

    // The slots: the marks below each word within its chunk of words, and
    // the marks below each chunk.
    std::vector<uint32_t>& chunk_marks = chunk_marks_;
    chunk_marks.assign(size_t(wchunks) + 1, 0);
    parallel_for(wchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            uint32_t n = 0;
            for (int64_t w = c * words_per_chunk; w < std::min(nwords, (c + 1) * words_per_chunk); ++w) {
                rank[w] = n;
                n += ones(bits[w]);
            }
            chunk_marks[size_t(c + 1)] = n;
        }
    });
    for (int64_t c = 0; c < wchunks; ++c) chunk_marks[size_t(c + 1)] += chunk_marks[size_t(c)];
    nslots_ = int64_t(chunk_marks[size_t(wchunks)]);
    welder_work::make_room_for(slot_first_, slot_first_room_, size_t(nslots_));
    welder_work::make_room_for(slot_number_, slot_number_room_, size_t(nslots_));
    uint32_t* slot_first = slot_first_.get();
    uint32_t* slot_number = slot_number_.get();
    const int64_t nslots = nslots_;
    parallel_for((nslots + slots_per_range - 1) / slots_per_range, 1, [=](int64_t rb, int64_t re) {
        std::fill(slot_first + rb * slots_per_range, slot_first + std::min(nslots, re * slots_per_range), none);
        std::fill(slot_number + rb * slots_per_range, slot_number + std::min(nslots, re * slots_per_range), none);
    });
    parallel_for(ncarried, 1 << 12, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            const auto& v = carried_ids_[size_t(i)];
            slot_number[lattice_slot(v.first)] = v.second;
        }
    });

    // Each kept corner's slot, and each slot's least position.
    uint32_t* slot_of = slot_of_.get();
    parallel_for(ntri_, corner_grain_tris, [&](int64_t tb, int64_t te) {
        for (int64_t t = tb; t < te; ++t) {
            if (kept_tri[t] == 0) continue;
            for (int64_t p = 3 * t; p < 3 * t + 3; ++p) {
                const uint32_t s = lattice_slot(ids[p]);
                slot_of[p] = s;
                lower_to(slot_first + s, uint32_t(p));
            }
        }
    });

    // The new vertices per chunk: the slots no earlier block numbered, by
    // the chunk of their first position (number_chunk numbers them there).
    // Counted over the slots, a few per range of them, rather than over the
    // corners: a vertex has about six corners.
    const int64_t nranges = (nslots + slots_per_range - 1) / slots_per_range;
    std::vector<int64_t>& fresh = fresh_counts_;
    fresh.assign(size_t(nranges * nchunks), 0);
    parallel_for(nranges, 1, [&](int64_t rb, int64_t re) {
        for (int64_t r = rb; r < re; ++r) {
            int64_t* count = fresh.data() + r * nchunks;
            for (int64_t s = r * slots_per_range; s < std::min(nslots, (r + 1) * slots_per_range); ++s)
                if (slot_number[s] == none && slot_first[s] != none) ++count[int64_t(slot_first[s]) / (3 * pass_tris)];
        }
    });
    for (int64_t c = 0; c < nchunks; ++c) {
        int64_t n = 0;
        for (int64_t r = 0; r < nranges; ++r) n += fresh[size_t(r * nchunks + c)];
        base_[size_t(c + 1)] = n;
    }
    return true;
}

// The window's vertices a later cell can touch, with their numbers, in
// order of id (only ids from the lowest plane a cell from cell_end on
// reaches can), and the window's marks cleared for the next block.
void mesh_welder::keep_on_lattice()
{
    const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
    const long nx = long(grid_[0]), ny = long(grid_[1]), nz = long(grid_[2]);
    const int64_t cell_end = cell_end_;
    const uint64_t layer = uint64_t(cell_end) / (uint64_t(nx) * uint64_t(ny));
    const uint64_t lowest = 4 * layer * l.sxy;
    const int64_t nwords = nwords_;
    const int64_t w0 =
        lowest > window_lo_ ? int64_t(std::min<uint64_t>((lowest - window_lo_) >> 6, uint64_t(nwords))) : 0;
    const int64_t wchunks = (nwords + words_per_chunk - 1) / words_per_chunk;
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> kept(static_cast<size_t>(wchunks));
    uint64_t* bits = bits_.get();
    const uint32_t* rank = rank_.get();
    const uint32_t* slot_number = slot_number_.get();
    parallel_for(wchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            auto& out = kept[size_t(c)];
            const int64_t from = c * words_per_chunk, to = std::min(nwords, from + words_per_chunk);
            for (int64_t w = std::max(from, w0); w < to; ++w) {
                uint32_t s = chunk_marks_[size_t(c)] + rank[w];
                for (uint64_t m = bits[w]; m != 0; m &= m - 1, ++s) {
                    const uint64_t id = window_lo_ + (uint64_t(w) << 6) + uint64_t(__builtin_ctzll(m));
                    if (!mt_vertex_id_recurs(l, nx, ny, nz, id, cell_end)) continue;
                    out.push_back({id, slot_number[s]});
                }
            }
            std::fill(bits + from, bits + to, uint64_t(0));
        }
    });
    marked_words_ = 0;
    carried_ids_.clear();
    for (const auto& part : kept) carried_ids_.insert(carried_ids_.end(), part.begin(), part.end());
}

void mesh_welder::clear_marks(int64_t from, int64_t to)
{
    uint64_t* bits = bits_.get();
    const int64_t nchunks = (to - from + words_per_chunk - 1) / words_per_chunk;
    parallel_for(nchunks, 1, [=](int64_t cb, int64_t ce) {
        std::fill(bits + from + cb * words_per_chunk, bits + std::min(to, from + ce * words_per_chunk), uint64_t(0));
    });
    marked_words_ = 0;
}

// The carried vertices of a block with no vertex of its own: those a cell
// from cell_end on can still touch.
void mesh_welder::keep_listed()
{
    const mt_id_lattice l = mt_id_lattice_of(long(grid_[0]), long(grid_[1]));
    const long nx = long(grid_[0]), ny = long(grid_[1]), nz = long(grid_[2]);
    const int64_t cell_end = cell_end_;
    carried_ids_.erase(std::remove_if(carried_ids_.begin(), carried_ids_.end(),
                                      [&](const std::pair<uint64_t, uint32_t>& v) {
                                          return !mt_vertex_id_recurs(l, nx, ny, nz, v.first, cell_end);
                                      }),
                       carried_ids_.end());
}

void mesh_welder::carried_to_list()
{
    if (carried_listed_) return;
    carried_ids_.clear();
    for (owner_table& t : owned_) {
        if (t.used == 0) continue;
        // Keys by coordinates never weld with ids: they are left out.
        for (const owned_vertex& v : t.slots)
            if (!v.empty() && v.key.by_id) carried_ids_.push_back({v.key.a, v.number});
        std::fill(t.slots.begin(), t.slots.end(), owned_vertex{});
        t.used = 0;
    }
    std::sort(carried_ids_.begin(), carried_ids_.end());
    carried_listed_ = true;
}

} // namespace qorcuda::fractallevelset
