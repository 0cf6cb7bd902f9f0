/*
 * Answers every question about a chunk size from one constant table, so the accessors cannot
 * disagree about a size.
 */
#include "BrenvoAudio/ASR/Streaming/StreamingChunkSize.h"

namespace brenvo {
namespace {

// The table rows are filled by position, so reordering these fields means reordering every row
// too.
struct ChunkSizeProperties {
    int chunkSamples;
    int durationMs;
    int shiftSamples;
    int melFrames;
    int validOutputLen;
    int preCacheSize;
    std::string_view modelSubdirectory;
};

// The one table of the chunk sizes.
const ChunkSizeProperties& properties(StreamingChunkSize size) {
    // Static storage keeps the returned reference valid after the function ends.
    static constexpr ChunkSizeProperties ms160{2560, 160, 1280, 17, 2, 16, "160ms"};
    static constexpr ChunkSizeProperties ms320{10080, 630, 5120, 64, 4, 9, "320ms"};
    static constexpr ChunkSizeProperties ms1600{50928, 3183, 25600, 320, 20, 9, "1600ms"};
    switch (size) {
        case StreamingChunkSize::ms160:
            return ms160;
        case StreamingChunkSize::ms320:
            return ms320;
        case StreamingChunkSize::ms1600:
            return ms1600;
    }
    // Reached when the value matches no case, such as an integer cast to the enum; it then gets
    // the ms160 row.
    return ms160;
}

}  // namespace

int chunkSamples(StreamingChunkSize size) {
    return properties(size).chunkSamples;
}
int durationMs(StreamingChunkSize size) {
    return properties(size).durationMs;
}
int shiftSamples(StreamingChunkSize size) {
    return properties(size).shiftSamples;
}
int melFrames(StreamingChunkSize size) {
    return properties(size).melFrames;
}
int validOutputLen(StreamingChunkSize size) {
    return properties(size).validOutputLen;
}
int preCacheSize(StreamingChunkSize size) {
    return properties(size).preCacheSize;
}
std::string_view modelSubdirectory(StreamingChunkSize size) {
    return properties(size).modelSubdirectory;
}

}  // namespace brenvo
