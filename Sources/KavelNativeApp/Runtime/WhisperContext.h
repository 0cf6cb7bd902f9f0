#pragma once
// One loaded whisper.cpp model (a context) and the recognition parameters every call uses: the
// library's greedy defaults with the language detected ("auto") on a multilingual model and "en"
// on an English-only one, on the smaller of 4 and the cores this process may use. Each context (one a
// model load) logs that count once, at info level under (BrenvoAudio, ModelRuntime), beside the
// engine's own thread line:
//   "whisper.cpp CPU threads: 2 (the smaller of 4 and the 2 usable cores)"
//
//   auto context = kavel::app::WhisperContext::fromFile("ggml-small.en.bin");
//   for (const auto& s : context->full(samples)) use(s.text, s.startMilliseconds, s.endMilliseconds);
//
// Thread-safety: `full` may be called from several threads; calls queue and run one at a time
// (a context serves one recognition at a time); `abort` from any thread, also during `full`. The
// context is freed with the object.
#include "Platform/ML/EngineThreads.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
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

    /// Loads GGML's CPU code first when no context did (WhisperCpuCode). Throws std::runtime_error
    /// when that code or the file does not load (or when the program was built without whisper.cpp).
    /// A stop request ends the read of the file at the next tensor: platform::CancellationError.
    static std::unique_ptr<WhisperContext> fromFile(const std::filesystem::path& modelFile, std::stop_token stop = {});
    /// The threads a context created now recognises on: the smaller of 4 and the cores of the
    /// process's CPU affinity, not the machine's. whisper.cpp's own pool waits at every barrier
    /// for a thread that has no core: 4 threads on 2 cores took about 3x as long as 2.
    static int threadsForUsableCores() { return std::min(4, platform::ml::usableCoreCount()); }
    ~WhisperContext();
    WhisperContext(const WhisperContext&) = delete;
    WhisperContext& operator=(const WhisperContext&) = delete;

    /// Recognises 16 kHz mono samples. Throws std::invalid_argument for an empty list and
    /// std::runtime_error when the recognition fails or was aborted. Segments whose text is
    /// unavailable are left out.
    std::vector<Segment> full(std::span<const float> samples);
    /// Ends the recognition under way at its next step, and every later one at once: for a context
    /// whose engine shuts down, so that nothing waits for a recognition nobody will use.
    void abort();
    /// The threads of every recognition on this context (fixed when it was created).
    int threadCount() const;

private:
    struct Impl;
    explicit WhisperContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
};

}  // namespace kavel::app
