#pragma once
// A user's pronunciations: lines of word=phonemes, "#" comment lines.
//
//   brenvo::TtsCustomLexicon lexicon = brenvo::TtsCustomLexicon::parse("# mine\ntomato = t ə m eɪ t oʊ\n");
//   if (auto tokens = lexicon.phonemes("Tomato")) ...        // exact, then lower-case, then normalised
//
// Phoneme text becomes one token per character with one " " token for each run of white space.
// Bad lines throw TTSError::processingFailed naming the line (a CR LF pair ends one line).
// Word keys match under canonical equivalence. Any characters are accepted; the chunker checks
// the tokens against the synthesiser's vocabulary.
// Thread-safety: an immutable value; share it freely.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brenvo {

class TtsCustomLexicon {
public:
    using Map = std::unordered_map<std::string, std::vector<std::string>>;

    TtsCustomLexicon() = default;
    explicit TtsCustomLexicon(const Map& entries);

    static const TtsCustomLexicon& empty();
    /// Reads a local UTF-8 file; file errors (missing, unreadable, not UTF-8) pass through.
    static TtsCustomLexicon load(const std::filesystem::path& file);
    static TtsCustomLexicon parse(std::string_view text);

    /// Exact word, then its lower-case form, then the normalised form (punctuation dropped).
    std::optional<std::vector<std::string>> phonemes(std::string_view word) const;
    /// This lexicon's entries overridden word by word by `other`'s.
    TtsCustomLexicon merged(const TtsCustomLexicon& other) const;

    bool isEmpty() const { return entries_.empty(); }
    std::size_t count() const { return entries_.size(); }
    const Map& entries() const { return entries_; }
    const Map& lowercaseEntries() const { return lowercaseEntries_; }

private:
    Map entries_;  // keys in canonical composed form
    Map lowercaseEntries_;
    Map normalizedEntries_;
};

}  // namespace brenvo
