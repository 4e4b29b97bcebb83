// The two ways to write a 3MF, measured on one bulb: our streamed writer
// (libzip, the model formatted into scratch files while the mesh is made)
// and lib3mf, which takes the whole welded mesh at once (the mesh is
// collected in memory first, as its interface needs). One writer per
// process, so each peak resident size is its own:
//
//   bench_threemf_writers libzip|lib3mf N OUT.3mf
//
// prints "writer N seconds peak_MB vertices faces bytes".
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <Model/COM/NMR_DLLInterfaces.h>

#include "bench_grids.hpp"
#include "front/modes.hpp"
#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/mesh_welder.hpp"
#include "mesh_io/threemf_sink.hpp"

namespace qfl = qorcuda::fractallevelset;

namespace {

double peak_mb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

bool write_with_lib3mf(const qfl::welded_mesh_collector& m, const char* path)
{
    using namespace NMR;
    PLib3MFModel* model = nullptr;
    if (lib3mf_createmodel(&model) != LIB3MF_OK) return false;
    lib3mf_model_setunit(model, MODELUNIT_MILLIMETER);
    PLib3MFModelMeshObject* mesh = nullptr;
    bool ok = lib3mf_model_addmeshobject(model, &mesh) == LIB3MF_OK;
    static_assert(sizeof(MODELMESHVERTEX) == 12 && sizeof(MODELMESHTRIANGLE) == 12, "packed as our arrays");
    ok = ok && lib3mf_meshobject_setgeometry(
                   mesh, reinterpret_cast<MODELMESHVERTEX*>(const_cast<float*>(m.vertices.data())),
                   DWORD(m.vertices.size() / 3),
                   reinterpret_cast<MODELMESHTRIANGLE*>(const_cast<int32_t*>(m.faces.data())),
                   DWORD(m.faces.size() / 3)) == LIB3MF_OK;
    PLib3MFModelBuildItem* item = nullptr;
    ok = ok && lib3mf_model_addbuilditem(model, mesh, nullptr, &item) == LIB3MF_OK;
    PLib3MFModelWriter* writer = nullptr;
    ok = ok && lib3mf_model_querywriter(model, "3mf", &writer) == LIB3MF_OK;
    ok = ok && lib3mf_writer_writetofileutf8(writer, path) == LIB3MF_OK;
    for (PLib3MFBase* p : {static_cast<PLib3MFBase*>(writer), static_cast<PLib3MFBase*>(item),
                           static_cast<PLib3MFBase*>(mesh), static_cast<PLib3MFBase*>(model)})
        if (p != nullptr) lib3mf_release(p);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "libzip") != 0 && std::strcmp(argv[1], "lib3mf") != 0)) {
        std::fprintf(stderr, "usage: bench_threemf_writers libzip|lib3mf N OUT.3mf\n");
        return 2;
    }
    const int n = std::atoi(argv[2]);
    const qfl::marchingtet_pars pars = bench_bulb(n);
    const auto t0 = std::chrono::steady_clock::now();
    long long vertices = 0, faces = 0;
    if (std::strcmp(argv[1], "libzip") == 0) {
        std::string err;
        std::unique_ptr<qfl::mesh_file_sink> sink = qfl::open_mesh_output(qfl::mesh_format::threemf, argv[3], err);
        if (!sink || qfl::mt_mode_mesh(pars, *sink, 32, 256, 0, qfl::mt_engine::cpu) != 1) {
            std::fprintf(stderr, "%s\n", sink ? sink->error().c_str() : err.c_str());
            return 1;
        }
        const auto& t = static_cast<const qfl::threemf_sink&>(*sink);
        vertices = t.vertices();
        faces = t.faces();
    } else {
        qfl::welded_mesh_collector m;
        if (qfl::mt_mode_mesh(pars, m, 32, 256, 0, qfl::mt_engine::cpu) != 1 || !write_with_lib3mf(m, argv[3])) {
            std::fprintf(stderr, "lib3mf could not write %s\n", argv[3]);
            return 1;
        }
        vertices = (long long)(m.vertices.size() / 3);
        faces = (long long)(m.faces.size() / 3);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    struct stat st;
    stat(argv[3], &st);
    std::printf("%s %d %.2f %.0f %lld %lld %lld\n", argv[1], n, s, peak_mb(), vertices, faces,
                (long long)st.st_size);
    return 0;
}
