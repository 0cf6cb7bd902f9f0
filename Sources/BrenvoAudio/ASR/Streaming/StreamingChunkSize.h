#pragma once
// The chunk sizes of the cache-aware end-of-utterance model. A chunk is a fixed window of
// samples that advances by a shift, so consecutive windows overlap by chunkSamples − shiftSamples.
//
//   auto size = brenvo::StreamingChunkSize::ms320;
//   brenvo::chunkSamples(size);   // 10080, decoded every shiftSamples(size) = 5120 samples
//
// | case   | chunkSamples | durationMs | shiftSamples | melFrames | validOutputLen | preCacheSize | folder   |
// | ms160  | 2560         | 160        | 1280         | 17        | 2              | 16           | "160ms"  |
// | ms320  | 10080        | 630        | 5120         | 64        | 4              | 9            | "320ms"  |
// | ms1600 | 50928        | 3183       | 25600        | 320       | 20             | 9            | "1600ms" |
// durationMs (chunkSamples / 16) serves the start-up log line only; melFrames is the front end's
// band-major frame count of one window; validOutputLen the encoder frames decoded per chunk.
// Thread-safety: constants.
#include <string_view>

namespace brenvo {

enum class StreamingChunkSize { ms160, ms320, ms1600 };

int chunkSamples(StreamingChunkSize size);
int durationMs(StreamingChunkSize size);
int shiftSamples(StreamingChunkSize size);
int melFrames(StreamingChunkSize size);
int validOutputLen(StreamingChunkSize size);
int preCacheSize(StreamingChunkSize size);
std::string_view modelSubdirectory(StreamingChunkSize size);

}  // namespace brenvo
