// The buffers of a block the CPU engine gathers and hands to a sink.
//
// A round's pieces are copied into the block at their places on the pool,
// so growing the block first only has to make room: a plain std::vector
// would zero the new room on the calling thread, while the pool waits, and
// then the copy would write every byte again. Elements the allocator
// default-initialises (no write for float and uint64_t) leave that to the
// copy.
#ifndef QORCUFRACLS_ENGINES_BLOCK_BUFFER_HPP
#define QORCUFRACLS_ENGINES_BLOCK_BUFFER_HPP

#include <cstdint>
#include <memory>
#include <type_traits>
#include <new>
#include <utility>
#include <vector>

namespace qorcuda::fractallevelset::cpu_engine_internal {

// std::allocator, except that resize() default-initialises new elements.
template <typename T>
struct uninit_allocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = uninit_allocator<U>;
    };
    uninit_allocator() = default;
    template <typename U>
    uninit_allocator(const uninit_allocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using block_floats = std::vector<float, uninit_allocator<float>>;  // 9 a triangle
using block_ids = std::vector<uint64_t, uninit_allocator<uint64_t>>;  // 3 a triangle

} // namespace qorcuda::fractallevelset::cpu_engine_internal

#endif
