// An output file that is replaced whole or not at all.
//
// The text goes to a hidden temporary in the directory of the target and is
// renamed over the target only once every byte is written and the file is
// closed: an existing file is either replaced whole or left untouched, and a
// failure or an interrupt (see cli/interrupt.hpp) leaves no partial
// file. A target that exists and is not a regular file (a terminal, a pipe,
// /dev/null) cannot be replaced and is written in place.
//
// A symlink at the target is followed, and the file it names is replaced
// while the link stays, but only where the kernel's protected-symlink rule
// would follow it: not when the link sits in a sticky world-writable
// directory (/tmp) and belongs to neither that directory's owner nor the
// user running the program. Another user cannot plant a link there to have
// this program overwrite a file of its choice. The link is resolved one step
// at a time from open directories, so what is checked is what is written.
#ifndef QORCUFRACLS_OUTPUTFILE_HPP
#define QORCUFRACLS_OUTPUTFILE_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "mesh_io/byte_sink.hpp"

namespace qorcuda::fractallevelset {

// The reason for a failure: an errno value, or this for a symlink the rule
// above does not let us follow.
static constexpr int outputfile_refused_symlink = -1000;

// One line of text (no line end) for an error code of outputfile::error.
const char* outputfile_strerror(int code);

// The start of every line that says an output could not be written:
// "could not write PATH: ", the reason follows.
std::string write_failure(const std::string& path);

class outputfile : public byte_sink {
public:
    outputfile() = default;
    // Removes the temporary of a file that was not committed.
    ~outputfile() override;
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;

    // Prepares to replace `target`: creates the temporary (or opens a device
    // in place). Creates nothing on failure. With `regular_only` a target
    // that is a device or a pipe fails with ESPIPE before it is opened (a
    // pipe without a reader would block the open). "-" and "/dev/stdout"
    // name the program's standard output, written in place (never with
    // `regular_only`: it cannot be replaced whole).
    bool open(const char* target, bool regular_only = false);

    // Where "-" and "/dev/stdout" write: the program's standard output as
    // it was when the run began (descriptor 1 until set). The driver moves
    // the program's own lines off descriptor 1 when the mesh goes there.
    static void set_standard_output(int fd);

    // Appends n bytes; call as often as needed. Each call is one or more
    // write calls on the file, so pass blocks, not single numbers. After a
    // failure every further call fails too.
    bool write(const void* data, size_t n) override;

    // Writes n bytes at byte `offset` of the temporary or spool without
    // moving where write() appends: for binary formats whose header holds
    // counts known only at the end. Fails (ESPIPE) on a target written in
    // place.
    bool write_at(uint64_t offset, const void* data, size_t n);

    // True when the target is a device or a pipe written in place.
    bool in_place() const { return fd_ >= 0 && temp_.empty() && !spool_; }

    // Opens `this` as a scratch file: one more hidden temporary beside the
    // temporary of `beside` (which must be open, not in place). A scratch
    // file is never renamed anywhere: abort() or the destructor removes it.
    bool open_scratch(const outputfile& beside);

    // Opens `this` as a spool: a file in directory `dir` that has no name
    // from the start (created hidden, removed at once), so it disappears
    // with the process on every path, a kill included. Appended with
    // write(), read back with read_at(); never renamed.
    bool open_spool(const std::string& dir);

    // Reads n bytes at `offset` of a scratch file or spool into buf.
    bool read_at(uint64_t offset, void* buf, size_t n);

    // Bytes appended with write() so far.
    uint64_t written() const { return written_; }

    // The temporary's path as this process reaches it: the directory of
    // the file it replaces (links resolved) and its hidden name. Empty when
    // there is no temporary.
    std::string temporary_path() const { return temp_.empty() ? std::string() : dir_path_ + "/" + temp_; }

    // Copies n bytes from offset `from` of the scratch file `src` to offset
    // `to` of this file (in the kernel where it can).
    bool copy_at(const outputfile& src, uint64_t from, uint64_t to, uint64_t n);

    // Closes the file and puts it in place of the target. False, with the
    // temporary removed and the target untouched, when anything failed
    // (delayed write errors surface at close).
    bool commit();

    // Closes and removes the temporary; the target stays as it was.
    void abort();

    // 0, or the reason of the first failure (see outputfile_strerror).
    int error() const override { return error_.load(std::memory_order_relaxed); }

private:
    bool fail(int code);
    bool resolve_and_open(std::string path, bool regular_only);
    bool create_temporary(int flags);

    int dirfd_ = -1;    // the directory of the file that is replaced
    int fd_ = -1;       // what is written: the temporary, or a device in place
    int slot_ = -1;     // the temporary's entry in the interrupt table
    std::string temp_;  // name of the temporary in dirfd_; empty when in place
    std::string base_;  // name of the replaced file in dirfd_
    std::string dir_path_;  // a path of dirfd_
    uint64_t written_ = 0;
    bool spool_ = false;  // nameless, read back and written at offsets
    std::atomic<int> error_{0};  // set once, possibly by one of several writers
};

} // namespace qorcuda::fractallevelset

#endif
