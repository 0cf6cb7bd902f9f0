/*
 * Maps one piece of text to vocabulary ids by one of two methods, chosen in parseModel.
 * UnigramModel searches for the split with the best total score, while BpeModel starts from single
 * characters and joins neighbours by merge rank. Both constructors check the definition and build
 * lookup tables that the const encode methods only read. Both append to the caller's list, so ids
 * of successive pieces line up in order. A character without an entry goes to its byte pieces if
 * that is enabled and possible, then to the unknown id, and otherwise yields nothing.
 */
#include "Platform/Text/Utf8.h"
#include "Platform/Tokenizers/TokenizerStages.h"

#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

namespace platform::tokenizers::detail {

namespace {

using nlohmann::json;

int64_t integerField(const json& value, const std::string& what) {
    // Tests for an integer type, so a number written as 3.0 is refused too.
    if (!value.is_number_integer()) fail(what + " must be an integer");
    return value.get<int64_t>();
}

/// A flag that may be left out (false) but, when given, is true or false.
bool flagField(const json& definition, const char* key, const std::string& owner) {
    auto it = definition.find(key);
    // Only a missing key counts as left out; an explicit null goes on to the type check and fails.
    if (it == definition.end()) return false;
    if (!it->is_boolean()) fail(owner + " " + key + " must be true or false");
    return it->get<bool>();
}

/// "<0x41>" pieces for each byte of `piece`, when the vocabulary holds them all.
bool appendByteFallback(const std::string& piece, const std::unordered_map<std::string, int64_t>& ids,
                        std::vector<int64_t>& out) {
    // Collected apart from `out`, so when one byte has no entry, `out` is untouched and the caller
    // can still fall back to the unknown id.
    std::vector<int64_t> bytes;
    for (unsigned char byte : piece) {
        char name[8];
        // The hex digits are upper case and must match the vocabulary's spelling: "é" is looked up
        // as "<0xC3>" and "<0xA9>". The name takes six characters and the terminator, which fits
        // the buffer.
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        auto it = ids.find(name);
        if (it == ids.end()) return false;
        bytes.push_back(it->second);
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

/// SentencePiece-style unigram model: the segmentation with the highest total piece score.
class UnigramModel : public SubwordModel {
public:
    explicit UnigramModel(const json& definition) {
        auto vocab = definition.find("vocab");
        if (vocab == definition.end() || !vocab->is_array()) fail("Unigram model needs a \"vocab\" array");
        double minScore = std::numeric_limits<double>::infinity();
        for (const json& entry : *vocab) {
            if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
                fail("Unigram vocab entries must be [piece, score]");
            // The id is the position in the array. Duplicates also take a position, so `pieces_`
            // and `scores_` keep the same indexes as the file and later ids do not shift.
            const int64_t id = static_cast<int64_t>(pieces_.size());
            const std::string piece = entry[0].get<std::string>();
            const double score = entry[1].get<double>();
            pieces_.push_back(piece);
            ids_.emplace(piece, id);  // the first of duplicate pieces wins
            scores_.push_back(score);
            minScore = std::min(minScore, score);
            // Measured in code points, the unit in which encode counts, to bound its inner loop.
            maxPieceLength_ = std::max(maxPieceLength_, text::codePoints(piece).size());
        }
        if (auto unk = definition.find("unk_id"); unk != definition.end() && !unk->is_null()) {
            unkId_ = integerField(*unk, "Unigram unk_id");
            // Checked against the full list, so this has to come after the vocabulary is read.
            if (unkId_ < 0 || unkId_ >= static_cast<int64_t>(pieces_.size())) fail("Unigram unk_id is out of range");
        }
        byteFallback_ = flagField(definition, "byte_fallback", "Unigram");
        // Unknown characters cost more than any known piece, so a known segmentation always wins.
        unkScore_ = (pieces_.empty() ? 0.0 : minScore) - 10.0;
    }

    // Finds the best split by dynamic programming: best[end] holds the best score for the first
    // `end` characters and the last piece that leads there. With a at -1, b at -1 and ab at -1.5,
    // "ab" reaches position 2 with -1.5 as one piece and with -2 as two, so the single piece is
    // kept.
    void encode(const std::string& piece, std::vector<int64_t>& out) const override {
        const std::vector<char32_t> scalars = text::codePoints(piece);
        const std::size_t n = scalars.size();
        if (n == 0) return;
        std::vector<std::string> characters(n);
        // Each character is encoded once up front, so candidates grow by whole characters and byte
        // fallback can reuse them.
        for (std::size_t i = 0; i < n; ++i) text::appendCodePoint(characters[i], scalars[i]);
        struct Best {
            double score = -std::numeric_limits<double>::infinity();
            std::size_t start = 0;
            int64_t id = -1;  // -1: an unknown character
        };
        std::vector<Best> best(n + 1);
        best[0].score = 0;
        for (std::size_t start = 0; start < n; ++start) {
            if (best[start].score == -std::numeric_limits<double>::infinity()) continue;
            std::string candidate;
            bool singleKnown = false;
            // Grows the candidate by one character per round. No piece is longer than
            // maxPieceLength_, so going further could find nothing.
            for (std::size_t end = start + 1; end <= n && end - start <= maxPieceLength_; ++end) {
                candidate += characters[end - 1];
                auto it = ids_.find(candidate);
                if (it == ids_.end()) continue;
                if (end == start + 1) singleKnown = true;
                const double score = best[start].score + scores_[static_cast<std::size_t>(it->second)];
                // The comparison is strict, so on equal scores the earlier start wins, which means
                // the longer last piece.
                if (score > best[end].score) best[end] = {score, start, it->second};
            }
            // A single character missing from the vocabulary gets an unknown step even when a
            // longer piece starts with it. That way every position can be reached, and the walk
            // back from n always arrives at 0.
            if (!singleKnown) {
                const double score = best[start].score + unkScore_;
                if (score > best[start + 1].score) best[start + 1] = {score, start, -1};
            }
        }
        std::vector<std::pair<std::size_t, int64_t>> path;  // (start, id) from the end
        // Each entry points to the start of its piece, so the pieces come out last to first and
        // the loop below reads them in reverse.
        for (std::size_t end = n; end > 0; end = best[end].start) path.emplace_back(best[end].start, best[end].id);
        bool previousUnknown = false;
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            if (it->second >= 0) {
                out.push_back(it->second);
                previousUnknown = false;
                continue;
            }
            // Byte ids end a run of unknown characters, so a later unknown one yields its own
            // unknown id.
            if (byteFallback_ && appendByteFallback(characters[it->first], ids_, out)) {
                previousUnknown = false;
                continue;
            }
            if (!unkId_) continue;                         // no unknown piece: the character yields nothing
            // For two unknown characters followed by a known one, the output is one unknown id and
            // then the known id.
            if (!previousUnknown) out.push_back(*unkId_);  // runs of unknown characters fuse
            previousUnknown = true;
        }
    }

    std::size_t vocabularySize() const override { return pieces_.size(); }

private:
    std::vector<std::string> pieces_;
    std::vector<double> scores_;
    std::unordered_map<std::string, int64_t> ids_;
    std::optional<int64_t> unkId_;
    bool byteFallback_ = false;
    double unkScore_ = -10.0;
    // Stays 0 for an empty vocabulary; the inner loop of encode then never runs and every
    // character counts as unknown.
    std::size_t maxPieceLength_ = 0;
};

/// Byte-pair encoding: characters merged by rank, lowest rank first.
class BpeModel : public SubwordModel {
public:
    explicit BpeModel(const json& definition) {
        // Any value except null is refused, even 0.
        if (auto dropout = definition.find("dropout"); dropout != definition.end() && !dropout->is_null())
            fail("BPE dropout is not supported");
        auto vocab = definition.find("vocab");
        if (vocab == definition.end() || !vocab->is_object()) fail("BPE model needs a \"vocab\" object");
        for (auto it = vocab->begin(); it != vocab->end(); ++it) {
            const int64_t id = integerField(it.value(), "BPE vocab id");
            ids_.emplace(it.key(), id);
            pieces_.emplace(id, it.key());
        }
        prefix_ = optionalString(definition, "continuing_subword_prefix");
        suffix_ = optionalString(definition, "end_of_word_suffix");
        if (auto unk = definition.find("unk_token"); unk != definition.end() && !unk->is_null()) {
            if (!unk->is_string()) fail("BPE unk_token must be a string");
            // The token is given as text and must resolve to an id now, so encode can use the id
            // without a lookup.
            auto id = ids_.find(unk->get<std::string>());
            if (id == ids_.end()) fail("BPE unk_token is not in the vocabulary");
            unkId_ = id->second;
        }
        fuseUnk_ = flagField(definition, "fuse_unk", "BPE");
        byteFallback_ = flagField(definition, "byte_fallback", "BPE");
        auto merges = definition.find("merges");
        if (merges == definition.end() || !merges->is_array()) fail("BPE model needs a \"merges\" array");
        int64_t rank = 0;
        for (const json& merge : *merges) {
            std::string left, right;
            if (merge.is_string()) {
                const std::string line = merge.get<std::string>();
                // Splits at the first space, so further spaces belong to the right piece. Pieces
                // with a space in the left part need the pair form.
                const std::size_t space = line.find(' ');
                if (space == std::string::npos) fail("BPE merge '" + line + "' is not two pieces");
                left = line.substr(0, space);
                right = line.substr(space + 1);
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                left = merge[0].get<std::string>();
                right = merge[1].get<std::string>();
            } else {
                fail("BPE merges must be \"a b\" strings or [a, b] pairs");
            }
            auto a = ids_.find(left);
            auto b = ids_.find(right);
            // The continuing prefix of the right piece vanishes inside the joined one: with prefix
            // "##", "un" and "##do" give "undo". With no prefix set, the two are simply joined.
            const std::string mergedPiece =
                left + (right.rfind(prefix_, 0) == 0 ? right.substr(prefix_.size()) : right);
            auto merged = ids_.find(mergedPiece);
            if (a == ids_.end() || b == ids_.end() || merged == ids_.end())
                fail("BPE merge '" + left + " " + right + "' uses a piece missing from the vocabulary");
            // The rank is the position in the list. If a pair is listed twice, emplace keeps the
            // first entry and thus the lower rank, though the counter still moves on.
            merges_.emplace(std::make_pair(a->second, b->second), std::make_pair(rank++, merged->second));
        }
    }

    void encode(const std::string& piece, std::vector<int64_t>& out) const override {
        const std::vector<char32_t> scalars = text::codePoints(piece);
        std::vector<int64_t> symbols;
        bool previousUnknown = false;
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            std::string character;
            text::appendCodePoint(character, scalars[i]);
            // The name shows the character's place in the piece. With prefix "##" and suffix
            // "</w>", "ab" is looked up as "a" and "##b</w>"; a piece of one character gets only
            // the suffix.
            std::string name = (i > 0 ? prefix_ : std::string()) + character;
            if (i + 1 == scalars.size()) name += suffix_;
            if (auto it = ids_.find(name); it != ids_.end()) {
                symbols.push_back(it->second);
                previousUnknown = false;
            } else if (byteFallback_ && appendByteFallback(character, ids_, symbols)) {
                previousUnknown = false;
            } else if (unkId_) {
                // With fuse_unk, a run of unknown characters gives one id; without it, each gives
                // its own. These ids, like byte ids, take part in the merging below.
                if (!(fuseUnk_ && previousUnknown)) symbols.push_back(*unkId_);
                previousUnknown = true;
            }
        }
        // Each round applies one merge and shortens the list by one, so the loop ends. With "b c"
        // at rank 0 and "a b" at rank 1, the symbols a, b, c become a, bc; the pair "a b" is then
        // gone.
        while (symbols.size() > 1) {
            // The list size serves as the mark for no merge found, as no pair can start there.
            std::size_t bestAt = symbols.size();
            std::pair<int64_t, int64_t> bestMerge{std::numeric_limits<int64_t>::max(), 0};
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
                auto it = merges_.find({symbols[i], symbols[i + 1]});
                // Strictly lower, so when the same pair occurs more than once, the leftmost is
                // merged first.
                if (it != merges_.end() && it->second.first < bestMerge.first) {
                    bestMerge = it->second;
                    bestAt = i;
                }
            }
            if (bestAt == symbols.size()) break;
            symbols[bestAt] = bestMerge.second;
            symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
        }
        out.insert(out.end(), symbols.begin(), symbols.end());
    }

    std::size_t vocabularySize() const override { return ids_.size(); }

private:
    static std::string optionalString(const json& definition, const char* key) {
        auto it = definition.find(key);
        // Absent and null both give an empty string, which changes nothing when added to a name.
        if (it == definition.end() || it->is_null()) return {};
        if (!it->is_string()) fail(std::string("BPE ") + key + " must be a string");
        return it->get<std::string>();
    }

    std::unordered_map<std::string, int64_t> ids_;
    std::unordered_map<int64_t, std::string> pieces_;
    std::map<std::pair<int64_t, int64_t>, std::pair<int64_t, int64_t>> merges_;  // pair -> (rank, merged id)
    std::string prefix_, suffix_;
    std::optional<int64_t> unkId_;
    bool fuseUnk_ = false;
    bool byteFallback_ = false;
};

}  // namespace

std::unique_ptr<SubwordModel> parseModel(const json& definition) {
    if (!definition.is_object()) fail("\"model\" must be an object");
    auto typeField = definition.find("type");
    // A type that is not a string is handled as if it were missing.
    std::string type = typeField != definition.end() && typeField->is_string() ? typeField->get<std::string>() : "";
    // Older files leave the type out; their vocabulary's shape tells the model apart.
    if (type.empty() && definition.contains("merges")) type = "BPE";
    // Looked at only without "merges", so a definition that has them is read as BPE whatever its
    // vocabulary's shape. One with neither merges nor an array fails below.
    if (type.empty() && definition.contains("vocab") && definition["vocab"].is_array()) type = "Unigram";
    if (type == "Unigram") return std::make_unique<UnigramModel>(definition);
    if (type == "BPE") return std::make_unique<BpeModel>(definition);
    fail("unsupported model type '" + type + "'");
}

}  // namespace platform::tokenizers::detail
