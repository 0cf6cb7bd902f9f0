#pragma once
// The structure of a whisper.cpp model file, walked as whisper.cpp's loader reads it, before the
// loader sees it. The loader trusts the file: a tensor of 191 dimensions writes past its array of
// four, a head count of 0 divides by zero, a width of 0 or one the heads do not divide stops the
// process at an assertion, a layer or context count no memory holds aborts, and a vocabulary word
// whose length reads the next word's bytes asks for gigabytes. A file that passes has:
//   - a header whose counts are positive and agree (one width for audio and text, heads that divide
//     it, a weight type GGML knows, widths whole blocks of that type), announcing no more weight
//     bytes than the file holds;
//   - mel filters of the header's mel count over whisper.cpp's FFT bins, within the file;
//   - a vocabulary of at most the header's token count, every word within the file;
//   - at least one tensor, each of 1 to 4 dimensions of at least 1, a name GGML can keep, a type
//     GGML knows, a first dimension of whole blocks, its data within the file, and nothing after
//     the last.
// The bounds are whisper.cpp's format, not the sizes of today's models: every model GGML offers
// (tiny … large-v3, turbo; f32, f16, q4_0 … q8_0) passes. Whether each tensor is one the model
// needs, of the right shape, stays the loader's check: it refuses those files without harm.
//
//   kavel::app::WhisperModelFileCheck::check(file, "ggml-small.en.bin");
//   // throws WhisperModelFileCheck::Damaged: "the model file ggml-small.en.bin is damaged:
//   // tensor 3 has 191 dimensions"
//
// Thread-safety: stateless; the file is read from its start and left there.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace kavel::app {

class WhisperModelFileCheck {
public:
    /// The file and the first fault found.
    class Damaged : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    /// Reads the open file's structure, skipping the weights, and seeks back to its start.
    /// Throws Damaged, naming `modelFile`'s file name, for a file the loader must not read, a read
    /// error included.
    static void check(std::FILE* file, const std::filesystem::path& modelFile);
};

}  // namespace kavel::app
