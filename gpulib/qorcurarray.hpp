// curarray<T>: a ragged array (a list of sub-arrays of different lengths)
// mirrored between host memory and the memory of one GPU. The host record
// keeps the host sub-arrays and, beside them, its own list of the device
// addresses of their device copies; the device record holds the device
// lists of lengths and addresses, so a kernel indexes devarrays[i][k].
//
// The host record owns Narray, hostarrays, devarrays and every host
// sub-array buffer, and through devptr the device record, its two device
// lists and every device sub-array buffer.
#ifndef QORCU_QORCURARRAY_HPP
#define QORCU_QORCURARRAY_HPP

#include <cstddef>
#include <cstdio>
#include <new>
#include <type_traits>

#include "qorcu_constants.hpp"
#include "qorcu_cudafunctions.hpp"
#include "qorcu_platform.hpp"

namespace qorcuda {

template <typename T>
class curarray {
    static_assert(std::is_trivially_copyable<T>::value, "curarray elements are copied byte for byte");

public:
    int device;          // GPU holding the device copy, -1 without one
    curarray<T>* devptr; // host record: device address of the device record; device record: null
    int Narrays;         // number of sub-arrays
    int* Narray;         // sub-array lengths (host or device list)
    T** hostarrays;      // host record: host sub-array buffers; device record: null
    T** devarrays;       // device addresses of the sub-array buffers (host or device list)

    QORCU_HD curarray()
        : device(-1), devptr(nullptr), Narrays(0), Narray(nullptr), hostarrays(nullptr), devarrays(nullptr)
    {
    }

    // The device record owns nothing it could free from device code; the
    // host record releases everything, its device copy included.
    QORCU_HD ~curarray()
    {
        QORCU_DEVICE_OR_HOST(forget(), teardown());
    }

    // Records cross to the device as bytes; a copy would free everything twice.
    curarray(const curarray&) = delete;
    curarray& operator=(const curarray&) = delete;

    // A move hands over everything the host record owns, the device copy
    // (device, devptr) included, and leaves the source empty, as
    // constructed. The target releases what it owned first.
    curarray(curarray&& o) noexcept
        : device(o.device), devptr(o.devptr), Narrays(o.Narrays), Narray(o.Narray), hostarrays(o.hostarrays),
          devarrays(o.devarrays)
    {
        o.forget();
    }
    curarray& operator=(curarray&& o) noexcept
    {
        if (this != &o) {
            teardown();
            device = o.device;
            devptr = o.devptr;
            Narrays = o.Narrays;
            Narray = o.Narray;
            hostarrays = o.hostarrays;
            devarrays = o.devarrays;
            o.forget();
        }
        return *this;
    }

    // Sets the number of sub-arrays: the first min(Narrays, n) keep their
    // buffers, new ones are empty, dropped ones are released (n < 0 counts
    // as 0). An existing device copy stays as it was made, so push and pull
    // refuse it until it is deleted and sent again. Returns 1, or -1 (after
    // a message) when the lists cannot be allocated; nothing changes then.
    int resize(int n)
    {
        if (n < 0) n = 0;
        if (n == Narrays) return qorcu_success;
        int* nlen = nullptr;
        T** nhost = nullptr;
        T** ndev = nullptr;
        if (n > 0) {
            nlen = new (std::nothrow) int[n];
            nhost = new (std::nothrow) T*[n];
            ndev = new (std::nothrow) T*[n];
            if (nlen == nullptr || nhost == nullptr || ndev == nullptr) {
                delete[] nlen;
                delete[] nhost;
                delete[] ndev;
                printf("curarray::resize error: could not allocate the lists of %d sub-arrays.\n", n);
                return qorcu_failure;
            }
        }
        int keep = Narrays < n ? Narrays : n;
        for (int i = 0; i < keep; ++i) {
            nlen[i] = Narray[i];
            nhost[i] = hostarrays[i];
            ndev[i] = devarrays[i];
        }
        for (int i = keep; i < n; ++i) {
            nlen[i] = 0;
            nhost[i] = nullptr;
            ndev[i] = nullptr;
        }
        // Device buffers of dropped sub-arrays stay listed in the device
        // copy, which curarray_device_delete releases from its own list.
        for (int i = keep; i < Narrays; ++i) delete[] hostarrays[i];
        delete[] Narray;
        delete[] hostarrays;
        delete[] devarrays;
        Narray = nlen;
        hostarrays = nhost;
        devarrays = ndev;
        Narrays = n;
        return qorcu_success;
    }

    // Resizes host sub-array i to n elements, keeping the first min(old, n)
    // and zeroing the rest; n <= 0 releases it. The device copy changes only
    // at the next push. Returns 1, or -1 for an index out of range or a
    // failed allocation (after a message; nothing changes then).
    int resize_array(int i, int n)
    {
        if (i < 0 || i >= Narrays) return qorcu_failure;
        if (n == Narray[i]) return qorcu_success;
        if (n <= 0) {
            delete[] hostarrays[i];
            hostarrays[i] = nullptr;
            Narray[i] = 0;
            return qorcu_success;
        }
        T* fresh = new (std::nothrow) T[n];
        if (fresh == nullptr) {
            printf("curarray::resize_array error: could not allocate %d elements for sub-array %d.\n", n, i);
            return qorcu_failure;
        }
        int keep = Narray[i] < n ? Narray[i] : n;
        if (hostarrays[i] == nullptr) keep = 0;
        for (int k = 0; k < keep; ++k) fresh[k] = hostarrays[i][k];
        for (int k = keep; k < n; ++k) fresh[k] = T();
        delete[] hostarrays[i];
        hostarrays[i] = fresh;
        Narray[i] = n;
        return qorcu_success;
    }

    // Creates the device copy from scratch on the current GPU, replacing any
    // old one. Returns 1, or -1 (after a message) when a device allocation or
    // copy failed; no device copy exists then.
    int device_send();

    // Releases the device copy, then every host buffer; the record is left
    // empty, as constructed.
    void teardown();

    // Empties the fields without releasing anything: for records whose
    // pointers are device addresses.
    QORCU_HD void forget()
    {
        device = -1;
        devptr = nullptr;
        Narrays = 0;
        Narray = nullptr;
        hostarrays = nullptr;
        devarrays = nullptr;
    }
};

// Switches the calling thread to a GPU for the lifetime of the scope and
// back to the one that was current before.
class curarray_device_scope {
public:
    explicit curarray_device_scope(int device) : saved_(0), ok_(false)
    {
        if (cudaGetDevice(&saved_) != cudaSuccess) return;
        ok_ = cudaSetDevice(device) == cudaSuccess;
    }
    ~curarray_device_scope() { cudaSetDevice(saved_); }
    curarray_device_scope(const curarray_device_scope&) = delete;
    curarray_device_scope& operator=(const curarray_device_scope&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_;
    bool ok_;
};

namespace curarray_detail {

// Reads the device record into a host temporary; the caller forgets the
// temporary before it is destroyed.
template <typename T>
bool read_record(const curarray<T>* drec, curarray<T>* tmp)
{
    return cudaMemcpy(static_cast<void*>(tmp), static_cast<const void*>(drec), sizeof(curarray<T>), cudaMemcpyDeviceToHost) == cudaSuccess;
}

template <typename T>
bool write_record(curarray<T>* drec, const curarray<T>* tmp)
{
    return cudaMemcpy(static_cast<void*>(drec), static_cast<const void*>(tmp), sizeof(curarray<T>), cudaMemcpyHostToDevice) == cudaSuccess;
}

template <typename T>
std::size_t bytes(int n)
{
    return sizeof(T) * static_cast<std::size_t>(n > 0 ? n : 0);
}

// Opens the device copy of a for push and pull: it must exist, be reachable
// on its GPU, and still have the number of sub-arrays it was made with.
template <typename T>
bool open_device_copy(curarray<T>* a, const char* opname, curarray<T>* tmp)
{
    if (!read_record(a->devptr, tmp)) {
        cuda_errortrap(opname);
        tmp->forget();
        return false;
    }
    if (tmp->Narrays != a->Narrays) {
        printf("%s error: the device copy has %d sub-arrays, the host %d; delete and send it again.\n", opname, tmp->Narrays,
               a->Narrays);
        tmp->forget();
        return false;
    }
    return true;
}

} // namespace curarray_detail

// Releases the device copy: every device sub-array buffer listed in the
// device copy, its two lists and the record. Returns 1, or 0 when there was
// no device copy (nothing happens then).
template <typename T>
int curarray_device_delete(curarray<T>* a)
{
    if (a == nullptr || a->devptr == nullptr) return qorcu_meh;
    {
        curarray_device_scope scope(a->device);
        curarray<T> tmp;
        if (curarray_detail::read_record(a->devptr, &tmp)) {
            // The device's own list of addresses is authoritative: it still
            // holds the buffers of sub-arrays dropped on the host since.
            T** addrs = tmp.Narrays > 0 ? new (std::nothrow) T*[tmp.Narrays] : nullptr;
            if (addrs != nullptr &&
                cudaMemcpy(addrs, tmp.devarrays, curarray_detail::bytes<T*>(tmp.Narrays), cudaMemcpyDeviceToHost) == cudaSuccess) {
                for (int i = 0; i < tmp.Narrays; ++i) cudaFree(addrs[i]);
            } else {
                for (int i = 0; i < a->Narrays; ++i) cudaFree(a->devarrays[i]);
            }
            delete[] addrs;
            cudaFree(tmp.devarrays);
            cudaFree(tmp.Narray);
        }
        tmp.forget();
        cudaFree(a->devptr);
        for (int i = 0; i < a->Narrays; ++i) a->devarrays[i] = nullptr;
        a->devptr = nullptr;
        a->device = -1;
    }
    return qorcu_success;
}

template <typename T>
int curarray<T>::device_send()
{
    if (devptr != nullptr) curarray_device_delete(this);
    if (cudaGetDevice(&device) != cudaSuccess) {
        cuda_errortrap("curarray device_send cuda error:");
        device = -1;
        return qorcu_failure;
    }

    curarray<T> tmp;
    tmp.device = device;
    tmp.Narrays = Narrays;
    bool ok = true;
    ok = ok && cudaMalloc(reinterpret_cast<void**>(&tmp.Narray), curarray_detail::bytes<int>(Narrays)) == cudaSuccess;
    ok = ok && cudaMemcpy(tmp.Narray, Narray, curarray_detail::bytes<int>(Narrays), cudaMemcpyHostToDevice) == cudaSuccess;
    for (int i = 0; i < Narrays; ++i) {
        cudaFree(devarrays[i]);
        devarrays[i] = nullptr;
        if (!ok || Narray[i] <= 0) continue;
        ok = cudaMalloc(reinterpret_cast<void**>(&devarrays[i]), curarray_detail::bytes<T>(Narray[i])) == cudaSuccess;
        ok = ok && cudaMemcpy(devarrays[i], hostarrays[i], curarray_detail::bytes<T>(Narray[i]), cudaMemcpyHostToDevice) == cudaSuccess;
    }
    ok = ok && cudaMalloc(reinterpret_cast<void**>(&tmp.devarrays), curarray_detail::bytes<T*>(Narrays)) == cudaSuccess;
    ok = ok && cudaMemcpy(tmp.devarrays, devarrays, curarray_detail::bytes<T*>(Narrays), cudaMemcpyHostToDevice) == cudaSuccess;
    ok = ok && cudaMalloc(reinterpret_cast<void**>(&devptr), sizeof(curarray<T>)) == cudaSuccess;
    ok = ok && curarray_detail::write_record(devptr, &tmp);

    if (!ok) {
        cuda_errortrap("curarray device_send cuda error:");
        for (int i = 0; i < Narrays; ++i) {
            cudaFree(devarrays[i]);
            devarrays[i] = nullptr;
        }
        cudaFree(tmp.Narray);
        cudaFree(tmp.devarrays);
        cudaFree(devptr);
        devptr = nullptr;
        device = -1;
    }
    tmp.forget();
    return ok ? qorcu_success : qorcu_failure;
}

// Brings the device copy up to date with the host: sub-arrays whose length
// changed get a new device buffer, and every non-empty sub-array is copied.
// Returns 1; -1 when there is no device copy, when Narrays changed since
// the send, or when a runtime call failed (after a "curarray_push cuda
// error:" line). A sub-array whose device buffer could not be allocated is
// left empty on the device, so kernels never see a length without a buffer.
template <typename T>
int curarray_push(curarray<T>* a)
{
    if (a == nullptr || a->devptr == nullptr) return qorcu_failure;
    const char* trap = "curarray_push cuda error:";
    curarray_device_scope scope(a->device);
    if (!scope.ok()) {
        cuda_errortrap(trap);
        return qorcu_failure;
    }
    curarray<T> tmp;
    if (!curarray_detail::open_device_copy(a, "curarray_push", &tmp)) return qorcu_failure;

    int n = a->Narrays;
    T** daddr = n > 0 ? new (std::nothrow) T*[n] : nullptr;
    int* dlen = n > 0 ? new (std::nothrow) int[n] : nullptr;
    if (n > 0 && (daddr == nullptr || dlen == nullptr)) {
        printf("curarray_push error: could not allocate the scratch lists.\n");
        delete[] daddr;
        delete[] dlen;
        tmp.forget();
        return qorcu_failure;
    }
    cudaMemcpy(daddr, tmp.devarrays, curarray_detail::bytes<T*>(n), cudaMemcpyDeviceToHost);
    cudaMemcpy(dlen, tmp.Narray, curarray_detail::bytes<int>(n), cudaMemcpyDeviceToHost);

    for (int i = 0; i < n; ++i) {
        int hlen = a->Narray[i] > 0 ? a->Narray[i] : 0;
        if (hlen != dlen[i] || a->devarrays[i] != daddr[i]) {
            cudaFree(daddr[i]);
            daddr[i] = nullptr;
            a->devarrays[i] = nullptr;
            dlen[i] = 0;
            if (hlen > 0 && cudaMalloc(reinterpret_cast<void**>(&daddr[i]), curarray_detail::bytes<T>(hlen)) == cudaSuccess) {
                a->devarrays[i] = daddr[i];
                dlen[i] = hlen;
            } else {
                daddr[i] = nullptr;
            }
        }
        if (dlen[i] > 0) cudaMemcpy(daddr[i], a->hostarrays[i], curarray_detail::bytes<T>(dlen[i]), cudaMemcpyHostToDevice);
    }

    // The device lists record what the device really holds.
    cudaMemcpy(tmp.Narray, dlen, curarray_detail::bytes<int>(n), cudaMemcpyHostToDevice);
    cudaMemcpy(tmp.devarrays, daddr, curarray_detail::bytes<T*>(n), cudaMemcpyHostToDevice);
    tmp.device = a->device;
    tmp.Narrays = n;
    tmp.devptr = nullptr;
    tmp.hostarrays = nullptr;
    curarray_detail::write_record(a->devptr, &tmp);
    tmp.forget();
    int err = cuda_errortrap(trap);
    delete[] daddr;
    delete[] dlen;
    return err == 0 ? qorcu_success : qorcu_failure;
}

// Brings the host up to date with the device copy: sub-arrays whose device
// length differs get a new host buffer of that length, and every sub-array
// with a buffer on both sides is copied back. Returns 1; -1 when there is
// no device copy, when Narrays changed since the send, or when a step
// failed (after a message).
template <typename T>
int curarray_pull(curarray<T>* a)
{
    if (a == nullptr || a->devptr == nullptr) return qorcu_failure;
    curarray_device_scope scope(a->device);
    int err = cuda_errortrap("dbg1");
    if (!scope.ok()) return qorcu_failure;
    curarray<T> tmp;
    if (!curarray_detail::open_device_copy(a, "curarray_pull", &tmp)) return qorcu_failure;

    int n = a->Narrays;
    T** daddr = n > 0 ? new (std::nothrow) T*[n] : nullptr;
    int* dlen = n > 0 ? new (std::nothrow) int[n] : nullptr;
    err |= cuda_errortrap("dbg2");
    if (n > 0 && (daddr == nullptr || dlen == nullptr)) {
        printf("curarray_pull error: could not allocate the scratch lists.\n");
        delete[] daddr;
        delete[] dlen;
        tmp.forget();
        return qorcu_failure;
    }
    cudaMemcpy(daddr, tmp.devarrays, curarray_detail::bytes<T*>(n), cudaMemcpyDeviceToHost);
    cudaMemcpy(dlen, tmp.Narray, curarray_detail::bytes<int>(n), cudaMemcpyDeviceToHost);
    err |= cuda_errortrap("dbg3");
    tmp.forget();

    bool ok = true;
    for (int i = 0; i < n; ++i) {
        a->devarrays[i] = daddr[i];
        int len = dlen[i] > 0 ? dlen[i] : 0;
        if (len != a->Narray[i]) {
            delete[] a->hostarrays[i];
            a->hostarrays[i] = nullptr;
            if (len > 0) {
                a->hostarrays[i] = new (std::nothrow) T[len];
                if (a->hostarrays[i] == nullptr) {
                    printf("curarray_pull error: could not allocate %d elements for sub-array %d.\n", len, i);
                    len = 0;
                    ok = false;
                }
            }
            a->Narray[i] = len;
        }
        if (a->hostarrays[i] != nullptr && daddr[i] != nullptr) {
            cudaMemcpy(a->hostarrays[i], daddr[i], curarray_detail::bytes<T>(len), cudaMemcpyDeviceToHost);
            char msg[50];
            snprintf(msg, sizeof(msg), "%d dbg %d", i, a->Narray[i]);
            err |= cuda_errortrap(msg);
        }
    }
    delete[] daddr;
    delete[] dlen;
    return (ok && err == 0) ? qorcu_success : qorcu_failure;
}

template <typename T>
void curarray<T>::teardown()
{
    if (devptr != nullptr) curarray_device_delete(this);
    device = -1;
    for (int i = 0; i < Narrays; ++i) {
        delete[] hostarrays[i];
        hostarrays[i] = nullptr;
        devarrays[i] = nullptr;
        Narray[i] = 0;
    }
    delete[] Narray;
    delete[] hostarrays;
    delete[] devarrays;
    forget();
}

// Self-test: 100 sub-arrays sent, resized, pushed, pulled and filled by a
// kernel; prints the sizes of the first five. Returns the result of the
// last error trap (0 when no runtime error was pending).
int test_qorcurarray1();

// Sets element k of every sub-array to k; each thread handles whole
// sub-arrays, grid-stride over the sub-array index.
QORCU_KERNEL void test_qorcurarray1_kf1(curarray<int>* a);

} // namespace qorcuda

#endif
