#pragma once
// The vocabulary of the cache-aware end-of-utterance model: token ids to SentencePiece-style
// pieces, read from the model folder's "vocab.json" ({"<id>": "<piece>", …}), and the one rule
// that turns ids back into text: join the pieces, turn every U+2581 (▁) into a space, trim spaces
// and tabs at both ends.
//
//   brenvo::Tokenizer tokenizer(modelFolder / "vocab.json");
//   std::string text = tokenizer.decode({12, 7, 40});
//
// Keys are signed decimal ids ("12", "+12", "007"); other keys are skipped. The end-of-utterance
// (1024) and blank (1026) ids need no piece: the decoder never hands them over.
// Thread-safety: immutable after construction; share it freely.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenvo {

class Tokenizer {
public:
    /// Throws platform::FileError: fileNoSuchFile when the file cannot be read, fileReadCorruptFile
    /// when it is not JSON or not one object of text values.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    /// Pieces of the ids in order (unknown ids add nothing), ▁ as spaces, trimmed of spaces and tabs.
    std::string decode(const std::vector<int>& ids) const;

    /// The object as read: decimal id text → piece.
    const std::map<std::string, std::string>& vocab() const { return vocab_; }
    /// Pieces by numeric id. Where two keys denote one id ("12", "+12"), the key that sorts last wins.
    const std::unordered_map<std::int64_t, std::string>& idToToken() const { return idToToken_; }

private:
    std::map<std::string, std::string> vocab_;
    std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace brenvo
