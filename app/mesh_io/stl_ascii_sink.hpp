// ASCII STL written block by block as the mesh arrives: solid "levelset",
// one facet per triangle with its unit normal recomputed from the vertices
// (0 0 0 for a zero-area triangle), every number in printf's "%1.6g" form.
// The facets are formatted on the CPU pool and written in order, so the
// bytes depend only on the triangles and their order, never on how they
// were cut into blocks or on the thread count.
#ifndef QORCUFRACLS_STLASCII_HPP
#define QORCUFRACLS_STLASCII_HPP

#include <string>

#include "mesh_io/mesh_formats.hpp"
#include "mesh_io/output_file.hpp"

namespace qorcuda::fractallevelset {

// The file's text before and after its facets.
std::string stl_ascii_header();
std::string stl_ascii_footer();

// Appends the facets of a block to `out` as the sink does, formatted by up
// to nthreads threads (0: one per usable CPU, at most 8). Returns 0 or the
// reason of the failure (see outputfile::error).
int stl_ascii_write_facets(byte_sink& out, const mesh_block& block, int nthreads);

class stl_ascii_sink : public mesh_file_sink {
public:
    // nthreads: formatting threads, 0 for one per usable CPU (at most 8).
    explicit stl_ascii_sink(int nthreads = 0) : nthreads_(nthreads) {}

    // Creates the temporary and writes the header; false (error() set,
    // nothing created) when the path cannot be written.
    bool open(const char* path);

    bool put(const mesh_block& block) override;
    bool finish() override;
    // Facets are independent: a block may end anywhere.
    bool takes_partial_layers() const override { return true; }

private:
    outputfile out_;
    std::string path_;
    int nthreads_;
    bool open_ = false;
};

} // namespace qorcuda::fractallevelset

#endif
