#include "KavelNativeApp/Runtime/WhisperContext.h"

#include "KavelNativeApp/Runtime/WhisperCpuCode.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Log/UnifiedLog.h"

#include <whisper.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kavel::app {

namespace {

void logThreadCount(int threads, int cores) {
    platform::UnifiedLog::emit("BrenvoAudio", "ModelRuntime", platform::LogType::info,
                               "whisper.cpp CPU threads: " + std::to_string(threads) + " (the smaller of 4 and the " +
                                   std::to_string(cores) + " usable cores)");
}

// The model file as whisper.cpp's loader reads it. A stop request reads as the end of the file:
// whisper.cpp then finds tensors missing and gives up without reading the rest.
struct StoppableFile {
    std::FILE* file = nullptr;
    std::stop_token stop;

    static size_t read(void* self, void* output, size_t size) {
        auto& source = *static_cast<StoppableFile*>(self);
        return source.stop.stop_requested() ? 0 : std::fread(output, 1, size, source.file);
    }
    static bool eof(void* self) {
        auto& source = *static_cast<StoppableFile*>(self);
        return source.stop.stop_requested() || std::feof(source.file) != 0 || std::ferror(source.file) != 0;
    }
    static void close(void*) {}
};

bool isAborted(void* flag) {
    return static_cast<std::atomic<bool>*>(flag)->load();
}

// whisper.cpp keeps the mel spectrogram of the last recognition's whole audio in its state (1.9 MB a
// minute), and its buffers only grow: after a meeting's system audio the state would hold that
// meeting's size until the process ends. A recognition longer than any dictation or meeting chunk
// is followed by a new state instead.
constexpr std::size_t longestKeptRecognitionSamples = 90 * 16000;

}  // namespace

struct WhisperContext::Impl {
    whisper_context* context = nullptr;
    whisper_state* state = nullptr;  // none after a renewal that failed: made again by the next call
    whisper_full_params parameters{};
    std::atomic<bool> aborted{false};
};

std::unique_ptr<WhisperContext> WhisperContext::fromFile(const std::filesystem::path& modelFile, std::stop_token stop) {
    WhisperCpuCode::load();
    auto impl = std::make_unique<Impl>();
    whisper_context_params contextParameters = whisper_context_default_params();
    contextParameters.use_gpu = false;  // this build has the CPU backend only
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(modelFile.c_str(), "rb"), &std::fclose);
    if (file) {
        StoppableFile source{file.get(), std::move(stop)};
        whisper_model_loader loader{&source, &StoppableFile::read, &StoppableFile::eof, &StoppableFile::close};
        impl->context = whisper_init_with_params_no_state(&loader, contextParameters);
        if (source.stop.stop_requested()) {
            if (impl->context) whisper_free(impl->context);
            throw platform::CancellationError();
        }
    }
    if (!impl->context) {
        throw std::runtime_error("whisper.cpp could not read the model file " + modelFile.filename().string());
    }
    impl->state = whisper_init_state(impl->context);
    if (!impl->state) {
        whisper_free(impl->context);
        throw std::runtime_error("whisper.cpp could not set up recognition for " + modelFile.filename().string());
    }
    impl->parameters = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    impl->parameters.abort_callback = &isAborted;
    impl->parameters.abort_callback_user_data = &impl->aborted;
    // Detecting the language costs an encoder pass before the transcription's own, and an
    // English-only model cannot use what it finds.
    impl->parameters.language = whisper_is_multilingual(impl->context) ? "auto" : "en";
    // The library's default counts the machine's cores, whatever the process may use.
    impl->parameters.n_threads = threadsForUsableCores();
    logThreadCount(impl->parameters.n_threads, platform::ml::usableCoreCount());
    return std::unique_ptr<WhisperContext>(new WhisperContext(std::move(impl)));
}

WhisperContext::WhisperContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WhisperContext::~WhisperContext() {
    if (!impl_) return;
    if (impl_->state) whisper_free_state(impl_->state);
    if (impl_->context) whisper_free(impl_->context);
}

void WhisperContext::abort() {
    impl_->aborted = true;
}

int WhisperContext::threadCount() const {
    return impl_->parameters.n_threads;
}

std::vector<WhisperContext::Segment> WhisperContext::full(std::span<const float> samples) {
    if (samples.empty()) throw std::invalid_argument("No audio samples to transcribe");
    std::lock_guard lock(mutex_);
    if (impl_->aborted) throw std::runtime_error("whisper.cpp transcription aborted: the engine shut down");
    if (!impl_->state) impl_->state = whisper_init_state(impl_->context);
    if (!impl_->state) throw std::runtime_error("whisper.cpp could not set up recognition");
    whisper_state* state = impl_->state;
    const int status = whisper_full_with_state(impl_->context, state, impl_->parameters, samples.data(),
                                               static_cast<int>(samples.size()));
    std::vector<Segment> segments;
    const int count = status == 0 ? whisper_full_n_segments_from_state(state) : 0;
    for (int i = 0; i < count; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(state, i);
        if (!text) continue;
        // Segment times come in 10 ms ticks.
        segments.push_back({text, whisper_full_get_segment_t0_from_state(state, i) * 10,
                            whisper_full_get_segment_t1_from_state(state, i) * 10});
    }
    if (samples.size() > longestKeptRecognitionSamples) {
        // The old state goes first: two at once would be the peak of a large model twice.
        whisper_free_state(state);
        impl_->state = whisper_init_state(impl_->context);
    }
    if (status != 0) {
        throw std::runtime_error(impl_->aborted ? "whisper.cpp transcription aborted: the engine shut down"
                                                : "whisper.cpp transcription failed");
    }
    return segments;
}

}  // namespace kavel::app
