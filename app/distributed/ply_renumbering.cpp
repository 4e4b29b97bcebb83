// The PLY parts' shared vertices matched between neighbouring parts, and
// the parts copied into the file with the file's numbers.
#include "distributed/ply_renumbering.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "cluster/cluster.hpp"
#include "mesh_io/ply_sink.hpp"

namespace qorcuda::fractallevelset {

namespace {

// Message tags of the matching, per part (tags repeat after a while;
// messages of one pair of ranks keep their order, and both sides go
// through parts in increasing order).
int tag_plane(int64_t p) { return 1000 + int(p % 100000) * 2; }
int tag_numbers(int64_t p) { return 1001 + int(p % 100000) * 2; }

// Matches p's vertices on its lower plane with those the part below sent
// (its top, in the order sent): p.matched, p.matched_from.
void match_below(dist_range& p, const std::vector<char>& bytes)
{
    const size_t n = bytes.size() / sizeof(plane_vertex);
    std::vector<plane_vertex> under(n);
    if (n > 0) std::memcpy(under.data(), bytes.data(), n * sizeof(plane_vertex));
    std::unordered_map<mesh_welder::vertex_key, uint32_t, mesh_welder::vertex_key_hash> at;
    at.reserve(n);
    for (size_t i = 0; i < n; ++i) at.emplace(under[i].key, uint32_t(i));
    std::vector<std::pair<uint32_t, uint32_t>> m;  // (number here, position below)
    for (const plane_vertex& v : p.bottom) {
        const auto it = at.find(v.key);
        if (it != at.end()) m.push_back({v.number, it->second});
    }
    std::sort(m.begin(), m.end());
    for (const auto& e : m) {
        p.matched.push_back(e.first);
        p.matched_from.push_back(e.second);
    }
    p.matched_file.assign(p.matched.size(), -1);
}

} // namespace

// Two exchanges between the owners of neighbouring parts: the vertices each
// part kept on its upper plane (then each part knows how many vertices are
// new to it, and so where its numbers start), and the file's numbers of
// those vertices.
bool ply_resolve_vertices(const std::vector<std::unique_ptr<dist_range>>& parts, int64_t nparts,
                          const std::vector<int64_t>& owner, std::string& why)
{
    auto above = [&](const dist_range& p) { return p.id + 1 < nparts && owner[size_t(p.id + 1)] >= 0; };
    auto below = [&](const dist_range& p) { return p.id > 0 && owner[size_t(p.id - 1)] >= 0; };

    // The upper planes' vertices, to the owner of the part above.
    for (const auto& pp : parts)
        if (above(*pp))
            cluster_send(int(owner[size_t(pp->id + 1)]), tag_plane(pp->id), pp->top.data(),
                         pp->top.size() * sizeof(plane_vertex));
    std::vector<int64_t> fresh(size_t(nparts), 0);
    for (const auto& pp : parts) {
        dist_range& p = *pp;
        if (below(p)) match_below(p, cluster_recv(int(owner[size_t(p.id - 1)]), tag_plane(p.id - 1)));
        fresh[size_t(p.id)] = p.vertices - int64_t(p.matched.size());
        // A vertex on both planes of a part (a part thinner than rounding)
        // takes its number from below: it is sent up only once known.
        for (const plane_vertex& v : p.top)
            if (std::binary_search(p.matched.begin(), p.matched.end(), v.number)) p.top_needs_below = true;
    }
    cluster_sum(fresh.data(), fresh.size());
    int64_t first = 0;
    std::vector<int64_t> first_vertex(size_t(nparts), 0);
    for (int64_t q = 0; q < nparts; ++q) {
        first_vertex[size_t(q)] = first;
        first += fresh[size_t(q)];
    }
    for (const auto& pp : parts) pp->first_vertex = first_vertex[size_t(pp->id)];

    // The file's numbers of the upper planes' vertices, in the order sent.
    auto send_numbers = [&](const dist_range& p) {
        std::vector<int64_t> numbers(p.top.size());
        for (size_t i = 0; i < p.top.size(); ++i) numbers[i] = p.file_number(p.top[i].number);
        cluster_send(int(owner[size_t(p.id + 1)]), tag_numbers(p.id), numbers.data(), numbers.size() * sizeof(int64_t));
    };
    for (const auto& pp : parts)
        if (above(*pp) && !pp->top_needs_below) send_numbers(*pp);
    for (const auto& pp : parts) {
        dist_range& p = *pp;
        if (below(p)) {
            const std::vector<char> bytes = cluster_recv(int(owner[size_t(p.id - 1)]), tag_numbers(p.id - 1));
            const size_t n = bytes.size() / sizeof(int64_t);
            for (size_t i = 0; i < p.matched.size(); ++i) {
                const uint32_t at = p.matched_from[i];
                if (at >= n) {
                    why = "the parts' shared vertices disagree";
                    return false;
                }
                std::memcpy(&p.matched_file[i], bytes.data() + size_t(at) * sizeof(int64_t), sizeof(int64_t));
            }
        }
        if (above(p) && p.top_needs_below) send_numbers(p);
    }
    cluster_sends_done();
    return true;
}

bool ply_write_part(const dist_range& p, outputfile& vertices, outputfile& faces, uint64_t vertex_at, uint64_t face_at,
                    part_target& f, int* spool_code)
{
    *spool_code = 0;
    std::vector<char> buf(spool_copy_bytes), out;
    // Vertices: the part's own, less those the part below numbered.
    const size_t per = spool_copy_bytes / ply_vertex_bytes;
    uint64_t to = vertex_at;
    size_t skip = 0;  // next entry of p.matched
    out.resize(per * ply_vertex_bytes);
    for (int64_t v0 = 0; v0 < p.vertices; v0 += int64_t(per)) {
        const size_t n = size_t(std::min<int64_t>(int64_t(per), p.vertices - v0));
        if (!vertices.read_at(p.offset + uint64_t(v0) * ply_vertex_bytes, buf.data(), n * ply_vertex_bytes)) {
            *spool_code = vertices.error();
            return false;
        }
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t number = uint32_t(v0 + int64_t(i));
            if (skip < p.matched.size() && p.matched[skip] == number) {
                ++skip;
                continue;
            }
            std::memcpy(out.data() + kept * ply_vertex_bytes, buf.data() + i * ply_vertex_bytes, ply_vertex_bytes);
            ++kept;
        }
        if (kept > 0 && !f.write_at(to, out.data(), kept * ply_vertex_bytes)) return false;
        to += uint64_t(kept) * ply_vertex_bytes;
    }
    // Faces, renumbered to the file's vertices.
    const size_t fper = spool_copy_bytes / ply_face_bytes;
    for (int64_t f0 = 0; f0 < p.faces; f0 += int64_t(fper)) {
        const size_t n = size_t(std::min<int64_t>(int64_t(fper), p.faces - f0));
        if (!faces.read_at(p.face_offset + uint64_t(f0) * ply_face_bytes, buf.data(), n * ply_face_bytes)) {
            *spool_code = faces.error();
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            char* rec = buf.data() + i * ply_face_bytes + 1;
            for (int c = 0; c < 3; ++c) {
                int32_t local;
                std::memcpy(&local, rec + 4 * c, 4);
                const int32_t global = int32_t(p.file_number(uint32_t(local)));
                std::memcpy(rec + 4 * c, &global, 4);
            }
        }
        if (!f.write_at(face_at + uint64_t(f0) * ply_face_bytes, buf.data(), n * ply_face_bytes)) return false;
    }
    return true;
}

} // namespace qorcuda::fractallevelset
