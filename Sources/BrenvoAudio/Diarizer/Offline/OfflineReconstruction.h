#pragma once
// The last stage of whole-recording diarization: aggregates the overlapping windows on one global
// frame grid, decides how many speakers talk in each frame, picks that many clusters, cuts runs
// into segments, merges close ones of one speaker, drops short ones and (when configured) removes
// overlaps. Speaker ids are "S" + (cluster index + 1).
//   brenvo::OfflineReconstruction reconstruction(config);
//   auto segments = reconstruction.buildSegments(segmentation, chunkAssignments, centroids);
//   auto database = reconstruction.buildSpeakerDatabase(segments);
// Neither operation fails.
// Thread-safety: a value; pure computations on the caller's thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BrenvoAudio/Diarizer/Offline/OfflineDiarizerConfig.h"
#include "BrenvoAudio/Diarizer/Offline/OfflineStageTypes.h"
#include "BrenvoAudio/Diarizer/TimedSpeakerSegment.h"
#include "BrenvoAudio/Shared/AppLogger.h"

namespace brenvo {

class OfflineReconstruction {
public:
    explicit OfflineReconstruction(OfflineDiarizerConfig config);

    /// `hardClusters[window][localSpeaker]` is a cluster index; values outside [0, K) are unassigned.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids) const;
    /// Speaker id → element-wise mean of its segments' embeddings.
    std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments) const;

private:
    std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                   double gapThreshold) const;
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

}  // namespace brenvo
