#pragma once
// The controller's runtime port on the real transcription coordinator, its whisper backend fetching
// from the given hub address into the given folder. In a file of its own: the runtime's records must
// not meet the settings' records in one translation unit.
#include "KavelNativeApp/Controller/ControllerPorts.h"

#include <filesystem>
#include <memory>
#include <string>

namespace controllertest {

std::shared_ptr<kavel::app::SpeechRuntime> makeWhisperRuntime(std::shared_ptr<platform::MainExecutor> main,
                                                              const std::string& hubAddress,
                                                              const std::filesystem::path& modelsDirectory);

}  // namespace controllertest
