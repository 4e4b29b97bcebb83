// Writes one mesh in every format for the reader checks. The STL files: the
// grid of a parameter file meshed in cell order (one thread per cell) and
// handed to the sink in blocks of layers, each block's upper plane as its
// shared plane. The welded files (PLY, OBJ, 3MF): the CPU engine streaming
// into the sink as a run does, with the vertex ids the engine gives a
// welding sink, LAYERS_PER_BLOCK layers a step and, when given,
// blocks of about BLOCK_TRIANGLES triangles that end within a layer.
//
//   mesh_formats_driver PARAMFILE OUTDIR LAYERS_PER_BLOCK [BLOCK_TRIANGLES [welded]]
//
// Writes OUTDIR/mesh.stl (ASCII), OUTDIR/mesh_binary.stl, OUTDIR/mesh.ply,
// OUTDIR/mesh.obj and OUTDIR/mesh.3mf, and the largest piece scaled to 80 mm
// as OUTDIR/largest.3mf and OUTDIR/largest.ply (with "welded": the welded
// files only); prints "triangles N", "faces F", "dropped D", "vertices V",
// "largest_dropped_pieces P" and "largest_dropped_faces Q".
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "qorcufracls_bagoftriangles.hpp"
#include "cli/driver.hpp"
#include "qorcufracls_marchingtets.hpp"
#include "engines/cpu_engine.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "qorcufracls_parseinputfile.hpp"
#include "mesh_io/ply_sink.hpp"

using namespace qorcuda::fractallevelset;

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        fprintf(stderr, "usage: mesh_formats_driver PARAMFILE OUTDIR LAYERS_PER_BLOCK [BLOCK_TRIANGLES [welded]]\n");
        return 2;
    }
    inputpars in;
    if (parse_input(argv[1], &in) != 1) return 1;
    const std::string outdir = argv[2];
    const int per_block = std::atoi(argv[3]);
    if (per_block < 1) return 2;
    const long block_triangles = argc > 4 ? std::atol(argv[4]) : 0;
    const bool welded_only = argc > 5 && std::string(argv[5]) == "welded";

    const marchingtet_pars pars = run_record(in);
    const long ncells = mt_ncells(pars);

    bagoftriangles bag;
    std::vector<int> counts(static_cast<size_t>(ncells));
    marchingtets_cpu_tricount(int(ncells), 1, pars, counts.data());
    if (marchingtets_cpu(pars, &bag, int(ncells)) != 1) {
        fprintf(stderr, "meshing failed\n");
        return 1;
    }
    const long layer = long(pars.Nx) * pars.Ny;
    const float dz = mt_celldelta(pars).z;
    std::vector<mesh_block> blocks;
    long first_tri = 0;
    for (long k0 = 0; k0 < pars.Nz; k0 += per_block) {
        const long k1 = std::min<long>(pars.Nz, k0 + per_block);
        long n = 0;
        for (long c = k0 * layer; c < k1 * layer; ++c) n += counts[size_t(c)];
        mesh_block b;
        b.tris = bag.tris.data + 9 * first_tri;
        b.ntri = n;
        b.zshared = k1 < pars.Nz ? mt_gridline(pars.xyz_min.z, dz, k1) : std::numeric_limits<float>::quiet_NaN();
        blocks.push_back(b);
        first_tri += n;
    }
    if (first_tri * 9 != bag.tris.length) {
        fprintf(stderr, "per-cell counts do not add up to the mesh\n");
        return 1;
    }

    const struct {
        mesh_format format;
        const char* name;
        bool largest_at_80mm;  // only the largest piece, the box's longest side 80 mm
    } outputs[] = {{mesh_format::stl, "mesh.stl", false},          {mesh_format::stlbinary, "mesh_binary.stl", false},
                   {mesh_format::ply, "mesh.ply", false},          {mesh_format::obj, "mesh.obj", false},
                   {mesh_format::threemf, "mesh.3mf", false},      {mesh_format::threemf, "largest.3mf", true},
                   {mesh_format::ply, "largest.ply", true}};
    mesh_output_options largest;
    largest.largest = 1;
    largest.size_mm = 80;
    const float lo[3] = {pars.xyz_min.x, pars.xyz_min.y, pars.xyz_min.z};
    const float hi[3] = {pars.xyz_max.x, pars.xyz_max.y, pars.xyz_max.z};
    for (int k = 0; k < 3; ++k) {
        largest.box_lo[k] = lo[k];
        largest.box_hi[k] = hi[k];
    }
    mt_tuning tuning;
    tuning.cpu_layers_per_step = per_block;
    tuning.cpu_block_triangles = block_triangles;
    const mt_launch launch{1, 1, 1, ncells};
    for (const auto& o : outputs) {
        const bool welded = o.format != mesh_format::stl && o.format != mesh_format::stlbinary;
        if (welded_only && !welded) continue;
        std::string err;
        const std::string path = outdir + "/" + o.name;
        std::unique_ptr<mesh_file_sink> sink = o.largest_at_80mm
                                                   ? open_mesh_output(o.format, path.c_str(), largest, err)
                                                   : open_mesh_output(o.format, path.c_str(), err);
        bool ok = sink != nullptr;
        if (ok && welded) {
            ok = mt_mesh_cpu(mt_whole_grid(pars, launch, nullptr, tuning), *sink).status == mt_status::ok;
        } else {
            for (size_t i = 0; ok && i < blocks.size(); ++i) ok = sink->put(blocks[i]);
        }
        if (ok) ok = sink->finish();
        if (!ok) {
            fprintf(stderr, "%s\n", sink ? sink->error().c_str() : err.c_str());
            return 1;
        }
        if (o.largest_at_80mm && o.format == mesh_format::ply) {
            printf("largest_dropped_pieces %lld\nlargest_dropped_faces %lld\n",
                   static_cast<long long>(sink->dropped_pieces()), static_cast<long long>(sink->dropped_piece_triangles()));
        } else if (o.format == mesh_format::ply) {
            const ply_sink& ply = static_cast<const ply_sink&>(*sink);
            printf("triangles %ld\nfaces %lld\ndropped %lld\nvertices %lld\n", first_tri,
                   static_cast<long long>(ply.faces()), static_cast<long long>(ply.dropped_triangles()),
                   static_cast<long long>(ply.vertices()));
        }
    }
    return 0;
}
