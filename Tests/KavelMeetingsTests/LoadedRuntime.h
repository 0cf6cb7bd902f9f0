#pragma once
// The transcription coordinator with the synthetic Parakeet models loaded (no detector and no
// diarizer), for the meeting tests. In a file of its own: the runtime's records must not meet the
// settings' records in one translation unit.
#include <memory>

namespace kavel::app {
class TranscriptionCoordinator;
}

namespace kavel::app::testing {

/// Loads Parakeet v2 from the home folder of the current RuntimeEnvironment.
std::shared_ptr<TranscriptionCoordinator> loadedParakeetCoordinator();

}  // namespace kavel::app::testing
