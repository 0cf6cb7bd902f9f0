#pragma once
// Real speech for the detector and diarizer tests: espeak-ng voices taking turns, with pauses,
// as 16 kHz mono floats. Fails the calling test when a tool fails.
#include <string>
#include <vector>

namespace testsupport {

struct Turn {
    int voice;  // 0: low voice, 1: high voice, 2: middle voice
    std::string sentence;
};

struct Conversation {
    std::vector<float> samples;
    struct Span {
        int voice;
        double start, end;  // seconds
    };
    std::vector<Span> spans;  // where each turn's speech lies
};

/// The sentence spoken by one of the two voices, 16 kHz mono floats.
std::vector<float> spokenByVoice(int voice, const std::string& sentence);
/// Leading silence, then each turn followed by `pauseSeconds` of silence.
Conversation conversation(const std::vector<Turn>& turns, double pauseSeconds, double leadingSilence = 0.5);

}  // namespace testsupport
