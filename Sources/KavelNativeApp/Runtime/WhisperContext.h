#pragma once
// One loaded whisper.cpp model (a context) and the recognition parameters every call uses: the
// library's greedy defaults (at most 4 threads) with the language detected ("auto") on a multilingual
// model and "en" on an English-only one.
//
//   auto context = kavel::app::WhisperContext::fromFile("ggml-small.en.bin");
//   for (const auto& s : context->full(samples)) use(s.text, s.startMilliseconds, s.endMilliseconds);
//
// Thread-safety: `full` may be called from several threads; calls queue and run one at a time
// (a context serves one recognition at a time). The context is freed with the object.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kavel::app {

class WhisperContext {
public:
    struct Segment {
        std::string text;  // as whisper.cpp gives it (usually with a leading space)
        std::int64_t startMilliseconds = 0;
        std::int64_t endMilliseconds = 0;
    };

    /// Throws std::runtime_error when whisper.cpp cannot create a context from the file (or when
    /// the program was built without whisper.cpp).
    static std::unique_ptr<WhisperContext> fromFile(const std::filesystem::path& modelFile);
    ~WhisperContext();
    WhisperContext(const WhisperContext&) = delete;
    WhisperContext& operator=(const WhisperContext&) = delete;

    /// Recognises 16 kHz mono samples. Throws std::invalid_argument for an empty list and
    /// std::runtime_error when the recognition fails. Segments whose text is unavailable are left out.
    std::vector<Segment> full(std::span<const float> samples);

private:
    struct Impl;
    explicit WhisperContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
};

}  // namespace kavel::app
