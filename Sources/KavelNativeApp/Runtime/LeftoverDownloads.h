#pragma once
// The partial files of model downloads that a run ended by a kill, a crash or the quit deadline
// left in the model folders. Every model download writes into a hidden private file beside its
// target, ".<UUID>.download" or ".<file name>.<UUID>.download", and renames it into place only
// when it is whole; a run that ends mid-transfer leaves that file behind for ever.
//
//   LeftoverDownloads::remove({modelsFolder, engineModelsFolder}, LeftoverDownloads::processStart());
//
// Only files of that pattern last written before the given time go: a download of this run, or of
// another program started before it that is still writing, is newer. Links are neither followed
// nor removed.
// Thread-safety: pure functions of the file system.
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace kavel::app {

class LeftoverDownloads {
public:
    /// Whether `name` is one of the program's own partial download names.
    static bool isPartialDownloadName(std::string_view name);
    /// Removes the partial downloads below each folder (all depths) last written before `before`;
    /// the paths removed. A folder that is missing or cannot be read is skipped.
    static std::vector<std::filesystem::path> remove(const std::vector<std::filesystem::path>& folders,
                                                     std::filesystem::file_time_type before);
    /// When this process started (to the kernel's 10 ms tick); now when that cannot be read.
    static std::filesystem::file_time_type processStart();
};

}  // namespace kavel::app
