#pragma once
// One chunk of synthesis text as the Kokoro chunker makes it: the words and marks it holds and
// the phoneme tokens the model speaks for them.
// Thread-safety: a plain value.
#include <cstdint>
#include <string>
#include <vector>

namespace brenvo {

struct TextChunk {
    std::vector<std::string> words{};     // word atoms that received phonemes, as written
    std::vector<std::string> atoms{};     // those words and the kept punctuation marks, in order
    std::vector<std::string> phonemes{};  // the chunk's phoneme tokens (" " separates words)
    float totalFrames = 0.0f;             // 0 when the chunker makes the record
    int64_t pauseAfterMs = 0;             // 0: the next chunk follows without a pause
    std::string text{};                   // the atoms joined for reading
};

}  // namespace brenvo
