// Formatting a long text on the CPU's threads while it is written out in
// order.
//
// A mesh of a few million triangles is several hundred megabytes of text, and
// formatting its numbers costs more than meshing it. The text is cut into
// chunks of a bounded size: threads of the side pool (the meshing keeps the
// pool itself) each claim the next chunk, format it into their own buffer,
// wait until every earlier chunk is written and write theirs. The file sees
// one writer at a time, in chunk order, and each chunk is written by the
// thread that just formatted it, while it is still in that core's cache.
#ifndef QORCUFRACLS_CHUNKWRITER_HPP
#define QORCUFRACLS_CHUNKWRITER_HPP

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mesh_io/byte_sink.hpp"

namespace qorcuda::fractallevelset {

// Formats chunk `chunk` into buf (chunk_bytes of room) and returns its
// length. Called from several threads at once, each chunk once; must not throw.
using chunk_format_fn = size_t (*)(void* ctx, int64_t chunk, char* buf);

// Appends chunks 0 .. nchunks-1 to out (one write() call at a time, in
// chunk order, from any of the threads), formatted by up to nthreads threads
// (0: one per usable CPU, at most 8). The bytes do not depend on the thread
// count. Returns 0, or why it stopped: out.error() after a failed write,
// ENOMEM when the buffers could not be allocated. Nothing is allocated, and
// nothing can throw, inside a pool body.
int write_chunks(byte_sink& out, int64_t nchunks, size_t chunk_bytes, int nthreads, void* ctx, chunk_format_fn fn);

template <typename F>
int write_chunks(byte_sink& out, int64_t nchunks, size_t chunk_bytes, int nthreads, F&& format)
{
    using format_t = std::remove_reference_t<F>;
    return write_chunks(out, nchunks, chunk_bytes, nthreads, const_cast<void*>(static_cast<const void*>(&format)),
                        [](void* ctx, int64_t chunk, char* buf) { return (*static_cast<format_t*>(ctx))(chunk, buf); });
}

// Appends `ntri` triangles (9 floats each) in chunks of `per_chunk`
// triangles: format(buf, tris, first, last) formats triangles [first, last)
// into buf (chunk_bytes of room) and returns the length.
template <typename F>
int write_triangle_chunks(byte_sink& out, const float* tris, int64_t ntri, int64_t per_chunk, size_t chunk_bytes,
                          int nthreads, F&& format)
{
    if (ntri <= 0) return 0;
    return write_chunks(out, (ntri + per_chunk - 1) / per_chunk, chunk_bytes, nthreads, [&](int64_t chunk, char* buf) {
        const int64_t first = chunk * per_chunk;
        return format(buf, tris, first, first + per_chunk < ntri ? first + per_chunk : ntri);
    });
}

} // namespace qorcuda::fractallevelset

#endif
