/*
 * Hands out fixed tables and a compiled pattern as references to function-local statics, so each
 * is initialised once even under concurrent first calls, and callers share one copy instead of
 * rebuilding it.
 */
#include "BrenvoAudio/TTS/TtsConstants.h"

namespace brenvo {

const std::vector<std::string>& TtsConstants::availableVoices() {
    // Sorted by id, but position matters: speaker id 57 gives 57 mod 54 = 3, "af_heart", so an
    // insertion before the end shifts every later voice.
    static const std::vector<std::string> voices{
        "af_alloy",  "af_aoede",    "af_bella",   "af_heart",  "af_jessica",    "af_kore",   "af_nicole",
        "af_nova",   "af_river",    "af_sarah",   "af_sky",    "am_adam",       "am_echo",   "am_eric",
        "am_fenrir", "am_liam",     "am_michael", "am_onyx",   "am_puck",       "am_santa",  "bf_alice",
        "bf_emma",   "bf_isabella", "bf_lily",    "bm_daniel", "bm_fable",      "bm_george", "bm_lewis",
        "ef_dora",   "em_alex",     "em_santa",   "ff_siwis",  "hf_alpha",      "hf_beta",   "hm_omega",
        "hm_psi",    "if_sara",     "im_nicola",  "jf_alpha",  "jf_gongitsune", "jf_nezumi", "jf_tebukuro",
        "jm_kumo",   "pf_dora",     "pm_alex",    "pm_santa",  "zf_xiaobei",    "zf_xiaoni", "zf_xiaoxiao",
        "zf_xiaoyi", "zm_yunjian",  "zm_yunxi",   "zm_yunxia", "zm_yunyang"};
    return voices;
}

const std::unordered_set<char32_t>& TtsConstants::delimiterCharacters() {
    // Keys are whole code points, so UTF-8 text must be decoded before lookup.
    static const std::unordered_set<char32_t> set{U'(', U')', U'[', U']', U'{', U'}'};
    return set;
}

const platform::text::Regex& TtsConstants::whitespacePattern() {
    // The plus makes a run such as space, newline, space one match, so replacing matches with " "
    // leaves a single space.
    static const platform::text::Regex pattern("\\s+");
    return pattern;
}

}  // namespace brenvo
