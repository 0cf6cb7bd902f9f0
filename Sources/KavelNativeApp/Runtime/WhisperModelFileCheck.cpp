/*
 * Walks a model file from its magic to its last tensor and throws at the first fault, without
 * loading any weights. check() wraps the open file in a ModelFileReader, which tracks the position
 * against the file's size, and checkModel() takes the parts in file order: header, mel filters,
 * vocabulary, tensors. Each part starts where the one before ended, so none can be left out or
 * moved. Sizes are computed with saturating arithmetic, and the inner messages are fragments that
 * check() completes with the file's name.
 */
#include "KavelNativeApp/Runtime/WhisperModelFileCheck.h"

#include <ggml.h>
#include <whisper.h>

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace kavel::app {

namespace {

using Damaged = WhisperModelFileCheck::Damaged;

// Stands for "too large to count": times() and plus() return it instead of wrapping to a small
// number that would pass a comparison with the file's size.
constexpr std::uint64_t unbounded = std::numeric_limits<std::uint64_t>::max();

// Byte counts from the header's fields: a product past 64 bits is past any file.
std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    // The division tests for overflow without causing it: for a = 2^40 the limit is 2^24 - 1, so b
    // = 2^30 gives `unbounded`. The test for 0 keeps the division valid.
    return a != 0 && b > unbounded / a ? unbounded : a * b;
}
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return b > unbounded - a ? unbounded : a + b;
}

// GGML's own map from the header's weight type to a tensor type (ggml_ftype_to_ggml_type), which
// aborts on any other value.
constexpr std::pair<ggml_ftype, ggml_type> weightTypes[] = {
    {GGML_FTYPE_ALL_F32, GGML_TYPE_F32},
    {GGML_FTYPE_MOSTLY_F16, GGML_TYPE_F16},
    {GGML_FTYPE_MOSTLY_BF16, GGML_TYPE_BF16},
    {GGML_FTYPE_MOSTLY_Q4_0, GGML_TYPE_Q4_0},
    {GGML_FTYPE_MOSTLY_Q4_1, GGML_TYPE_Q4_1},
    {GGML_FTYPE_MOSTLY_Q1_0, GGML_TYPE_Q1_0},
    {GGML_FTYPE_MOSTLY_Q5_0, GGML_TYPE_Q5_0},
    {GGML_FTYPE_MOSTLY_Q5_1, GGML_TYPE_Q5_1},
    {GGML_FTYPE_MOSTLY_Q8_0, GGML_TYPE_Q8_0},
    {GGML_FTYPE_MOSTLY_MXFP4, GGML_TYPE_MXFP4},
    {GGML_FTYPE_MOSTLY_NVFP4, GGML_TYPE_NVFP4},
    {GGML_FTYPE_MOSTLY_Q2_K, GGML_TYPE_Q2_K},
    {GGML_FTYPE_MOSTLY_Q3_K, GGML_TYPE_Q3_K},
    {GGML_FTYPE_MOSTLY_Q4_K, GGML_TYPE_Q4_K},
    {GGML_FTYPE_MOSTLY_Q5_K, GGML_TYPE_Q5_K},
    {GGML_FTYPE_MOSTLY_Q6_K, GGML_TYPE_Q6_K},
    {GGML_FTYPE_MOSTLY_IQ2_XXS, GGML_TYPE_IQ2_XXS},
    {GGML_FTYPE_MOSTLY_IQ2_XS, GGML_TYPE_IQ2_XS},
    {GGML_FTYPE_MOSTLY_IQ3_XXS, GGML_TYPE_IQ3_XXS},
    {GGML_FTYPE_MOSTLY_IQ1_S, GGML_TYPE_IQ1_S},
    {GGML_FTYPE_MOSTLY_IQ1_M, GGML_TYPE_IQ1_M},
    {GGML_FTYPE_MOSTLY_IQ4_NL, GGML_TYPE_IQ4_NL},
    {GGML_FTYPE_MOSTLY_IQ4_XS, GGML_TYPE_IQ4_XS},
    {GGML_FTYPE_MOSTLY_IQ3_S, GGML_TYPE_IQ3_S},
    {GGML_FTYPE_MOSTLY_IQ2_S, GGML_TYPE_IQ2_S},
};

std::optional<ggml_type> weightType(std::int32_t fileType) {
    for (const auto& [file, tensor] : weightTypes)
        if (file == fileType) return tensor;
    return std::nullopt;
}

// A tensor type GGML has blocks for (removed types keep their number with no blocks).
bool knownTensorType(std::int32_t type) {
    // The range is tested first, because the number is used to look up GGML's table of types.
    return type >= 0 && type < GGML_TYPE_COUNT && ggml_blck_size(static_cast<ggml_type>(type)) > 0;
}

// Bytes of `elements` values of `type`, the elements whole blocks.
std::uint64_t bytesOf(ggml_type type, std::uint64_t elements) {
    // The division drops a remainder, so callers make sure of whole blocks first. For Q4_0, with
    // 32 values in 18 bytes, 64 elements are 2 blocks and 36 bytes.
    return times(elements / static_cast<std::uint64_t>(ggml_blck_size(type)), ggml_type_size(type));
}

// Borrows the file and does not close it. Reading and skipping go through here so that at_ matches
// the stream's position; at_ never passes size_, so left() cannot wrap below zero.
class ModelFileReader {
public:
    explicit ModelFileReader(std::FILE* file) : file_(file) {
        struct stat status {};
        if (fstat(fileno(file), &status) != 0) throw Damaged("its size cannot be read");
        size_ = static_cast<std::uint64_t>(status.st_size);
        if (std::fseek(file, 0, SEEK_SET) != 0) throw Damaged("it cannot be read from its start");
    }

    std::uint64_t size() const { return size_; }
    std::uint64_t left() const { return size_ - at_; }

    // Copies the raw bytes into T, so numbers are taken in the machine's own byte order. A short
    // remainder and a failed read give the same fault.
    template <typename T>
    T read(const char* what) {
        T value{};
        if (left() < sizeof value || std::fread(&value, sizeof value, 1, file_) != 1)
            throw Damaged("it ends inside " + std::string(what));
        at_ += sizeof value;
        return value;
    }
    void skip(std::uint64_t bytes, const std::string& what) {
        // Seeking past the end of a file succeeds, so the bound has to be tested here. It also
        // keeps at_ + bytes from overflowing, and a saturated size fails it.
        if (bytes > left()) throw Damaged(what + " runs past the end of the file");
        if (fseeko(file_, static_cast<off_t>(at_ + bytes), SEEK_SET) != 0) throw Damaged(what + " cannot be read");
        at_ += bytes;
    }

private:
    std::FILE* file_;
    std::uint64_t size_ = 0;
    std::uint64_t at_ = 0;
};

struct ModelHeader {
    std::int32_t vocabulary, audioContext, audioWidth, audioHeads, audioLayers;
    std::int32_t textContext, textWidth, textHeads, textLayers, mels, fileType;
};

ModelHeader readHeader(ModelFileReader& reader) {
    if (reader.read<std::uint32_t>("its magic") != GGML_FILE_MAGIC) throw Damaged("it is no GGML file");
    ModelHeader h{};
    // The order of this list is the order of the fields in the file; moving one would put each
    // following number in the wrong field.
    for (std::int32_t* field : {&h.vocabulary, &h.audioContext, &h.audioWidth, &h.audioHeads, &h.audioLayers,
                                &h.textContext, &h.textWidth, &h.textHeads, &h.textLayers, &h.mels, &h.fileType})
        *field = reader.read<std::int32_t>("its header");
    // The weight type is left out because 0 is a valid value for it; checkModel() judges it.
    const std::array<std::pair<const char*, std::int32_t>, 10> counts{{{"vocabulary size", h.vocabulary},
                                                                       {"audio context", h.audioContext},
                                                                       {"audio width", h.audioWidth},
                                                                       {"audio head count", h.audioHeads},
                                                                       {"audio layer count", h.audioLayers},
                                                                       {"text context", h.textContext},
                                                                       {"text width", h.textWidth},
                                                                       {"text head count", h.textHeads},
                                                                       {"text layer count", h.textLayers},
                                                                       {"mel count", h.mels}}};
    // Must come before the divisions by the head counts below and before the casts to unsigned in
    // announcedWeightBytes(), where a negative count would turn into a huge one.
    for (const auto& [name, value] : counts)
        if (value <= 0) throw Damaged("its " + std::string(name) + " is " + std::to_string(value));
    if (h.textWidth != h.audioWidth)
        throw Damaged("its text width " + std::to_string(h.textWidth) + " is not its audio width " +
                      std::to_string(h.audioWidth));
    // A width of 384 with 6 heads gives 64 values a head; 7 heads would leave a remainder of 6 and
    // are refused.
    if (h.audioWidth % h.audioHeads != 0 || h.textWidth % h.textHeads != 0)
        throw Damaged("its heads do not divide its width " + std::to_string(h.audioWidth));
    return h;
}

// The weight bytes the header announces, counting only the matrices, embeddings and convolution
// kernels whisper.cpp allocates before it reads a tensor: no real file holds less.
std::uint64_t announcedWeightBytes(const ModelHeader& h, ggml_type weights) {
    // The convolution kernels are not quantized: they are F32 in an F32 model and F16 in any
    // other.
    const ggml_type kernels = weights == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    const std::uint64_t width = static_cast<std::uint64_t>(h.audioWidth);
    // Layers are counted in width-by-width matrices. Attention has four, the MLP two of width by 4
    // × width, so an audio layer makes 12 and a text layer, with its second attention, 16. At
    // width 384 in F16 a square is 294,912 bytes and an audio layer 3,538,944.
    const std::uint64_t square = bytesOf(weights, times(width, width));
    const std::uint64_t audioLayer = plus(times(square, 4), times(square, 2 * 4));  // attention, MLP
    const std::uint64_t textLayer = plus(times(square, 8), times(square, 2 * 4));   // self, cross, MLP
    // Position embeddings are counted at 4 bytes a value whatever the weight type: 1500 positions
    // of width 384 make 2,304,000 bytes.
    std::uint64_t total = times(times(static_cast<std::uint64_t>(h.audioContext), width), 4);
    total = plus(total, bytesOf(kernels, times(3, times(static_cast<std::uint64_t>(h.mels), width))));
    total = plus(total, bytesOf(kernels, times(3, times(width, width))));
    total = plus(total, times(audioLayer, static_cast<std::uint64_t>(h.audioLayers)));
    total = plus(total, times(times(static_cast<std::uint64_t>(h.textContext), width), 4));
    total = plus(total, bytesOf(weights, times(static_cast<std::uint64_t>(h.vocabulary), width)));
    return plus(total, times(textLayer, static_cast<std::uint64_t>(h.textLayers)));
}

void checkTensors(ModelFileReader& reader) {
    int count = 0;
    // Runs until no byte is left, so stray bytes after the last tensor are read as another header
    // and have to pass as one.
    while (reader.left() > 0) {
        // Tensors are numbered from 0 in the messages, since the name comes after the extents and
        // is skipped unread.
        const std::string tensor = "tensor " + std::to_string(count);
        const auto rank = reader.read<std::int32_t>("a tensor header");
        const auto nameLength = reader.read<std::int32_t>("a tensor header");
        const auto type = reader.read<std::int32_t>("a tensor header");
        if (rank < 1 || rank > GGML_MAX_DIMS) throw Damaged(tensor + " has " + std::to_string(rank) + " dimensions");
        // The length must stay below GGML_MAX_NAME to leave room for the terminating zero.
        if (nameLength < 1 || nameLength >= GGML_MAX_NAME)
            throw Damaged(tensor + " has a name of " + std::to_string(nameLength) + " bytes");
        if (!knownTensorType(type)) throw Damaged(tensor + " has the unknown type " + std::to_string(type));
        const auto tensorType = static_cast<ggml_type>(type);
        std::uint64_t elements = 1;
        std::int32_t first = 0;
        for (std::int32_t i = 0; i < rank; ++i) {
            const auto extent = reader.read<std::int32_t>("a tensor header");
            if (extent < 1) throw Damaged(tensor + " has an extent of " + std::to_string(extent));
            if (i == 0) first = extent;
            // Four extents near 2^31 would overflow 64 bits; times() saturates instead, and the
            // limit below then refuses the tensor.
            elements = times(elements, static_cast<std::uint64_t>(extent));
        }
        // The loader counts a tensor's elements in 32 bits.
        if (elements > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            throw Damaged(tensor + " has " + std::to_string(elements) + " elements");
        // Blocks run along the first dimension. With blocks of 32, a row of 384 values fits and
        // one of 390 leaves 6 over. Whole rows also make the total a multiple of the block, so
        // bytesOf() is exact below.
        if (first % ggml_blck_size(tensorType) != 0)
            throw Damaged(tensor + " has rows of " + std::to_string(first) + " values, not whole blocks of its type");
        reader.skip(static_cast<std::uint64_t>(nameLength), tensor + "'s name");
        reader.skip(bytesOf(tensorType, elements), tensor + "'s data");
        ++count;
    }
    if (count == 0) throw Damaged("it holds no tensor");
}

void checkModel(ModelFileReader& reader) {
    const ModelHeader header = readHeader(reader);
    // The field also carries a quantization version in its thousands: 2007 is version 2 of type 7,
    // Q8_0. Negative values are refused before the remainder is taken, since -2000 would give 0
    // and pass as F32.
    const auto weights = header.fileType >= 0 ? weightType(header.fileType % GGML_QNT_VERSION_FACTOR) : std::nullopt;
    if (!weights) throw Damaged("its weight type " + std::to_string(header.fileType) + " is unknown");
    // Needed before the next check, whose byte counts divide by the block size.
    if (header.audioWidth % ggml_blck_size(*weights) != 0)
        throw Damaged("its width " + std::to_string(header.audioWidth) + " is not whole blocks of its weight type");
    if (announcedWeightBytes(header, *weights) > reader.size())
        throw Damaged("its header announces more weights than its " + std::to_string(reader.size()) + " bytes");

    // The filter table's two dimensions come before its float values. An FFT of 400 samples has
    // 201 bins, so 80 mels take 80 × 201 × 4 = 64,320 bytes.
    const auto filterMels = reader.read<std::int32_t>("its mel filters");
    const auto filterBins = reader.read<std::int32_t>("its mel filters");
    // whisper.cpp's spectrogram has fixed bins and the header's mel count.
    if (filterMels != header.mels || filterBins != 1 + WHISPER_N_FFT / 2)
        throw Damaged("its mel filters are " + std::to_string(filterMels) + " by " + std::to_string(filterBins));
    reader.skip(
        times(times(static_cast<std::uint64_t>(filterMels), static_cast<std::uint64_t>(filterBins)), sizeof(float)),
        "its mel filters");

    const auto words = reader.read<std::int32_t>("its vocabulary");
    // Fewer words than tokens pass, none at all included; only a negative count or one above the
    // header's is refused.
    if (words < 0 || words > header.vocabulary)
        throw Damaged("its vocabulary has " + std::to_string(words) + " words for " +
                      std::to_string(header.vocabulary) + " tokens");
    // Each word is a 32-bit length and then that many bytes. The length is read as unsigned, so a
    // damaged one is a large count that skip() refuses, not a negative step back.
    for (std::int32_t i = 0; i < words; ++i)
        reader.skip(reader.read<std::uint32_t>("its vocabulary"), "vocabulary word " + std::to_string(i));

    checkTensors(reader);
}

}  // namespace

void WhisperModelFileCheck::check(std::FILE* file, const std::filesystem::path& modelFile) {
    try {
        ModelFileReader reader(file);
        checkModel(reader);
        // Clears the stream's end and error flags so that the next reader does not take them for
        // its own. The rewind happens only for a file that passed; after a fault the position is
        // wherever the walk stopped.
        std::clearerr(file);
        if (std::fseek(file, 0, SEEK_SET) != 0) throw Damaged("it cannot be read from its start");
    } catch (const Damaged& fault) {
        // Only Damaged is caught and rethrown with the name; another exception, such as a failed
        // allocation, passes through unchanged.
        throw Damaged("the model file " + modelFile.filename().string() + " is damaged: " + fault.what());
    }
}

}  // namespace kavel::app
