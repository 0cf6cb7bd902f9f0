#pragma once
// Advice for a large buffer about to be filled front to back (decoded audio, say): huge pages,
// where the kernel grants them on request, so the first writes fault in 2 MiB at a time instead
// of 4 KiB (a fault per page dominated filling such buffers).
//
//   std::vector<float> samples;
//   samples.reserve(n);
//   platform::adviseLargeBuffer(samples.data(), samples.capacity() * sizeof(float));
//
// Only advice: nothing fails and the contents are untouched.
//
// A scratch buffer of its own (work that needs a large buffer only while it runs): a mapping
// aligned to huge pages, so all of it gets them where the kernel grants them, not only the whole
// huge pages inside a malloc block, faulted in at once. Zero at first; unmapped on destruction.
//
//   platform::HugePageBuffer joined(n * sizeof(float));
//   float* samples = joined.as<float>();
//
// Thread-safety: any thread; one buffer is plain memory.
#include <cstddef>

namespace platform {

void adviseLargeBuffer(void* data, std::size_t bytes);

class HugePageBuffer {
public:
    /// Throws std::bad_alloc when the mapping fails. Zero bytes map nothing.
    explicit HugePageBuffer(std::size_t bytes);
    ~HugePageBuffer();
    HugePageBuffer(const HugePageBuffer&) = delete;
    HugePageBuffer& operator=(const HugePageBuffer&) = delete;

    template <typename T>
    T* as() const {
        return static_cast<T*>(data_);
    }
    std::size_t size() const { return bytes_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappedBytes_ = 0;
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace platform
