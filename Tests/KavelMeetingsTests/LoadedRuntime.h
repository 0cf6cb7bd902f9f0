#pragma once
// The transcription coordinator with the synthetic Parakeet models, or the offered whisper
// backend on the tiny whisper model, loaded (no detector and no diarizer), for the meeting tests. In a file of its own:
// the runtime's records must not meet the settings' records in one translation unit.
#include "KavelNativeApp/Runtime/BackendOption.h"

#include <filesystem>
#include <memory>

namespace kavel::app {
class TranscriptionCoordinator;
}

namespace kavel::app::testing {

/// The engine's Parakeet v2, which the coordinator still serves (the offered option is whisper).
BackendOption parakeetBackend();
/// Loads Parakeet v2 from the home folder of the current RuntimeEnvironment.
std::shared_ptr<TranscriptionCoordinator> loadedParakeetCoordinator();
/// The offered backend (whisper), its model file the tiny test model placed in `modelsDirectory`
/// (nothing is fetched). The detector and the diarizer come from the current RuntimeEnvironment.
std::shared_ptr<TranscriptionCoordinator> loadedWhisperCoordinator(const std::filesystem::path& modelsDirectory);

}  // namespace kavel::app::testing
