// Where a writer's bytes go, in order: a file, or a spool of a part of a
// distributed run.
#ifndef QORCUFRACLS_BYTESINK_HPP
#define QORCUFRACLS_BYTESINK_HPP

#include <cstddef>

namespace qorcuda::fractallevelset {

class byte_sink {
public:
    virtual ~byte_sink() = default;

    // Appends n bytes. After a failure every further call fails too.
    virtual bool write(const void* data, size_t n) = 0;

    // 0, or the errno value of the first failure (see outputfile_strerror).
    virtual int error() const = 0;
};

} // namespace qorcuda::fractallevelset

#endif
