#pragma once
// The progress every model download and load of the engine reports.
//   listing             once, fraction 0, before the repository is listed
//   downloading(k, n)   during and after each file transfer, fraction at most 0.5; (0, 0) at 0.5
//                       when the repository was already complete
//   compiling(name)     0.5 + 0.5 × i / n before model i of n; finally 1.0 with an empty name
// Also reachable as DownloadUtils::DownloadProgress / DownloadUtils::DownloadPhase.
// Thread-safety: values. A progress handler may be called from any thread.
#include <functional>
#include <string>

namespace brenvo {

struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };

    Kind kind = Kind::listing;
    int completedFiles = 0;  // downloading only
    int totalFiles = 0;      // downloading only
    std::string modelName;   // compiling only

    static DownloadPhase listing() { return {}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }

    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0.0;
    DownloadPhase phase;
    bool operator==(const DownloadProgress&) const = default;
};

/// Called with each report; may be empty. Must tolerate being called from any thread.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

}  // namespace brenvo
