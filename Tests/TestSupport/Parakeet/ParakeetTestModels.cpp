/*
 * Generates a fake four-model speech recogniser, its vocabulary, and the audio and WAV files to
 * feed it. parakeetModels completes script templates according to the options, and
 * writeParakeetRepository stores the models with a vocabulary made for the same blank id.
 * tokenAudio writes each event as three constant stretches of samples; the preprocessor averages
 * them, the encoder gathers them into channels 0 to 2, and the joint decodes token, duration and
 * probability. The scales 16384, 8 and 2 and the 320-sample stretches must match between
 * tokenAudio and the scripts.
 */
#include "TestSupport/Parakeet/ParakeetTestModels.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace testsupport {
namespace {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using platform::ml::MultiArray;

// Skips past what it has just inserted, so inserted text is not searched again; the pattern must
// not be empty. Matching is case-sensitive, which is why BLANK or REST can be replaced without
// touching the script variables blank and rest.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Small deterministic weights, so the realistic models cost what real ones cost without NaNs.
MultiArray randomArray(std::vector<int64_t> shape, float scale, uint32_t seed) {
    // The unsigned state wraps by definition, so a seed gives the same weights on each run. Its
    // top 24 bits fit a float exactly; dividing by 16777216 gives 0 up to but not including 1,
    // which is then mapped to roughly -scale to scale.
    MultiArray array(std::move(shape), ArrayDataType::float32);
    float* data = array.data<float>();
    uint32_t state = seed * 2654435761u + 1;
    for (int64_t i = 0; i < array.count(); ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 2.0f * scale;
    }
    return array;
}

// One frame more than n / 160 is made, so there are 1 to 160 samples of zero padding: 48000
// samples give 301 frames, the last all zeros. The mel width follows the buffer size while
// mel_length follows audio_length, so the two differ when the caller passes padded audio.
const char* preprocessorSource = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    x = audio_signal.float()
    n = x.size(1)
    frames = n // 160 + 1
    pad = frames * 160 - n
    x = torch.cat([x, torch.zeros([1, pad])], 1)
    m = x.reshape(1, frames, 160).mean(2)
    mel = m.unsqueeze(1).expand(1, 128, frames).contiguous()
    mel_length = (torch.div(audio_length.long(), 160, rounding_mode='floor') + 1).int()
    return {"mel": mel, "mel_length": mel_length}
)";

// Pads the mel frames to a multiple of eight: 301 frames become 304, or 38 encoder frames. Each of
// q0, q1 and q2 averages two mel frames, the 320 samples of one quarter; the fourth quarter is not
// read. REST must supply 1021 channels to bring the total to 1024.
const char* encoderSource = R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    m = mel[:, 0, :]
    f = m.size(1)
    t = (f + 7) // 8
    pad = t * 8 - f
    m = torch.cat([m, torch.zeros([1, pad])], 1).reshape(1, t, 8)
    q0 = (m[:, :, 0] + m[:, :, 1]) * 0.5
    q1 = (m[:, :, 2] + m[:, :, 3]) * 0.5
    q2 = (m[:, :, 4] + m[:, :, 5]) * 0.5
    head = torch.stack([q0, q1, q2], 1)
    REST
    enc = torch.cat([head, rest], 1)
    length = torch.clamp(torch.div(mel_length.long() + 7, 8, rounding_mode='floor'), 0, t).int()
    LAYOUT
    return {"encoder": enc, "encoder_length": length}
)";

// GUARD comes before STEP so that a scripted failure happens before any new state is computed.
// STEP must define h_out, c_out and a tail of 639 channels, which follow the token in channel 0.
const char* decoderSource = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    GUARD
    tok = targets.float().reshape(1, 1, 1)
    STEP
    dec = torch.cat([tok, tail], 1)
    LAYOUT
    return {"decoder": dec, "h_out": h_out, "c_out": c_out}
)";

// Reverses tokenAudio: 11 / 16384 in q0 gives code 10, 3 / 8 in q1 gives duration 3, and 0.125 in
// q2 gives probability 0.75. Silence gives code -1, hence blank with duration 0 and probability 1.
// The echo id 9000 lies above the default blank id of 8192, so it cannot be mistaken for an
// ordinary token there.
const char* jointSource = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    q0 = encoder_step[0, 0, 0]
    q1 = encoder_step[0, 1, 0]
    q2 = encoder_step[0, 2, 0]
    code = torch.round(q0 * 16384.0) - 1.0
    last = decoder_step[0, 0, 0]
    blank = torch.full_like(code, BLANK.0)
    tok = torch.where(code < 0.0, blank, torch.where(code == ECHO.0, last, code))
    dur = torch.round(q1 * 8.0)
    prob = 1.0 - q2 * 2.0
    EXTRA
    return {"token_id": tok.reshape(1, 1, 1).int(), "token_prob": prob.reshape(1, 1, 1), "duration": dur.reshape(1, 1, 1).int()}
)";

}  // namespace

std::vector<TestModel> parakeetModels(const ParakeetModelOptions& options) {
    const std::string blank = std::to_string(options.blankId);
    std::vector<TestModel> models;

    TestModel preprocessor;
    preprocessor.name = "Preprocessor";
    preprocessor.description.inputs = {FeatureDescription::multiArray("audio_signal", ArrayDataType::float32, {1, -1}),
                                       FeatureDescription::multiArray("audio_length", ArrayDataType::int32, {1})};
    preprocessor.description.outputs = {FeatureDescription::multiArray("mel", ArrayDataType::float32, {1, 128, -1}),
                                        FeatureDescription::multiArray("mel_length", ArrayDataType::int32, {1})};
    preprocessor.torchScript = preprocessorSource;
    models.push_back(std::move(preprocessor));

    std::string encoder = encoderSource;
    TestModel encoderModel;
    encoderModel.name = "Encoder";
    if (options.realisticCompute) {
        // Taking every eighth mel frame yields ceil(f / 8) columns, the same as t, so rest can be
        // joined to head.
        encoder = replaceAll(encoder, "REST", "rest = (torch.matmul(self.w_mix, mel[0, :, ::8]) * 0.01).unsqueeze(0)");
        encoderModel.buffers = {{"w_mix", randomArray({1021, 128}, 0.05f, 1)}};
    } else {
        encoder = replaceAll(encoder, "REST", "rest = torch.zeros([1, 1021, t])");
    }
    encoder = replaceAll(encoder, "LAYOUT", options.encoderTimeMajor ? "enc = enc.permute(0, 2, 1).contiguous()" : "");
    encoderModel.description.inputs = {FeatureDescription::multiArray("mel", ArrayDataType::float32, {1, 128, -1}),
                                       FeatureDescription::multiArray("mel_length", ArrayDataType::int32, {1})};
    encoderModel.description.outputs = {
        FeatureDescription::multiArray(
            "encoder", ArrayDataType::float32,
            options.encoderTimeMajor ? std::vector<int64_t>{1, -1, 1024} : std::vector<int64_t>{1, 1024, -1}),
        FeatureDescription::multiArray("encoder_length", ArrayDataType::int32, {1})};
    encoderModel.torchScript = encoder;
    models.push_back(std::move(encoderModel));

    std::string decoder = decoderSource;
    TestModel decoderModel;
    decoderModel.name = "Decoder";
    if (options.realisticCompute) {
        // The clamp keeps the lookup inside the embedding's blankId + 1 rows, with blank as the
        // last one. The LSTM's first output channel is dropped because channel 0 must hold the
        // token for the joint.
        decoder =
            replaceAll(decoder, "STEP",
                       "idx = torch.clamp(targets.long().reshape(1), 0, " + blank +
                           ")\n"
                           "    emb = self.embedding.index_select(0, idx).reshape(1, 1, 640)\n"
                           "    out = torch.lstm(emb, [h_in, c_in], [self.w_ih0, self.w_hh0, self.b_ih0, self.b_hh0, "
                           "self.w_ih1, self.w_hh1, self.b_ih1, self.b_hh1], True, 2, 0.0, False, False, True)\n"
                           "    h_out = out[1]\n"
                           "    c_out = out[2]\n"
                           "    tail = out[0].reshape(1, 640, 1)[:, 1:640, :]");
        decoderModel.buffers = {{"embedding", randomArray({options.blankId + 1, 640}, 0.1f, 2)},
                                {"w_ih0", randomArray({2560, 640}, 0.04f, 3)},
                                {"w_hh0", randomArray({2560, 640}, 0.04f, 4)},
                                {"b_ih0", randomArray({2560}, 0.01f, 5)},
                                {"b_hh0", randomArray({2560}, 0.01f, 6)},
                                {"w_ih1", randomArray({2560, 640}, 0.04f, 7)},
                                {"w_hh1", randomArray({2560, 640}, 0.04f, 8)},
                                {"b_ih1", randomArray({2560}, 0.01f, 9)},
                                {"b_hh1", randomArray({2560}, 0.01f, 10)}};
    } else {
        // From a zero state, token 9 gives h_out 0.01 in all places. The tail comes from the
        // second layer's state, so a wrongly carried state also shows in the decoder output.
        decoder = replaceAll(decoder, "STEP",
                             "h_out = h_in * 0.5 + (tok + 1.0) * 0.001\n"
                             "    c_out = c_in * 0.5 + 0.002\n"
                             "    tail = h_out[1:2, :, 1:640].reshape(1, 639, 1)");
    }
    if (options.failingDecoderToken >= 0) {
        // Sticky: once fed the token, every later call fails too (the flag is a module buffer).
        decoder = replaceAll(decoder, "GUARD",
                             "if int(targets[0, 0]) == " + std::to_string(options.failingDecoderToken) +
                                 ":\n"
                                 "        self.poisoned.fill_(1)\n"
                                 "    assert int(self.poisoned[0]) == 0, \"decoder failed\"");
        MultiArray poisoned({1}, ArrayDataType::int32);
        // Appended, since the realistic branch may already have filled the list with weights.
        decoderModel.buffers.push_back({"poisoned", poisoned});
    } else {
        decoder = replaceAll(decoder, "GUARD", "");
    }
    // A reshape is enough here because there is a single time step; the encoder output has many
    // and needs a real permute.
    decoder = replaceAll(decoder, "LAYOUT", options.decoderOutputTimeMajor ? "dec = dec.reshape(1, 1, 640)" : "");
    decoderModel.description.inputs = {FeatureDescription::multiArray("targets", ArrayDataType::int32, {1, 1}),
                                       FeatureDescription::multiArray("target_length", ArrayDataType::int32, {1}),
                                       FeatureDescription::multiArray("h_in", ArrayDataType::float32, {2, 1, 640}),
                                       FeatureDescription::multiArray("c_in", ArrayDataType::float32, {2, 1, 640})};
    decoderModel.description.outputs = {
        FeatureDescription::multiArray(
            "decoder", ArrayDataType::float32,
            options.decoderOutputTimeMajor ? std::vector<int64_t>{1, 1, 640} : std::vector<int64_t>{1, 640, 1}),
        FeatureDescription::multiArray("h_out", ArrayDataType::float32, {2, 1, 640}),
        FeatureDescription::multiArray("c_out", ArrayDataType::float32, {2, 1, 640})};
    decoderModel.torchScript = decoder;
    models.push_back(std::move(decoderModel));

    std::string joint = replaceAll(replaceAll(jointSource, "BLANK", blank), "ECHO", std::to_string(echoToken));
    TestModel jointModel;
    jointModel.name = "JointDecision";
    if (options.realisticCompute) {
        // Adding the logits times zero ties the extra work to an output without changing the
        // probability. This holds only while the logits are finite, as NaN times zero is NaN.
        joint = replaceAll(joint, "EXTRA",
                           "e = torch.matmul(self.w_enc, encoder_step.reshape(1024, 1))\n"
                           "    d = torch.matmul(self.w_dec, decoder_step.reshape(640, 1))\n"
                           "    logits = torch.matmul(self.w_out, torch.relu(e + d))\n"
                           "    prob = prob + logits[0, 0] * 0.0");
        jointModel.buffers = {{"w_enc", randomArray({640, 1024}, 0.03f, 11)},
                              {"w_dec", randomArray({640, 640}, 0.04f, 12)},
                              {"w_out", randomArray({options.blankId + 6, 640}, 0.04f, 13)}};
    } else {
        joint = replaceAll(joint, "EXTRA", "");
    }
    jointModel.description.inputs = {
        FeatureDescription::multiArray("encoder_step", ArrayDataType::float32, {1, 1024, 1}),
        FeatureDescription::multiArray("decoder_step", ArrayDataType::float32, {1, 640, 1})};
    jointModel.description.outputs = {FeatureDescription::multiArray("token_id", ArrayDataType::int32, {1, 1, 1}),
                                      FeatureDescription::multiArray("token_prob", ArrayDataType::float32, {1, 1, 1}),
                                      FeatureDescription::multiArray("duration", ArrayDataType::int32, {1, 1, 1})};
    jointModel.torchScript = joint;
    models.push_back(std::move(jointModel));
    return models;
}

// Must stay in step with parakeetVocabularyJSON, with a plain space in place of the word mark: ids
// 10 and 11 together read " w10p11".
std::string parakeetPiece(int id) {
    if (id == 1 || id == 2) return "";
    return id % 2 == 0 ? " w" + std::to_string(id) : "p" + std::to_string(id);
}

std::string parakeetVocabularyJSON(int blankId) {
    nlohmann::ordered_json vocabulary = nlohmann::ordered_json::object();
    for (int id = 0; id < blankId; ++id) {
        // Id 2 has no entry at all, while id 1 has an empty one, so a reader meets both cases.
        if (id == 2) continue;
        if (id == 1) {
            vocabulary["1"] = "";
        } else {
            // Appended rather than summed: GCC 12 at -O3 sees a false overflow in `"literal" + string`.
            std::string piece = id % 2 == 0 ? "\xE2\x96\x81w" : "p";
            vocabulary[std::to_string(id)] = piece.append(std::to_string(id));
        }
    }
    return vocabulary.dump();
}

std::filesystem::path writeParakeetRepository(const std::filesystem::path& root, const ParakeetModelOptions& options) {
    RepositoryLayout layout;
    for (auto& model : parakeetModels(options)) layout.addModel(std::move(model));
    layout.addFile("parakeet_vocab.json", parakeetVocabularyJSON(options.blankId));
    return layout.write(root);
}

// Frame 3 with token 10 puts 11 / 16384 in samples 3840 to 4159, the duration in the next 320 and
// the probability in the 320 after that. Values are assigned, not added, so a later event on the
// same frame replaces the earlier one. Anything past sampleCount is cut off.
std::vector<float> tokenAudio(std::size_t sampleCount, const std::vector<TokenEvent>& events) {
    std::vector<float> samples(sampleCount, 0.0f);
    auto fill = [&](std::size_t from, float value) {
        for (std::size_t i = from; i < std::min(from + 320, sampleCount); ++i) samples[i] = value;
    };
    for (const auto& event : events) {
        // Checked before the cast, which would turn a negative frame into a huge offset.
        if (event.frame < 0) throw std::invalid_argument("negative frame");
        const std::size_t base = static_cast<std::size_t>(event.frame) * 1280;
        // Token -1 writes 0 and so decodes as blank, while still carrying a duration and
        // probability.
        fill(base, static_cast<float>(event.token + 1) / 16384.0f);
        fill(base + 320, static_cast<float>(event.durationIndex) / 8.0f);
        fill(base + 640, (1.0f - event.probability) / 2.0f);
    }
    return samples;
}

// Integers are written in the host's byte order, so the host must be little-endian, as RIFF
// requires. For 48000 samples the data size is 96000 and the RIFF size 96036, which leaves out the
// first eight header bytes.
void writeWav16(const std::filesystem::path& file, const std::vector<float>& samples, int sampleRate) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.string());
    auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(static_cast<uint32_t>(sampleRate));
    put32(static_cast<uint32_t>(sampleRate) * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(dataBytes);
    for (float sample : samples) {
        // Token 10's value 11 / 16384 becomes exactly 22. Full scale 1.0 would be 32768, which
        // does not fit, so the clamp to 32767 must come before the narrowing cast.
        long value = std::lround(static_cast<double>(sample) * 32768.0);
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::clamp(value, -32768L, 32767L))));
    }
}

}  // namespace testsupport
