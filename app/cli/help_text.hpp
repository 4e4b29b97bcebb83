// The texts of --version and of --help after the options.
#ifndef QORCUFRACLS_CLI_HELP_TEXT_HPP
#define QORCUFRACLS_CLI_HELP_TEXT_HPP

#include <string>

namespace qorcuda::fractallevelset {

// The version lines of --version: program version, backend, vector math.
std::string version_text();

// The elementary functions the field's angle form is computed with on the
// host, as --version names them.
std::string field_math_name();

// The part of --help after the options: modes, keys, formats, exit status.
std::string help_details();

} // namespace qorcuda::fractallevelset

#endif
