// The two passes of a round over a lattice of tiles.
//
// PASS A: every face goes to the tile of its centroid's x and y. A tile's
// faces are a submesh whose open border includes the tile's cut, so the
// cut's vertices stay where they are and the tiles fit; each tile gets the
// round's target in proportion to its faces, plus a face for each of its
// vertices on a cut (those stay as dense as the full mesh until pass B).
//
// PASS B: the faces of pass A's result that settle in this round (written
// now, no corner from the band the round before, which had a pass there
// already) go to the tiles of the same lattice shifted by half a tile in x
// and y, so pass A's cuts run through the middle of pass B's tiles and
// pass B's cuts through mesh already simplified once. They are simplified
// again to what pass A left of the round's target, shared by area (a tile
// whose share is more than its faces keeps them all, and the rest is
// shared among the others). The
// faces that do not settle stay as they are, their edges frozen; the next
// round shifts its lattice by half a tile, so its pass A frees their cut
// vertices. A face thus passes at most twice: pass A then pass B, or pass A
// in this round and in the next.
//
// Breaks between tiles: a tile's checks know the faces written, not its
// neighbours', so two tiles can each join the same two cut vertices the
// same way. Only vertices on a cut are in two tiles, so only edges between
// two of those can break; after a pass the tiles at such a break are
// simplified again with the other tiles' edges inside them frozen, side by
// side in batches where no two tiles share a vertex (by the lattice's
// parity first, checked by the shared vertices), until no break is left.
// A tile simplified again against the others as they are then has no
// break with any of them afterwards, and a later batch is checked against
// it too. A tile that could not repair a break (its own faces as given
// make it: the other side turned the edge round) goes after the others,
// so the other side gets its turn. A tile simplified again starts from the
// faces its last pass set aside, with those around the break's vertices
// set aside too: a repair costs a try or two, not the tile's whole pass.
//
// Every edge that a tile must not use again (written faces', frozen
// neighbours') is routed to the tiles holding both of its vertices, never
// copied to all: a tile's work is in proportion to the tile.
//
// Both passes run on the side pool: the sink's put() runs beside the
// engine, which holds the main pool.
#include "simplify/tiled_simplify.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <cstdint>
#include <utility>

#include "qorcu_cpupool.hpp"
#include "simplify/key_sort.hpp"

namespace qorcuda::fractallevelset::simplify_internal {

namespace {

double face_area(const std::vector<float>& pos, const uint32_t* c)
{
    double n[3];
    face_normal(pos, c, n);
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// The tiles of one pass: their faces, and which vertices each shares with
// another tile (those on a cut).
struct tile_set {
    std::vector<std::pair<int64_t, int64_t>> cell;  // per tile its lattice cell (i, j)
    std::vector<std::vector<uint32_t>> faces;
    std::vector<std::vector<uint8_t>> full;
    // Per vertex the one tile that uses it (-1: none), and whether another
    // tile uses it too.
    std::vector<int32_t> only_tile;
    std::vector<uint8_t> shared;
    // (vertex, tile) for every shared vertex and every tile using it, sorted.
    std::vector<std::pair<uint32_t, uint32_t>> shared_in;
    std::vector<std::vector<uint32_t>> shared_of;  // per tile its shared vertices

    bool holds(uint32_t v, uint32_t t) const
    {
        if (!shared[v]) return only_tile[v] == int32_t(t);
        return std::binary_search(shared_in.begin(), shared_in.end(), std::make_pair(v, t));
    }
    // Calls fn(t) for every tile t holding both a and b.
    template <class F>
    void for_common(uint32_t a, uint32_t b, F fn) const
    {
        if (!shared[a]) {
            if (only_tile[a] >= 0 && holds(b, uint32_t(only_tile[a]))) fn(uint32_t(only_tile[a]));
            return;
        }
        auto it = std::lower_bound(shared_in.begin(), shared_in.end(), std::make_pair(a, uint32_t(0)));
        for (; it != shared_in.end() && it->first == a; ++it)
            if (holds(b, it->second)) fn(it->second);
    }
};

// `faces` (with `full` per face) to the tiles of `lattice` at `phase`, on
// the side pool: a round's union is half a million faces, and the rounds
// run one after another.
void build_tiles(const std::vector<float>& pos, size_t nv, const std::vector<uint32_t>& faces,
                 const std::vector<uint8_t>& full, const tile_lattice& lattice, double phase, tile_set& ts)
{
    const size_t nf = faces.size() / 3;
    constexpr int64_t grain = 8192;
    const int64_t nchunks = int64_t((nf + grain - 1) / grain);
    auto at = [](double c, double x0, double w, double ph) {
        return w > 0 ? int64_t(std::floor((c - x0) / w - ph)) : int64_t(0);
    };
    // Each face's lattice cell, and the cells' range.
    std::vector<std::pair<int64_t, int64_t>> cell_of(nf);
    std::vector<std::array<int64_t, 4>> range_of(size_t(nchunks), {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN});
    util::cpupool_side_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c) {
            std::array<int64_t, 4>& r = range_of[size_t(c)];
            for (size_t f = size_t(c * grain); f < std::min(nf, size_t((c + 1) * grain)); ++f) {
                const uint32_t* k = &faces[3 * f];
                double m[2] = {0, 0};
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 2; ++j) m[j] += double(pos[3 * size_t(k[i]) + j]);
                const std::pair<int64_t, int64_t> cell = {at(m[0] / 3.0, lattice.x0, lattice.width_x, phase),
                                                          at(m[1] / 3.0, lattice.y0, lattice.width_y, phase)};
                cell_of[f] = cell;
                r = {std::min(r[0], cell.first), std::max(r[1], cell.first), std::min(r[2], cell.second),
                     std::max(r[3], cell.second)};
            }
        }
    });
    std::array<int64_t, 4> range = {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MIN};
    for (const auto& r : range_of)
        range = {std::min(range[0], r[0]), std::max(range[1], r[1]), std::min(range[2], r[2]), std::max(range[3], r[3])};
    // The cells in use, in (i, j) order, through a dense table of the
    // range (a few tiles a side; a face far out, from a box much larger
    // than the first round's, falls back to a sorted list).
    const int64_t span_i = nf > 0 ? range[1] - range[0] + 1 : 0, span_j = nf > 0 ? range[3] - range[2] + 1 : 0;
    const bool dense = nf > 0 && span_i <= 4096 && span_j <= 4096 && span_i * span_j <= (int64_t(1) << 20);
    std::vector<int32_t> tile_of_cell;
    auto dense_index = [&](const std::pair<int64_t, int64_t>& c) {
        return size_t((c.first - range[0]) * span_j + (c.second - range[2]));
    };
    ts.cell.clear();
    if (dense) {
        tile_of_cell.assign(size_t(span_i * span_j), -1);
        for (const auto& c : cell_of) tile_of_cell[dense_index(c)] = 0;
        for (int64_t i = 0; i < span_i; ++i)
            for (int64_t j = 0; j < span_j; ++j)
                if (tile_of_cell[size_t(i * span_j + j)] == 0) {
                    tile_of_cell[size_t(i * span_j + j)] = int32_t(ts.cell.size());
                    ts.cell.emplace_back(range[0] + i, range[2] + j);
                }
    } else {
        ts.cell = cell_of;
        std::sort(ts.cell.begin(), ts.cell.end());
        ts.cell.erase(std::unique(ts.cell.begin(), ts.cell.end()), ts.cell.end());
    }
    auto tile_of = [&](const std::pair<int64_t, int64_t>& c) {
        return dense ? size_t(tile_of_cell[dense_index(c)])
                     : size_t(std::lower_bound(ts.cell.begin(), ts.cell.end(), c) - ts.cell.begin());
    };
    const size_t nt = ts.cell.size();
    // Faces to tiles in face order: counts per chunk and tile, then each
    // chunk writes at its offsets.
    std::vector<uint32_t> tile(nf);
    std::vector<size_t> count(size_t(nchunks) * nt, 0);
    util::cpupool_side_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c)
            for (size_t f = size_t(c * grain); f < std::min(nf, size_t((c + 1) * grain)); ++f) {
                tile[f] = uint32_t(tile_of(cell_of[f]));
                ++count[size_t(c) * nt + tile[f]];
            }
    });
    std::vector<std::pair<int64_t, int64_t>>().swap(cell_of);
    ts.faces.assign(nt, {});
    ts.full.assign(nt, {});
    for (size_t t = 0; t < nt; ++t) {
        size_t n = 0;
        for (int64_t c = 0; c < nchunks; ++c) {
            const size_t here = count[size_t(c) * nt + t];
            count[size_t(c) * nt + t] = n;
            n += here;
        }
        ts.faces[t].resize(3 * n);
        ts.full[t].resize(n);
    }
    util::cpupool_side_for(nchunks, 1, [&](int64_t cb, int64_t ce) {
        for (int64_t c = cb; c < ce; ++c)
            for (size_t f = size_t(c * grain); f < std::min(nf, size_t((c + 1) * grain)); ++f) {
                const size_t t = tile[f], i = count[size_t(c) * nt + t]++;
                std::copy(&faces[3 * f], &faces[3 * f] + 3, &ts.faces[t][3 * i]);
                ts.full[t][i] = full[f];
            }
    });
    // Per vertex the one tile using it, or `many` for a vertex on a cut.
    constexpr int32_t unused = -1, many = -2;
    std::unique_ptr<std::atomic<int32_t>[]> user(new std::atomic<int32_t>[nv]);
    util::cpupool_side_for(int64_t(nv), 1 << 16, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) user[size_t(v)].store(unused, std::memory_order_relaxed);
    });
    util::cpupool_side_for(int64_t(nt), 1, [&](int64_t tb, int64_t te) {
        for (int64_t t = tb; t < te; ++t)
            for (uint32_t v : ts.faces[size_t(t)]) {
                int32_t cur = user[v].load(std::memory_order_relaxed);
                while (cur != int32_t(t) && cur != many &&
                       !user[v].compare_exchange_weak(cur, cur == unused ? int32_t(t) : many, std::memory_order_relaxed)) {
                }
            }
    });
    ts.only_tile.resize(nv);
    ts.shared.resize(nv);
    util::cpupool_side_for(int64_t(nv), 1 << 16, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) {
            const int32_t u = user[size_t(v)].load(std::memory_order_relaxed);
            ts.only_tile[size_t(v)] = u >= 0 ? u : -1;
            ts.shared[size_t(v)] = u == many ? 1 : 0;
        }
    });
    user.reset();
    // Each tile's vertices on a cut, sorted; then every (vertex, tile).
    ts.shared_of.assign(nt, {});
    util::cpupool_side_for(int64_t(nt), 1, [&](int64_t tb, int64_t te) {
        for (int64_t t = tb; t < te; ++t) {
            std::vector<uint32_t>& mine = ts.shared_of[size_t(t)];
            for (uint32_t v : ts.faces[size_t(t)])
                if (ts.shared[v]) mine.push_back(v);
            std::sort(mine.begin(), mine.end());
            mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
        }
    });
    ts.shared_in.clear();
    for (size_t t = 0; t < nt; ++t)
        for (uint32_t v : ts.shared_of[t]) ts.shared_in.emplace_back(v, uint32_t(t));
    std::sort(ts.shared_in.begin(), ts.shared_in.end());
}

// Two tiles of the same lattice parity are a tile apart: they rarely share
// a vertex, so a batch is gathered colour by colour.
int parity(const std::pair<int64_t, int64_t>& cell) { return int(cell.first & 1) * 2 + int(cell.second & 1); }

// The tiles' checked passes side by side, then the breaks between tiles
// repaired (see the top of this file). `frozen` holds the directed edges
// no face may use again (written, or left as they are around the tiles).
void run_tiles(const union_vertices& u, const tile_set& ts, const std::vector<size_t>& targets, float rel,
               bool last_round, const std::vector<uint64_t>& frozen, std::vector<part_result>& results)
{
    const size_t nt = ts.faces.size();
    std::vector<std::vector<uint64_t>> routed(nt);
    for (uint64_t e : frozen)
        ts.for_common(uint32_t(e >> 32), uint32_t(e), [&](uint32_t t) { routed[t].push_back(e); });
    results.assign(nt, part_result{});
    // The largest tiles first, so that no large one starts last and keeps
    // the others waiting; each result goes to its own tile's place, so the
    // order changes nothing in it.
    std::vector<size_t> by_size(nt);
    for (size_t t = 0; t < nt; ++t) by_size[t] = t;
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](size_t a, size_t b) { return ts.faces[a].size() > ts.faces[b].size(); });
    util::cpupool_side_for(int64_t(nt), 1, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            const size_t t = by_size[size_t(i)];
            simplify_part(u, ts.faces[t], ts.full[t], targets[t], rel, last_round, routed[t], results[t]);
        }
    });
    if (nt < 2) return;

    auto on_cut = [&](uint32_t a, uint32_t b) { return ts.shared[a] && ts.shared[b]; };
    // Edges between cut vertices that the faces given (and those written)
    // use more than once already: using them again is no break.
    std::vector<uint64_t> repeated;
    for (uint64_t e : frozen)
        if (on_cut(uint32_t(e >> 32), uint32_t(e))) repeated.push_back(e);
    for (const std::vector<uint32_t>& f : ts.faces)
        for (size_t i = 0; i < f.size(); i += 3)
            for (int k = 0; k < 3; ++k)
                if (on_cut(f[i + k], f[i + (k + 1) % 3])) repeated.push_back(edge_key(f[i + k], f[i + (k + 1) % 3]));
    std::sort(repeated.begin(), repeated.end());
    {
        size_t w = 0;
        for (size_t i = 1; i < repeated.size(); ++i)
            if (repeated[i] == repeated[i - 1] && (w == 0 || repeated[w - 1] != repeated[i])) repeated[w++] = repeated[i];
        repeated.resize(w);
    }

    std::vector<uint8_t> taken(u.pos.size() / 3, 0);
    std::vector<int32_t> slot(nt, -1);
    std::vector<int> redone_count(nt, 0);
    std::vector<std::pair<uint64_t, uint32_t>> edges, scratch;
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> edges_of(nt);
    const uint64_t nv = u.pos.size() / 3;
    for (;;) {
        // Every directed edge between cut vertices, by the tile using it,
        // gathered tile by tile on the side pool, then sorted by edge (the
        // tiles in order within one).
        util::cpupool_side_for(int64_t(nt), 1, [&](int64_t tb, int64_t te) {
            for (int64_t t = tb; t < te; ++t) {
                std::vector<std::pair<uint64_t, uint32_t>>& mine = edges_of[size_t(t)];
                mine.clear();
                const std::vector<uint32_t>& f = results[size_t(t)].faces;
                for (size_t i = 0; i < f.size(); i += 3)
                    for (int k = 0; k < 3; ++k)
                        if (on_cut(f[i + k], f[i + (k + 1) % 3]))
                            mine.emplace_back(edge_key(f[i + k], f[i + (k + 1) % 3]), uint32_t(t));
            }
        });
        edges.clear();
        for (const auto& mine : edges_of) edges.insert(edges.end(), mine.begin(), mine.end());
        key_sort(edges, scratch, key_bits(nv * nv),
                 [nv](const std::pair<uint64_t, uint32_t>& e) { return dense_edge(e.first, nv); });
        std::vector<uint8_t> at_break(nt, 0);
        std::vector<std::vector<uint32_t>> around(nt);
        bool any = false;
        for (size_t i = 0; i < edges.size();) {
            size_t j = i + 1;
            while (j < edges.size() && edges[j].first == edges[i].first) ++j;
            if (edges[j - 1].second != edges[i].second &&
                !std::binary_search(repeated.begin(), repeated.end(), edges[i].first)) {
                for (size_t k = i; k < j; ++k) {
                    at_break[edges[k].second] = 1;
                    around[edges[k].second].push_back(uint32_t(edges[i].first >> 32));
                    around[edges[k].second].push_back(uint32_t(edges[i].first));
                }
                any = true;
            }
            i = j;
        }
        for (std::vector<uint32_t>& a : around) {
            std::sort(a.begin(), a.end());
            a.erase(std::unique(a.begin(), a.end()), a.end());
        }
        if (!any) return;
        // A batch of tiles at breaks that share no vertex. A tile redone
        // already goes after the others: a break it could not repair is
        // one that its faces as given make (its partner turned the edge
        // round), which only the other side can undo.
        std::vector<size_t> order;
        for (size_t t = 0; t < nt; ++t)
            if (at_break[t]) order.push_back(t);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (redone_count[a] != redone_count[b]) return redone_count[a] < redone_count[b];
            return parity(ts.cell[a]) < parity(ts.cell[b]);
        });
        std::vector<size_t> batch;
        for (size_t t : order) {
            bool clash = false;
            for (uint32_t v : ts.shared_of[t]) clash = clash || taken[v];
            if (clash) continue;
            for (uint32_t v : ts.shared_of[t]) taken[v] = 1;
            slot[t] = int32_t(batch.size());
            batch.push_back(t);
        }
        // Each tile of the batch against the other tiles' edges inside it,
        // each edge once (twice would read as a pinch the faces given
        // have, which may be used again). Only an edge between two cut
        // vertices of the batch's tiles (still marked taken) can be inside
        // one of them.
        std::vector<std::vector<uint64_t>> fz(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) fz[i] = routed[batch[i]];
        for (size_t i = 0; i < edges.size();) {
            size_t j = i + 1;
            while (j < edges.size() && edges[j].first == edges[i].first) ++j;
            const uint64_t e = edges[i].first;
            if (!taken[uint32_t(e >> 32)] || !taken[uint32_t(e)]) {
                i = j;
                continue;
            }
            ts.for_common(uint32_t(e >> 32), uint32_t(e), [&](uint32_t t) {
                if (slot[t] < 0) return;
                bool other = false;
                for (size_t k = i; k < j; ++k) other = other || edges[k].second != t;
                if (other) fz[size_t(slot[t])].push_back(e);
            });
            i = j;
        }
        for (size_t t : batch) {
            for (uint32_t v : ts.shared_of[t]) taken[v] = 0;
            ++redone_count[t];
        }
        std::vector<part_result> redone(batch.size());
        std::vector<size_t> batch_by_size(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) batch_by_size[i] = i;
        std::stable_sort(batch_by_size.begin(), batch_by_size.end(), [&](size_t a, size_t b) {
            return ts.faces[batch[a]].size() > ts.faces[batch[b]].size();
        });
        util::cpupool_side_for(int64_t(batch.size()), 1, [&](int64_t b, int64_t e) {
            for (int64_t k = b; k < e; ++k) {
                const size_t i = batch_by_size[size_t(k)];
                const size_t t = batch[i];
                simplify_part(u, ts.faces[t], ts.full[t], targets[t], rel, last_round, fz[i], redone[i],
                              &results[t].aside, &around[t]);
            }
        });
        for (size_t i = 0; i < batch.size(); ++i) {
            results[batch[i]] = std::move(redone[i]);
            slot[batch[i]] = -1;
        }
    }
}

// The tiles' results appended to out, with their full-mesh marks.
void collect(std::vector<part_result>& results, tiled_result& out, std::vector<uint8_t>* full_of, float& error)
{
    error = 0;
    for (part_result& r : results) {
        out.kept_of.insert(out.kept_of.end(), r.kept_of.begin(), r.kept_of.end());
        out.faces.insert(out.faces.end(), r.faces.begin(), r.faces.end());
        out.fault_of.insert(out.fault_of.end(), r.fault_of.begin(), r.fault_of.end());
        if (full_of != nullptr) full_of->insert(full_of->end(), r.full_of.begin(), r.full_of.end());
        error = std::max(error, r.error);
    }
    std::vector<part_result>().swap(results);
}

} // namespace

void tiled_simplify(const union_vertices& u, const std::vector<uint32_t>& faces, size_t band_faces,
                    const std::vector<uint64_t>& frozen, const tile_lattice& lattice, const tiled_request& req,
                    tiled_result& out)
{
    const std::vector<float>& pos = u.pos;
    const size_t nv = pos.size() / 3;
    const size_t nf = faces.size() / 3;
    out.faces.clear();
    out.fault_of.clear();
    out.kept_of.clear();
    out.pass_a_error = out.pass_b_error = 0;

    // PASS A
    std::vector<uint8_t> full(nf);
    for (size_t f = 0; f < nf; ++f) full[f] = f >= band_faces ? 1 : 0;
    std::vector<part_result> results;
    size_t ntiles_a = 0;
    {
        tile_set a;
        build_tiles(pos, nv, faces, full, lattice, lattice.phase, a);
        ntiles_a = a.faces.size();
        // A tile's share of the target, and more for its cut: the faces at
        // a locked vertex stay as dense as the full mesh there until pass
        // B, which then takes them to the round's density.
        std::vector<size_t> targets(ntiles_a);
        const double per_face = nf > 0 ? std::min(1.0, double(req.target / 3) / double(nf)) : 0;
        for (size_t t = 0; t < ntiles_a; ++t) {
            const size_t n = a.faces[t].size() / 3;
            const double share = per_face * double(n) + (1 - per_face) * double(a.shared_of[t].size());
            targets[t] = 3 * std::min(n, size_t(std::llround(share)));
        }
        run_tiles(u, a, targets, req.rel, req.last_round, frozen, results);
    }
    std::vector<uint8_t>().swap(full);
    std::vector<uint8_t> full_of;
    collect(results, out, &full_of, out.pass_a_error);
    if (ntiles_a < 2) return;

    // PASS B: the faces that settle to the shifted tiles, the rest kept as
    // they are, their edges frozen around the tiles.
    const size_t nr = out.faces.size() / 3;
    std::vector<uint32_t> kept, settled;
    std::vector<uint8_t> kept_fault, kept_kept, settled_full;
    std::vector<uint64_t> frozen_b(frozen);
    for (size_t f = 0; f < nr; ++f) {
        const uint32_t* c = &out.faces[3 * f];
        if (req.settles && req.settles(c)) {
            settled.insert(settled.end(), c, c + 3);
            settled_full.push_back(full_of[f]);
            continue;
        }
        kept.insert(kept.end(), c, c + 3);
        kept_fault.push_back(out.fault_of[f]);
        kept_kept.push_back(out.kept_of[f]);
        for (int k = 0; k < 3; ++k) frozen_b.push_back(edge_key(c[k], c[(k + 1) % 3]));
    }
    std::vector<uint8_t>().swap(full_of);
    out.faces.swap(kept);
    out.fault_of.swap(kept_fault);
    out.kept_of.swap(kept_kept);
    std::vector<uint32_t>().swap(kept);
    std::vector<uint8_t>().swap(kept_fault);
    if (settled.empty()) return;
    tile_set b;
    build_tiles(pos, nv, settled, settled_full, lattice, lattice.phase + 0.5, b);
    std::vector<uint32_t>().swap(settled);
    std::vector<uint8_t>().swap(settled_full);
    const size_t nb = b.faces.size();
    // The tiles take what pass A left over the target, each by its area;
    // never more than they have.
    std::vector<double> area(nb, 0);
    double area_all = 0;
    for (size_t t = 0; t < nb; ++t) {
        for (size_t i = 0; i < b.faces[t].size(); i += 3) area[t] += face_area(pos, &b.faces[t][i]);
        area_all += area[t];
    }
    // A tile with fewer faces than its share keeps them all, and the rest
    // of the room goes to the others, again by area.
    double room = std::max(0.0, double(req.target / 3) - double(out.faces.size() / 3));
    std::vector<size_t> targets(nb, SIZE_MAX);
    for (bool capped = true; capped && room > 0 && area_all > 0;) {
        capped = false;
        for (size_t t = 0; t < nb; ++t)
            if (targets[t] == SIZE_MAX && double(b.faces[t].size() / 3) <= room * area[t] / area_all) {
                targets[t] = b.faces[t].size();
                room -= double(b.faces[t].size() / 3);
                area_all -= area[t];
                capped = true;
            }
    }
    for (size_t t = 0; t < nb; ++t) {
        if (targets[t] != SIZE_MAX) continue;
        const double share = area_all > 0 && room > 0 ? room * area[t] / area_all : 0;
        targets[t] = 3 * std::min(b.faces[t].size() / 3, size_t(std::llround(share)));
    }
    run_tiles(u, b, targets, req.rel, req.last_round, frozen_b, results);
    collect(results, out, nullptr, out.pass_b_error);
}

} // namespace qorcuda::fractallevelset::simplify_internal
