/*
 * Builds transcription coordinators that have a model preloaded before the caller gets them. The
 * Parakeet one takes its files from the current environment; the whisper one first writes its own
 * model file.
 */
#include "LoadedRuntime.h"

#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"
#include "TestSupport/TinyWhisperModel.h"

namespace kavel::app::testing {

BackendOption parakeetBackend() {
    return BackendOption{.backend = "brenvoaudio", .model = "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"};
}

std::shared_ptr<TranscriptionCoordinator> loadedParakeetCoordinator() {
    auto coordinator = std::make_shared<TranscriptionCoordinator>();
    coordinator->preload(parakeetBackend());
    return coordinator;
}

std::shared_ptr<TranscriptionCoordinator> loadedWhisperCoordinator(const std::filesystem::path& modelsDirectory) {
    const BackendOption offered = BackendOption::offered();
    std::filesystem::create_directories(modelsDirectory);
    // Written before preload, under the offered model's name with .bin added, so that the load
    // finds it in place.
    testsupport::writeTinyWhisperModel(modelsDirectory / (offered.model + ".bin"));
    auto coordinator = std::make_shared<TranscriptionCoordinator>(TranscriptionCoordinator::Options{
        .whisper = {.hubAddress = "http://127.0.0.1:9", .modelsDirectory = modelsDirectory}});
    coordinator->preload(offered);
    return coordinator;
}

}  // namespace kavel::app::testing
