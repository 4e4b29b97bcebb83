// The distributed engine: one grid meshed by every process of the job
// (cluster/cluster.hpp), each with all its threads.
//
// The grid is cut into parts, ranges of whole layers along z, and the parts
// are handed out one at a time to whichever process asks first: the cost
// of a fractal field sits in a few layers, and a fixed split would leave
// most processes waiting for the one that got them. Parts come largest
// first and shrink towards the end, so the last ones to finish are short.
// Each process runs the CPU engine on its parts (mt_cpu_engine()), so
// its blocks are those of a run of one process, tagged with their part
// (mesh_block::part); a sink that writes one file from all processes puts
// them back in grid order (distributed/mesh_file.hpp).
//
// Every process returns the same outcome: a failure on any of them stops
// the others after their current part, and all report the first failing
// rank's outcome (with its rank and line in peer_rank, peer_line on the
// others). Like the other engines it prints nothing.
#ifndef QORCUFRACLS_DISTRIBUTED_ENGINE_HPP
#define QORCUFRACLS_DISTRIBUTED_ENGINE_HPP

#include <vector>

#include "qorcufracls_marchingtets.hpp"
#include "engines/cpu_engine.hpp"
#include "distributed/range_listener.hpp"
#include "mesh_io/mesh_sink.hpp"

namespace qorcuda::fractallevelset {

// The parts of nz layers for nranks processes, in grid order.
std::vector<mt_layers> mt_dist_parts(long nz, int nranks);
// As many parts as processes (fewer on a grid of fewer layers), of equal
// layers to one: for a writer that wants few seams
// (range_listener::wants_thick_ranges).
std::vector<mt_layers> mt_dist_thick_parts(long nz, int nranks);

// What meshes each part: the CPU engine with all the process's threads, or
// the slab engine on the process's GPU (qorcu_choose_device picked it).
// Both give the same triangles in the same order.
enum class mt_part_engine { cpu, slabs };

// One entry per mode, as the CPU engine's. The mesh entry puts this
// process's blocks into `sink` and does not finish it, and tells `parts`,
// when given, where each of this process's parts begins and ends; ntri is
// the whole grid's. The observer's progress, on rank 0, counts the cells of
// the parts finished by all processes and of rank 0's part in hand; a
// cancel on any process stops every process.
// plan_ranks, when positive, cuts the grid as for that many processes
// whatever the job's size (tests run many parts in one process).
mt_outcome mt_mesh_dist(const marchingtet_pars& pars, const mt_launch& launch, mesh_sink& sink,
                        range_listener* parts = nullptr, const mt_observer* observer = nullptr,
                        mt_part_engine engine = mt_part_engine::cpu, int plan_ranks = 0);
mt_outcome mt_tricount_dist(const marchingtet_pars& pars, const mt_launch& launch, const mt_observer* observer = nullptr,
                            mt_part_engine engine = mt_part_engine::cpu);
// The area is summed per part as the part's engine sums it, then over
// parts in double: the last bits may differ from a run of one process.
mt_outcome mt_area_dist(const marchingtet_pars& pars, const mt_launch& launch, const mt_observer* observer = nullptr,
                        mt_part_engine engine = mt_part_engine::cpu);

// How the last distributed run spread its work, on every process: the
// seconds each process spent on its parts (the busiest and the mean), and
// what a static split of the layers into one equal range per process would
// have given the busiest, estimated from the same parts' times (the cost of
// a part spread evenly over its layers).
struct mt_dist_stats {
    int ranks = 0;
    long parts = 0;
    double busiest_seconds = 0, mean_seconds = 0, static_busiest_seconds = 0;
};
mt_dist_stats mt_dist_last_stats();

} // namespace qorcuda::fractallevelset

#endif
