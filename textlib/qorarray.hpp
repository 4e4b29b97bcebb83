// qorarray<T>: growable array owning a buffer of constructed elements.
// Elements between length and capacity stay constructed and keep their last
// values; they are simply not part of the content. Storage changes go
// through the element-range operations of qorbufferops.hpp, so large
// buffers are filled and copied on several threads.
#ifndef QOR_QORARRAY_HPP
#define QOR_QORARRAY_HPP

#include <new>
#include <utility>

#include "qorbufferops.hpp"

namespace qor {

static constexpr int qorarray_success = 1;
static constexpr int qorarray_failure = -1;

template <typename T>
class qorarray {
public:
    long length;          // elements in use
    long capacity;        // elements allocated in data (0 when data is null)
    double growthfactor;  // geometric growth of resize_insert
    T* data;

    qorarray() : length(0), capacity(0), growthfactor(1.5), data(nullptr) {}

    qorarray(const qorarray& other) : length(0), capacity(0), growthfactor(1.5), data(nullptr)
    {
        long n = other.length > 0 ? other.length : 0;
        if (reserve(n) == qorarray_success) {
            length = n;
            buffer_cast_copy(data, other.data, n);
        }
    }

    // Takes over the other's buffer; the source ends up as after a move
    // assignment (empty, growth factor 0).
    qorarray(qorarray&& other) noexcept
        : length(other.length), capacity(other.capacity), growthfactor(other.growthfactor), data(other.data)
    {
        other.length = 0;
        other.capacity = 0;
        other.growthfactor = 0.0;
        other.data = nullptr;
    }

    ~qorarray()
    {
        length = 0;
        capacity = 0;
        growthfactor = 1.5;
        delete[] data;
        data = nullptr;
    }

    // On failure this array is left as it was.
    qorarray& operator=(const qorarray& other)
    {
        if (this == &other) return *this;
        long n = other.length > 0 ? other.length : 0;
        if (reserve(n) == qorarray_success) {
            length = n;
            buffer_cast_copy(data, other.data, n);
        }
        return *this;
    }

    qorarray& operator=(qorarray&& other) noexcept
    {
        if (this == &other) return *this;
        delete[] data;
        length = other.length;
        capacity = other.capacity;
        growthfactor = other.growthfactor;
        data = other.data;
        other.length = 0;
        other.capacity = 0;
        other.growthfactor = 0.0;
        other.data = nullptr;
        return *this;
    }

    long size() const { return length; }

    // No bounds check: callers keep 0 <= i < capacity.
    T& operator[](long i) { return data[i]; }
    const T& operator[](long i) const { return data[i]; }
    T& at(long i) { return data[i]; }

    // Sets the capacity to exactly n (n < 1 frees everything). Elements up
    // to min(capacity, n) are carried over, including those past length.
    // On failure returns -1 and leaves the array as it was.
    int reserve(long n)
    {
        if (n < 1) {
            delete[] data;
            data = nullptr;
            length = 0;
            capacity = 0;
            return qorarray_success;
        }
        if (n == capacity) return qorarray_success;

        T* fresh = new (std::nothrow) T[n];
        if (fresh == nullptr) return qorarray_failure;
        buffer_set(fresh, 0, n, T());
        if (data != nullptr) {
            long keep = capacity < n ? capacity : n;
            if (buffer_cast_move(fresh, static_cast<T const*>(data), keep) != 1) {
                // Part of the old contents did not arrive: keep the old buffer.
                delete[] fresh;
                return qorarray_failure;
            }
            delete[] data;
        }
        data = fresh;
        if (length > n) length = n;
        capacity = n;
        return qorarray_success;
    }

    int resize(long n)
    {
        if (n < 0) n = 0;
        if (reserve(n) != qorarray_success) return qorarray_failure;
        length = n;
        return qorarray_success;
    }

    // Sets length to n with geometric growth: grows to n * growthfactor
    // when the capacity is too small, and shrinks to exactly n only once n
    // falls below capacity / growthfactor, so alternating appends and
    // removals do not reallocate every time.
    int resize_insert(long n)
    {
        if (n <= 0) {
            if (reserve(0) != qorarray_success) return qorarray_failure;
            length = 0;
            return qorarray_success;
        }
        int res = qorarray_success;
        if (!(growthfactor > 1.0)) {
            res = reserve(n);
        } else if (capacity < n) {
            long grown = static_cast<long>(static_cast<double>(n) * growthfactor);
            res = reserve(grown > n ? grown : n);
        } else {
            long threshold = static_cast<long>((1.0 / growthfactor) * static_cast<double>(capacity));
            if (n >= threshold) {
                length = n;
                return qorarray_success;
            }
            res = reserve(n);
        }
        if (res != qorarray_success) return qorarray_failure;
        length = n;
        return qorarray_success;
    }

    // Inserts a copy of val at pos, shifting later elements right. A pos
    // past the end extends the array; the elements in between keep their
    // values (default values when freshly allocated).
    int insert(long pos, const T& val)
    {
        if (pos < 0) return qorarray_failure;
        // val may be an element of this array: copy it before reallocating.
        T v(val);
        if (pos <= length) {
            long oldlength = length;
            if (resize_insert(oldlength + 1) != qorarray_success) return qorarray_failure;
            for (long i = oldlength - 1; i >= pos; --i) data[i + 1] = std::move(data[i]);
            data[pos] = v;
            return qorarray_success;
        }
        if (resize_insert(pos + 1) != qorarray_success) return qorarray_failure;
        data[pos] = v;
        return qorarray_success;
    }

    int append(const T& val) { return insert(length, val); }
    int push_back(const T& val) { return append(val); }
};

} // namespace qor

#endif
