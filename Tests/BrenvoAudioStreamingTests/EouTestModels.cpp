/*
 * Turns a test's script of chunks and tokens into three small TorchScript models and a vocabulary
 * on disk. The model sources are text templates whose upper-case placeholders are filled in per
 * chunk size, while the scripted numbers travel as buffers that the sources read through self.
 * writeEouModels first flattens the chunks into running token totals, then describes the encoder,
 * decoder and joint, and finally writes them with the vocabulary. The models agree only through
 * these conventions: encoder channels 0 and 1, decoder channel 0 and the token buffer must keep
 * their meaning in all three sources.
 */
#include "EouTestModels.h"

#include "TestSupport/ML/ModelBuilder.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace brenvo::testing {
namespace {

using platform::ml::ArrayDataType;
using platform::ml::FeatureDescription;
using platform::ml::MultiArray;

// Replaces every occurrence, matching case. The search resumes behind the inserted text, so a
// replacement that contains the searched text is not expanded again. The searched text must not be
// empty, since it would match everywhere and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Picks row k of the script, where k is the incoming cache length. Past the last row it repeats
// the final token total with no flags, so the joint has nothing left to emit. Transposing turns
// (frames, 2) into two channels, and 510 zero channels fill them up to 512. The new pre-cache is
// the tail of the mel input.
const char* encoderSource = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor, cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:
    assert audio_signal.size(2) == MELFRAMES and int(audio_length[0]) == MELFRAMES, "unexpected mel frame count"
    k = int(cache_last_channel_len[0])
    count = self.script.size(0)
    if k < count:
        frames = self.script[k]
    else:
        frames = torch.stack([self.script[count - 1, OUTFRAMES - 1, 0].expand(OUTFRAMES), torch.zeros([OUTFRAMES])], 1)
    head = frames.t().unsqueeze(0)
    encoded = torch.cat([head, torch.zeros([1, 510, OUTFRAMES])], 1)
    outputs = {"encoded_output": encoded, "new_pre_cache": audio_signal[:, :, MELFRAMES - PRECACHE:], "new_cache_last_channel": cache_last_channel, "new_cache_last_channel_len": cache_last_channel_len + 1}
    CACHETIME
    return outputs
)";

// Shows the count that came in, not the increased one: a zero state shows 0, so the joint picks
// tokens[0]. A caller must therefore keep h_out only after an emitted token; keeping it after a
// blank would skip a token. Two values and 638 zeros make up the 640 channels.
const char* decoderSource = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    info = torch.stack([h_in[0, 0, 0], targets[0, 0].float()])
    step = torch.cat([info, torch.zeros([638])]).reshape(1, 640, 1)
    decoder = STEPS
    return {"decoder": decoder, "h_out": h_in + 1.0, "c_out": c_in + 0.5}
)";

// Tokens come before the flag, so a flagged frame first emits everything up to its target and
// reports 1024 only when asked again. The failure counter is lowered before the assertion fails,
// so a repeated call for the same token succeeds.
const char* jointSource = R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    target = float(encoder_step[0, 0, 0])
    flagged = float(encoder_step[0, 1, 0]) > 0.5
    n = int(decoder_step[0, 0, 0])
    token = 1026
    if float(n) < target:
        if n == int(self.fail_at[0]) and int(self.failures[0]) > 0:
            self.failures.sub_(1)
            assert False, "scripted joint failure"
        token = int(self.tokens[n])
    elif flagged:
        token = 1024
    return {"token_id": torch.full([1, 1, 1], token).int()}
)";

MultiArray int32Array(const std::vector<int>& values) {
    MultiArray array({static_cast<std::int64_t>(values.size())}, ArrayDataType::int32);
    for (std::size_t i = 0; i < values.size(); ++i) array.data<std::int32_t>()[i] = values[i];
    return array;
}

}  // namespace

// The remaining frames carry the same total with no flag, so the joint answers blank for them once
// the tokens are out.
EouChunk emitting(int tokens) {
    return {{tokens, false}};
}
EouChunk eouCandidate() {
    return {{0, true}};
}
EouChunk blankChunk() {
    return {};
}

// Must mirror the pieces written to the vocabulary below, with the word mark shown as a space:
// {10, 11} gives " w10p11" and then "w10p11".
std::string eouText(const std::vector<int>& tokens) {
    std::string text;
    for (int token : tokens) {
        text += token % 2 == 0 ? " w" : "p";
        text += std::to_string(token);
    }
    // A sequence without tokens finds no character here and gives an empty string.
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::filesystem::path writeEouModels(const std::filesystem::path& folder, StreamingChunkSize size,
                                     const EouScript& script) {
    const int mel = melFrames(size);
    // One frame more than the valid output, reserved for the flagged frame that a decoder must not
    // reach.
    const int outFrames = validOutputLen(size) + 1;
    const int preCache = preCacheSize(size);

    // Per chunk and output frame: (tokens the stream has after it, end-of-utterance flag).
    const std::int64_t chunkCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(script.chunks.size()));
    MultiArray frames({chunkCount, outFrames, 2}, ArrayDataType::float32);
    // The total runs on across chunks because the decoder's count does too. With three output
    // frames, {emitting(2), eouCandidate()} gives (2,0) (2,0) (2,1) and then (2,1) (2,0) (2,1).
    int cumulative = 0;
    for (std::int64_t c = 0; c < static_cast<std::int64_t>(script.chunks.size()); ++c) {
        const EouChunk& chunk = script.chunks[static_cast<std::size_t>(c)];
        for (int t = 0; t < outFrames; ++t) {
            const bool extra = t == outFrames - 1;
            // Frames that the chunk does not list, and the extra last one, add no tokens. Entries
            // of a chunk beyond the valid output length are ignored.
            const EouFrame frame =
                !extra && t < static_cast<int>(chunk.size()) ? chunk[static_cast<std::size_t>(t)] : EouFrame{};
            cumulative += frame.emit;
            frames.setValue({c, t, 0}, cumulative);
            frames.setValue({c, t, 1}, extra || frame.eou ? 1.0 : 0.0);
        }
    }

    testsupport::TestModel encoder;
    encoder.name = "streaming_encoder";
    // The mel length is left open as -1 here; the assertion in the script enforces the exact
    // count.
    encoder.description.inputs = {
        FeatureDescription::multiArray("audio_signal", ArrayDataType::float32, {1, 128, -1}),
        FeatureDescription::multiArray("audio_length", ArrayDataType::int32, {1}),
        FeatureDescription::multiArray("pre_cache", ArrayDataType::float32, {1, 128, preCache}),
        FeatureDescription::multiArray("cache_last_channel", ArrayDataType::float32, {17, 1, 70, 512}),
        FeatureDescription::multiArray("cache_last_time", ArrayDataType::float32, {17, 1, 512, 8}),
        FeatureDescription::multiArray("cache_last_channel_len", ArrayDataType::int32, {1})};
    encoder.description.outputs = {
        FeatureDescription::multiArray("encoded_output", ArrayDataType::float32, {1, 512, outFrames}),
        FeatureDescription::multiArray("new_pre_cache", ArrayDataType::float32, {1, 128, preCache}),
        FeatureDescription::multiArray("new_cache_last_channel", ArrayDataType::float32, {17, 1, 70, 512}),
        FeatureDescription::multiArray("new_cache_last_channel_len", ArrayDataType::int32, {1})};
    // The declared outputs must match what the script returns, so this condition is the same as
    // the one that fills CACHETIME.
    if (script.newCacheLastTime)
        encoder.description.outputs.push_back(
            FeatureDescription::multiArray("new_cache_last_time", ArrayDataType::float32, {17, 1, 512, 8}));
    std::string source = replaceAll(encoderSource, "MELFRAMES", std::to_string(mel));
    source = replaceAll(source, "OUTFRAMES", std::to_string(outFrames));
    source = replaceAll(source, "PRECACHE", std::to_string(preCache));
    source = replaceAll(source, "CACHETIME",
                        script.newCacheLastTime ? "outputs[\"new_cache_last_time\"] = cache_last_time" : "");
    encoder.torchScript = source;
    encoder.buffers = {{"script", frames}};

    testsupport::TestModel decoder;
    decoder.name = "decoder";
    decoder.description.inputs = {FeatureDescription::multiArray("targets", ArrayDataType::int32, {1, 1}),
                                  FeatureDescription::multiArray("target_length", ArrayDataType::int32, {1}),
                                  FeatureDescription::multiArray("h_in", ArrayDataType::float32, {1, 1, 640}),
                                  FeatureDescription::multiArray("c_in", ArrayDataType::float32, {1, 1, 640})};
    decoder.description.outputs = {FeatureDescription::multiArray("decoder", ArrayDataType::float32, {1, 640, -1}),
                                   FeatureDescription::multiArray("h_out", ArrayDataType::float32, {1, 1, 640}),
                                   FeatureDescription::multiArray("c_out", ArrayDataType::float32, {1, 1, 640})};
    // Earlier steps hold values no token count can have, so reading the wrong step shows.
    std::string steps = "step";
    // Each pass puts one more false step in front, so 3 steps give -1000, -1000, count. Reading a
    // false step makes the joint look up tokens[-1000], which is out of range for any shorter
    // list.
    for (int s = 1; s < script.decoderSteps; ++s)
        steps = "torch.cat([torch.full([1, 640, 1], -1000.0), " + steps + "], 2)";
    decoder.torchScript = replaceAll(decoderSource, "STEPS", steps);

    testsupport::TestModel joint;
    joint.name = "joint_decision";
    joint.description.inputs = {FeatureDescription::multiArray("encoder_step", ArrayDataType::float32, {1, 512, 1}),
                                FeatureDescription::multiArray("decoder_step", ArrayDataType::float32, {1, 640, 1})};
    joint.description.outputs = {FeatureDescription::multiArray("token_id", ArrayDataType::int32, {1, 1, 1})};
    joint.torchScript = jointSource;
    std::vector<int> tokens = script.tokens;
    // Keeps the buffer from having zero length when the script emits nothing.
    if (tokens.empty()) tokens.push_back(0);
    // Without a scripted failure the index is -1, which no count equals, and the number of
    // failures left is 0.
    joint.buffers = {{"tokens", int32Array(tokens)},
                     {"fail_at", int32Array({script.failOnceAtEmission.value_or(-1)})},
                     {"failures", int32Array({script.failOnceAtEmission ? 1 : 0})}};

    nlohmann::json vocab = nlohmann::json::object();
    for (int id = 0; id < 1026; ++id) {
        // Id 1024 has no entry because the joint uses it for the end of an utterance, not for
        // text.
        if (id == 1024) continue;
        // Some keys carry a plus sign, so a reader has to parse them as numbers: id 5 is stored as
        // "+5" and id 6 as "6".
        std::string key = id % 5 == 0 ? "+" : "";
        key += std::to_string(id);
        // The three bytes are U+2581 in UTF-8, the mark SentencePiece puts before a word. The
        // escape ends at "w" because that is not a hexadecimal digit.
        std::string piece = id % 2 == 0 ? "\xE2\x96\x81w" : "p";
        piece += std::to_string(id);
        vocab[key] = piece;
    }
    testsupport::RepositoryLayout layout;
    layout.addModel(encoder).addModel(decoder).addModel(joint).addFile("vocab.json", vocab.dump());
    return layout.write(folder);
}

}  // namespace brenvo::testing
