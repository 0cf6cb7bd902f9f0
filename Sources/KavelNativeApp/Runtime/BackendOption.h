#pragma once
// One choice of recognition backend: the settings map the user's choice to it, the views show its
// display fields, and the runtime reads only `backend` (the id: "brenvoaudio", "whisper",
// "nemotron" or "qwen") and `model` (the model identifier). Never written to config.json.
//   kavel::app::BackendOption option = kavel::app::BackendOption::offered();
//   bool present = option.isDownloaded();
// Thread-safety: plain value; `isDownloaded` reads the file system on each call.
#include <string>
#include <vector>

namespace kavel::app {

struct BackendOption {
    std::string backend{};
    std::string model{};
    std::string label{};
    std::string sizeLabel{};
    std::string description{};
    bool recommended = false;

    bool operator==(const BackendOption&) const = default;

    /// The one backend the application offers: whisper.cpp with the small English model.
    static BackendOption offered();
    /// Whether the model's marker files are present under the user's home folder (read each call).
    bool isDownloaded() const;
    /// For a whisper option: the other whisper models, in order of preference (the quantised model
    /// offered before first), whose file on disk dictates while this one's file is fetched. Empty
    /// for the other backends.
    std::vector<std::string> standInModels() const;
    /// Whether a model that can dictate is on disk: this one, or one of `standInModels`.
    bool hasUsableModelOnDisk() const;
};

}  // namespace kavel::app
