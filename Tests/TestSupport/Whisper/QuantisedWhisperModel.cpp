/*
 * Rewrites a 16-bit whisper model file as a Q5_1 one in a single forward pass, without holding the
 * whole model in memory. A small stream pair reads each field and writes it on, so the output
 * keeps the input's order of header, mel filters, vocabulary and tensors. Only the file type, the
 * type field of converted tensors and their data differ. Reads and writes share one position per
 * stream, so the calls must follow the file layout exactly.
 */
#include "TestSupport/Whisper/QuantisedWhisperModel.h"

#include <ggml.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {
namespace {

class Copier {
public:
    Copier(const std::filesystem::path& from, const std::filesystem::path& to)
        : in_(from, std::ios::binary), out_(to, std::ios::binary) {
        if (!in_) throw std::runtime_error("cannot read " + from.string());
        if (!out_) throw std::runtime_error("cannot write " + to.string());
    }
    /// Reads one value; false at the end of the input.
    template <typename T>
    bool read(T& value) {
        return static_cast<bool>(in_.read(reinterpret_cast<char*>(&value), sizeof value));
    }
    template <typename T>
    T take() {
        T value{};
        if (!read(value)) throw std::runtime_error("whisper model file ends early");
        return value;
    }
    std::vector<char> takeBytes(std::size_t count) {
        std::vector<char> bytes(count);
        if (!in_.read(bytes.data(), static_cast<std::streamsize>(count)))
            throw std::runtime_error("whisper model file ends early");
        return bytes;
    }
    // T fixes the width of the field on disk, so enum values and 64-bit extents need an explicit
    // int32_t.
    template <typename T>
    void write(T value) {
        out_.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void write(const void* data, std::size_t size) {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    template <typename T>
    T copy() {
        const T value = take<T>();
        write(value);
        return value;
    }
    void copyBytes(std::size_t count) {
        const auto bytes = takeBytes(count);
        write(bytes.data(), bytes.size());
    }
    // Single writes are not checked; a failed one leaves the stream in a failed state, which shows
    // here.
    void finish() {
        if (!out_.flush()) throw std::runtime_error("cannot write the quantised model");
    }

private:
    std::ifstream in_;
    std::ofstream out_;
};

}  // namespace

void quantiseWhisperModel(const std::filesystem::path& f16Model, const std::filesystem::path& q5_1Model) {
    Copier file(f16Model, q5_1Model);
    if (file.copy<uint32_t>() != 0x67676d6c) throw std::runtime_error("no whisper model: " + f16Model.string());
    for (int i = 0; i < 10; ++i) file.copy<int32_t>();  // vocabulary, widths, heads, layers, mels
    // Taken rather than copied, because the next line writes a different value in its place.
    if (file.take<int32_t>() != GGML_FTYPE_MOSTLY_F16) throw std::runtime_error("not a 16-bit whisper model");
    file.write<int32_t>(GGML_FTYPE_MOSTLY_Q5_1 + GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR);

    const auto mels = file.copy<int32_t>();
    const auto bins = file.copy<int32_t>();
    file.copyBytes(static_cast<std::size_t>(mels) * static_cast<std::size_t>(bins) * sizeof(float));
    const auto words = file.copy<int32_t>();
    for (int32_t i = 0; i < words; ++i) file.copyBytes(file.copy<uint32_t>());

    std::vector<float> values;
    std::vector<char> quantised;
    for (int32_t dimensions = 0; file.read(dimensions);) {
        const auto nameLength = file.take<int32_t>();
        const auto type = static_cast<ggml_type>(file.take<int32_t>());
        std::vector<int64_t> shape(static_cast<std::size_t>(dimensions));
        int64_t count = 1;
        // Stores each extent and multiplies it in: 384 and 1536 give a count of 589824.
        for (auto& extent : shape) count *= (extent = file.take<int32_t>());
        const auto name = file.takeBytes(static_cast<std::size_t>(nameLength));
        const auto data = file.takeBytes(ggml_row_size(type, count));

        // Vectors and 3-D kernels fail the dimension test and pass through byte for byte.
        const bool quantise = type == GGML_TYPE_F16 && dimensions == 2;
        file.write(dimensions);
        file.write(nameLength);
        file.write<int32_t>(quantise ? GGML_TYPE_Q5_1 : type);
        for (const int64_t extent : shape) file.write(static_cast<int32_t>(extent));
        file.write(name.data(), name.size());
        if (!quantise) {
            file.write(data.data(), data.size());
            continue;
        }
        values.resize(static_cast<std::size_t>(count));
        ggml_fp16_to_fp32_row(reinterpret_cast<const ggml_fp16_t*>(data.data()), values.data(), count);
        // Q5_1 packs 32 values into 24 bytes, so 589824 values shrink from 1179648 bytes to
        // 442368.
        quantised.resize(ggml_row_size(GGML_TYPE_Q5_1, count));
        // GGML stores the row length first, hence shape[1] rows of shape[0] values; the result is
        // the byte count written.
        const std::size_t size =
            ggml_quantize_chunk(GGML_TYPE_Q5_1, values.data(), quantised.data(), 0, shape[1], shape[0], nullptr);
        file.write(quantised.data(), size);
    }
    file.finish();
}

}  // namespace testsupport
