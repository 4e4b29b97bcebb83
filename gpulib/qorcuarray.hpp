// cuarray<T>: an owning array of plain elements whose record has the same
// layout on the host and in device memory. The host keeps a handle (a
// pointer to a cuarray<T> that lives in device memory) to its device copy.
#ifndef QORCU_QORCUARRAY_HPP
#define QORCU_QORCUARRAY_HPP

#include <type_traits>

#include "qorcu_platform.hpp"

namespace qorcuda {

template <typename T>
class cuarray {
    static_assert(std::is_trivially_copyable<T>::value, "cuarray elements are copied byte for byte");
    static_assert(std::is_default_constructible<T>::value, "cuarray fills new elements with T()");

public:
    int length;
    T* data;

    QORCU_HD cuarray() : length(0), data(nullptr) {}

    QORCU_HD ~cuarray()
    {
        if (data != nullptr) {
            qorcu_release_owned(data);
            data = nullptr;
        }
        length = 0;
    }

    // Copying would free one buffer twice; records cross to the device as
    // bytes, never through these.
    cuarray(const cuarray&) = delete;
    cuarray& operator=(const cuarray&) = delete;

    // A move hands the buffer over and leaves the source empty (length 0,
    // no buffer), so arrays can be returned by value and kept in standard
    // containers. The target's own buffer is released first. A device copy
    // is reached through a handle the caller keeps, which a move leaves
    // alone.
    QORCU_HD cuarray(cuarray&& o) noexcept : length(o.length), data(o.data)
    {
        o.length = 0;
        o.data = nullptr;
    }
    QORCU_HD cuarray& operator=(cuarray&& o) noexcept
    {
        if (this != &o) {
            if (data != nullptr) qorcu_release_owned(data);
            length = o.length;
            data = o.data;
            o.length = 0;
            o.data = nullptr;
        }
        return *this;
    }

    // Keeps the first min(length, n) elements and value-initialises the rest.
    // n < 1 empties the array; from a non-empty array, n = 0 leaves a
    // zero-length buffer. A negative n raises the array-new length error.
    void resize(int n)
    {
        if (n == length) return;
        if (n < 1) {
            delete[] data;
            data = nullptr;
            length = 0;
            // Array-new of a negative count raises its length error here;
            // a count of 0 leaves a zero-length buffer.
            data = new T[n];
            return;
        }
        T* fresh = new T[n];
        const T fill = T();
        const int keep = data != nullptr ? (length < n ? length : n) : 0;
        for (int i = 0; i < keep; ++i) fresh[i] = data[i];
        for (int i = keep; i < n; ++i) fresh[i] = fill;
        delete[] data;
        data = fresh;
        length = n;
    }

    // Replaces the device copy. Results: 1 success; -1 device record
    // allocation failed; -2 device element buffer allocation failed; -3 the
    // element copy failed; -4 device record allocation of an empty array
    // failed. On failure the handle is left null and nothing stays allocated,
    // so a later device_free never reads an unwritten device record.
    int _device_send_overwrite(cuarray<T>** dev)
    {
        if (*dev != nullptr) device_free(dev);

        if (length >= 0 && data != nullptr) {
            if (cudaMalloc(reinterpret_cast<void**>(dev), sizeof(cuarray<T>)) != cudaSuccess) {
                *dev = nullptr;
                return -1;
            }
            T* dbuf = nullptr;
            if (cudaMalloc(reinterpret_cast<void**>(&dbuf), sizeof(T) * static_cast<size_t>(length)) != cudaSuccess) {
                cudaFree(*dev);
                *dev = nullptr;
                return -2;
            }
            int res = copy_record_to(*dev, length, dbuf);
            if (res == 1 && cudaMemcpy(dbuf, data, sizeof(T) * static_cast<size_t>(length), cudaMemcpyHostToDevice) != cudaSuccess)
                res = -3;
            if (res != 1) {
                cudaFree(dbuf);
                cudaFree(*dev);
                *dev = nullptr;
                return -3;
            }
        } else {
            if (cudaMalloc(reinterpret_cast<void**>(dev), sizeof(cuarray<T>)) != cudaSuccess) {
                *dev = nullptr;
                return -4;
            }
            if (copy_record_to(*dev, 0, nullptr) != 1) {
                cudaFree(*dev);
                *dev = nullptr;
                return -4;
            }
        }
        return 1;
    }

    // Brings the device copy up to date, reusing its buffer when the length
    // is unchanged. Results: 1 success, -1 the element copy failed, or the
    // result of _device_send_overwrite.
    int device_send(cuarray<T>** dev)
    {
        if (*dev == nullptr) return _device_send_overwrite(dev);
        int dlength = 0;
        T* ddata = nullptr;
        if (read_record_from(*dev, &dlength, &ddata) != 1) return _device_send_overwrite(dev);
        if (dlength != length) return _device_send_overwrite(dev);
        if (length > 0 && cudaMemcpy(ddata, data, sizeof(T) * static_cast<size_t>(length), cudaMemcpyHostToDevice) != cudaSuccess)
            return -1;
        return 1;
    }

    // Releases the device copy and nulls the handle.
    void device_free(cuarray<T>** dev)
    {
        if (*dev == nullptr) return;
        int dlength = 0;
        T* ddata = nullptr;
        if (read_record_from(*dev, &dlength, &ddata) == 1 && ddata != nullptr) cudaFree(ddata);
        cudaFree(*dev);
        *dev = nullptr;
    }

private:
    // The device record is written and read as raw bytes through a host
    // temporary; the temporary is cleared before it is destroyed, so its
    // destructor never frees a device address.
    static int copy_record_to(cuarray<T>* drec, int n, T* dbuf)
    {
        cuarray<T> tmp;
        tmp.length = n;
        tmp.data = dbuf;
        cudaError_t e = cudaMemcpy(static_cast<void*>(drec), static_cast<const void*>(&tmp), sizeof(cuarray<T>), cudaMemcpyHostToDevice);
        tmp.data = nullptr;
        tmp.length = 0;
        return e == cudaSuccess ? 1 : -1;
    }

    static int read_record_from(const cuarray<T>* drec, int* n, T** dbuf)
    {
        cuarray<T> tmp;
        cudaError_t e = cudaMemcpy(static_cast<void*>(&tmp), static_cast<const void*>(drec), sizeof(cuarray<T>), cudaMemcpyDeviceToHost);
        *n = tmp.length;
        *dbuf = tmp.data;
        tmp.data = nullptr;
        tmp.length = 0;
        return e == cudaSuccess ? 1 : -1;
    }
};

// Self-test: a 100-element array summed on the device prints 4950.
void test_cuarray();
float test_cuarray_sum(cuarray<float>* q);

} // namespace qorcuda

#endif
