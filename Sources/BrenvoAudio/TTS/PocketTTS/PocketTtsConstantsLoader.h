#pragma once
// Reads PocketTTS's fixed data (beginning-of-sequence embedding, text-embedding table, tokenizer)
// and voice-prompt files from a local copy of the model repository, under "constants_bin". It
// downloads nothing and keeps no state.
//
//   brenvo::PocketTtsConstantsBundle bundle = brenvo::PocketTtsConstantsLoader::load(repo);
//   brenvo::PocketTtsVoiceData alba = brenvo::PocketTtsConstantsLoader::loadVoice("alba", repo);
//   catch (const PocketTtsConstantsLoader::LoadError& e) { e.errorCase(), e.name(), e.expected(), e.actual() }
//
// Floats are raw little-endian IEEE-754 values copied as they stand; trailing bytes short of a
// whole float are ignored.
// Thread-safety: stateless; call from any thread.
#include "BrenvoAudio/TTS/PocketTTS/SentencePieceTokenizer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brenvo {

struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 values
    std::vector<float> textEmbedTable;  // 4001 rows of 1024, row-major by token id
    SentencePieceTokenizer tokenizer;
};

/// A voice's conditioning frames, 1024 floats each; also what voice cloning yields.
struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;
    int64_t promptLength = 0;
    bool operator==(const PocketTtsVoiceData&) const = default;
};

class PocketTtsConstantsLoader {
public:
    PocketTtsConstantsLoader() = delete;

    class LoadError : public std::runtime_error {
    public:
        enum class Case { fileNotFound, invalidSize, tokenizerLoadFailed };
        static LoadError fileNotFound(std::string name);
        static LoadError invalidSize(std::string name, int64_t expected, int64_t actual);
        static LoadError tokenizerLoadFailed(std::string description);

        Case errorCase() const { return case_; }
        const std::string& name() const { return name_; }
        int64_t expected() const { return expected_; }
        int64_t actual() const { return actual_; }

    private:
        LoadError(Case errorCase, std::string name, int64_t expected, int64_t actual);
        Case case_;
        std::string name_;
        int64_t expected_;
        int64_t actual_;
    };

    /// The constants of the repository folder (the folder that contains "constants_bin").
    static PocketTtsConstantsBundle load(const std::filesystem::path& repoDirectory);
    /// The prompt of `voice` (cleaned to letters, numbers and "_") from "constants_bin".
    static PocketTtsVoiceData loadVoice(std::string_view voice, const std::filesystem::path& repoDirectory);

    /// The whole file, or its first `atMost` bytes; platform::FileError, naming the file, when it
    /// cannot be read or is not a regular file (a folder, a device, a named pipe: refused at once,
    /// never waited on).
    static std::vector<uint8_t> readWholeFile(const std::filesystem::path& path,
                                              std::size_t atMost = std::numeric_limits<std::size_t>::max());
    /// The whole file when it holds at most `largest` bytes; a file as readWholeFile. A larger one
    /// is never read whole: `refuse`, which must throw, gets its size (`measured`) or, for a file
    /// that grew after it was measured, the `largest` + 1 bytes read before the read stopped.
    using RefuseSize = std::function<void(std::uintmax_t bytes, bool measured)>;
    static std::vector<uint8_t> readBoundedFile(const std::filesystem::path& path, std::size_t largest,
                                                const RefuseSize& refuse);

    /// The largest tokenizer model read: a SentencePiece model of the 4001-token vocabulary,
    /// normaliser tables included, takes well under a megabyte.
    static constexpr std::size_t largestTokenizerBytes = std::size_t{16} << 20;

    /// The voice name in composed form (NFC) with every character but letters, numbers and "_"
    /// dropped.
    static std::string cleanVoiceName(std::string_view voice);
};

}  // namespace brenvo
