#pragma once
// The controller's runtime ports on the real transcription runtime: the coordinator, the dictation
// microphone and the live Nemotron dictation. Dictation and meetings share one coordinator, so a
// backend loaded for one serves the other.
//
//   auto coordinator = kavel::app::makeTranscriptionCoordinator(mainExecutor);
//   auto runtime = kavel::app::makeCoordinatorSpeechRuntime(coordinator);   // the dictation side
//   auto recorder = kavel::app::makeMicrophoneDictationRecorder();
//
// Thread-safety: as the runtime's own types (the coordinator accepts calls from any thread).
#include "KavelNativeApp/Controller/ControllerPorts.h"

#include <memory>

namespace kavel::app {

class TranscriptionCoordinator;

/// Progress callbacks of the coordinator arrive on `main`.
std::shared_ptr<TranscriptionCoordinator> makeTranscriptionCoordinator(std::shared_ptr<platform::MainExecutor> main);
/// The partial model downloads an earlier run left (TranscriptionCoordinator::removeLeftoverDownloads).
void removeLeftoverDownloads(TranscriptionCoordinator& coordinator);
std::shared_ptr<SpeechRuntime> makeCoordinatorSpeechRuntime(std::shared_ptr<TranscriptionCoordinator> coordinator);
std::shared_ptr<DictationRecorder> makeMicrophoneDictationRecorder();

}  // namespace kavel::app
