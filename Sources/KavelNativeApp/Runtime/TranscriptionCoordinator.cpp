/*
 * Turns audio, given as samples or as a file, into cleaned text with timed segments, by choosing
 * one of four recognisers from the backend id. A preload method loads the models first; requests
 * then pass through route() to one recogniser, whose answer takes a common shape in
 * resultFromParakeet or resultFromText and ends in cleanUp. Meeting chunks pass a voice gate
 * before that, and diarization runs apart from recognition. stateMutex_ covers only the reading
 * and swapping of shared pointers, while longer work holds its own mutex or none. Shutdown runs on
 * threads that use this object, so they are joined before it is destroyed.
 */
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"

#include "BrenvoAudio/Shared/AudioConverter.h"
#include "KavelNativeApp/Runtime/CustomWordMatcher.h"
#include "KavelNativeApp/Runtime/EngineActivity.h"
#include "KavelNativeApp/Runtime/FillerWordFilter.h"
#include "KavelNativeApp/Runtime/LeftoverDownloads.h"
#include "KavelNativeApp/Runtime/RuntimeLog.h"
#include "KavelNativeApp/Runtime/RuntimeText.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/DomainError.h"
#include "Platform/Core/PrivateFile.h"

#include <charconv>
#include <set>
#include <system_error>

namespace kavel::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* parakeetId = "brenvoaudio";
constexpr const char* whisperId = "whisper";
constexpr const char* nemotronId = "nemotron";
constexpr const char* qwenId = "qwen";
// Limits only the excerpt handed to the log; the result returned to the caller keeps its full
// text.
constexpr std::size_t loggedTextLength = 80;

platform::DomainError coordinatorError(const std::string& message) {
    return {"Kavel", 1, message};
}

// Any model name containing "v2" selects v2; every other name, an empty one included, falls
// through to v3.
brenvo::AsrModelVersion parakeetVersion(const BackendOption& backend) {
    return backend.model.find("v2") != std::string::npos ? brenvo::AsrModelVersion::v2 : brenvo::AsrModelVersion::v3;
}

// Three decimals with a point whatever the locale, so 1.23456 gives "1.235". to_chars writes no
// terminating zero, hence the string is built from the range up to result.ptr.
std::string seconds(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

// The line after a recognition quotes the user's words: it stays off standard error.
void logResult(const char* prefix, const std::string& text, double processingTime) {
    runtimeLog::speech(prefix + runtimeLog::prefixCharacters(text, loggedTextLength) + " (took " +
                       seconds(processingTime) + "s)");
}

// Works out the length from the file size alone, without decoding: the bytes after the header, at
// two per sample, divided by the sample rate. With 32,000 bytes after the header that is 16,000
// samples, so 16,000 / sampleRate seconds.
double wavDurationSeconds(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    // An unreadable file or one with nothing after its header counts as zero seconds. The size
    // test also keeps the unsigned subtraction below from wrapping round to a huge number.
    if (error || size <= TemporaryWav::headerSize) return 0;
    return static_cast<double>((size - TemporaryWav::headerSize) / 2) / TemporaryWav::sampleRate;
}

}  // namespace

TranscriptionCoordinator::TranscriptionCoordinator() : TranscriptionCoordinator(Options{}) {}

// options_ is declared first in the class and so is initialised before the members that read it
// here; keep that order. Parakeet and whisper.cpp objects exist from the start, while the Nemotron
// and Qwen3 ones wait for their first use. A diarizer passed in the options makes preparation skip
// its own download.
TranscriptionCoordinator::TranscriptionCoordinator(Options options)
    : options_(std::move(options)),
      brenvoTranscriber_(std::make_shared<BrenvoAudioTranscriber>(options_.mainQueue)),
      whisperTranscriber_(std::make_shared<WhisperCppTranscriber>(options_.whisper)),
      diarizerManager_(options_.diarizer) {}

// Shutdown tasks hold a bare pointer to this object, so they must end while its members still
// exist. Destroying a thread that was never joined would also terminate the process. This does not
// start a shutdown by itself.
TranscriptionCoordinator::~TranscriptionCoordinator() {
    waitForShutdown();
}

// The check and the creation share one lock, so two first callers at the same moment get the same
// object. The returned shared_ptr stays valid after the lock is gone.
std::shared_ptr<NemotronStreamingTranscriber> TranscriptionCoordinator::nemotronTranscriber() {
    std::lock_guard lock(stateMutex_);
    if (!nemotronTranscriber_) nemotronTranscriber_ = std::make_shared<NemotronStreamingTranscriber>(options_.nemotron);
    return nemotronTranscriber_;
}

std::shared_ptr<NemotronStreamingTranscriber> TranscriptionCoordinator::getNemotronTranscriber() {
    return nemotronTranscriber();
}

std::shared_ptr<Qwen3AsrTranscriber> TranscriptionCoordinator::qwen3Transcriber() {
    std::lock_guard lock(stateMutex_);
    if (!qwen3Transcriber_) qwen3Transcriber_ = std::make_shared<Qwen3AsrTranscriber>(options_.mainQueue);
    return qwen3Transcriber_;
}

// Null until a preparation has loaded the detector; callers must test the result.
std::shared_ptr<brenvo::VadManager> TranscriptionCoordinator::getVadManager() {
    std::lock_guard lock(stateMutex_);
    return vadManager_;
}

// Callers run this before they ask for the lazily created backend, so a refused request neither
// builds nor touches it.
void TranscriptionCoordinator::requireNewerBackends(const char* message) const {
    if (!options_.newerBackendsSupported) throw coordinatorError(message);
}

// Loads whichever of the two components is still absent. componentsMutex_ is held for the whole
// load, so a second preload waits here and then finds them ready instead of downloading again.
// stateMutex_ is taken inside it and only to read or store a pointer, so requests are not held up
// by a download.
void TranscriptionCoordinator::prepareDetectorAndDiarizer(const std::stop_token& stop) {
    std::lock_guard preparation(componentsMutex_);
    // This test belongs after the lock above: made earlier, two preloads could both see null and
    // both load the detector.
    if (!getVadManager()) {
        try {
            auto vad = std::make_shared<brenvo::VadManager>(brenvo::VadConfig::defaultConfig(),
                                                            brenvo::DownloadProgressHandler{}, stop);
            {
                std::lock_guard lock(stateMutex_);
                vadManager_ = std::move(vad);
            }
            runtimeLog::line("[kavel-native] Silero VAD loaded");
        } catch (const platform::CancellationError&) {
            // Cancellation has to end the whole preload, so it goes on to the caller. Other
            // failures are logged below and leave the pointer null, which is what makes the next
            // preload try again.
            throw;
        } catch (const std::exception& error) {
            runtimeLog::line(std::string("[kavel-native] VAD load failed (non-critical): ") + error.what());
        }
    }
    bool haveDiarizer = false;
    {
        // Already true when the options supplied a diarizer or an earlier preload succeeded.
        std::lock_guard lock(stateMutex_);
        haveDiarizer = diarizerManager_ != nullptr;
    }
    if (!haveDiarizer) {
        try {
            auto diarizer = std::make_shared<brenvo::DiarizerManager>(brenvo::DiarizerConfig::defaultConfig());
            // Initialised through the local pointer before it is stored in diarizerManager_, so a
            // concurrent diarizeSystemAudio sees either no diarizer or a finished one. If the
            // download or the initialisation throws, nothing is stored.
            diarizer->initialize(brenvo::DiarizerModels::download(std::nullopt, std::nullopt, {}, stop));
            {
                std::lock_guard lock(stateMutex_);
                diarizerManager_ = std::move(diarizer);
            }
            runtimeLog::line("[kavel-native] Speaker diarization loaded");
        } catch (const platform::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            runtimeLog::line(std::string("[kavel-native] Diarization load failed (non-critical): ") + error.what());
        }
    }
}

void TranscriptionCoordinator::preload(const BackendOption& backend, const ProgressCallback& progress) {
    // All preparations share one stop source, and a stop request cannot be withdrawn. After
    // cancelPreparations the check on the next line therefore throws at once.
    const std::stop_token stop = preparationStop_.get_token();
    platform::throwIfCancelled(stop);
    prepareDetectorAndDiarizer(stop);
    // Checked again because the stop may have come while the detector and diarizer were loading,
    // or while there was nothing to load; the backend's model is then not begun.
    platform::throwIfCancelled(stop);
    if (backend.backend == parakeetId) {
        brenvoTranscriber_->loadModels(parakeetVersion(backend), progress, stop);
    } else if (backend.backend == whisperId) {
        whisperTranscriber_->loadModelOrStandIn(backend.model, backend.standInModels(), progress, stop);
    } else if (backend.backend == nemotronId) {
        requireNewerBackends("Kavel requires macOS 15 or later.");
        const auto nemotron = nemotronTranscriber();
        nemotron->loadModels(progress, stop);
        // One silent chunk makes the models ready before the first real request.
        runtimeLog::line("[kavel-native] Nemotron warmup: running silent chunk for ANE compilation...");
        // This stream state belongs to the warm-up alone and is dropped when the branch ends, so
        // the silence does not become context for a later request.
        NemotronStreamingTranscriber::StreamState state = nemotron->makeStreamState();
        try {
            const std::vector<float> silence(NemotronStreamingTranscriber::chunkSamples, 0.0f);
            (void)nemotron->transcribeChunk(silence, state);
        } catch (const std::exception&) {
            // The warm-up's own failure is not the user's; a real request reports its errors.
        }
        runtimeLog::line("[kavel-native] Nemotron warmup complete");
    } else if (backend.backend == qwenId) {
        requireNewerBackends("Kavel requires macOS 15 or later.");
        qwen3Transcriber()->loadModels(progress, stop);
    } else {
        // An unknown id is noticed only here, after the detector and diarizer have been prepared;
        // preloadOnboarding rejects it before loading anything.
        throw coordinatorError("Unknown transcription backend: " + backend.backend);
    }
}

// For Parakeet and whisper.cpp this leaves the detector and diarizer alone. Until a full preload
// loads them, transcribeMeetingChunk recognises each chunk without the voice gate, and
// diarizeSystemAudio has only a diarizer given in the options.
void TranscriptionCoordinator::preloadOnboarding(const BackendOption& backend, const ProgressCallback& progress) {
    const std::stop_token stop = preparationStop_.get_token();
    platform::throwIfCancelled(stop);
    if (backend.backend == parakeetId) {
        brenvoTranscriber_->loadModels(parakeetVersion(backend), progress, stop);
    } else if (backend.backend == whisperId) {
        whisperTranscriber_->loadModelOrStandIn(backend.model, backend.standInModels(), progress, stop);
    } else if (backend.backend == nemotronId || backend.backend == qwenId) {
        // These two take the full path, detector and diarizer included, and preload makes its own
        // cancellation and platform checks.
        preload(backend, progress);
    } else {
        throw coordinatorError("Unknown transcription backend: " + backend.backend);
    }
}

// --- routing ------------------------------------------------------------------------------------

SpeechTranscriptionResult TranscriptionCoordinator::route(std::span<const float> samples, const BackendOption& backend,
                                                          bool multilingual) {
    // Lives until the call returns. Scopes nest: the file overload called below opens another, and
    // transcribeMeetingChunk already holds one when it calls route.
    const EngineActivity::Scope working;
    // Qwen3 takes samples directly and so needs no file; the other recognisers read from a path,
    // which is why the samples are written to a temporary WAV below.
    if (backend.backend == qwenId) return transcribeWithQwen3(samples, multilingual);
    // The guard must be a named local: it then outlives the recognition in the return statement,
    // and its destructor also runs when recognition throws.
    const platform::ScopedFileRemoval file(writeTemporaryWav(samples));
    return route(file.path(), backend, multilingual);
}

SpeechTranscriptionResult TranscriptionCoordinator::route(const fs::path& file, const BackendOption& backend,
                                                          bool multilingual) {
    const EngineActivity::Scope working;
    if (backend.backend == whisperId) return transcribeWithWhisperCpp(file);
    if (backend.backend == nemotronId) return transcribeWithNemotron(file);
    if (backend.backend == qwenId) return transcribeWithQwen3(file, multilingual);
    // Falls through without an error for an unknown id, whereas both preload methods throw for
    // one.
    return transcribeWithBrenvoAudio(file);
}

SpeechTranscriptionResult TranscriptionCoordinator::transcribeWithBrenvoAudio(const fs::path& file) {
    runtimeLog::line("[kavel-native] transcribing with BrenvoAudio: " + file.filename().string());
    const brenvo::ASRResult result = brenvoTranscriber_->transcribe(file);
    logResult("[kavel-native] BrenvoAudio result: ", result.text, result.processingTime);
    return resultFromParakeet(result);
}

SpeechTranscriptionResult TranscriptionCoordinator::transcribeWithWhisperCpp(const fs::path& file) {
    runtimeLog::line("[kavel-native] transcribing with whisper.cpp: " + file.filename().string());
    // Not const, because the loop below moves the segments out of it.
    WhisperCppTranscriber::Transcription result = whisperTranscriber_->transcribe(file);
    logResult("[kavel-native] whisper.cpp result: ", result.text, result.processingTime);
    // whisper's own segment times keep meeting timestamps and speaker matching meaningful.
    std::vector<SpeechSegment> segments;
    for (auto& segment : result.segments) {
        // Trimming serves only the test: a segment of nothing but white space is dropped, while "
        // Hello" is kept with its leading space.
        if (!text::trimWhitespaceAndNewlines(segment.text).empty()) segments.push_back(std::move(segment));
    }
    return resultFromText(result.text, std::move(segments));
}

SpeechTranscriptionResult TranscriptionCoordinator::transcribeWithQwen3(const fs::path& file, bool multilingual) {
    requireNewerBackends("Qwen3 ASR requires macOS 15 or later.");
    runtimeLog::line("[kavel-native] transcribing with Kavel: " + file.filename().string());
    // The recogniser gets the resampled audio, and the duration below is counted from these same
    // samples. It relies on the converter's output being at TemporaryWav::sampleRate.
    const std::vector<float> samples = brenvo::AudioConverter().resampleAudioFile(file);
    const TimedTranscription result = qwen3Transcriber()->transcribe(samples, multilingual);
    logResult("[kavel-native] Kavel result: ", result.text, result.processingTime);
    const double duration = static_cast<double>(samples.size()) / TemporaryWav::sampleRate;
    // Qwen3 gives no timings here, so the whole text becomes one segment from 0 to the end of the
    // audio. resultFromText discards it when the text is blank.
    return resultFromText(result.text, {{0.0, duration, text::trimWhitespaceAndNewlines(result.text)}});
}

SpeechTranscriptionResult TranscriptionCoordinator::transcribeWithQwen3(std::span<const float> samples,
                                                                        bool multilingual) {
    requireNewerBackends("Qwen3 ASR requires macOS 15 or later.");
    runtimeLog::line("[kavel-native] transcribing with Kavel from buffered audio: " + std::to_string(samples.size()) +
                     " samples");
    // The recogniser takes a vector, so the span is copied. Nothing is resampled on this path: the
    // samples must already be at TemporaryWav::sampleRate for the duration below to be right.
    const TimedTranscription result =
        qwen3Transcriber()->transcribe(std::vector<float>(samples.begin(), samples.end()), multilingual);
    logResult("[kavel-native] Kavel buffered result: ", result.text, result.processingTime);
    const double duration = static_cast<double>(samples.size()) / TemporaryWav::sampleRate;
    return resultFromText(result.text, {{0.0, duration, text::trimWhitespaceAndNewlines(result.text)}});
}

SpeechTranscriptionResult TranscriptionCoordinator::transcribeWithNemotron(const fs::path& file) {
    requireNewerBackends("Nemotron requires macOS 15 or later.");
    runtimeLog::line("[kavel-native] transcribing with Nemotron: " + file.filename().string());
    const NemotronStreamingTranscriber::FileTranscription result = nemotronTranscriber()->transcribe(file);
    logResult("[kavel-native] Nemotron result: ", result.text, result.processingTime);
    // One segment for the whole file, as for Qwen3, but its end comes from the file size. If the
    // size cannot be read the segment runs from 0 to 0 and the text is still returned.
    return resultFromText(result.text, {{0.0, wavDurationSeconds(file), text::trimWhitespaceAndNewlines(result.text)}});
}

SpeechTranscriptionResult TranscriptionCoordinator::resultFromParakeet(const brenvo::ASRResult& result) {
    SpeechTranscriptionResult out{text::trimWhitespaceAndNewlines(result.text), {}};
    // An empty list of timings is treated like an absent one, so the text then still gets a
    // segment from the branch below.
    if (result.tokenTimings && !result.tokenTimings->empty()) {
        out.segments.reserve(result.tokenTimings->size());
        // Token texts are copied untrimmed and flagged true as word pieces that carry their own
        // spacing: " Hel" and "lo" stay two segments that can be joined as they are into " Hello".
        // Trimming them would run words together.
        for (const auto& token : *result.tokenTimings)
            out.segments.push_back({token.startTime, token.endTime, token.token, true});
    } else if (!out.text.empty()) {
        out.segments.push_back({0.0, result.duration, out.text});
    }
    return out;
}

// Keeps text and segments consistent for the recognisers that answer with whole text. If the text
// is " \n" and the segment covers 0 to 12 seconds, the result has empty text and no segments, so
// silence leaves no blank entry.
SpeechTranscriptionResult TranscriptionCoordinator::resultFromText(std::string_view text,
                                                                   std::vector<SpeechSegment> segments) {
    SpeechTranscriptionResult out{text::trimWhitespaceAndNewlines(text), {}};
    if (!out.text.empty()) out.segments = std::move(segments);
    return out;
}

// --- services ------------------------------------------------------------------------------------

SpeechTranscriptionResult TranscriptionCoordinator::applyCustomWords(
    SpeechTranscriptionResult result, const std::vector<CustomWordDictionary>& customWords) {
    if (customWords.empty() || result.text.empty()) return result;
    const std::vector<CustomWord> words = customWordsFromDictionaries(customWords);
    // Dictionaries can be present and still yield no words; the matcher is then not run and the
    // text stays as it was.
    if (words.empty()) return result;
    result.text = CustomWordMatcher::apply(result.text, words);
    return result;
}

// Fillers go first, so custom words are matched against the text without them, and a replacement
// the user chose is not itself put through the filler filter.
SpeechTranscriptionResult TranscriptionCoordinator::cleanUp(SpeechTranscriptionResult result,
                                                            const std::vector<CustomWordDictionary>& customWords) {
    result.text = FillerWordFilter::apply(result.text);
    return applyCustomWords(std::move(result), customWords);
}

SpeechTranscriptionResult TranscriptionCoordinator::transcribeDictation(
    std::span<const float> samples, const BackendOption& backend, bool multilingual,
    const std::vector<CustomWordDictionary>& customWords) {
    return cleanUp(route(samples, backend, multilingual), customWords);
}

SpeechTranscriptionResult TranscriptionCoordinator::transcribeMeeting(
    const fs::path& file, const BackendOption& backend, bool multilingual,
    const std::vector<CustomWordDictionary>& customWords) {
    return cleanUp(route(file, backend, multilingual), customWords);
}

SpeechTranscriptionResult TranscriptionCoordinator::transcribeMeetingChunk(
    const fs::path& file, const BackendOption& backend, bool multilingual,
    const std::vector<CustomWordDictionary>& customWords) {
    const EngineActivity::Scope working;
    // Without a detector the gate is skipped altogether and the chunk is recognised.
    if (const auto vad = getVadManager()) {
        // Stays false when the detector returns no windows, so such a chunk counts as silent.
        bool speech = false;
        try {
            for (const auto& window : vad->process(file)) {
                // The gate's own limit, independent of the detector's configured threshold.
                if (window.probability > 0.5f) {
                    speech = true;
                    break;
                }
            }
        } catch (const std::exception& error) {
            runtimeLog::line(std::string("[kavel-native] VAD check failed, transcribing anyway: ") + error.what());
            // A detector failure counts as speech: the price is perhaps a needless recognition,
            // where the opposite choice would lose what was said.
            speech = true;
        }
        if (!speech) {
            runtimeLog::line("[kavel-native] VAD: chunk is silent, skipping transcription");
            return {};
        }
    }
    return cleanUp(route(file, backend, multilingual), customWords);
}

// An absent diarizer is an ordinary answer, nullopt, but an error while reading the audio or
// diarizing goes to the caller.
std::optional<brenvo::DiarizationResult> TranscriptionCoordinator::diarizeSystemAudio(const fs::path& file) {
    const EngineActivity::Scope working;
    // The manager is not safe for concurrent use: even its availability is read under the lock
    // that another diarization on it holds.
    std::lock_guard diarization(diarizationMutex_);
    std::shared_ptr<brenvo::DiarizerManager> diarizer;
    {
        // Nested inside diarizationMutex_ and released once the pointer is copied, so the long run
        // below does not block the getters that need stateMutex_. The copy keeps the diarizer
        // alive meanwhile.
        std::lock_guard lock(stateMutex_);
        diarizer = diarizerManager_;
    }
    if (!diarizer || !diarizer->isAvailable()) {
        runtimeLog::line("[kavel-native] diarization not available, skipping");
        return std::nullopt;
    }
    runtimeLog::line("[kavel-native] running speaker diarization on system audio...");
    const std::vector<float> samples = brenvo::AudioConverter().resampleAudioFile(file);
    brenvo::DiarizationResult result = diarizer->performCompleteDiarization(samples, 16000, 0.0);
    std::set<std::string> speakers;
    // The set counts distinct ids for the log: segments of speakers A, B, A are three segments and
    // two speakers.
    for (const auto& segment : result.segments) speakers.insert(segment.speakerId());
    runtimeLog::line("[kavel-native] diarization complete: " + std::to_string(result.segments.size()) + " segments, " +
                     std::to_string(speakers.size()) + " speakers");
    return result;
}

// --- shutdown -------------------------------------------------------------------------------------

void TranscriptionCoordinator::shutdown() {
    // Protects only the list of threads; the releasing itself happens on the new thread, without
    // this lock.
    std::lock_guard lock(shutdownMutex_);
    shutdownTasks_.emplace_back([this] {
        try {
            // First the one whose recognition under way it ends, so that nothing waits for it.
            whisperTranscriber_->shutdown();
            brenvoTranscriber_->shutdown();
            std::shared_ptr<NemotronStreamingTranscriber> nemotron;
            std::shared_ptr<Qwen3AsrTranscriber> qwen;
            {
                // The pointers are copied under the lock and the backends shut down after it is
                // released, so a slow release does not block other users of stateMutex_. Reading
                // the fields directly, not through the getters, is what avoids creating a backend.
                std::lock_guard state(stateMutex_);
                nemotron = nemotronTranscriber_;
                qwen = qwen3Transcriber_;
            }
            // Only backends that were made: a quit must not build one to release it.
            if (nemotron) nemotron->shutdown();
            if (qwen) qwen->shutdown();
        } catch (const std::exception& error) {
            // Releasing models happens at termination; a failure there must not end the process.
            runtimeLog::line(std::string("[kavel-native] shutdown failed: ") + error.what());
        }
    });
}

// Only the preload methods use this token, so a recognition or diarization under way carries on.
// The call does not wait for the preparations to stop.
void TranscriptionCoordinator::cancelPreparations() {
    preparationStop_.request_stop();
}

std::size_t TranscriptionCoordinator::removeLeftoverDownloads() {
    // The Nemotron mirror's own folder lies inside whisper.cpp's unless it was placed elsewhere.
    std::vector<fs::path> folders{whisperTranscriber_->modelsDirectory(),
                                  brenvo::VadManager::getDefaultBaseDirectory() / "Models"};
    if (options_.nemotron.cacheDirectory) folders.push_back(*options_.nemotron.cacheDirectory);
    // The process start is the cutoff, so a transfer that this process has itself begun is not
    // taken for a leftover.
    const std::vector<fs::path> removed = LeftoverDownloads::remove(folders, LeftoverDownloads::processStart());
    if (!removed.empty()) {
        runtimeLog::line("[kavel-native] removed " + std::to_string(removed.size()) +
                         " partial model download(s) left by an earlier run");
    }
    return removed.size();
}

// Takes the list out under the lock and joins without it, so shutdown() can add a task while this
// waits; a task added after the swap is left for the next call.
void TranscriptionCoordinator::waitForShutdown() {
    std::vector<std::thread> tasks;
    {
        std::lock_guard lock(shutdownMutex_);
        // The swap leaves the member list empty, so no thread is joined twice, and a later call
        // with no new tasks, such as the destructor's, returns at once.
        tasks.swap(shutdownTasks_);
    }
    for (auto& task : tasks) task.join();
}

}  // namespace kavel::app
