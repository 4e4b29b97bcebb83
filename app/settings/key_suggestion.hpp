// The key a mistyped key most likely means, for the unknown-key warning.
#ifndef QORCUFRACLS_SETTINGS_KEY_SUGGESTION_HPP
#define QORCUFRACLS_SETTINGS_KEY_SUGGESTION_HPP

namespace qorcuda::fractallevelset::settings_internal {

// The key of keys[0..nkeys) that key[0..n) most likely means, or null when
// none is close: the same letters in another case, or at most one edit
// away from a short key (two from a key of four letters or more).
char const* nearest_key(char const* key, int n, char const* const* keys, int nkeys);

} // namespace qorcuda::fractallevelset::settings_internal

#endif
