#include "BrenvoAudio/ModelNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using brenvo::Repo;
using brenvo::SortformerConfig;
using namespace brenvo::ModelNames;
using Set = std::unordered_set<std::string>;

TEST(ModelNamesTests, EveryRepositoryHasItsIdentifierRemotePathSubFolderAndLocalFolder) {
    struct Row {
        Repo repo;
        const char* name;
        const char* remote;
        const char* sub;  // "" = none
        const char* folder;
    };
    const Row rows[] = {
        {Repo::vad, "silero-vad-coreml", "silero-vad-coreml", "", "silero-vad-coreml"},
        {Repo::parakeet, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", "",
         "parakeet-tdt-0.6b-v3-coreml"},
        {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", "",
         "parakeet-tdt-0.6b-v2-coreml"},
        {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "", "parakeet-ctc-110m-coreml"},
        {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "", "parakeet-ctc-0.6b-coreml"},
        {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml", "160ms",
         "parakeet-eou-streaming/160ms"},
        {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml", "320ms",
         "parakeet-eou-streaming/320ms"},
        {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization-coreml", "", "speaker-diarization-coreml"},
        {Repo::kokoro, "kokoro-82m-coreml", "kokoro-82m-coreml", "", "kokoro"},
        {Repo::sortformer, "diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", "", "sortformer"},
        {Repo::pocketTts, "pocket-tts-coreml", "pocket-tts-coreml", "", "pocket-tts"},
        {Repo::qwen3Asr, "qwen3-asr-0.6b-coreml/f32", "qwen3-asr-0.6b-coreml", "f32", "qwen3-asr-0.6b-coreml/f32"},
        {Repo::qwen3AsrInt8, "qwen3-asr-0.6b-coreml/int8", "qwen3-asr-0.6b-coreml", "int8",
         "qwen3-asr-0.6b-coreml/int8"},
        {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", "", "charsiu-g2p-byt5"},
    };
    ASSERT_EQ(Repo::allCases().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Repo::allCases()[i], row.repo);
        EXPECT_EQ(row.repo.name(), row.name);
        EXPECT_EQ(row.repo.rawValue(), std::string("BrenvoInference/") + row.name);
        EXPECT_EQ(row.repo.remotePath(), std::string("BrenvoInference/") + row.remote);
        EXPECT_EQ(row.repo.subPath().value_or(""), row.sub);
        EXPECT_EQ(row.repo.folderName(), row.folder);
        EXPECT_EQ(Repo::fromRawValue(row.repo.rawValue()), std::optional<Repo>(row.repo));
    }
}

TEST(ModelNamesTests, RawValuesMatchWholeAndCaseSensitively) {
    EXPECT_EQ(Repo::fromRawValue("BrenvoInference/qwen3-asr-0.6b-coreml/int8"),
              std::optional<Repo>(Repo::qwen3AsrInt8));
    EXPECT_FALSE(Repo::fromRawValue("qwen3-asr-0.6b-coreml/int8"));
    EXPECT_FALSE(Repo::fromRawValue("BrenvoInference/Qwen3-asr-0.6b-coreml/int8"));
    EXPECT_FALSE(Repo::fromRawValue("brenvoinference/silero-vad-coreml"));
    EXPECT_FALSE(Repo::fromRawValue("BrenvoInference/silero-vad-coreml/"));
    EXPECT_FALSE(Repo::fromRawValue(""));
    std::unordered_set<Repo> repos(Repo::allCases().begin(), Repo::allCases().end());
    EXPECT_EQ(repos.size(), 14u);
}

TEST(ModelNamesTests, RequiredFilesFollowTheRepositoryAndOnlySomeVariants) {
    struct Row {
        Repo repo;
        std::optional<std::string> variant;
        Set expected;
    };
    const Set online{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
    const Set pocket{"cond_step.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder.mlmodelc", "mimi_decoder_v2.mlmodelc",
                     "constants_bin"};
    const Set qwen{"qwen3_asr_audio_encoder.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc",
                   "qwen3_asr_embeddings.bin"};
    const Row rows[] = {
        {Repo::vad, std::nullopt, {"silero-vad-unified-256ms-v6.0.0.mlmodelc"}},
        {Repo::parakeet,
         "ignored",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc06b, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::parakeetEou320,
         std::nullopt,
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
        {Repo::diarizer, std::nullopt, online},
        {Repo::diarizer, "Offline", online},
        {Repo::diarizer,
         "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}},
        {Repo::kokoro,
         "kokoro_21_5s.mlmodelc",
         {"kokoro_21_5s.mlmodelc", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::kokoro,
         std::nullopt,
         {"kokoro_21_5s.mlmodelc", "kokoro_21_15s.mlmodelc", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc",
          "g2p_vocab.json"}},
        {Repo::sortformer, "anything at all", {"anything at all"}},
        {Repo::sortformer,
         std::nullopt,
         {"SortformerV2.mlmodelc", "SortformerNvidiaLowV2.mlmodelc", "SortformerNvidiaHighV2.mlmodelc"}},
        {Repo::pocketTts, "voice", pocket},
        {Repo::qwen3Asr, std::nullopt, qwen},
        {Repo::qwen3AsrInt8, "x", qwen},
        {Repo::multilingualG2p, std::nullopt, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.repo.name()) + " / " + row.variant.value_or("(none)"));
        EXPECT_EQ(getRequiredModelNames(row.repo, row.variant), row.expected);
    }
    EXPECT_EQ(PocketTTS::voiceCloningModels(), Set{"mimi_encoder.mlmodelc"});
    EXPECT_EQ(Qwen3ASR::requiredModels(), (Set{"qwen3_asr_audio_encoder.mlmodelc", "qwen3_asr_embedding.mlmodelc",
                                               "qwen3_asr_decoder_stateful.mlmodelc"}));
    EXPECT_EQ(ASR::vocabulary(Repo::parakeet), "parakeet_vocab.json");
    EXPECT_EQ(ASR::vocabulary(Repo::vad), "parakeet_vocab.json");
}

TEST(ModelNamesTests, KokoroAndSortformerVariantsNameTheirBundles) {
    ASSERT_EQ(TTS::Variant::allCases().size(), 2u);
    EXPECT_EQ(TTS::bundle(TTS::Variant::fiveSecond), "kokoro_21_5s.mlmodelc");
    EXPECT_EQ(TTS::Variant(TTS::Variant::fifteenSecond).maxDurationSeconds(), 15);
    EXPECT_EQ(TTS::bundle(TTS::defaultVariant), TTS::defaultBundle);

    std::vector<std::string> names;
    for (auto variant : Sortformer::Variant::allCases()) names.push_back(variant.fileName());
    EXPECT_EQ(names, (std::vector<std::string>{"SortformerV2.mlmodelc", "SortformerNvidiaLowV2.mlmodelc",
                                               "SortformerNvidiaHighV2.mlmodelc"}));
    EXPECT_EQ(Sortformer::bundle(Sortformer::defaultVariant), Sortformer::defaultBundle);
    EXPECT_EQ(Sortformer::Variant(Sortformer::Variant::nvidiaHighLatency).defaultConfiguration(),
              SortformerConfig::nvidiaHighLatency());
}

TEST(ModelNamesTests, SortformerBundleIsTheFirstVariantWithTheSameInputShapes) {
    EXPECT_EQ(Sortformer::bundle(SortformerConfig::defaultConfig()), "SortformerV2.mlmodelc");
    EXPECT_EQ(Sortformer::bundle(SortformerConfig::nvidiaLowLatency()), "SortformerNvidiaLowV2.mlmodelc");
    EXPECT_EQ(Sortformer::bundle(SortformerConfig::nvidiaHighLatency()), "SortformerNvidiaHighV2.mlmodelc");

    SortformerConfig shifted = SortformerConfig::defaultConfig();
    shifted.chunkLen = 5;
    shifted.chunkLeftContext = 2;
    EXPECT_EQ(Sortformer::bundle(shifted), "SortformerV2.mlmodelc");

    SortformerConfig lowWithOtherFifo = SortformerConfig::nvidiaLowLatency();
    lowWithOtherFifo.fifoLen = 100;
    EXPECT_EQ(Sortformer::bundle(lowWithOtherFifo), std::nullopt);

    SortformerConfig otherCache = SortformerConfig::defaultConfig();
    otherCache.spkcacheLen = 187;
    EXPECT_EQ(Sortformer::bundle(otherCache), std::nullopt);
}

TEST(SortformerConfigTests, PresetsAndDerivedValues) {
    const auto standard = SortformerConfig::defaultConfig();
    EXPECT_EQ(standard, SortformerConfig());
    EXPECT_FLOAT_EQ(standard.frameDurationSeconds(), 0.08f);
    EXPECT_EQ(standard.chunkMelFrames(), 112);
    EXPECT_EQ(standard.coreFrames(), 48);
    EXPECT_EQ(standard.spkcacheUpdatePeriod, 31);
    EXPECT_EQ(SortformerConfig::nvidiaLowLatency().chunkMelFrames(), 112);
    EXPECT_EQ(SortformerConfig::nvidiaLowLatency().spkcacheUpdatePeriod, 144);
    const auto high = SortformerConfig::nvidiaHighLatency();
    EXPECT_EQ(high.chunkMelFrames(), 3048);
    EXPECT_EQ(high.spkcacheUpdatePeriod, 340);  // stored as listed, although above fifo + chunk
    EXPECT_FALSE(high.isCompatible(standard));
    EXPECT_FALSE(high.isCompatible(SortformerConfig::nvidiaLowLatency()));
    EXPECT_FALSE(standard.isCompatible(SortformerConfig::nvidiaLowLatency()));
    EXPECT_TRUE(standard.isCompatible(standard));
}

TEST(SortformerConfigTests, InitialiserCorrectsChunkCacheAndUpdatePeriod) {
    auto make = [](int64_t chunkLen, int64_t fifoLen, int64_t spkcacheLen, int64_t period, int64_t silFrames) {
        return SortformerConfig(chunkLen, 1, 7, fifoLen, spkcacheLen, period, 0.2f, silFrames, 0.25f, 0.05f, 0.75f,
                                1.5f, 0.5f, false);
    };
    EXPECT_EQ(make(0, 40, 188, 31, 3).chunkLen, 1);
    EXPECT_EQ(make(6, 40, 10, 31, 3).spkcacheLen, 16);
    EXPECT_EQ(make(6, 40, 188, 100, 3).spkcacheUpdatePeriod, 46);
    EXPECT_EQ(make(6, 40, 188, 2, 3).spkcacheUpdatePeriod, 6);
    EXPECT_EQ(make(0, 40, 188, 0, 3).spkcacheUpdatePeriod, 1);
    const auto kept = make(6, 40, 188, 31, 3);
    EXPECT_EQ(kept, SortformerConfig::defaultConfig());
}

}  // namespace
