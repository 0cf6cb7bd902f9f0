#pragma once
// The application's single entry to speech recognition. It owns the four backends (the engine's
// Parakeet recogniser, whisper.cpp, Qwen3 ASR, the Nemotron streaming model), the voice-activity
// detector and the online diarizer; prepares them with progress; and sends every request to the
// backend its BackendOption names ("brenvoaudio", "whisper", "nemotron", "qwen"; any other id
// goes to Parakeet). Results are trimmed text with timed segments, cleaned of fillers and
// corrected with the user's custom words.
//
//   kavel::app::TranscriptionCoordinator coordinator({.mainQueue = mainExecutor});
//   coordinator.preload(option, [](double f, std::optional<std::string> m) { … });   // warm-up
//   auto result = coordinator.transcribeDictation(samples, option, false, customWords);
//   auto chunk = coordinator.transcribeMeetingChunk(chunkFile, option, false, customWords);
//   auto speakers = coordinator.diarizeSystemAudio(systemAudioFile);                  // or none
//   coordinator.shutdown();                                                          // returns at once
//
// A whisper model whose file is not on disk is fetched in the background while a known whisper
// file that is on disk dictates (WhisperCppTranscriber::loadModelOrStandIn): with such a file
// a preload returns without waiting for the network.
// The detector and the diarizer are loaded at most once and kept for the life of the object (a
// failed load is only logged and tried again by the next preload). Requests never load anything:
// a backend that is not loaded answers with its own not-loaded error.
// Errors of the coordinator itself are platform::DomainError with domain "Kavel", code 1.
// Thread-safety: every operation may be called from any thread and requests may overlap. Each
// backend serialises its own recognitions (Parakeet and whisper.cpp queue theirs), diarizations
// run one at a time, and the shared detector serialises its own work.
#include "BrenvoAudio/ASR/ASRResult.h"
#include "BrenvoAudio/Diarizer/DiarizationResult.h"
#include "BrenvoAudio/Diarizer/DiarizerManager.h"
#include "BrenvoAudio/VAD/VadManager.h"
#include "KavelNativeApp/Runtime/BackendOption.h"
#include "KavelNativeApp/Runtime/BrenvoAudioTranscriber.h"
#include "KavelNativeApp/Runtime/CustomWord.h"
#include "KavelNativeApp/Runtime/NemotronStreamingTranscriber.h"
#include "KavelNativeApp/Runtime/Qwen3AsrTranscriber.h"
#include "KavelNativeApp/Runtime/SpeechTranscriptionResult.h"
#include "KavelNativeApp/Runtime/TemporaryWav.h"
#include "KavelNativeApp/Runtime/TranscriptionProgress.h"
#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kavel::app {

class TranscriptionCoordinator {
public:
    struct Options {
        /// Where the Parakeet and Qwen3 loaders post progress; none: they call the callback directly.
        std::shared_ptr<platform::MainExecutor> mainQueue{};
        /// Whether the Nemotron and Qwen3 backends may run (the platform gate; always so on Linux).
        bool newerBackendsSupported = true;
        WhisperCppTranscriber::Settings whisper{};
        NemotronModelMirror::Settings nemotron{};
        /// A diarizer already prepared, used instead of loading the engine's; none: preparation loads it.
        std::shared_ptr<brenvo::DiarizerManager> diarizer{};
    };

    TranscriptionCoordinator();
    explicit TranscriptionCoordinator(Options options);
    /// Waits for shutdown tasks that are still running.
    ~TranscriptionCoordinator();
    TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
    TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

    /// The lazily created Nemotron and Qwen3 backends (created on first use, then the same object).
    std::shared_ptr<NemotronStreamingTranscriber> nemotronTranscriber();
    std::shared_ptr<NemotronStreamingTranscriber> getNemotronTranscriber();
    std::shared_ptr<Qwen3AsrTranscriber> qwen3Transcriber();

    /// Only the named backend for Parakeet and whisper.cpp; everything `preload` does otherwise.
    /// An unknown id fails at once, before anything is loaded.
    void preloadOnboarding(const BackendOption& backend, const ProgressCallback& progress = {});
    /// The detector, the diarizer (both only logged when they fail), then the named backend (its
    /// loader's errors end the call), with the Nemotron warm-up for "nemotron".
    void preload(const BackendOption& backend, const ProgressCallback& progress = {});

    SpeechTranscriptionResult transcribeDictation(std::span<const float> samples, const BackendOption& backend,
                                                  bool multilingual,
                                                  const std::vector<CustomWordDictionary>& customWords);
    SpeechTranscriptionResult transcribeMeeting(const std::filesystem::path& file, const BackendOption& backend,
                                                bool multilingual,
                                                const std::vector<CustomWordDictionary>& customWords);
    /// As transcribeMeeting, but a chunk in which no detector window has a speech probability
    /// above 0.5 answers empty without recognition (no detector, or a detector error: recognised).
    SpeechTranscriptionResult transcribeMeetingChunk(const std::filesystem::path& file, const BackendOption& backend,
                                                     bool multilingual,
                                                     const std::vector<CustomWordDictionary>& customWords);
    /// Speaker segments of a whole recording, or none when no usable diarizer is loaded.
    std::optional<brenvo::DiarizationResult> diarizeSystemAudio(const std::filesystem::path& file);

    std::shared_ptr<brenvo::VadManager> getVadManager();
    /// Returns at once; a background task releases the backends' models (not the detector and diarizer).
    void shutdown();
    /// The preparations under way stop at their next check (a whisper.cpp download at once) and
    /// fail with platform::CancellationError, and so does every later one: for a program that quits.
    void cancelPreparations();
    /// Blocks until every shutdown task started so far has finished.
    void waitForShutdown();
    /// Removes from the model folders (whisper.cpp's, the Nemotron mirror's and the engine's) the
    /// partial downloads that an earlier run left, ended mid-transfer: those older than this
    /// process. Returns how many went (logged when any did). For the program's start.
    std::size_t removeLeftoverDownloads();

    BrenvoAudioTranscriber& brenvoTranscriber() { return *brenvoTranscriber_; }
    WhisperCppTranscriber& whisperTranscriber() { return *whisperTranscriber_; }

    /// Filler filter on the text, then the custom words (when there are any); segments unchanged.
    static SpeechTranscriptionResult cleanUp(SpeechTranscriptionResult result,
                                             const std::vector<CustomWordDictionary>& customWords);
    static SpeechTranscriptionResult applyCustomWords(SpeechTranscriptionResult result,
                                                      const std::vector<CustomWordDictionary>& customWords);

    /// Parakeet's answer: one segment per token timing (texts as given), else one segment from 0
    /// to the audio's duration, else none.
    static SpeechTranscriptionResult resultFromParakeet(const brenvo::ASRResult& result);
    /// A whole-text answer: the given segments when the trimmed text is not empty, else none.
    static SpeechTranscriptionResult resultFromText(std::string_view text, std::vector<SpeechSegment> segments);

    static std::array<std::uint8_t, TemporaryWav::headerSize> wavHeader(std::uint32_t dataSize) {
        return TemporaryWav::header(dataSize);
    }
    static std::filesystem::path writeTemporaryWav(std::span<const float> samples) {
        return TemporaryWav::write(samples);
    }

private:
    void prepareDetectorAndDiarizer(const std::stop_token& stop);
    void requireNewerBackends(const char* message) const;
    SpeechTranscriptionResult route(std::span<const float> samples, const BackendOption& backend, bool multilingual);
    SpeechTranscriptionResult route(const std::filesystem::path& file, const BackendOption& backend, bool multilingual);
    SpeechTranscriptionResult transcribeWithBrenvoAudio(const std::filesystem::path& file);
    SpeechTranscriptionResult transcribeWithWhisperCpp(const std::filesystem::path& file);
    SpeechTranscriptionResult transcribeWithQwen3(const std::filesystem::path& file, bool multilingual);
    SpeechTranscriptionResult transcribeWithQwen3(std::span<const float> samples, bool multilingual);
    SpeechTranscriptionResult transcribeWithNemotron(const std::filesystem::path& file);

    Options options_;
    std::shared_ptr<BrenvoAudioTranscriber> brenvoTranscriber_;
    std::shared_ptr<WhisperCppTranscriber> whisperTranscriber_;

    std::mutex stateMutex_;  // guards the four fields below, held only briefly
    std::shared_ptr<NemotronStreamingTranscriber> nemotronTranscriber_;
    std::shared_ptr<Qwen3AsrTranscriber> qwen3Transcriber_;
    std::shared_ptr<brenvo::VadManager> vadManager_;
    std::shared_ptr<brenvo::DiarizerManager> diarizerManager_;

    std::mutex componentsMutex_;   // one detector/diarizer preparation at a time
    std::mutex diarizationMutex_;  // the diarizer is not safe for concurrent use
    std::mutex shutdownMutex_;
    std::vector<std::thread> shutdownTasks_;
    std::stop_source preparationStop_;
};

}  // namespace kavel::app
