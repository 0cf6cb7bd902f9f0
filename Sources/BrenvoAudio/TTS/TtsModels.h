#pragma once
// The Kokoro model store's static side. For now it names the synthesis cache root, which the
// lexicon and voice files and the grapheme-to-phoneme models live under:
//
//   std::filesystem::path kokoroDir = brenvo::TtsModels::getCacheDirectory() / "Models" / "kokoro";
//
// Thread-safety: static operations, safe from any thread.
#include <filesystem>

namespace brenvo {

class TtsModels {
public:
    /// $HOME/.cache/brenvoaudio, created with its parents when nothing is there. A creation
    /// failure throws std::filesystem::filesystem_error unchanged; any existing item counts.
    static std::filesystem::path getCacheDirectory();
    /// The same folder, under its public name.
    static std::filesystem::path cacheDirectoryURL() { return getCacheDirectory(); }
};

}  // namespace brenvo
