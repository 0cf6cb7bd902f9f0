#include "BrenvoAudio/TTS/TtsModels.h"

#include "Platform/Core/StandardDirectories.h"

namespace brenvo {

std::filesystem::path TtsModels::getCacheDirectory() {
    const std::filesystem::path root = platform::homeDirectory() / ".cache" / "brenvoaudio";
    std::error_code probe;
    if (!std::filesystem::exists(std::filesystem::symlink_status(root, probe)))
        std::filesystem::create_directories(root);
    return root;
}

}  // namespace brenvo
