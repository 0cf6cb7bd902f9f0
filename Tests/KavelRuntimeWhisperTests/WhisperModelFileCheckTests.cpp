/*
 * Damages a tiny whisper model in one place at a time and expects the transcriber to refuse and
 * delete it, then writes the layouts of real models and expects the check to pass them. Both tests
 * use one fixture, whose transcriber reads from a temporary cache. The first copies a model
 * written once per process and overwrites bytes at offsets worked out here, so these must follow
 * the test support's layout. The second writes sparse files, runs the check directly and also
 * loads the tiny ones.
 */
#include "KavelNativeApp/Runtime/WhisperCppTranscriber.h"
#include "KavelNativeApp/Runtime/WhisperModelFileCheck.h"
#include "TestSupport/FakeModelHub.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TinyWhisperModel.h"

#include <ggml.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kavel::app::WhisperCppTranscriber;
using kavel::app::WhisperModelFileCheck;
namespace fs = std::filesystem;

namespace {

// Where the test support's tiny model keeps each field: the magic, 11 header fields, 80 × 201 mel
// filters, 3 words (" Hello", " ", " world"), then the tensors, "encoder.positional_embedding"
// (128 × 1500, 32-bit floats) first.
enum class HeaderField {
    vocabulary,
    audioContext,
    audioWidth,
    audioHeads,
    audioLayers,
    textContext,
    textWidth,
    textHeads,
    textLayers,
    mels,
    fileType,
    end
};
// Four bytes of magic come first, then four for each field in the enum's order: vocabulary (0) is
// at 4, fileType (10) at 44 and end (11) at 48.
constexpr std::uint64_t headerField(HeaderField field) {
    return 4 + 4 * static_cast<std::uint64_t>(field);
}
constexpr std::uint64_t filterMels = headerField(HeaderField::end);
// The filters' two dimensions take eight bytes before the values, so the vocabulary's word count
// is at 48 + 8 + 64320 = 64376.
constexpr std::uint64_t vocabularyAt = filterMels + 8 + 80 * 201 * 4;
constexpr std::uint64_t firstWordAt = vocabularyAt + 4;
// Each word is a 4-byte length and its letters, 10 + 5 + 10 = 25 bytes from 64380 on, which puts
// the first tensor at 64405.
constexpr std::uint64_t firstTensorAt = firstWordAt + (4 + 6) + (4 + 1) + (4 + 6);
// A tensor's record starts with rank, name length and type, then its extents: 128 at +12 and 1500
// at +16. The name follows at +20.
constexpr std::uint64_t firstTensorRank = firstTensorAt, firstTensorNameLength = firstTensorAt + 4,
                        firstTensorType = firstTensorAt + 8, firstTensorRows = firstTensorAt + 16;

// Written on the first call and shared by the later ones, so callers copy it before damaging it.
// The folder is static so that it lives as long as the path into it.
const fs::path& wholeTinyModel() {
    static testsupport::TemporaryDirectory folder;
    static const fs::path file = [] {
        const fs::path path = folder / "tiny.bin";
        testsupport::writeTinyWhisperModel(path);
        return path;
    }();
    return file;
}

void putField(const fs::path& file, std::uint64_t at, std::int32_t value) {
    // Opened for reading as well as writing: with out alone the file would be emptied, and just
    // these four bytes may change.
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(static_cast<std::streamoff>(at));
    stream.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// Finds a line such as "VmRSS:   5120 kB" and returns 5120, as stoll skips the blanks and stops at
// the unit. The colon in the match keeps a longer field name from passing for a shorter one. A
// field that is not there gives -1.
std::int64_t statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// The peak resident memory from now on: the kernel forgets the peak so far.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Damage {
    std::string name;
    std::function<void(const fs::path&)> apply;
    std::string fault;  // as the error names it
};

std::vector<Damage> damages() {
    const auto field = [](std::uint64_t at, std::int32_t value) {
        return [at, value](const fs::path& file) { putField(file, at, value); };
    };
    const auto size = fs::file_size(wholeTinyModel());
    // Words and tensors are counted from 0. A first word of length 0 makes its letters " Hel" the
    // next length, about 1.8 billion on a little-endian machine, hence the fault at word 1. Three
    // heads fail because 128 / 3 leaves 2.
    return {
        {"rank 191", field(firstTensorRank, 191), "tensor 0 has 191 dimensions"},
        {"rank 1500", field(firstTensorRank, 1500), "tensor 0 has 1500 dimensions"},
        {"rank 1048576", field(firstTensorRank, 1 << 20), "tensor 0 has 1048576 dimensions"},
        {"audio heads 0", field(headerField(HeaderField::audioHeads), 0), "its audio head count is 0"},
        {"text width 0", field(headerField(HeaderField::textWidth), 0), "its text width is 0"},
        {"heads that do not divide the width", field(headerField(HeaderField::textHeads), 3),
         "its heads do not divide its width 128"},
        {"audio context past memory", field(headerField(HeaderField::audioContext), 1 << 30),
         "its header announces more weights than its " + std::to_string(size) + " bytes"},
        {"layer count past memory", field(headerField(HeaderField::audioLayers), 100'000'000),
         "its header announces more weights than its " + std::to_string(size) + " bytes"},
        {"unknown weight type", field(headerField(HeaderField::fileType), 5), "its weight type 5 is unknown"},
        {"mel filters past the end", field(filterMels, 1'000'000), "its mel filters are 1000000 by 201"},
        {"vocabulary word length 0", field(firstWordAt, 0), "vocabulary word 1 runs past the end of the file"},
        {"tensor name of a gigabyte", field(firstTensorNameLength, 1 << 30), "tensor 0 has a name of 1073741824 bytes"},
        {"unknown tensor type", field(firstTensorType, 1000), "tensor 0 has the unknown type 1000"},
        {"tensor data past the end", field(firstTensorRows, 1'000'000),
         "tensor 0's data runs past the end of the file"},
        // Above the backend's size floor, below the weights the header announces.
        {"truncated", [](const fs::path& file) { fs::resize_file(file, 11'000'000); },
         "its header announces more weights than its 11000000 bytes"},
        {"the last 100 bytes cut off", [size](const fs::path& file) { fs::resize_file(file, size - 100); },
         "tensor 49's data runs past the end of the file"},
    };
}

class DamagedWhisperModel : public ::testing::Test {
protected:
    // The transcriber below takes its address and folder from these two, so they are declared
    // first and destroyed after it.
    testsupport::TemporaryDirectory cache;
    testsupport::FakeModelHub hub;
    WhisperCppTranscriber whisper{
        {.hubAddress = hub.baseURL(), .repositoryOwner = "ggerganov", .modelsDirectory = cache.path()}};
};

}  // namespace

// Each file was whisper.cpp's end of the process (an access outside an array, a division by zero,
// an assertion, an allocation no memory holds) or gigabytes of growth. Refused before the library
// reads it, it is a damaged download like any other: said, deleted so that the next load fetches
// it again, and the process carries on.
TEST_F(DamagedWhisperModel, IsRefusedAndDeletedWithoutEndingOrGrowingTheProcess) {
    // Reads the 28 letters at the first tensor's +20. If they differ, the offsets above are wrong
    // and the field writes would damage something else, so the test stops here.
    std::ifstream tiny(wholeTinyModel(), std::ios::binary);
    tiny.seekg(static_cast<std::streamoff>(firstTensorAt + 20));
    std::string firstName(28, '\0');
    tiny.read(firstName.data(), 28);
    ASSERT_EQ(firstName, "encoder.positional_embedding") << "the test's map of the tiny model is out of date";

    const fs::path file = cache / "ggml-small.en.bin";
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.name);
        fs::copy_file(wholeTinyModel(), file, fs::copy_options::overwrite_existing);
        damage.apply(file);
        // Measured after the damage, as two cases shorten the file, and before the load, which is
        // to delete it.
        const auto fileSize = static_cast<std::int64_t>(fs::file_size(file));
        // The baseline comes before the reset, which lowers the peak to what is resident then, so
        // the later peak minus this is the load's growth.
        const std::int64_t residentBefore = statusKilobytes("VmRSS");
        resetPeakMemory();
        try {
            whisper.loadModel("ggml-small.en");
            ADD_FAILURE() << "the damaged file loaded";
        } catch (const WhisperCppTranscriber::TranscriberError& error) {
            EXPECT_EQ(error.errorCase(), WhisperCppTranscriber::TranscriberError::Case::modelLoadFailed);
            EXPECT_EQ(std::string(error.what()), "Model load failed: the model file ggml-small.en.bin is damaged: " +
                                                     damage.fault + ". Deleted \xE2\x80\x94 try again.");
        }
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(whisper.loadedModelPath());
        // Generous: the guard is against gigabytes, not a measure of the load.
        const std::int64_t growth = statusKilobytes("VmHWM") - residentBefore;
        // VmHWM is in kilobytes, hence the 1024. The allowance is the file's size plus 256 MiB, so
        // the file cut to 11 MB may add about 279 MB at the peak.
        EXPECT_LE(growth * 1024, fileSize + (256 << 20)) << "peak growth " << growth << " kB";
    }

    // The whole file still loads.
    fs::copy_file(wholeTinyModel(), file);
    whisper.loadModel("ggml-small.en");
    EXPECT_EQ(whisper.loadedModelPath(), file);
}

namespace {

// The layout of the models GGML offers, with their real dimensions, as whisper.cpp's converter and
// quantiser write them. The weights are left a hole of the file (zeros, no disk), so that even
// large-v3 in 32-bit floats costs nothing to write.
struct RealShape {
    std::string name;
    std::int32_t width, heads, audioLayers, textLayers, mels, vocabulary;
};

const RealShape realShapes[] = {
    {"tiny.en", 384, 6, 4, 4, 80, 51864},       {"tiny", 384, 6, 4, 4, 80, 51865},
    {"base", 512, 8, 6, 6, 80, 51865},          {"small.en", 768, 12, 12, 12, 80, 51864},
    {"medium", 1024, 16, 24, 24, 80, 51865},    {"large-v2", 1280, 20, 32, 32, 80, 51865},
    {"large-v3", 1280, 20, 32, 32, 128, 51866}, {"large-v3-turbo", 1280, 20, 32, 4, 128, 51866},
};

struct RealType {
    ggml_type type;
    std::int32_t fileType;  // quantised files carry GGML's quantisation version too
};

// The version is added as a multiple of GGML's factor, so a reader gets the type back as the
// remainder and the version as the quotient.
const RealType realTypes[] = {
    {GGML_TYPE_F32, GGML_FTYPE_ALL_F32},
    {GGML_TYPE_F16, GGML_FTYPE_MOSTLY_F16},
    {GGML_TYPE_Q4_0, GGML_FTYPE_MOSTLY_Q4_0 + GGML_QNT_VERSION* GGML_QNT_VERSION_FACTOR},
    {GGML_TYPE_Q4_1, GGML_FTYPE_MOSTLY_Q4_1 + GGML_QNT_VERSION* GGML_QNT_VERSION_FACTOR},
    {GGML_TYPE_Q5_0, GGML_FTYPE_MOSTLY_Q5_0 + GGML_QNT_VERSION* GGML_QNT_VERSION_FACTOR},
    {GGML_TYPE_Q5_1, GGML_FTYPE_MOSTLY_Q5_1 + GGML_QNT_VERSION* GGML_QNT_VERSION_FACTOR},
    {GGML_TYPE_Q8_0, GGML_FTYPE_MOSTLY_Q8_0 + GGML_QNT_VERSION* GGML_QNT_VERSION_FACTOR},
};

// The constructor does the whole job: it writes the sizes, names and extents for real and seeks
// over the filters and weights.
class SparseModelWriter {
public:
    SparseModelWriter(const fs::path& file, const RealShape& shape, const RealType& type)
        : out_(file, std::ios::binary), weights_(type.type) {
        const std::int32_t w = shape.width;
        write<std::uint32_t>(GGML_FILE_MAGIC);
        // Same order as HeaderField. 1500 and 448 are the audio and text contexts, the same for
        // all the shapes, and match the rows of the two position embeddings below.
        for (std::int32_t value : {shape.vocabulary, 1500, w, shape.heads, shape.audioLayers, 448, w, shape.heads,
                                   shape.textLayers, shape.mels, type.fileType})
            write(value);
        write(shape.mels);
        write<std::int32_t>(201);
        skip(static_cast<std::uint64_t>(shape.mels) * 201 * 4);
        write<std::int32_t>(50257);  // the tokeniser's words; the library names the rest
        for (int i = 0; i < 50257; ++i) {
            const std::string word = "w" + std::to_string(i);
            write(static_cast<std::uint32_t>(word.size()));
            out_.write(word.data(), static_cast<std::streamsize>(word.size()));
            size_ += word.size();
        }

        tensor("encoder.positional_embedding", {w, 1500});
        tensor("encoder.conv1.weight", {3, shape.mels, w});
        tensor("encoder.conv1.bias", {1, w});
        tensor("encoder.conv2.weight", {3, w, w});
        tensor("encoder.conv2.bias", {1, w});
        tensor("encoder.ln_post.weight", {w});
        tensor("encoder.ln_post.bias", {w});
        for (int layer = 0; layer < shape.audioLayers; ++layer)
            block("encoder.blocks." + std::to_string(layer), w, false);
        tensor("decoder.positional_embedding", {w, 448});
        tensor("decoder.token_embedding.weight", {w, shape.vocabulary});
        tensor("decoder.ln.weight", {w});
        tensor("decoder.ln.bias", {w});
        for (int layer = 0; layer < shape.textLayers; ++layer)
            block("decoder.blocks." + std::to_string(layer), w, true);
        out_.close();
        // A seek past the end does not lengthen a file by itself, so the last hole has to be added
        // by resizing, after close() has flushed what was buffered.
        fs::resize_file(file, size_);  // the last tensor's weights
    }

private:
    template <typename T>
    void write(T value) {
        out_.write(reinterpret_cast<const char*>(&value), sizeof value);
        size_ += sizeof value;
    }
    void skip(std::uint64_t bytes) {
        // Seeks from the start of the file, so a write that did not add its bytes to size_ would
        // put all that follows in the wrong place.
        size_ += bytes;
        out_.seekp(static_cast<std::streamoff>(size_));
    }

    // Matrices in the model's type, convolution kernels in 16-bit floats (32-bit in an f32 model),
    // the rest (vectors, position embeddings, the convolutions' 1 × width biases) in 32-bit floats.
    void tensor(const std::string& name, const std::vector<std::int32_t>& shape) {
        // Two dimensions are not enough: encoder.positional_embedding and the convolutions' biases
        // have two as well, but do not end in "weight". In a Q5_0 model mlp.0.weight is Q5_0,
        // conv1.weight F16 and conv1.bias F32.
        const bool matrix = shape.size() == 2 && name.ends_with("weight");
        const ggml_type type = shape.size() == 3 ? (weights_ == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16)
                               : matrix          ? weights_
                                                 : GGML_TYPE_F32;
        write(static_cast<std::int32_t>(shape.size()));
        write(static_cast<std::int32_t>(name.size()));
        write(static_cast<std::int32_t>(type));
        std::int64_t elements = 1;
        for (std::int32_t extent : shape) {
            write(extent);
            elements *= extent;
        }
        out_.write(name.data(), static_cast<std::streamsize>(name.size()));
        size_ += name.size();
        // Quantised types are sized in blocks: a 384 by 384 matrix in Q4_0 is 147456 / 32 = 4608
        // blocks of 18 bytes, 82944 in all. One call covers all rows because the widths here are
        // multiples of 32.
        skip(ggml_row_size(type, elements));
    }
    void attention(const std::string& prefix, std::int32_t w) {
        for (const char* part : {".query.weight", ".key.weight", ".value.weight", ".out.weight"})
            tensor(prefix + part, {w, w});
        for (const char* part : {".query.bias", ".value.bias", ".out.bias"}) tensor(prefix + part, {w});
    }
    // An encoder block has 15 tensors, seven of them from attention(), which has no key bias; a
    // decoder block, with its second attention, has 24. The tiny shapes thus come to 7 + 4 * 15 +
    // 4 + 4 * 24 = 167.
    void block(const std::string& prefix, std::int32_t w, bool cross) {
        for (const char* part : {".mlp_ln.weight", ".mlp_ln.bias", ".attn_ln.weight", ".attn_ln.bias", ".mlp.2.bias"})
            tensor(prefix + part, {w});
        tensor(prefix + ".mlp.0.weight", {w, 4 * w});
        tensor(prefix + ".mlp.0.bias", {4 * w});
        tensor(prefix + ".mlp.2.weight", {4 * w, w});
        attention(prefix + ".attn", w);
        if (!cross) return;
        tensor(prefix + ".cross_attn_ln.weight", {w});
        tensor(prefix + ".cross_attn_ln.bias", {w});
        attention(prefix + ".cross_attn", w);
    }

    std::ofstream out_;
    ggml_type weights_;
    std::uint64_t size_ = 0;
};

}  // namespace

// Every model GGML offers for whisper.cpp, in every type it is offered in, passes; whisper.cpp
// itself loads the tiny ones in each type, so the layout written is the library's.
TEST_F(DamagedWhisperModel, EveryRealModelsLayoutPasses) {
    for (const RealShape& shape : realShapes) {
        for (const RealType& type : realTypes) {
            const std::string name = "ggml-" + shape.name + "-" + ggml_type_name(type.type) + ".bin";
            SCOPED_TRACE(name);
            const fs::path file = cache / name;
            SparseModelWriter(file, shape, type);
            const std::unique_ptr<std::FILE, int (*)(std::FILE*)> open(std::fopen(file.c_str(), "rb"), &std::fclose);
            ASSERT_TRUE(open);
            EXPECT_NO_THROW(WhisperModelFileCheck::check(open.get(), file));
            EXPECT_EQ(std::ftell(open.get()), 0) << "the loader reads from the start";
            if (shape.name.starts_with("tiny")) {
                // The transcriber is asked for one fixed name, so the tiny file takes that name in
                // the cache. Renaming leaves the open handle valid on Linux.
                fs::rename(file, cache / "ggml-small.en.bin");
                EXPECT_NO_THROW(whisper.loadModel("ggml-small.en"));
                whisper.shutdown();
                fs::remove(cache / "ggml-small.en.bin");
            } else {
                fs::remove(file);
            }
        }
    }
}
