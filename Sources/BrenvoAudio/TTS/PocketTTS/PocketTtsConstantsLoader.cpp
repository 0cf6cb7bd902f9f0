/*
 * Loads the PocketTTS constants and voice prompts from a repository's constants_bin folder and
 * checks their sizes against the format. load() and loadVoice() read through readBoundedFile,
 * which reports an excess to the caller's callback, so each error carries that caller's name and
 * units. Below it, readRegularFile does the system calls. Size is tested once as measured and
 * again as read, because a file can change in between.
 */
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstantsLoader.h"

#include "BrenvoAudio/Shared/AppLogger.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "Platform/Core/FileError.h"
#include "Platform/Text/CharacterClass.h"
#include "Platform/Text/TextSegmentation.h"
#include "Platform/Text/TextTransform.h"
#include "Platform/Text/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenvo {

namespace {

const AppLogger& pocketTtsConstantsLoaderLogger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

// Follows links, so a link to a missing file counts as absent.
bool itemExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The division drops up to three trailing bytes: 4099 bytes give 1024 floats. The bytes are copied
// as they are, so the file must use the machine's own float format and byte order. The empty case
// skips memcpy, whose pointers must not be null.
std::vector<float> copyFloats(const std::vector<uint8_t>& bytes) {
    std::vector<float> floats(bytes.size() / sizeof(float));
    if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

// Only invalidSize uses the two numbers. The byte wording depends on the exact name
// "tokenizer.model", which load() must keep passing.
std::string describeLoadError(PocketTtsConstantsLoader::LoadError::Case errorCase, const std::string& name,
                              int64_t expected, int64_t actual) {
    using Case = PocketTtsConstantsLoader::LoadError::Case;
    switch (errorCase) {
        case Case::fileNotFound:
            return "PocketTTS constant file not found: " + name;
        case Case::invalidSize:
            // The tokenizer's sizes are bytes against its bound; the float files' are value counts.
            if (name == "tokenizer.model") {
                return "PocketTTS constant file " + name + " has " + std::to_string(actual) + " bytes, at most " +
                       std::to_string(expected) + " allowed";
            }
            return "PocketTTS constant file " + name + " has " + std::to_string(actual) + " values, expected " +
                   std::to_string(expected);
        case Case::tokenizerLoadFailed:
            return "PocketTTS tokenizer failed to load: " + name;
    }
    return name;
}

/// The file's first `atMost` bytes, its size handed to `measured` (when given) before anything is
/// read; refused unless it is a regular file.
std::vector<uint8_t> readRegularFile(const std::filesystem::path& path, std::size_t atMost,
                                     const std::function<void(std::uintmax_t)>& measured) {
    // An error of 0 stands for a refusal without a system error and gets the corrupt-file code.
    const auto failure = [&](int error, const std::string& why) {
        return platform::FileError(error == ENOENT ? platform::FileError::Code::fileNoSuchFile
                                                   : platform::FileError::Code::fileReadCorruptFile,
                                   path, "The file \"" + path.filename().string() + "\" couldn't be opened" + why);
    };
    const auto systemFailure = [&] {
        // Saved first, since building the message may change errno.
        const int error = errno;
        return failure(error, std::string(": ") + std::strerror(error));
    };
    // Opened without blocking: a named pipe nobody writes to would hold the open (and each read)
    // for ever. Only a regular file goes on; for one the flag changes nothing.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) throw systemFailure();
    // Closes the descriptor on each way out, including an exception thrown by measured.
    const struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat status {};
    // Asks about the open descriptor, so the check applies to the very file being read even if the
    // path is replaced meanwhile.
    if (::fstat(descriptor, &status) != 0) throw systemFailure();
    // A directory can be opened for reading as well, and is turned away here.
    if (!S_ISREG(status.st_mode)) throw failure(0, " because it is not a regular file");
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    // A callback that throws ends the call before the buffer is allocated.
    if (measured) measured(size);

    // Room for the whole file and one byte more, so its end is seen without growing; a file that
    // grew since grows the buffer, up to `atMost`.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(atMost, size + 1)));
    std::size_t filled = 0;
    while (filled < atMost) {
        // Growing whenever the buffer is full keeps each read request above zero bytes, so a count
        // of 0 can only mean the end of the file. A 10-byte file starts with room for 11; if 11
        // bytes arrive, the buffer grows to 4096 or to atMost, whichever is smaller.
        if (filled == bytes.size()) bytes.resize(std::min(atMost, std::max<std::size_t>(4096, bytes.size() * 2)));
        const ssize_t count = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
        // A signal interrupted the call before it read anything, so the same read is repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw systemFailure();
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    // Cuts off the room that was never filled.
    bytes.resize(filled);
    return bytes;
}

}  // namespace

// The base class is initialised first, so the message is built from name before name is moved into
// its field.
PocketTtsConstantsLoader::LoadError::LoadError(Case errorCase, std::string name, int64_t expected, int64_t actual)
    : std::runtime_error(describeLoadError(errorCase, name, expected, actual)),
      case_(errorCase),
      name_(std::move(name)),
      expected_(expected),
      actual_(actual) {}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::fileNotFound(std::string name) {
    return {Case::fileNotFound, std::move(name), 0, 0};
}

PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::invalidSize(std::string name, int64_t expected,
                                                                                     int64_t actual) {
    return {Case::invalidSize, std::move(name), expected, actual};
}

// The description travels in the name field, and the sizes stay 0.
PocketTtsConstantsLoader::LoadError PocketTtsConstantsLoader::LoadError::tokenizerLoadFailed(std::string description) {
    return {Case::tokenizerLoadFailed, std::move(description), 0, 0};
}

// Keeps letters, digits and "_" and drops the rest, path separators and dots included: "../al-ba"
// becomes "alba". The result can be empty, which loadVoice refuses.
std::string PocketTtsConstantsLoader::cleanVoiceName(std::string_view voice) {
    // Composed first, so both spellings of "é" name one prompt file; then whole characters, so a
    // letter keeps its marks.
    std::string cleaned;
    const std::string composed = platform::text::normalized(voice, platform::text::NormalizationForm::nfc);
    for (const std::string& character : platform::text::graphemeClusters(composed)) {
        const std::vector<char32_t> scalars = platform::text::codePoints(character);
        // The first scalar decides for the whole character, so marks that follow a letter stay
        // with it.
        if (character == "_" || (!scalars.empty() && platform::text::isAlphanumeric(scalars.front())))
            cleaned += character;
    }
    return cleaned;
}

// Stops at the first file that is missing or wrong, so a caller gets a complete bundle or an
// exception.
PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const std::filesystem::path& repoDirectory) {
    const std::filesystem::path base = repoDirectory / "constants_bin";

    // Each file is read no further than its format allows (a float file's trailing bytes short of a
    // whole float included), so an oversized or endless one fails by its size, not by memory.
    const auto readFloatFile = [](const std::filesystem::path& path, const char* name, int64_t count) {
        const auto tooMany = [&](std::uintmax_t bytes, bool) {
            throw LoadError::invalidSize(
                name, count, static_cast<int64_t>(std::min<std::uintmax_t>(bytes / sizeof(float), INT64_MAX)));
        };
        // For the 32 values of bos_emb this is 32 * 4 + 3 = 131 bytes. A file of 131 bytes still
        // gives 32 floats, while one of 132 is refused as holding 33 values.
        const auto largest = static_cast<std::size_t>(count) * sizeof(float) + (sizeof(float) - 1);
        std::vector<float> floats = copyFloats(readBoundedFile(path, largest, tooMany));
        // Files that are too long have been refused by now, so this catches the short ones: 127
        // bytes give 31 floats.
        if (static_cast<int64_t>(floats.size()) != count)
            throw LoadError::invalidSize(name, count, int64_t(floats.size()));
        return floats;
    };

    const std::filesystem::path bosPath = base / "bos_emb.bin";
    if (!itemExists(bosPath)) throw LoadError::fileNotFound("bos_emb");
    std::vector<float> bos = readFloatFile(bosPath, "bos_emb", PocketTtsConstants::latentDim);

    // The table must hold 4001 * 1024 = 4,097,024 values, which is 16,388,096 bytes.
    const std::filesystem::path tablePath = base / "text_embed_table.bin";
    if (!itemExists(tablePath)) throw LoadError::fileNotFound("text_embed_table");
    std::vector<float> table =
        readFloatFile(tablePath, "text_embed_table", PocketTtsConstants::vocabSize * PocketTtsConstants::embeddingDim);

    const std::filesystem::path tokenizerPath = base / "tokenizer.model";
    if (!itemExists(tokenizerPath)) throw LoadError::fileNotFound("tokenizer.model");
    // Only an upper bound applies here; whether the content makes sense is found out by parsing it
    // below.
    const std::vector<uint8_t> tokenizerBytes =
        readBoundedFile(tokenizerPath, largestTokenizerBytes, [](std::uintmax_t bytes, bool) {
            throw LoadError::invalidSize("tokenizer.model", static_cast<int64_t>(largestTokenizerBytes),
                                         static_cast<int64_t>(std::min<std::uintmax_t>(bytes, INT64_MAX)));
        });
    // Only a parse error becomes a LoadError; other exceptions pass through unchanged.
    try {
        SentencePieceTokenizer tokenizer(tokenizerBytes);
        pocketTtsConstantsLoaderLogger().info("Loaded PocketTTS constants from " + repoDirectory.filename().string());
        return {std::move(bos), std::move(table), std::move(tokenizer)};
    } catch (const SentencePieceProto::ParseError& error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }
}

// The voice "alba" is read from constants_bin/alba_audio_prompt.bin. The cleaned name builds the
// path, while the name as given appears in the error when nothing is left of it.
PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view voice,
                                                       const std::filesystem::path& repoDirectory) {
    const std::string cleaned = cleanVoiceName(voice);
    if (cleaned.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(voice));
    const std::string stem = cleaned + "_audio_prompt";
    const std::filesystem::path path = repoDirectory / "constants_bin" / (stem + ".bin");
    if (!itemExists(path)) throw LoadError::fileNotFound(stem);

    constexpr int64_t frameWidth = PocketTtsConstants::embeddingDim;
    // Returns the frame count or throws. 512,000 bytes are 128,000 values, which is 125 frames of
    // 1024. A file without one whole float or with a partial frame is reported in values; one
    // above 250 frames is reported in frames.
    const auto checkSize = [&](std::uintmax_t size) {
        const int64_t count = static_cast<int64_t>(std::min<std::uintmax_t>(size / sizeof(float), INT64_MAX));
        if (size < sizeof(float) || count % frameWidth != 0) throw LoadError::invalidSize(stem, frameWidth, count);
        if (count > 250 * frameWidth) throw LoadError::invalidSize(stem, 250, count / frameWidth);
        return count / frameWidth;
    };
    // An oversized file is refused by its size, never loaded into memory.
    constexpr std::size_t frameBytes = frameWidth * sizeof(float);
    constexpr std::size_t largestPrompt = 250 * frameBytes + (sizeof(float) - 1);
    // A measured size above the bound makes checkSize throw, so the second throw serves a file
    // that grew while being read. Then read is one byte over the bound, 1,024,004, and rounding up
    // reports 251 frames against 250.
    const std::vector<uint8_t> bytes = readBoundedFile(path, largestPrompt, [&](std::uintmax_t read, bool measured) {
        if (measured) checkSize(read);
        throw LoadError::invalidSize(stem, 250, static_cast<int64_t>((read + frameBytes - 1) / frameBytes));
    });
    // A file within the bound does not reach the callback, so its whole-frame rule is checked
    // here, on the bytes really read.
    const int64_t frames = checkSize(bytes.size());

    // copyFloats drops the same trailing bytes that checkSize ignored, so the data holds exactly
    // frames * 1024 values.
    PocketTtsVoiceData data{copyFloats(bytes), frames};
    pocketTtsConstantsLoaderLogger().info("Loaded PocketTTS voice '" + cleaned + "' conditioning data");
    return data;
}

// Asks for one byte more than largest, since getting that byte proves the file is too long without
// reading the rest. The flag passed to refuse is true for the size the system reported and false
// for the number of bytes read.
std::vector<uint8_t> PocketTtsConstantsLoader::readBoundedFile(const std::filesystem::path& path, std::size_t largest,
                                                               const RefuseSize& refuse) {
    std::vector<uint8_t> bytes = readRegularFile(path, largest + 1, [&](std::uintmax_t size) {
        if (size > largest) refuse(size, true);
    });
    if (bytes.size() > largest) refuse(bytes.size(), false);
    // Holds the bound even when refuse returns instead of throwing.
    if (bytes.size() > largest) {
        throw LoadError::invalidSize(path.filename().string(), static_cast<int64_t>(largest),
                                     static_cast<int64_t>(bytes.size()));
    }
    return bytes;
}

// A longer file comes back cut to its first atMost bytes without an error, so a caller who must
// notice that has to ask for more than it accepts.
std::vector<uint8_t> PocketTtsConstantsLoader::readWholeFile(const std::filesystem::path& path, std::size_t atMost) {
    return readRegularFile(path, atMost, {});
}

}  // namespace brenvo
