#pragma once
// Complete whisper.cpp model files, written by the test: the GGML header, 80 mel filters, a
// three-word vocabulary (the rest of the vocabulary is named by the library) and every tensor of
// the model, all weights zero except the decoder's token and position embeddings. With zero
// layers the decoder's input reaches the output layer unchanged, so the embeddings choose each
// step's token: <|0.00|>, " Hello", <|1.00|>, end. Recognising one second or more of any audio
// with an English-only model therefore gives the segment " Hello" from 0 to 1 s (a multilingual
// model puts its language and task tokens first, so its text is not fixed).
//
// The tiny model is 128 wide with one layer per side, about 13 MB (the token embedding of 51,864
// tokens), above the backend's size floor. The small English-only model has the real dimensions
// of small.en (about 460 MB), so whisper.cpp does the work of the real model for any audio.
#include <cstdint>
#include <filesystem>

namespace testsupport {

struct WhisperModelShape {
    std::int32_t width = 128;  // audio and text state
    std::int32_t heads = 1;
    std::int32_t layers = 1;  // on each side
    std::int32_t textContext = 32;
    bool multilingual = false;

    static WhisperModelShape tiny() { return {}; }
    static WhisperModelShape smallEnglish() { return {.width = 768, .heads = 12, .layers = 12, .textContext = 448}; }
};

void writeWhisperModel(const std::filesystem::path& file, const WhisperModelShape& shape);
void writeTinyWhisperModel(const std::filesystem::path& file);

}  // namespace testsupport
