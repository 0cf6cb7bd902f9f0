#pragma once
// A small American English lexicon made from espeak-ng's IPA, and the phoneme set allowed with it.
#include "BrenvoAudio/TTS/Kokoro/Preprocessing/KokoroChunker.h"

namespace frontendtests {

/// Lower-case lexicon of the fixture words (cat, dog, bus, city, bake, rate, walk, make, run, …).
const brenvo::KokoroChunker::Lexicon& fixtureLexicon();
/// Every token of the fixture, the letters a-z, " ", the suffix tokens and , . ! ? ; : marks.
const brenvo::KokoroChunker::Allowed& fixtureAllowed();
/// Tokens of one fixture word.
std::vector<std::string> pronunciation(const std::string& word);

}  // namespace frontendtests
