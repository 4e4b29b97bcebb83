// Suggesting a known key for an unknown one, by edit distance.
#include "settings/key_suggestion.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace qorcuda::fractallevelset::settings_internal {

namespace {

// Edit distance (insertions, deletions, substitutions) of two short texts,
// letters compared without case.
int edit_distance_nocase(char const* a, int na, char const* b, int nb)
{
    std::vector<int> row(static_cast<size_t>(nb) + 1);
    for (int j = 0; j <= nb; ++j) row[j] = j;
    for (int i = 1; i <= na; ++i) {
        int diag = row[0];
        row[0] = i;
        for (int j = 1; j <= nb; ++j) {
            const int up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), diag + (same ? 0 : 1));
            diag = up;
        }
    }
    return row[nb];
}

} // namespace

char const* nearest_key(char const* key, int n, char const* const* keys, int nkeys)
{
    constexpr int longest_guessed = 40;  // a longer key is no typo of ours
    if (n > longest_guessed) return nullptr;
    char const* best = nullptr;
    int bestd = 3;
    for (int ki = 0; ki < nkeys; ++ki) {
        char const* k = keys[ki];
        const int kn = static_cast<int>(std::strlen(k));
        const int d = edit_distance_nocase(key, n, k, kn);
        if (d <= (kn < 4 ? 1 : 2) && d < bestd) {
            best = k;
            bestd = d;
        }
    }
    return best;
}

} // namespace qorcuda::fractallevelset::settings_internal
