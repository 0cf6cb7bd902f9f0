/*
 * Builds a speech runtime for controller tests that need real model loading: the arguments become
 * a coordinator's options, and an adapter turns that coordinator into the returned runtime.
 */
#include "WhisperRuntime.h"

#include "KavelNativeApp/Desktop/RuntimeAdapters.h"
#include "KavelNativeApp/Runtime/TranscriptionCoordinator.h"

namespace controllertest {

std::shared_ptr<kavel::app::SpeechRuntime> makeWhisperRuntime(std::shared_ptr<platform::MainExecutor> main,
                                                              const std::string& hubAddress,
                                                              const std::filesystem::path& modelsDirectory) {
    // The hub address goes in as given, even when empty or malformed.
    auto coordinator =
        std::make_shared<kavel::app::TranscriptionCoordinator>(kavel::app::TranscriptionCoordinator::Options{
            .mainQueue = std::move(main), .whisper = {.hubAddress = hubAddress, .modelsDirectory = modelsDirectory}});
    return kavel::app::makeCoordinatorSpeechRuntime(std::move(coordinator));
}

}  // namespace controllertest
