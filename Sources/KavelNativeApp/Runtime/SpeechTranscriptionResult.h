#pragma once
// What every transcription of the runtime answers: the whole text (trimmed) and its timed
// pieces in time order (possibly none). Times are seconds from the start of the audio.
// Thread-safety: plain values.
#include <string>
#include <vector>

namespace kavel::app {

struct SpeechSegment {
    double start = 0;
    double end = 0;
    std::string text;
    /// A recogniser's word piece that carries its own spacing (Parakeet tokens: " Hel", "lo"):
    /// joined to the text before it as it is. Other texts are whole words or sentences, and the
    /// transcript puts a space between two of them that would otherwise run together.
    bool carriesOwnSpacing = false;

    bool operator==(const SpeechSegment&) const = default;
};

struct SpeechTranscriptionResult {
    std::string text;
    std::vector<SpeechSegment> segments;

    bool operator==(const SpeechTranscriptionResult&) const = default;
};

}  // namespace kavel::app
