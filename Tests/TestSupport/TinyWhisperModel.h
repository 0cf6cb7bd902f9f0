#pragma once
// Complete whisper.cpp model files, written by the test: the GGML header, 80 mel filters, a
// three-word vocabulary (the rest of the vocabulary is named by the library) and every tensor of
// the model, all weights zero except the decoder's token and position embeddings. With zero
// layers the decoder's input reaches the output layer unchanged, so the embeddings choose each
// step's token: <|0.00|>, " Hello", <|1.00|>, end. Recognising one second or more of any audio
// with an English-only model therefore gives the segment " Hello" from 0 to 1 s (a multilingual
// model puts its language and task tokens first, so its text is not fixed).
//
// A model given `speechSeconds` speaks instead as a real dictation decodes: about 3.3 word tokens a
// second ("word1 word2 …", distinct tokens) in segments of 3 s, each between its two timestamps
// (<|0.00|> … <|3.00|><|3.00|> … <|6.00|> …). whisper.cpp stops at the first timestamp that reaches
// the end of the audio, so one file serves any length up to `speechSeconds`: 3 s of audio decode 10
// words and 2 timestamps, 10 s 33 words and 8 timestamps (with the start of transcript, as many
// decoder steps as real speech takes).
//
// A model given `helloTicks` (20 ms each) says " Hello" from 0 to that time and closes the
// segment with its timestamp twice (<|0.00|> Hello <|0.10|><|0.10|>), so whisper.cpp moves its
// window on by only that much: long audio is recognised in very many windows, each a short encoder
// pass and a few decoder steps, every one of them followed by whisper.cpp's abort check.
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
    std::int32_t speechSeconds = 0;  // 0: the one segment " Hello"
    std::int32_t helloTicks = 0;     // 0: " Hello" ends at 1 s and whisper.cpp skips the rest of the window

    static WhisperModelShape tiny() { return {}; }
    static WhisperModelShape smallEnglish() { return {.width = 768, .heads = 12, .layers = 12, .textContext = 448}; }
    /// The narrowest model whose 5-bit form (about 15 MB) passes the backend's size floor, with the
    /// text context to speak 10 s.
    static WhisperModelShape quantisable() { return {.width = 384, .heads = 6, .textContext = 128}; }
    WhisperModelShape speaking(std::int32_t seconds) const {
        WhisperModelShape shape = *this;
        shape.speechSeconds = seconds;
        return shape;
    }
    WhisperModelShape windowAfterWindow(std::int32_t ticks) const {
        WhisperModelShape shape = *this;
        shape.helloTicks = ticks;
        return shape;
    }
};

void writeWhisperModel(const std::filesystem::path& file, const WhisperModelShape& shape);
void writeTinyWhisperModel(const std::filesystem::path& file);

}  // namespace testsupport
