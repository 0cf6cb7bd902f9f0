#include "BrenvoAudio/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Platform/Core/NumberFormat.h"

#include "BrenvoAudio/Shared/AudioWAV.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsConstants.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsFlowDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsLanguageModel.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsMimiDecoder.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsModelStore.h"
#include "BrenvoAudio/TTS/PocketTTS/PocketTtsTextChunking.h"
#include "BrenvoAudio/TTS/Shared/AudioPostProcessor.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace brenvo::PocketTtsSynthesizer {

namespace {

std::string fixed2(double value) {
    return platform::formatFixed(value, 2);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

SynthesisResult run(const std::string& text, const std::optional<std::string>& voice,
                    const std::optional<PocketTtsVoiceData>& givenVoice, float temperature,
                    std::optional<uint64_t> seed, bool deEss) {
    const std::shared_ptr<PocketTtsModelStore> store = requireModelStore();
    logger().info(voice ? "PocketTTS synthesizing: '" + text + "'"
                        : "PocketTTS synthesizing with custom voice: '" + text + "'");
    const std::shared_ptr<const PocketTtsConstantsBundle> constants = store->constants();
    const PocketTtsVoiceData voiceData = voice ? store->voiceData(*voice) : *givenVoice;

    const std::vector<std::string> chunks =
        chunkText(text, constants->tokenizer, PocketTtsConstants::maxTokensPerChunk);
    logger().info("Split into " + std::to_string(chunks.size()) + " chunk(s)");
    SeededRNG rng(seed ? *seed : randomSeed());

    const platform::ml::Model condStep = store->condStep();
    const platform::ml::Model flowlmStep = store->flowlmStep();
    const platform::ml::Model flowDecoder = store->flowDecoder();
    const platform::ml::Model mimiDecoder = store->mimiDecoder();
    MimiState mimiState = loadMimiInitialState(store->repoDir());
    const platform::ml::MultiArray bos = createBosEmbedding(constants->bosEmbedding);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<float>> frames;
    std::optional<int64_t> lastEosStep;
    const std::size_t count = chunks.size();
    for (std::size_t index = 0; index < count; ++index) {
        const std::string number = std::to_string(index + 1);
        const auto [normalized, framesAfterEos] = normalizeText(chunks[index]);
        logger().info("Chunk " + number + "/" + std::to_string(count) + ": '" + normalized + "'");
        const std::vector<int64_t> ids =
            normalized.empty() ? std::vector<int64_t>{} : constants->tokenizer.encode(normalized);
        const auto rows = embedTokens(ids, *constants);
        const auto prefillStart = std::chrono::steady_clock::now();
        KVCacheState cache = prefillKVCache(voiceData, rows, condStep);
        logger().info("Chunk " + number + " prefill: " + fixed2(secondsSince(prefillStart)) + "s (" +
                      std::to_string(ids.size()) + " tokens)");

        const int64_t budget = estimateMaxFrames(chunks[index]);
        const int64_t stopDistance = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        // Positions the cache holds before the first step; each step fills one more.
        const int64_t filledBeforeSteps = voiceData.promptLength + static_cast<int64_t>(ids.size());
        platform::ml::MultiArray sequence = createNaNSequence();
        std::optional<int64_t> eosStep;
        for (int64_t step = 0;; ++step) {
            if (filledBeforeSteps + step >= PocketTtsConstants::kvCacheMaxLen) {
                logger().info("Chunk " + number + " reached the key-value cache limit at step " + std::to_string(step));
                break;
            }
            const FlowLMStepResult result = runFlowLMStep(sequence, bos, cache, flowlmStep);
            if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                logger().info("Chunk " + number + " EOS at step " + std::to_string(step));
            }
            if (eosStep && step >= *eosStep + stopDistance) break;
            const std::vector<float> latent =
                flowDecode(result.transformerOut, PocketTtsConstants::numLsdSteps, temperature, flowDecoder, rng);
            frames.push_back(runMimiDecoder(latent, mimiState, mimiDecoder));
            sequence = createSequenceFromLatent(latent);
            if (step % 20 == 0) logger().info("Chunk " + number + " step " + std::to_string(step) + "...");
            if (step + 1 >= budget) break;
        }
        lastEosStep = eosStep;
    }
    logger().info("Generated " + std::to_string(frames.size()) + " frames in " + fixed2(secondsSince(start)) + "s");

    SynthesisResult output;
    std::size_t total = 0;
    for (const auto& frame : frames) total += frame.size();
    output.samples.reserve(total);
    for (const auto& frame : frames) output.samples.insert(output.samples.end(), frame.begin(), frame.end());
    if (deEss) {
        AudioPostProcessor::applyTtsPostProcessing(
            output.samples, static_cast<float>(PocketTtsConstants::audioSampleRate), -3.0f, false);
    }
    output.audio = AudioWAV::data(output.samples, static_cast<double>(PocketTtsConstants::audioSampleRate));
    logger().info("Audio duration: " +
                  fixed2(static_cast<double>(output.samples.size()) / PocketTtsConstants::audioSampleRate) + "s");
    output.frameCount = static_cast<int64_t>(frames.size());
    output.eosStep = count == 0 ? std::nullopt : lastEosStep;
    return output;
}

}  // namespace

uint64_t randomSeed() {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(device());
}

SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                           std::optional<uint64_t> seed, bool deEss) {
    return run(text, voice, std::nullopt, temperature, seed, deEss);
}

SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<uint64_t> seed, bool deEss) {
    return run(text, std::nullopt, voiceData, temperature, seed, deEss);
}

}  // namespace brenvo::PocketTtsSynthesizer
