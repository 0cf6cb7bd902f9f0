/*
 * Assembles sox command lines from an AudioSpec, runs them as child processes and hands back
 * paths, floats or frame counts. The generated files share one layout: input options and input,
 * output options and output, then effects, because sox applies format options to the file that
 * follows them. A failing tool is reported through gtest and answered with a missing path, an
 * empty vector or -1, not with an exception.
 */
#include "TestSupport/AudioFixtures.h"

#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testsupport {
namespace fs = std::filesystem;

namespace {

const char* sox = "/usr/bin/sox";

// Options for the output file. For ogg, mp3 and opus spec.encoding has no effect; otherwise both
// width and kind are given, since 32 bits alone could mean int32 or float32.
std::vector<std::string> formatArguments(const AudioSpec& spec) {
    std::vector<std::string> args = {"-r", std::to_string(spec.sampleRate), "-c", std::to_string(spec.channels)};
    if (spec.fileType == "ogg" || spec.fileType == "mp3" || spec.fileType == "opus") return args;  // lossy: no encoding
    switch (spec.encoding) {
        case SampleEncoding::uint8:
            args.insert(args.end(), {"-b", "8", "-e", "unsigned-integer"});
            break;
        case SampleEncoding::int16:
            args.insert(args.end(), {"-b", "16", "-e", "signed-integer"});
            break;
        case SampleEncoding::int24:
            args.insert(args.end(), {"-b", "24", "-e", "signed-integer"});
            break;
        case SampleEncoding::int32:
            args.insert(args.end(), {"-b", "32", "-e", "signed-integer"});
            break;
        case SampleEncoding::float32:
            args.insert(args.end(), {"-b", "32", "-e", "floating-point"});
            break;
        case SampleEncoding::float64:
            args.insert(args.end(), {"-b", "64", "-e", "floating-point"});
            break;
    }
    return args;
}

// The null input at the output's rate and channel count, so that lengths in samples are exact
// and sox adds no rate or channel conversion of its own.
std::vector<std::string> nullInput(const AudioSpec& spec) {
    return {"-r", std::to_string(spec.sampleRate), "-c", std::to_string(spec.channels), "-n"};
}

fs::path run(const std::vector<std::string>& args, const fs::path& output) {
    const auto result = runProcess(sox, args);
    if (result.status != 0) {
        ADD_FAILURE() << "sox failed: " << result.standardError;
        // The suffix gives a name like a.wav.missing, which nothing here writes, so a partly
        // written output is not mistaken for a good one.
        return output.string() + ".missing";
    }
    return output;
}

fs::path outputPath(const fs::path& folder, const std::string& name, const AudioSpec& spec) {
    fs::create_directories(folder);
    return folder / (name + "." + spec.fileType);
}

}  // namespace

fs::path makeTone(const fs::path& folder, const std::string& name, int64_t frames, const AudioSpec& spec,
                  double frequency, double amplitude) {
    if (frames <= 0) return makeSilence(folder, name, 0, spec);  // sox reads "synth 0s" as endless
    const fs::path out = outputPath(folder, name, spec);
    std::vector<std::string> args = nullInput(spec);
    for (auto& a : formatArguments(spec)) args.push_back(a);
    // The "s" suffix makes the length a sample count, not seconds: 48000 frames become "48000s".
    // -D turns off dither, so no noise is added to the tone.
    args.insert(args.end(), {"-D", out.string(), "synth", std::to_string(frames) + "s", "sine",
                             std::to_string(frequency), "vol", std::to_string(amplitude)});
    return run(args, out);
}

fs::path makeSilence(const fs::path& folder, const std::string& name, int64_t frames, const AudioSpec& spec) {
    const fs::path out = outputPath(folder, name, spec);
    std::vector<std::string> args = nullInput(spec);
    for (auto& a : formatArguments(spec)) args.push_back(a);
    // The null input never ends, so trim sets the length; 0 frames become "0s" and an empty file.
    // Without dither the samples stay exactly zero.
    args.insert(args.end(), {"-D", out.string(), "trim", "0", std::to_string(frames) + "s"});
    return run(args, out);
}

fs::path makeSpeech(const fs::path& folder, const std::string& name, const std::string& sentence,
                    const AudioSpec& spec) {
    const fs::path out = outputPath(folder, name, spec);
    // The .espeak part keeps this file apart from the output, which is also a .wav by default.
    const fs::path spoken = folder / (name + ".espeak.wav");
    const auto said = runProcess("/usr/bin/espeak-ng", {"-w", spoken.string(), sentence});
    if (said.status != 0) {
        ADD_FAILURE() << "espeak-ng failed: " << said.standardError;
        return out.string() + ".missing";
    }
    std::vector<std::string> args = {spoken.string()};
    for (auto& a : formatArguments(spec)) args.push_back(a);
    args.insert(args.end(), {"-D", out.string()});
    const fs::path made = run(args, out);
    // The spoken file goes whether or not sox succeeded; the error code overload keeps a failed
    // removal from throwing.
    std::error_code ignored;
    fs::remove(spoken, ignored);
    return made;
}

fs::path makeDistinctChannels(const fs::path& folder, const std::string& name, int64_t frames, const AudioSpec& spec) {
    if (frames <= 0) return makeSilence(folder, name, 0, spec);
    const fs::path out = outputPath(folder, name, spec);
    std::vector<std::string> args = nullInput(spec);
    for (auto& a : formatArguments(spec)) args.push_back(a);
    args.insert(args.end(), {"-D", out.string(), "synth", std::to_string(frames) + "s"});
    // One sine per channel, in channel order: three channels get 200, 400 and 600 Hz.
    for (int c = 0; c < spec.channels; ++c) args.insert(args.end(), {"sine", std::to_string(200 * (c + 1))});
    // Per-channel gains through remix: channel c scaled by 0.8 / (c + 1).
    args.push_back("remix");
    // Each argument makes one output channel from the input channel of the same number, counted
    // from 1: three channels give 1v0.800000, 2v0.400000 and 3v0.266667.
    for (int c = 0; c < spec.channels; ++c) args.push_back(std::to_string(c + 1) + "v" + std::to_string(0.8 / (c + 1)));
    return run(args, out);
}

std::vector<float> soxSamples(const fs::path& file, int sampleRate, int channels) {
    TemporaryDirectory dir;
    const fs::path raw = dir / "reference.f32";
    const auto result =
        runProcess(sox, {file.string(), "-D", "-r", std::to_string(sampleRate), "-c", std::to_string(channels), "-b",
                         "32", "-e", "floating-point", "-t", "raw", raw.string()});
    if (result.status != 0) {
        ADD_FAILURE() << "sox failed: " << result.standardError;
        return {};
    }
    return readRawFloats(raw);
}

int64_t soxFrameCount(const fs::path& file) {
    // -s prints samples per channel, so a stereo file of 48000 frames gives 48000, not 96000;
    // stoll stops at the newline.
    const auto result = runProcess("/usr/bin/soxi", {"-s", file.string()});
    if (result.status != 0) {
        ADD_FAILURE() << "soxi failed: " << result.standardError;
        return -1;
    }
    return std::stoll(result.standardOutput);
}

std::vector<float> readRawFloats(const fs::path& file) {
    const std::string bytes = readFile(file);
    // Leftover bytes short of a whole float are dropped: 10 bytes give 2 samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    // data() of an empty vector may be null, which memcpy does not accept even for zero bytes.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace testsupport
