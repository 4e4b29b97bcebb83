// Binary STL written block by block: an 80-byte header whose text does not
// start with "solid" (readers take a file that does for ASCII), the facet
// count as a 32-bit little-endian integer, then 50 bytes per facet: the unit
// normal recomputed from the vertices (0 0 0 for a zero-area triangle) and
// the three vertices as little-endian floats, and a zero attribute word.
//
// The count is known only once the last block is in, so it is written last,
// into the temporary; the file therefore needs a regular file as target (a
// device or pipe is refused when opening). The format cannot hold more than
// 2^32 - 1 facets: the block that passes the limit fails the sink.
#ifndef QORCUFRACLS_STLBINARY_HPP
#define QORCUFRACLS_STLBINARY_HPP

#include <cstdint>
#include <string>

#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

static constexpr int stl_binary_header_bytes = 80;
static constexpr int stl_binary_facet_bytes = 50;

// The 80-byte header and the facet count, as the file begins.
std::string stl_binary_header(uint32_t count);

// The line for a mesh of more facets than the file may count, at `path`.
std::string stl_binary_facet_limit_line(const std::string& path);

// Appends the facets of a block to `out` as the sink does (nthreads as for
// the sink). Returns 0 or the reason of the failure (see outputfile::error).
int stl_binary_write_facets(byte_sink& out, const mesh_block& block, int nthreads);

class stl_binary_sink : public mesh_file_sink {
public:
    // nthreads: threads that convert and write facets, 0 for one per usable
    // CPU (at most 8).
    explicit stl_binary_sink(int nthreads = 0) : nthreads_(nthreads) {}

    bool open(const char* path);
    bool put(const mesh_block& block) override;
    bool finish() override;
    // Facets are independent: a block may end anywhere.
    bool takes_partial_layers() const override { return true; }

    int64_t facets() const { return facets_; }

    // The most facets a file may take: 2^32 - 1 unless lowered by the hook
    // below.
    static uint64_t facet_limit();
    // For tests: lowers the limit (0 restores the format's own).
    static void set_facet_limit_for_tests(uint64_t limit);

private:
    outputfile out_;
    std::string path_;
    int nthreads_;
    int64_t facets_ = 0;
    bool open_ = false;
};

} // namespace qorcuda::fractallevelset

#endif
