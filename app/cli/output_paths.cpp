// What the run's paths name, asked of the file system without opening
// anything.
#include "cli/output_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace qorcuda::fractallevelset {

// Tells files apart by device and inode number, which stat reports after following links, so two
// spellings of one existing file match and a path stat fails on matches nothing. For outputs not
// yet written, same_target resolves the links ending each path, then compares parent directories
// by inode and last names as text. No state is kept between calls.
bool same_file(char const* a, char const* b)
{
    struct stat sa;
    struct stat sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The path a write of `path` finally replaces: the links at its end
// followed, dangling ones included (the writer creates the file a dangling
// link names).
std::string final_target(std::string path)
{
    // The bound ends the walk when links form a cycle.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char text[4096];
        const ssize_t len = readlink(path.c_str(), text, sizeof text);
        // readlink adds no terminating null and cuts a long target short, so a completely filled
        // buffer counts as possibly truncated.
        if (len <= 0 || size_t(len) >= sizeof text) break;
        std::string next(text, size_t(len));
        if (next[0] != '/') {
            // A relative link counts from the link's own directory: "out/a.stl" pointing to
            // "b.stl" becomes "out/b.stl".
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        }
        path = next;
    }
    return path;
}

} // namespace

bool same_target(const std::string& a, const std::string& b)
{
    if (a == b || same_file(a.c_str(), b.c_str())) return true;
    const auto split = [](const std::string& p, std::string& d, std::string& name) {
        const size_t slash = p.rfind('/');
        // "a.stl" splits into "." and "a.stl", "/a.stl" into "/" and "a.stl".
        d = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        name = slash == std::string::npos ? p : p.substr(slash + 1);
    };
    std::string da, na, db, nb;
    split(final_target(a), da, na);
    split(final_target(b), db, nb);
    return na == nb && !na.empty() && same_file(da.c_str(), db.c_str());
}

bool png_name(const std::string& path)
{
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

long long file_bytes(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

bool names_standard_output(const std::string& path)
{
    return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1";
}

} // namespace qorcuda::fractallevelset
