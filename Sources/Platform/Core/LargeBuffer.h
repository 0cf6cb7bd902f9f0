#pragma once
// Advice for a large buffer about to be filled front to back (decoded audio, say): huge pages,
// where the kernel grants them on request, so the first writes fault in 2 MiB at a time instead
// of 4 KiB (a fault per page dominated filling such buffers).
//
//   std::vector<float> samples;
//   samples.reserve(n);
//   platform::adviseLargeBuffer(samples.data(), samples.capacity() * sizeof(float));
//
// Only advice: nothing fails and the contents are untouched. Thread-safety: any thread.
#include <cstddef>

namespace platform {

void adviseLargeBuffer(void* data, std::size_t bytes);

}  // namespace platform
