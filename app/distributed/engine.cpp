// The distributed engine: parts handed out by the job's queue, each meshed
// by the CPU engine, the outcome agreed by all.
#include "distributed/engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>

#include "cluster/cluster.hpp"
#include "engines/slab_engine.hpp"

namespace qorcuda::fractallevelset {

namespace {

// The outcome as one line for the other ranks: status, count, and the
// sink's line.
std::string encode(const mt_outcome& r, const std::string& sink_line)
{
    return std::to_string(static_cast<int>(r.status)) + " " + std::to_string(r.ntri) + " " + sink_line;
}

mt_outcome decode(const cluster_verdict& v)
{
    mt_outcome r;
    r.launched = true;
    char* end = nullptr;
    const char* text = v.line.c_str();
    r.status = static_cast<mt_status>(std::strtol(text, &end, 10));
    r.ntri = std::strtol(end, &end, 10);
    if (*end == ' ') ++end;
    r.peer_rank = v.rank;
    r.peer_line = end;
    return r;
}

mt_dist_stats last_stats;

// The engine that meshes the parts, and a part's run on it.
const mt_engine_entries& part_entries(mt_part_engine engine)
{
    return engine == mt_part_engine::slabs ? mt_slab_engine() : mt_cpu_engine();
}

mt_run part_run(const marchingtet_pars& pars, const mt_launch& launch, const mt_layers& layers,
                const mt_observer* observer)
{
    mt_run run = mt_whole_grid(pars, launch, observer);
    run.layers = layers;
    return run;
}

void record_stats(const std::vector<mt_layers>& parts, std::vector<double>& part_seconds)
{
    mt_dist_stats st;
    st.ranks = cluster_size();
    st.parts = static_cast<long>(parts.size());
    double mine = 0.0;
    for (double t : part_seconds) mine += t;
    std::vector<double> per_rank(size_t(st.ranks), 0.0);
    per_rank[size_t(cluster_rank())] = mine;
    cluster_sum(per_rank.data(), per_rank.size());
    cluster_sum(part_seconds.data(), part_seconds.size());
    double sum = 0.0;
    for (double t : per_rank) {
        sum += t;
        st.busiest_seconds = std::max(st.busiest_seconds, t);
    }
    st.mean_seconds = st.ranks > 0 ? sum / st.ranks : 0.0;
    // Range r of a static split: layers [r*nz/R, (r+1)*nz/R).
    const long nz = parts.empty() ? 0 : parts.back().end;
    for (int r = 0; r < st.ranks && nz > 0; ++r) {
        const long lo = nz * r / st.ranks, hi = nz * (r + 1) / st.ranks;
        double t = 0.0;
        for (size_t p = 0; p < parts.size(); ++p) {
            const long a = std::max(lo, parts[p].first), b = std::min(hi, parts[p].end);
            if (b > a) t += part_seconds[p] * double(b - a) / double(parts[p].end - parts[p].first);
        }
        st.static_busiest_seconds = std::max(st.static_busiest_seconds, t);
    }
    last_stats = st;
}

// Runs the parts this process is handed: run(layers, part, observer)
// returns a part's outcome. Stops the queue on the first failure or
// cancel; then every rank agrees. The outcome of a run that succeeded has
// the triangles of all parts and their area (summed in double).
template <typename RunPart>
mt_outcome run_parts(const marchingtet_pars& pars, int plan_ranks, const mt_observer* observer, mesh_sink* sink,
                     RunPart&& run, bool thick = false)
{
    int64_t ntri = 0;
    double area = 0.0;
    const int ranks = plan_ranks > 0 ? plan_ranks : cluster_size();
    const std::vector<mt_layers> parts = thick ? mt_dist_thick_parts(pars.Nz, ranks) : mt_dist_parts(pars.Nz, ranks);
    const int64_t layer_cells = int64_t(pars.Nx) * pars.Ny;
    const int64_t total = layer_cells * pars.Nz;
    // Cells of the first f parts, for the progress line: parts finish in
    // about the order they were handed out.
    std::vector<int64_t> cells_before(parts.size() + 1, 0);
    for (size_t p = 0; p < parts.size(); ++p)
        cells_before[p + 1] = cells_before[p] + layer_cells * (parts[p].end - parts[p].first);

    mt_outcome mine;
    mine.launched = true;
    std::vector<double> part_seconds(parts.size(), 0.0);
    {
        cluster_queue queue(static_cast<int64_t>(parts.size()));
        for (;;) {
            if (observer != nullptr && observer->cancelled && observer->cancelled()) {
                mine.status = mt_status::cancelled;
                queue.stop();
                break;
            }
            const int64_t p = queue.next();
            if (p < 0) break;
            // The part's own steps: a cancel, and on rank 0 the line.
            mt_observer inner;
            if (observer != nullptr) {
                inner.cancelled = observer->cancelled;
                if (observer->progress && cluster_rank() == 0) {
                    const int64_t below = parts[size_t(p)].first * layer_cells;
                    inner.progress = [&, below](int64_t done, int64_t) {
                        const int64_t f = std::min<int64_t>(queue.finished(), int64_t(parts.size()));
                        observer->progress(std::min(total - 1, cells_before[size_t(f)] + done - below), total);
                    };
                }
            }
            const auto start = std::chrono::steady_clock::now();
            const mt_outcome r = run(parts[size_t(p)], p, &inner);
            part_seconds[size_t(p)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (r.status != mt_status::ok) {
                mine = r;
                queue.stop();
                break;
            }
            ntri += r.ntri;
            area += static_cast<double>(r.area);
        }
    }
    if (observer != nullptr && observer->progress && cluster_rank() == 0 && mine.status == mt_status::ok)
        observer->progress(total, total);
    const std::string sink_line = sink != nullptr && mine.status == mt_status::sink_failed ? sink->error() : "";
    const cluster_verdict v = cluster_agree(mine.status == mt_status::ok, encode(mine, sink_line));
    if (v.ok()) {
        record_stats(parts, part_seconds);
        cluster_sum(&ntri, 1);
        cluster_sum(&area, 1);
        mine.ntri = static_cast<long>(ntri);
        mine.area = static_cast<float>(area);
        return mine;
    }
    if (v.rank == cluster_rank()) {
        mine.ntri = -1;
        return mine;
    }
    mt_outcome peer = decode(v);
    peer.ntri = -1;
    return peer;
}

} // namespace

std::vector<mt_layers> mt_dist_parts(long nz, int nranks)
{
    std::vector<mt_layers> parts;
    if (nz <= 0) return parts;
    const long R = std::max(1, nranks);
    // A part re-evaluates the plane below it (two fifths of a layer's
    // points), so parts stay a few layers thick; each takes a share of what
    // is left, so the last ones are thin and the processes end together.
    const long smallest = std::max(2L, nz / (16 * R));
    for (long first = 0; first < nz;) {
        const long left = nz - first;
        const long size = std::min(left, std::max(smallest, (left + 2 * R - 1) / (2 * R)));
        parts.push_back({first, first + size});
        first += size;
    }
    return parts;
}

std::vector<mt_layers> mt_dist_thick_parts(long nz, int nranks)
{
    std::vector<mt_layers> parts;
    const long R = std::max(1, nranks);
    for (long i = 0; i < R; ++i) {
        const long first = nz * i / R, end = nz * (i + 1) / R;
        if (end > first) parts.push_back({first, end});
    }
    return parts;
}

mt_outcome mt_mesh_dist(const marchingtet_pars& pars, const mt_launch& launch, mesh_sink& sink, range_listener* parts,
                        const mt_observer* observer, mt_part_engine engine, int plan_ranks)
{
    const cuvec3f d = mt_celldelta(pars);
    return run_parts(pars, plan_ranks, observer, &sink, [&](const mt_layers& layers, int64_t p, const mt_observer* inner) {
        const float zbelow = layers.first > 0 ? mt_gridline(pars.xyz_min.z, d.z, layers.first)
                                              : std::numeric_limits<float>::quiet_NaN();
        if (parts != nullptr) parts->range_begins(p, zbelow);
        mt_outcome r = part_entries(engine).mesh(part_run(pars, launch, layers, inner), sink);
        // The part is complete: its writer may place it now.
        if (r.status == mt_status::ok && parts != nullptr) parts->range_ends(p);
        return r;
    }, parts != nullptr && parts->wants_thick_ranges());
}

mt_outcome mt_tricount_dist(const marchingtet_pars& pars, const mt_launch& launch, const mt_observer* observer,
                            mt_part_engine engine)
{
    return run_parts(pars, 0, observer, nullptr, [&](const mt_layers& layers, int64_t, const mt_observer* inner) {
        return part_entries(engine).count(part_run(pars, launch, layers, inner));
    });
}

mt_outcome mt_area_dist(const marchingtet_pars& pars, const mt_launch& launch, const mt_observer* observer,
                        mt_part_engine engine)
{
    return run_parts(pars, 0, observer, nullptr, [&](const mt_layers& layers, int64_t, const mt_observer* inner) {
        return part_entries(engine).area(part_run(pars, launch, layers, inner));
    });
}

mt_dist_stats mt_dist_last_stats() { return last_stats; }

} // namespace qorcuda::fractallevelset
