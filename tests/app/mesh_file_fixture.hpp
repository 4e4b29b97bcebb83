// Shared pieces of the mesh-file tests: a scratch directory, file reading,
// a layered triangle soup that shares vertices the way a grid mesh does, and
// cutting it into blocks of layers with their shared planes.
#ifndef QORCU_TESTS_MESH_FILE_FIXTURE_HPP
#define QORCU_TESTS_MESH_FILE_FIXTURE_HPP

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mesh_io/mesh_sink.hpp"

namespace meshfile {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::vector<std::string> entries(const fs::path& d)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ScratchDir : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::path(testing::TempDir()) / "meshXXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// A soup in layers: layer k's triangles have their corners on a lattice of
// spacing 1/4 in x and y and on the planes z = k, k + 1 and the mid-plane,
// so neighbouring triangles share corners (within a layer and across the
// plane between two layers), and some triangles repeat a corner (zero area).
struct layered_mesh {
    std::vector<float> tris;
    std::vector<int64_t> layer_end;  // triangles up to the end of each layer
};

inline layered_mesh make_layered_mesh(int layers, int per_layer, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> lattice(0, 5);
    std::uniform_int_distribution<int> level(0, 2);
    layered_mesh m;
    for (int k = 0; k < layers; ++k) {
        for (int t = 0; t < per_layer; ++t) {
            for (int v = 0; v < 3; ++v) {
                m.tris.push_back(0.25f * float(lattice(rng)) - 0.5f);
                m.tris.push_back(0.25f * float(lattice(rng)));
                m.tris.push_back(float(k) + 0.5f * float(level(rng)));
            }
        }
        m.layer_end.push_back(int64_t(m.tris.size() / 9));
    }
    return m;
}

// Blocks of `per_block` layers (the last may hold fewer); zshared is the
// upper plane of each block but the last.
inline std::vector<qorcuda::fractallevelset::mesh_block> layer_blocks(const layered_mesh& m, int per_block)
{
    std::vector<qorcuda::fractallevelset::mesh_block> blocks;
    const int layers = int(m.layer_end.size());
    for (int k0 = 0; k0 < layers; k0 += per_block) {
        const int k1 = std::min(layers, k0 + per_block);
        const int64_t first = k0 == 0 ? 0 : m.layer_end[size_t(k0 - 1)];
        qorcuda::fractallevelset::mesh_block b;
        b.tris = m.tris.data() + 9 * first;
        b.ntri = m.layer_end[size_t(k1 - 1)] - first;
        b.zshared = k1 < layers ? float(k1) : std::numeric_limits<float>::quiet_NaN();
        blocks.push_back(b);
    }
    return blocks;
}

// The whole soup as one block.
inline qorcuda::fractallevelset::mesh_block whole_block(const std::vector<float>& tris)
{
    qorcuda::fractallevelset::mesh_block b;
    b.tris = tris.data();
    b.ntri = int64_t(tris.size() / 9);
    return b;
}

} // namespace meshfile

#endif
