/*
 * Loads a whisper.cpp model through a reader that can be stopped, and runs recognitions on it one
 * at a time. fromFile loads the CPU code, then the model, then fixes the parameters that every
 * full() call reuses. The two ways to stop are separate: a stop token ends a load, while abort()
 * sets an atomic flag that whisper.cpp polls during a recognition and that full() checks before
 * starting one.
 */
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

    // An element size of 1 makes fread return bytes, the unit the loader expects. The stop is
    // checked before each read, so a read already begun runs to its end.
    static size_t read(void* self, void* output, size_t size) {
        auto& source = *static_cast<StoppableFile*>(self);
        return source.stop.stop_requested() ? 0 : std::fread(output, 1, size, source.file);
    }
    // A read error counts as the end too, so that a loader reading until eof does not loop on a
    // file that yields nothing more.
    static bool eof(void* self) {
        auto& source = *static_cast<StoppableFile*>(self);
        return source.stop.stop_requested() || std::feof(source.file) != 0 || std::ferror(source.file) != 0;
    }
    // Does nothing because the unique_ptr in fromFile owns the file; closing it here as well would
    // close it twice.
    static void close(void*) {}
};

bool isAborted(void* flag) {
    return static_cast<std::atomic<bool>*>(flag)->load();
}

}  // namespace

// Has no destructor that frees context: WhisperContext's destructor does that, and fromFile must
// do it itself when it gives up before a WhisperContext exists.
struct WhisperContext::Impl {
    whisper_context* context = nullptr;
    whisper_full_params parameters{};
    std::atomic<bool> aborted{false};
};

std::unique_ptr<WhisperContext> WhisperContext::fromFile(const std::filesystem::path& modelFile, std::stop_token stop) {
    // Comes before any other whisper.cpp call, and throws when the CPU code cannot be loaded,
    // before the model file is opened.
    WhisperCpuCode::load();
    auto impl = std::make_unique<Impl>();
    whisper_context_params contextParameters = whisper_context_default_params();
    contextParameters.use_gpu = false;  // this build has the CPU backend only
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(modelFile.c_str(), "rb"), &std::fclose);
    if (file) {
        StoppableFile source{file.get(), std::move(stop)};
        whisper_model_loader loader{&source, &StoppableFile::read, &StoppableFile::eof, &StoppableFile::close};
        impl->context = whisper_init_with_params(&loader, contextParameters);
        // Asked through source.stop, since stop was moved from. It is checked before the null test
        // below, so that a stopped load reports a cancellation and not an unreadable file; a load
        // that completed just before the stop is discarded as well.
        if (source.stop.stop_requested()) {
            if (impl->context) whisper_free(impl->context);
            throw platform::CancellationError();
        }
    }
    // Reached both when the file did not open and when whisper.cpp rejected its content.
    if (!impl->context) {
        throw std::runtime_error("whisper.cpp could not read the model file " + modelFile.filename().string());
    }
    impl->parameters = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    impl->parameters.abort_callback = &isAborted;
    // The address stays valid when impl moves into the WhisperContext, because only the pointer
    // moves and the Impl stays where it is on the heap.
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
    if (impl_ && impl_->context) whisper_free(impl_->context);
}

void WhisperContext::abort() {
    // Takes no lock: full() holds mutex_ for the whole recognition, so waiting for it would defeat
    // the abort. The flag is never cleared, so the context stays unusable for recognition.
    impl_->aborted = true;
}

int WhisperContext::threadCount() const {
    return impl_->parameters.n_threads;
}

std::vector<WhisperContext::Segment> WhisperContext::full(std::span<const float> samples) {
    if (samples.empty()) throw std::invalid_argument("No audio samples to transcribe");
    std::lock_guard lock(mutex_);
    // Checked once the lock is held, so that calls queued behind an aborted recognition fail
    // without starting their own.
    if (impl_->aborted) throw std::runtime_error("whisper.cpp transcription aborted: the engine shut down");
    if (whisper_full(impl_->context, impl_->parameters, samples.data(), static_cast<int>(samples.size())) != 0) {
        // whisper_full returns non-zero for an abort as for a real failure; the flag tells them
        // apart.
        throw std::runtime_error(impl_->aborted ? "whisper.cpp transcription aborted: the engine shut down"
                                                : "whisper.cpp transcription failed");
    }
    // Filled while the lock is still held, because the next whisper_full on this context replaces
    // its segments. A start tick of 150 becomes 1500 ms.
    std::vector<Segment> segments;
    const int count = whisper_full_n_segments(impl_->context);
    for (int i = 0; i < count; ++i) {
        const char* text = whisper_full_get_segment_text(impl_->context, i);
        if (!text) continue;
        // Segment times come in 10 ms ticks.
        segments.push_back({text, whisper_full_get_segment_t0(impl_->context, i) * 10,
                            whisper_full_get_segment_t1(impl_->context, i) * 10});
    }
    return segments;
}

}  // namespace kavel::app
