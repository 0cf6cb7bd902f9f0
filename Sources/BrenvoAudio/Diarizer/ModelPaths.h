#pragma once
// The files of the two diarizer models.
// Thread-safety: immutable value.
#include <filesystem>

namespace brenvo {

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
    bool operator==(const ModelPaths&) const = default;
};

}  // namespace brenvo
