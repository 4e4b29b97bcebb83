// The two passes of a round over its stripes and the bands along their
// cuts.
//
// PASS STRIPES: every face goes to the stripe of its centroid's x. A
// stripe's faces are a submesh whose open border includes the cut, so the
// cut's vertices stay where they are and the stripes fit; each stripe gets
// the round's target in proportion to its faces, plus a face for each of
// its vertices on a cut (those stay as dense as the full mesh until the
// band pass). A stripe's checks know the faces written, not its
// neighbours': two stripes can each join the same two cut vertices. A
// stripe at such a break is simplified again with its neighbours' faces
// frozen (repair_between_stripes), so the union leaves the pass as closed
// as each stripe.
//
// PASS BANDS: along each cut the stripes left the full mesh's density. The
// faces of the result with a corner within `band` of a cut, that settle in
// this round, are simplified again as one submesh a cut (its border, in the
// simplified mesh, locked), to what the stripes left of the round's
// target, shared by area. A face with a corner from the band the round
// before is not in a band either: that band had a pass already.
// Bands do not share a vertex (a face that would join two is left out), so
// they too run side by side. A face that goes on to the next round is not
// in a band: the next round cuts half a stripe away, so its stripes free
// the cut's vertices; a face the band pass takes thus passes twice in all,
// as one in the band held for the next round does.
//
// Both passes run on the side pool: the sink's put() runs beside the
// engine, which holds the main pool.
#include "simplify/striped_simplify.hpp"

#include <algorithm>
#include <cmath>

#include "qorcu_cpupool.hpp"

namespace qorcuda::fractallevelset::simplify_internal {

namespace {

double face_area(const std::vector<float>& pos, const uint32_t* c)
{
    double n[3];
    face_normal(pos, c, n);
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// The submeshes of one pass, simplified side by side; their results in
// order.
void run_parts(const union_vertices& u, const std::vector<std::vector<uint32_t>>& faces,
               const std::vector<std::vector<uint8_t>>& full, const std::vector<size_t>& targets, float rel,
               const std::vector<std::vector<uint64_t>>& frozen, std::vector<part_result>& results)
{
    results.assign(faces.size(), part_result{});
    util::cpupool_side_for(int64_t(faces.size()), 1, [&](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p)
            simplify_part(u, faces[size_t(p)], full[size_t(p)], targets[size_t(p)], rel, frozen[size_t(p)],
                          results[size_t(p)]);
    });
}

// Stripes' results that break the manifold between them: a directed edge
// between two cut vertices that faces of two stripes use (each stripe's
// checks know the faces written, not its neighbours'). Edges the faces
// given (and those written) use more than once already do not count.
// Returns per stripe whether it takes part in such a break.
std::vector<uint8_t> stripes_at_breaks(const std::vector<part_result>& stripes, const std::vector<uint64_t>& repeated)
{
    std::vector<std::pair<uint64_t, uint32_t>> edges;
    for (size_t p = 0; p < stripes.size(); ++p) {
        const std::vector<uint32_t>& f = stripes[p].faces;
        for (size_t i = 0; i < f.size(); i += 3)
            for (int k = 0; k < 3; ++k) edges.emplace_back(edge_key(f[i + k], f[i + (k + 1) % 3]), uint32_t(p));
    }
    std::sort(edges.begin(), edges.end());
    std::vector<uint8_t> at_break(stripes.size(), 0);
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].first == edges[i].first) ++j;
        if (edges[j - 1].second != edges[i].second &&
            !std::binary_search(repeated.begin(), repeated.end(), edges[i].first))
            for (size_t k = i; k < j; ++k) at_break[edges[k].second] = 1;
        i = j;
    }
    return at_break;
}

// Rounds of repair between stripes before the rest go one at a time.
constexpr int max_side_by_side_repairs = 6;

// A stripe at such a break is simplified again with the other stripes'
// faces frozen too, so its checks repair the break against them. The
// stripes of one parity go side by side (neighbours, which share the cut's
// vertices, never together), then those of the other; what is left after
// a few such rounds goes one stripe at a time, each against all the
// others as they are then, which leaves no break between any two.
void repair_between_stripes(const union_vertices& u, const std::vector<std::vector<uint32_t>>& part_faces,
                            const std::vector<std::vector<uint8_t>>& part_full, const std::vector<size_t>& targets,
                            float rel, const std::vector<uint64_t>& frozen, std::vector<part_result>& stripes)
{
    const size_t nparts = stripes.size();
    std::vector<uint64_t> repeated(frozen);
    for (const std::vector<uint32_t>& f : part_faces)
        for (size_t i = 0; i < f.size(); i += 3)
            for (int k = 0; k < 3; ++k) repeated.push_back(edge_key(f[i + k], f[i + (k + 1) % 3]));
    std::sort(repeated.begin(), repeated.end());
    {
        size_t w = 0;
        for (size_t i = 1; i < repeated.size(); ++i)
            if (repeated[i] == repeated[i - 1] && (w == 0 || repeated[w - 1] != repeated[i])) repeated[w++] = repeated[i];
        repeated.resize(w);
    }
    auto frozen_for = [&](size_t p) {
        std::vector<uint64_t> fz(frozen);
        for (size_t q = 0; q < nparts; ++q) {
            if (q == p) continue;
            const std::vector<uint32_t>& f = stripes[q].faces;
            for (size_t i = 0; i < f.size(); i += 3)
                for (int k = 0; k < 3; ++k) fz.push_back(edge_key(f[i + k], f[i + (k + 1) % 3]));
        }
        return fz;
    };
    for (int round = 0;; ++round) {
        const std::vector<uint8_t> at_break = stripes_at_breaks(stripes, repeated);
        std::vector<size_t> redo;
        for (size_t p = 0; p < nparts; ++p)
            if (at_break[p] && (round >= max_side_by_side_repairs || p % 2 == size_t(round % 2))) redo.push_back(p);
        if (redo.empty()) {
            if (std::find(at_break.begin(), at_break.end(), 1) == at_break.end()) return;
            continue;  // the other parity's turn
        }
        if (round >= max_side_by_side_repairs) {
            for (size_t p : redo) {
                const std::vector<uint64_t> fz = frozen_for(p);
                simplify_part(u, part_faces[p], part_full[p], targets[p], rel, fz, stripes[p]);
            }
            return;
        }
        std::vector<std::vector<uint64_t>> fz(redo.size());
        for (size_t i = 0; i < redo.size(); ++i) fz[i] = frozen_for(redo[i]);
        std::vector<part_result> redone(redo.size());
        util::cpupool_side_for(int64_t(redo.size()), 1, [&](int64_t b, int64_t e) {
            for (int64_t i = b; i < e; ++i) {
                const size_t p = redo[size_t(i)];
                simplify_part(u, part_faces[p], part_full[p], targets[p], rel, fz[size_t(i)], redone[size_t(i)]);
            }
        });
        for (size_t i = 0; i < redo.size(); ++i) stripes[redo[i]] = std::move(redone[i]);
    }
}

} // namespace

void striped_simplify(const union_vertices& u, const std::vector<uint32_t>& faces, size_t band_faces,
                      const std::vector<uint64_t>& frozen, const stripe_cuts& cuts, const striped_request& req,
                      striped_result& out)
{
    const std::vector<float>& pos = u.pos;
    const size_t nf = faces.size() / 3;
    auto centroid_x = [&](const uint32_t* c) {
        return (double(pos[3 * size_t(c[0])]) + pos[3 * size_t(c[1])] + pos[3 * size_t(c[2])]) / 3.0;
    };
    double xmin = HUGE_VAL, xmax = -HUGE_VAL;
    for (uint32_t c : faces) {
        xmin = std::min(xmin, double(pos[3 * size_t(c)]));
        xmax = std::max(xmax, double(pos[3 * size_t(c)]));
    }
    std::vector<double> at;
    if (cuts.width > 0 && nf > 0) {
        const double first = std::ceil((xmin - cuts.x0) / cuts.width - cuts.phase);
        for (double i = first;; i += 1) {
            const double x = cuts.x0 + (i + cuts.phase) * cuts.width;
            if (x >= xmax) break;
            if (x > xmin) at.push_back(x);
        }
    }

    // PASS STRIPES
    const size_t nparts = at.size() + 1;
    std::vector<std::vector<uint32_t>> part_faces(nparts);
    std::vector<std::vector<uint8_t>> part_full(nparts);
    for (size_t f = 0; f < nf; ++f) {
        const uint32_t* c = &faces[3 * f];
        const size_t p = size_t(std::upper_bound(at.begin(), at.end(), centroid_x(c)) - at.begin());
        part_faces[p].insert(part_faces[p].end(), c, c + 3);
        part_full[p].push_back(f >= band_faces ? 1 : 0);
    }
    // A stripe's share of the target, and more for its cut: the faces at a
    // locked vertex stay as dense as the full mesh there until the band
    // pass, which then takes them to the round's density.
    std::vector<int32_t> stripe_of(pos.size() / 3, -1);
    std::vector<size_t> on_cut(nparts, 0);
    for (size_t p = 0; p < nparts; ++p)
        for (uint32_t c : part_faces[p]) {
            if (stripe_of[c] == int32_t(p)) continue;
            if (stripe_of[c] >= 0) {
                ++on_cut[p];
                ++on_cut[size_t(stripe_of[c])];
            }
            stripe_of[c] = int32_t(p);
        }
    std::vector<int32_t>().swap(stripe_of);
    std::vector<size_t> targets(nparts);
    const double per_face = nf > 0 ? std::min(1.0, double(req.target / 3) / double(nf)) : 0;
    for (size_t p = 0; p < nparts; ++p) {
        const double share = per_face * double(part_faces[p].size() / 3) + (1 - per_face) * double(on_cut[p]);
        targets[p] = 3 * std::min(part_faces[p].size() / 3, size_t(std::llround(share)));
    }
    std::vector<std::vector<uint64_t>> part_frozen(nparts, frozen);
    std::vector<part_result> stripes;
    run_parts(u, part_faces, part_full, targets, req.rel, part_frozen, stripes);
    if (nparts > 1) repair_between_stripes(u, part_faces, part_full, targets, req.rel, frozen, stripes);
    out.faces.clear();
    out.fault_of.clear();
    std::vector<uint8_t> full_of;
    out.stripe_error = 0;
    out.kept_for_manifold = 0;
    for (part_result& r : stripes) {
        out.kept_for_manifold += r.kept_for_manifold;
        out.faces.insert(out.faces.end(), r.faces.begin(), r.faces.end());
        out.fault_of.insert(out.fault_of.end(), r.fault_of.begin(), r.fault_of.end());
        full_of.insert(full_of.end(), r.full_of.begin(), r.full_of.end());
        out.stripe_error = std::max(out.stripe_error, r.error);
    }
    out.band_error = 0;
    if (at.empty()) return;
    std::vector<std::vector<uint32_t>>().swap(part_faces);
    std::vector<std::vector<uint8_t>>().swap(part_full);
    std::vector<part_result>().swap(stripes);

    // PASS BANDS: each face of the result to the band of its nearest cut,
    // when a corner lies within the band and no corner is another band's.
    const size_t nr = out.faces.size() / 3;
    const size_t nv = pos.size() / 3;
    std::vector<int32_t> owner(nv, -1), band_of(nr, -1);
    std::vector<double> band_area(at.size(), 0);
    for (size_t f = 0; f < nr; ++f) {
        const uint32_t* c = &out.faces[3 * f];
        if (req.settles && !req.settles(c)) continue;
        const double cx = centroid_x(c);
        size_t j = size_t(std::lower_bound(at.begin(), at.end(), cx) - at.begin());
        if (j == at.size() || (j > 0 && cx - at[j - 1] < at[j] - cx)) j = j - 1;
        bool near = false, other = false;
        for (int k = 0; k < 3; ++k) {
            near = near || std::fabs(double(pos[3 * size_t(c[k])]) - at[j]) < cuts.band;
            other = other || (owner[c[k]] >= 0 && owner[c[k]] != int32_t(j));
        }
        if (!near || other) continue;
        band_of[f] = int32_t(j);
        band_area[j] += face_area(pos, c);
        for (int k = 0; k < 3; ++k) owner[c[k]] = int32_t(j);
    }
    const size_t nb = at.size();
    std::vector<std::vector<uint32_t>> bfaces(nb);
    std::vector<std::vector<uint8_t>> bfull(nb);
    std::vector<std::vector<uint64_t>> bfrozen(nb);
    std::vector<uint32_t> kept;
    std::vector<uint8_t> kept_fault;
    // The directed edges around a band that its faces must not use again:
    // the faces written before and those of this result left as they are.
    auto freeze = [&](uint32_t a, uint32_t b) {
        if (owner[a] >= 0 && owner[a] == owner[b]) bfrozen[size_t(owner[a])].push_back(edge_key(a, b));
    };
    for (uint64_t e : frozen) freeze(uint32_t(e >> 32), uint32_t(e));
    for (size_t f = 0; f < nr; ++f) {
        const uint32_t* c = &out.faces[3 * f];
        if (band_of[f] < 0) {
            kept.insert(kept.end(), c, c + 3);
            kept_fault.push_back(out.fault_of[f]);
            for (int k = 0; k < 3; ++k) freeze(c[k], c[(k + 1) % 3]);
            continue;
        }
        const size_t j = size_t(band_of[f]);
        bfaces[j].insert(bfaces[j].end(), c, c + 3);
        bfull[j].push_back(full_of[f]);
    }
    // The bands take what the stripes left over the target, each by its
    // area; never more than they have.
    std::vector<size_t> btargets(nb);
    double band_area_all = 0;
    for (size_t j = 0; j < nb; ++j) band_area_all += band_area[j];
    const double room = std::max(0.0, double(req.target / 3) - double(kept.size() / 3));
    for (size_t j = 0; j < nb; ++j) {
        const double share = band_area_all > 0 ? room * band_area[j] / band_area_all : 0;
        btargets[j] = 3 * std::min(bfaces[j].size() / 3, size_t(std::llround(share)));
    }
    std::vector<part_result> bands;
    run_parts(u, bfaces, bfull, btargets, req.rel, bfrozen, bands);
    out.faces.swap(kept);
    out.fault_of.swap(kept_fault);
    for (part_result& r : bands) {
        out.kept_for_manifold += r.kept_for_manifold;
        out.faces.insert(out.faces.end(), r.faces.begin(), r.faces.end());
        out.fault_of.insert(out.fault_of.end(), r.fault_of.begin(), r.fault_of.end());
        out.band_error = std::max(out.band_error, r.error);
    }
}

} // namespace qorcuda::fractallevelset::simplify_internal
