#pragma once
// A tiny but complete whisper.cpp model file, written by the test: the GGML header, 80 mel filters,
// a three-word vocabulary (the rest of the English-only vocabulary is named by the library) and
// every tensor of a 128-wide model with one layer per side, all weights zero except the decoder's
// token and position embeddings. With zero layers the decoder's input reaches the output layer
// unchanged, so the embeddings choose each step's token: <|0.00|>, " Hello", <|1.00|>, end.
// Recognising one second or more of any audio therefore gives the segment " Hello" from 0 to 1 s.
// The file is about 13 MB (the token embedding of 51,864 tokens), above the backend's size floor.
#include <filesystem>

namespace testsupport {

void writeTinyWhisperModel(const std::filesystem::path& file);

}  // namespace testsupport
