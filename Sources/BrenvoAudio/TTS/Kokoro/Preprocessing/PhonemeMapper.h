#pragma once
// IPA tokens to tokens of the Kokoro vocabulary: allowed tokens pass, a pair that forms one known
// sound is joined ("t͡" + "ʃ" -> "ʧ"), known IPA variants become the Kokoro symbol ("ɹ" -> "r"),
// everything else is dropped.
//
//   auto tokens = brenvo::PhonemeMapper::mapIPA({"t͡", "ʃ", "i"}, allowed);   // {"ʧ", "i"}
//
// Thread-safety: pure; the table is a constant.
#include <string>
#include <unordered_set>
#include <vector>

namespace brenvo {

class PhonemeMapper {
public:
    PhonemeMapper() = delete;
    static std::vector<std::string> mapIPA(const std::vector<std::string>& tokens,
                                           const std::unordered_set<std::string>& allowed);
};

}  // namespace brenvo
