/*
 * Keeps copies of messages in one list, in order of arrival, and hands them out by tag from the
 * front, so messages sharing a tag leave in the order they came. No lock guards the list.
 */
#include "cluster/cluster_local.hpp"

#include <utility>

namespace qorcuda::fractallevelset {

namespace {

struct kept_message {
    int tag;
    std::vector<char> bytes;
};
std::vector<kept_message> kept;

} // namespace

void cluster_keep_message(int tag, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    kept.push_back({tag, std::vector<char>(p, p + n)});
}

std::vector<char> cluster_take_message(int tag)
{
    for (size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].tag != tag) continue;
        // Moved out first, because erase destroys the entry.
        std::vector<char> out = std::move(kept[i].bytes);
        kept.erase(kept.begin() + static_cast<long>(i));
        return out;
    }
    return {};
}

} // namespace qorcuda::fractallevelset
