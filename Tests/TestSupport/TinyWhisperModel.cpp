#include "TestSupport/TinyWhisperModel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {
namespace {

constexpr int32_t audioContext = 1500;
constexpr int32_t mels = 80;

class Writer {
public:
    explicit Writer(const std::filesystem::path& file) : out_(file, std::ios::binary) {
        if (!out_) throw std::runtime_error("cannot write " + file.string());
    }
    void i32(int32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void u32(uint32_t value) { out_.write(reinterpret_cast<const char*>(&value), sizeof value); }
    void floats(const std::vector<float>& values) {
        out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    }
    void text(const std::string& value) { out_.write(value.data(), static_cast<std::streamsize>(value.size())); }

    // One tensor, dimensions innermost first as GGML counts them. Matrices and convolution
    // kernels are stored in 16-bit floats (the model's type), everything else in 32-bit floats.
    void tensor(const std::string& name, const std::vector<int32_t>& shape, const std::vector<float>& data) {
        const bool half = shape.size() >= 2 && name.ends_with("weight");
        i32(static_cast<int32_t>(shape.size()));
        i32(static_cast<int32_t>(name.size()));
        i32(half ? 1 : 0);
        for (int32_t dimension : shape) i32(dimension);
        text(name);
        if (!half) {
            floats(data);
            return;
        }
        std::vector<uint16_t> halves(data.size());
        for (std::size_t i = 0; i < data.size(); ++i) halves[i] = toHalf(data[i]);
        out_.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
    }
    void zeros(const std::string& name, const std::vector<int32_t>& shape) {
        std::size_t count = 1;
        for (int32_t dimension : shape) count *= static_cast<std::size_t>(dimension);
        tensor(name, shape, std::vector<float>(count, 0.0f));
    }
    void ones(const std::string& name, int32_t count) { tensor(name, {count}, std::vector<float>(count, 1.0f)); }

private:
    // Exact for the few values the model uses (0, ±1, ±2): sign, rebiased exponent, top mantissa bits.
    static uint16_t toHalf(float value) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        if ((bits & 0x7FFFFFFF) == 0) return static_cast<uint16_t>(bits >> 16);
        const uint32_t sign = (bits >> 16) & 0x8000;
        const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127 + 15;
        return static_cast<uint16_t>(sign | (static_cast<uint32_t>(exponent) << 10) | ((bits >> 13) & 0x3FF));
    }

    std::ofstream out_;
};

void attention(Writer& w, const std::string& prefix, int32_t width) {
    w.zeros(prefix + ".query.weight", {width, width});
    w.zeros(prefix + ".query.bias", {width});
    w.zeros(prefix + ".key.weight", {width, width});
    w.zeros(prefix + ".value.weight", {width, width});
    w.zeros(prefix + ".value.bias", {width});
    w.zeros(prefix + ".out.weight", {width, width});
    w.zeros(prefix + ".out.bias", {width});
}

void block(Writer& w, const std::string& prefix, int32_t width, bool cross) {
    w.ones(prefix + ".mlp_ln.weight", width);
    w.zeros(prefix + ".mlp_ln.bias", {width});
    w.zeros(prefix + ".mlp.0.weight", {width, 4 * width});
    w.zeros(prefix + ".mlp.0.bias", {4 * width});
    w.zeros(prefix + ".mlp.2.weight", {4 * width, width});
    w.zeros(prefix + ".mlp.2.bias", {width});
    w.ones(prefix + ".attn_ln.weight", width);
    w.zeros(prefix + ".attn_ln.bias", {width});
    attention(w, prefix + ".attn", width);
    if (cross) {
        w.ones(prefix + ".cross_attn_ln.weight", width);
        w.zeros(prefix + ".cross_attn_ln.bias", {width});
        attention(w, prefix + ".cross_attn", width);
    }
}

}  // namespace

void writeWhisperModel(const std::filesystem::path& file, const WhisperModelShape& shape) {
    // A multilingual vocabulary has one token more before the special ones, which all move by one.
    const int32_t vocabularySize = shape.multilingual ? 51865 : 51864;
    const int32_t endOfText = shape.multilingual ? 50257 : 50256;
    const int32_t firstTimestamp = shape.multilingual ? 50364 : 50363;
    const int32_t oneSecondTimestamp = firstTimestamp + 50;  // 20 ms per timestamp token
    const int32_t width = shape.width;
    const int32_t textContext = shape.textContext;

    Writer w(file);
    w.u32(0x67676d6c);  // "ggml"
    // hyper-parameters; the last one is the weight type, 1 = 16-bit floats
    for (int32_t value : {vocabularySize, audioContext, width, shape.heads, shape.layers, textContext, width,
                          shape.heads, shape.layers, mels, 1})
        w.i32(value);

    w.i32(mels);
    w.i32(201);  // FFT bins of a 400-sample window
    w.floats(std::vector<float>(static_cast<std::size_t>(mels) * 201, 0.01f));

    // The tokens each step emits after the start of transcript, and the vocabulary that names them.
    std::vector<std::string> words{" Hello", " ", " world"};
    std::vector<int32_t> sequence{endOfText + 1 /* start of transcript */};
    if (shape.helloTicks > 0) {
        const int32_t end = firstTimestamp + shape.helloTicks;
        sequence.insert(sequence.end(), {firstTimestamp, 0 /* " Hello" */, end, end, endOfText});
    } else if (shape.speechSeconds <= 0) {
        sequence.insert(sequence.end(), {firstTimestamp, 0 /* " Hello" */, oneSecondTimestamp, endOfText});
    } else {
        constexpr int32_t segmentSeconds = 3;
        const auto timestamp = [&](int32_t seconds) { return firstTimestamp + 50 * seconds; };
        int32_t spoken = 0;  // words so far: 10 every 3 s, rounded at each segment's end
        for (int32_t start = 0; start < shape.speechSeconds; start += segmentSeconds) {
            const int32_t end = std::min(start + segmentSeconds, shape.speechSeconds);
            sequence.push_back(timestamp(start));
            for (const int32_t until = (end * 10 + 1) / 3; spoken < until; ++spoken) {
                sequence.push_back(static_cast<int32_t>(words.size()));
                words.push_back(" word" + std::to_string(spoken + 1));
            }
            sequence.push_back(timestamp(end));
        }
        sequence.push_back(endOfText);
    }
    // whisper.cpp decodes at most half the text context less 4 tokens in one window.
    if (sequence.size() >= static_cast<std::size_t>(width) ||
        sequence.size() + 4 > static_cast<std::size_t>(textContext / 2))
        throw std::invalid_argument("the model is too small to speak that long");

    w.i32(static_cast<int32_t>(words.size()));
    for (const auto& word : words) {
        w.u32(static_cast<uint32_t>(word.size()));
        w.text(word);
    }

    w.zeros("encoder.positional_embedding", {width, audioContext});
    w.zeros("encoder.conv1.weight", {3, mels, width});
    w.zeros("encoder.conv1.bias", {1, width});
    w.zeros("encoder.conv2.weight", {3, width, width});
    w.zeros("encoder.conv2.bias", {1, width});
    w.ones("encoder.ln_post.weight", width);
    w.zeros("encoder.ln_post.bias", {width});
    for (int32_t layer = 0; layer < shape.layers; ++layer)
        block(w, "encoder.blocks." + std::to_string(layer), width, false);

    // Step p's decoder input is token embedding + position embedding p; the layers add nothing,
    // so after the final layer norm the logits are that direction against every token embedding.
    // The token that should follow position p gets the direction d(p + 1) (a timestamp that ends
    // one segment and starts the next has two); position p's embedding is d(p + 1) minus the
    // embedding of the token fed there.
    std::vector<float> tokens(static_cast<std::size_t>(vocabularySize) * width, 0.0f);
    const auto embed = [&](int32_t token, int dimension) {
        tokens[static_cast<std::size_t>(token) * width + dimension] = 2.0f;
    };
    for (std::size_t i = 1; i < sequence.size(); ++i) embed(sequence[i], static_cast<int>(i));
    std::vector<float> positions(static_cast<std::size_t>(textContext) * width, 0.0f);
    for (std::size_t p = 0; p + 1 < sequence.size(); ++p) {
        for (int d = 0; d < width; ++d) {
            positions[p * width + d] = (d == static_cast<int>(p + 1) ? 1.0f : 0.0f) -
                                       tokens[static_cast<std::size_t>(sequence[p]) * width + d];
        }
    }
    w.tensor("decoder.positional_embedding", {width, textContext}, positions);
    w.tensor("decoder.token_embedding.weight", {width, vocabularySize}, tokens);
    w.ones("decoder.ln.weight", width);
    w.zeros("decoder.ln.bias", {width});
    for (int32_t layer = 0; layer < shape.layers; ++layer)
        block(w, "decoder.blocks." + std::to_string(layer), width, true);
}

void writeTinyWhisperModel(const std::filesystem::path& file) {
    writeWhisperModel(file, WhisperModelShape::tiny());
}

}  // namespace testsupport
