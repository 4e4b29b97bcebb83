// The replace-whole-or-not-at-all output file.
#include "mesh_io/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cli/interrupt.hpp"

namespace qorcuda::fractallevelset {

namespace {

// The kernel gives up after this many links in one lookup; so do we.
constexpr int max_symlink_hops = 40;

std::atomic<int> standard_output_fd{STDOUT_FILENO};

bool names_standard_output(const char* target)
{
    return std::strcmp(target, "-") == 0 || std::strcmp(target, "/dev/stdout") == 0 ||
           std::strcmp(target, "/dev/fd/1") == 0;
}

// Splits a path into its directory ("." when there is none) and last name.
void split_path(const std::string& path, std::string* dir, std::string* base)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = path;
        return;
    }
    *dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    *base = path.substr(slash + 1);
}

// A handle on a directory that is only used to look up, create, rename and
// remove names in it: needs no read permission on the directory.
int open_directory(int at, const std::string& dir)
{
    return openat(at, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The protected-symlink rule: a link in a sticky world-writable directory is
// followed only when it belongs to that directory's owner or to us.
bool may_follow(int dirfd, const struct stat& link)
{
    struct stat dir;
    if (fstat(dirfd, &dir) != 0) return false;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.st_uid == dir.st_uid || link.st_uid == geteuid();
}

// Repeats io(done), one system call that moves bytes from `done` on, until
// n bytes have moved. An interrupted call is made again; 0, or errno when a
// call fails, or EIO when one moves nothing.
template <typename Io>
int move_all(size_t n, Io&& io)
{
    for (size_t done = 0; done < n;) {
        const ssize_t k = io(done);
        if (k < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (k == 0) return EIO;
        done += size_t(k);
    }
    return 0;
}

} // namespace

const char* outputfile_strerror(int code)
{
    if (code == outputfile_refused_symlink)
        return "refusing to follow a symlink owned by another user in a sticky world-writable directory";
    return strerror(code);
}

outputfile::~outputfile() { abort(); }

bool outputfile::fail(int code)
{
    int none = 0;
    error_.compare_exchange_strong(none, code);
    return false;
}

void outputfile::set_standard_output(int fd) { standard_output_fd.store(fd); }

std::string write_failure(const std::string& path) { return "could not write " + path + ": "; }

bool outputfile::open(const char* target, bool regular_only)
{
    abort();
    error_ = 0;
    written_ = 0;
    if (target == nullptr || target[0] == '\0') return fail(ENOENT);
    if (names_standard_output(target)) {
        if (regular_only) return fail(ESPIPE);
        fd_ = fcntl(standard_output_fd.load(), F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) return fail(errno);
        return true;
    }
    if (!resolve_and_open(target, regular_only)) {
        abort();
        return false;
    }
    return true;
}

// Walks the chain of links at the end of `path` from open directories, then
// creates the temporary beside the file it ends at (or opens that file when
// it is a device). Leaves dirfd_ open on failure; open() closes it.
bool outputfile::resolve_and_open(std::string path, bool regular_only)
{
    std::string dir;
    split_path(path, &dir, &base_);
    dir_path_ = dir;
    dirfd_ = open_directory(AT_FDCWD, dir);
    if (dirfd_ < 0) return fail(errno);

    struct stat st;
    bool exists = false;
    for (int hops = 0;; ++hops) {
        // A path ending in a slash, "." or ".." names a directory.
        if (base_.empty() || base_ == "." || base_ == "..") return fail(EISDIR);
        if (hops > max_symlink_hops) return fail(ELOOP);
        if (fstatat(dirfd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return fail(errno);
            break;  // a new file (or the file a dangling link names)
        }
        if (S_ISLNK(st.st_mode)) {
            if (!may_follow(dirfd_, st)) return fail(outputfile_refused_symlink);
            char text[4096];
            const ssize_t len = readlinkat(dirfd_, base_.c_str(), text, sizeof text);
            if (len < 0) return fail(errno);
            if (size_t(len) >= sizeof text) return fail(ENAMETOOLONG);
            path.assign(text, size_t(len));
            std::string linkdir;
            split_path(path, &linkdir, &base_);
            const int next = open_directory(dirfd_, linkdir);  // relative to the link's directory
            if (next < 0) return fail(errno);
            dir_path_ = linkdir[0] == '/' ? linkdir : dir_path_ + "/" + linkdir;
            close(dirfd_);
            dirfd_ = next;
            continue;
        }
        if (S_ISDIR(st.st_mode)) return fail(EISDIR);
        if (!S_ISREG(st.st_mode)) {
            if (regular_only) return fail(ESPIPE);
            // A device or a pipe cannot be replaced: write to it directly.
            // O_NOFOLLOW: a link swapped in since the check is not followed.
            fd_ = openat(dirfd_, base_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) return fail(errno);
            struct stat opened;
            if (fstat(fd_, &opened) != 0) return fail(errno);
            if (!S_ISREG(opened.st_mode)) return true;
            close(fd_);  // swapped for a regular file meanwhile: look again
            fd_ = -1;
            continue;
        }
        // A file we could not open for writing is not replaced behind its back.
        if (faccessat(dirfd_, base_.c_str(), W_OK, AT_EACCESS) != 0) return fail(errno);
        exists = true;
        break;
    }

    if (!create_temporary(O_WRONLY)) return false;
    // The replacement keeps the permissions of the file it replaces (not
    // its set-id bits).
    if (exists && fchmod(fd_, st.st_mode & 0777) != 0) return fail(errno);
    return true;
}

// Creates a new hidden temporary named after base_ in dirfd_, registered for
// removal on an interrupt.
bool outputfile::create_temporary(int flags)
{
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Hidden, and named after the target so a leftover is recognisable.
        const std::string name = "." + base_.substr(0, 64) + ".tmp" + std::to_string(getpid()) + "_" +
                                 std::to_string(serial.fetch_add(1));
        int err = 0;
        {
            interrupt_hold hold;
            slot_ = temporary_claim();
            fd_ = openat(dirfd_, name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                temporary_live(slot_, dirfd_, name.c_str());
            } else {
                err = errno;
                temporary_release(slot_);
                slot_ = -1;
            }
        }
        if (fd_ >= 0) {
            temp_ = name;
            return true;
        }
        if (err != EEXIST) return fail(err);
    }
    return fail(EEXIST);
}

bool outputfile::open_scratch(const outputfile& beside)
{
    abort();
    error_ = 0;
    if (beside.fd_ < 0 || beside.temp_.empty()) return fail(EBADF);
    dirfd_ = fcntl(beside.dirfd_, F_DUPFD_CLOEXEC, 0);
    if (dirfd_ < 0) return fail(errno);
    base_ = beside.base_;
    if (!create_temporary(O_RDWR)) {
        abort();
        return false;
    }
    return true;
}

bool outputfile::open_spool(const std::string& dir)
{
    abort();
    error_ = 0;
    written_ = 0;
    dirfd_ = open_directory(AT_FDCWD, dir.empty() ? std::string(".") : dir);
    if (dirfd_ < 0) return fail(errno);
    dir_path_ = dir;
    base_ = "qorcufracls-spool";
    if (!create_temporary(O_RDWR)) {
        abort();
        return false;
    }
    // Nameless from here on: abort() and the destructor only close it.
    spool_ = true;
    {
        interrupt_hold hold;
        unlinkat(dirfd_, temp_.c_str(), 0);
        temporary_release(slot_);
        slot_ = -1;
        temp_.clear();
    }
    return true;
}

bool outputfile::read_at(uint64_t offset, void* buf, size_t n)
{
    if (error_ != 0) return false;
    if (fd_ < 0) return fail(EBADF);
    char* p = static_cast<char*>(buf);
    // Ending early means shorter than what was written: EIO.
    const int err = move_all(n, [&](size_t done) { return pread(fd_, p + done, n - done, off_t(offset + done)); });
    return err == 0 || fail(err);
}

bool outputfile::write_at(uint64_t offset, const void* data, size_t n)
{
    if (error_ != 0) return false;
    if (fd_ < 0) return fail(EBADF);
    if (in_place()) return fail(ESPIPE);
    const char* p = static_cast<const char*>(data);
    const int err = move_all(n, [&](size_t done) { return pwrite(fd_, p + done, n - done, off_t(offset + done)); });
    return err == 0 || fail(err);
}

bool outputfile::copy_at(const outputfile& src, uint64_t from, uint64_t to, uint64_t n)
{
    if (error_ != 0) return false;
    if (fd_ < 0 || temp_.empty() || src.fd_ < 0) return fail(EBADF);
    bool in_kernel = true;
    char buf[1 << 16];
    while (n > 0) {
        ssize_t w;
        if (in_kernel) {
            loff_t in = loff_t(from);
            loff_t out = loff_t(to);
            w = copy_file_range(src.fd_, &in, fd_, &out, size_t(n), 0);
            if (w < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                in_kernel = false;  // copied through user space below
                continue;
            }
        } else {
            w = pread(src.fd_, buf, size_t(std::min<uint64_t>(n, sizeof buf)), off_t(from));
            if (w > 0 && !write_at(to, buf, size_t(w))) return false;
        }
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (w == 0) return fail(EIO);  // the scratch file is shorter than asked
        from += uint64_t(w);
        to += uint64_t(w);
        n -= uint64_t(w);
    }
    return true;
}

bool outputfile::write(const void* data, size_t n)
{
    if (error_ != 0) return false;
    if (fd_ < 0) return fail(EBADF);
    const char* p = static_cast<const char*>(data);
    const int err = move_all(n, [&](size_t done) { return ::write(fd_, p + done, n - done); });
    if (err != 0) return fail(err);
    written_ += n;
    return true;
}

bool outputfile::commit()
{
    if (fd_ < 0) {
        fail(EBADF);
    } else {
        if (close(fd_) != 0) fail(errno);  // delayed write errors surface here
        fd_ = -1;
    }
    if (error_ == 0 && !temp_.empty()) {
        interrupt_hold hold;
        temporary_busy(slot_);
        if (renameat(dirfd_, temp_.c_str(), dirfd_, base_.c_str()) == 0) {
            temp_.clear();
            temporary_release(slot_);
            slot_ = -1;
        } else {
            fail(errno);
            temporary_live(slot_, dirfd_, temp_.c_str());  // abort() removes it
        }
    }
    const bool ok = error_ == 0;
    abort();
    return ok;
}

void outputfile::abort()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    spool_ = false;
    if (!temp_.empty()) {
        interrupt_hold hold;
        temporary_busy(slot_);
        unlinkat(dirfd_, temp_.c_str(), 0);
        temporary_release(slot_);
        slot_ = -1;
        temp_.clear();
    }
    if (dirfd_ >= 0) close(dirfd_);
    dirfd_ = -1;
}

} // namespace qorcuda::fractallevelset
