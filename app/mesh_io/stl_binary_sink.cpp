// The streamed binary STL writer: pool threads convert chunks of facets while
// the chunks before them are written, in order (a file takes one writer at a
// time: parallel writes only queue on its lock).
#include "mesh_io/stl_binary_sink.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cuvec3f.hpp"
#include "mesh_io/chunk_writer.hpp"
#include "qorcufracls_tetrahedron.hpp"

// Converts blocks of triangles into 50-byte records behind an 84-byte opening whose count stays
// zero until the end. The calls run open, then put for each block, then finish. open_ marks the
// time between a successful open and finish or a failed write, and facets_ carries the running
// total from put to the count that finish stores. A failed write aborts the output, so no later
// block is appended to it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary mesh writers store host floats as little-endian");

namespace qorcuda::fractallevelset {

namespace {

constexpr uint64_t format_facet_limit = 0xFFFFFFFFull;
// Shared by all sinks in the process, hence atomic; zero means no override.
std::atomic<uint64_t> facet_limit_override{0};

// Spaces pad the text to the full 80 bytes.
constexpr char header_text[] = "binary STL of a level set, written by qorcufracls";
// sizeof counts the terminating NUL, which is not copied into the header.
static_assert(sizeof header_text - 1 <= stl_binary_header_bytes, "header text too long");

constexpr int64_t chunk_facets = 1 << 16;  // 3.2 MB per chunk
constexpr size_t chunk_bytes = size_t(chunk_facets) * stl_binary_facet_bytes;

// The input is indexed from the start of the block but the output from the start of the chunk:
// facet `first` lands at out + 0, the next at out + 50.
void put_facets(char* out, const float* d, int64_t first, int64_t last)
{
    for (int64_t i = first; i < last; ++i, out += stl_binary_facet_bytes) {
        const float* t = d + floats_per_triangle * i;
        const cuvec3f n =
            triangle(cuvec3f(t[0], t[1], t[2]), cuvec3f(t[3], t[4], t[5]), cuvec3f(t[6], t[7], t[8])).normal();
        const float normal[3] = {n.x, n.y, n.z};
        // Copied as bytes because records are not float-aligned: the second one starts at byte 50,
        // which 4 does not divide.
        memcpy(out, normal, 12);
        memcpy(out + 12, t, 36);
        out[48] = 0;
        out[49] = 0;
    }
}

} // namespace

std::string stl_binary_header(uint32_t count)
{
    std::string header(stl_binary_header_bytes + 4, ' ');
    memcpy(&header[0], header_text, sizeof header_text - 1);
    memcpy(&header[stl_binary_header_bytes], &count, 4);
    return header;
}

std::string stl_binary_facet_limit_line(const std::string& path)
{
    return write_failure(path) + "the mesh has more than " + std::to_string(stl_binary_sink::facet_limit()) +
           " triangles, more than binary STL can count (use outputformat = ply or stl)";
}

int stl_binary_write_facets(byte_sink& out, const mesh_block& block, int nthreads)
{
    return write_triangle_chunks(out, block.tris, block.ntri, chunk_facets, chunk_bytes, nthreads,
                                 [](char* buf, const float* d, int64_t first, int64_t last) {
                                     put_facets(buf, d, first, last);
                                     // The length comes from the range, since a chunk may be
                                     // short: 4464 facets give 223200 bytes.
                                     return size_t(last - first) * stl_binary_facet_bytes;
                                 });
}

uint64_t stl_binary_sink::facet_limit()
{
    const uint64_t low = facet_limit_override.load();
    return low != 0 ? low : format_facet_limit;
}

void stl_binary_sink::set_facet_limit_for_tests(uint64_t limit) { facet_limit_override.store(limit); }

bool stl_binary_sink::open(const char* path)
{
    path_ = path != nullptr ? path : "";
    const std::string header = stl_binary_header(0);  // the count is written at finish
    // Refused before it is opened: a pipe without a reader would block.
    const bool opened = out_.open(path, true);
    // ESPIPE falls through to the fuller message below.
    if (!opened && out_.error() != ESPIPE) return fail_file(path_, out_.error());
    if (!opened || out_.in_place()) {
        out_.abort();
        return fail_with(ESPIPE, write_failure(path_) +
                                     "binary STL needs a regular file (its facet count is written last)");
    }
    if (!out_.write(header.data(), header.size())) {
        // Read before abort, so that the cleanup cannot change the code reported.
        const int code = out_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    open_ = true;
    return true;
}

bool stl_binary_sink::put(const mesh_block& whole)
{
    if (!ready(path_, open_, "STL", &whole)) return false;
    const mesh_block& block = finite_part(whole);
    // An empty block succeeds without a write; this also keeps a negative count out of the
    // unsigned cast below.
    if (block.ntri <= 0) return true;
    const uint64_t limit = facet_limit();
    // Compares with the room left, before anything of the block is written: with limit 10 and 8
    // facets in, a block of 2 fits and one of 3 fails.
    if (uint64_t(block.ntri) > limit - uint64_t(facets_)) {
        out_.abort();
        open_ = false;
        return fail_with(EFBIG, stl_binary_facet_limit_line(path_));
    }
    const int err = stl_binary_write_facets(out_, block, nthreads_);
    if (err != 0) {
        out_.abort();
        open_ = false;
        return fail_file(path_, err);
    }
    // Added only after the write succeeded, so the total matches the records in the file.
    facets_ += block.ntri;
    return true;
}

bool stl_binary_sink::finish()
{
    if (!ready(path_, open_, "STL")) return false;
    open_ = false;
    // The narrowing loses nothing while the limit put enforces is at most 2^32 - 1.
    const uint32_t count = uint32_t(facets_);
    // The count overwrites the zero at byte 80 and must precede commit; if that write fails,
    // commit is not tried.
    if (!out_.write_at(stl_binary_header_bytes, &count, 4) || !out_.commit()) {
        const int code = out_.error();
        out_.abort();
        return fail_file(path_, code);
    }
    return true;
}

} // namespace qorcuda::fractallevelset
