// What the run's paths name: the same file as another path (through links,
// dangling ones included), a PNG name, the size of what was written, and
// the names that stand for standard output.
#ifndef QORCUFRACLS_CLI_OUTPUT_PATHS_HPP
#define QORCUFRACLS_CLI_OUTPUT_PATHS_HPP

#include <string>

namespace qorcuda::fractallevelset {

// Do both paths name one existing file (also through links)? A path that
// does not exist yet cannot be the parameter file.
bool same_file(char const* a, char const* b);

// Would writing both paths replace one file? Also for paths that do not
// exist yet (the same name in the same directory), and through links,
// dangling ones too.
bool same_target(const std::string& a, const std::string& b);

// Does the path end in ".png", in any case?
bool png_name(const std::string& path);

// The size of the regular file at path; -1 for anything else.
long long file_bytes(const std::string& path);

// "-", "/dev/stdout" and "/dev/fd/1": the mesh goes to standard output.
bool names_standard_output(const std::string& path);

} // namespace qorcuda::fractallevelset

#endif
