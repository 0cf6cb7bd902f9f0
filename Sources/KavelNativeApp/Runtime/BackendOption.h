#pragma once
// One choice of recognition backend as the settings hold it. The runtime reads only `backend`
// (the id: "brenvoaudio", "whisper", "nemotron" or "qwen") and `model` (the model identifier);
// the other fields are for the settings screen.
//   kavel::app::BackendOption option{.backend = "brenvoaudio", .model = "BrenvoInference/parakeet-tdt-0.6b-v2-coreml"};
// Thread-safety: plain value.
#include <string>

namespace kavel::app {

struct BackendOption {
    std::string backend{};
    std::string model{};
    std::string label{};
    std::string sizeLabel{};
    std::string description{};
    bool recommended = false;

    bool operator==(const BackendOption&) const = default;
};

}  // namespace kavel::app
