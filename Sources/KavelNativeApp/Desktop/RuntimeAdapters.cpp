// Only runtime headers here: the settings record declares types of the same names.
#include "KavelNativeApp/Desktop/RuntimeAdapters.h"

#include "KavelNativeApp/Runtime/FillerWordFilter.h"
#include "KavelNativeApp/Runtime/MicrophoneRecorder.h"
#include "KavelNativeApp/Runtime/StreamingDictationController.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"

namespace kavel::app {

namespace {

// Carries over just the backend and the model, the two values the coordinator is given to choose
// an engine.
BackendOption option(const RuntimeBackend& backend) {
    return BackendOption{.backend = backend.backend, .model = backend.model};
}

// Wraps the port's progress function in the coordinator's callback type. An empty function is
// accepted: the wrapper is still callable and ignores the report.
ProgressCallback callback(PreloadProgress progress) {
    return [progress = std::move(progress)](double fraction, std::optional<std::string> message) {
        if (progress) progress(fraction, std::move(message));
    };
}

// Live dictation over the transcriber it is given; the streaming controller belongs to this
// object, so each live dictation has its own.
class StreamingLiveDictation final : public LiveDictation {
public:
    explicit StreamingLiveDictation(std::shared_ptr<NemotronStreamingTranscriber> transcriber)
        : controller_(std::move(transcriber)) {}
    void setOnPartialText(std::function<void(const std::string&)> handler) override {
        controller_.setOnPartialText(std::move(handler));
    }
    void start() override { controller_.start(); }
    std::string stop() override { return controller_.stop(); }

private:
    StreamingDictationController controller_;
};

// The dictation side's view of the shared coordinator: it converts the port's argument types and
// forwards, keeping no state beyond the coordinator reference.
class CoordinatorSpeechRuntime final : public SpeechRuntime {
public:
    explicit CoordinatorSpeechRuntime(std::shared_ptr<TranscriptionCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}

    void preload(const RuntimeBackend& backend, PreloadProgress progress) override {
        coordinator_->preload(option(backend), callback(std::move(progress)));
    }
    void preloadOnboarding(const RuntimeBackend& backend, PreloadProgress progress) override {
        coordinator_->preloadOnboarding(option(backend), callback(std::move(progress)));
    }
    // Returns only the text of the coordinator's result; whatever else the result holds is not
    // passed on.
    std::string transcribeDictation(const std::vector<float>& samples, const RuntimeBackend& backend, bool multilingual,
                                    const SerializedCustomWords& customWords) override {
        // The port and the runtime use different types for custom words, so every entry is rebuilt
        // key by key. An empty list gives an empty list.
        std::vector<CustomWordDictionary> words;
        for (const auto& entry : customWords) {
            CustomWordDictionary dictionary;
            for (const auto& [key, value] : entry) dictionary.emplace(key, value);
            words.push_back(std::move(dictionary));
        }
        return coordinator_->transcribeDictation(samples, option(backend), multilingual, words).text;
    }
    // Acts on the coordinator itself, so everyone else sharing it, meetings included, is affected
    // too.
    void shutdown() override { coordinator_->shutdown(); }
    void cancelPreparations() override { coordinator_->cancelPreparations(); }
    // Each call makes a new session object, while the transcriber comes from the coordinator.
    std::unique_ptr<LiveDictation> makeLiveDictation() override {
        return std::make_unique<StreamingLiveDictation>(coordinator_->getNemotronTranscriber());
    }
    std::string filterFillerWords(const std::string& text) override { return FillerWordFilter::apply(text); }

private:
    std::shared_ptr<TranscriptionCoordinator> coordinator_;
};

// Owns the microphone recorder and forwards to it.
class MicrophoneDictationRecorder final : public DictationRecorder {
public:
    void prepare() override { recorder_.prepare(); }
    void start() override { recorder_.start(); }
    std::optional<std::vector<float>> stop() override { return recorder_.stop(); }
    void cancel() override { recorder_.cancel(); }
    std::vector<float> currentSamples() const override { return recorder_.currentSamples(); }
    // Counted from the sample list itself, so it follows the same source as currentSamples().
    size_t currentSampleCount() const override { return recorder_.currentSamples().size(); }
    float currentPower() const override { return recorder_.currentPower(); }

private:
    MicrophoneRecorder recorder_;
};

}  // namespace

// The Whisper settings are read here, when the coordinator is made, so environment variables meant
// for them must be set before this call.
std::shared_ptr<TranscriptionCoordinator> makeTranscriptionCoordinator(std::shared_ptr<platform::MainExecutor> main) {
    return std::make_shared<TranscriptionCoordinator>(TranscriptionCoordinator::Options{
        .mainQueue = std::move(main), .whisper = WhisperCppTranscriber::settingsFromEnvironment()});
}

// A free function because RuntimeAdapters.h only forward-declares the coordinator, so callers
// including just that header cannot use its members.
void removeLeftoverDownloads(TranscriptionCoordinator& coordinator) {
    coordinator.removeLeftoverDownloads();
}

// The adapter shares ownership, which keeps the coordinator alive for as long as the speech
// runtime exists.
std::shared_ptr<SpeechRuntime> makeCoordinatorSpeechRuntime(std::shared_ptr<TranscriptionCoordinator> coordinator) {
    return std::make_shared<CoordinatorSpeechRuntime>(std::move(coordinator));
}

// Every call gives a separate recorder, and callers see only the port type.
std::shared_ptr<DictationRecorder> makeMicrophoneDictationRecorder() {
    return std::make_shared<MicrophoneDictationRecorder>();
}

}  // namespace kavel::app
