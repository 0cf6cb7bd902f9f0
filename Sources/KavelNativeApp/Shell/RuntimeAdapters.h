#pragma once
// The controller's runtime ports on the real transcription runtime: the coordinator, the dictation
// microphone and the live Nemotron dictation.
//
//   auto runtime = kavel::app::makeCoordinatorSpeechRuntime(mainExecutor);
//   auto recorder = kavel::app::makeMicrophoneDictationRecorder();
//
// Thread-safety: as the runtime's own types (the coordinator accepts calls from any thread).
#include "KavelNativeApp/Shell/ControllerPorts.h"

#include <memory>

namespace kavel::app {

std::shared_ptr<SpeechRuntime> makeCoordinatorSpeechRuntime(std::shared_ptr<platform::MainExecutor> main);
std::shared_ptr<DictationRecorder> makeMicrophoneDictationRecorder();

}  // namespace kavel::app
