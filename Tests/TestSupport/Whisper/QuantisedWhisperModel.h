#pragma once
// A whisper.cpp model file with 5-bit weights ("q5_1", as ggml-small.en-q5_1), written from a
// 16-bit one by the GGML the program links: every 16-bit matrix becomes Q5_1 blocks, the 3-D
// convolution kernels stay 16-bit and the 32-bit tensors stay as they are, as whisper.cpp's own
// quantiser does. The generated models keep their text: their weights (0 and 2 in blocks of 32)
// quantise without loss.
//   testsupport::writeWhisperModel(f16, testsupport::WhisperModelShape::smallEnglish());
//   testsupport::quantiseWhisperModel(f16, folder / "ggml-small.en-q5_1.bin");
// Throws std::runtime_error for a file that is no 16-bit whisper model.
#include <filesystem>

namespace testsupport {

void quantiseWhisperModel(const std::filesystem::path& f16Model, const std::filesystem::path& q5_1Model);

}  // namespace testsupport
