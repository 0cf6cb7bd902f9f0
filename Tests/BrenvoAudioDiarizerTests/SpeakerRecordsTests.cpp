/*
 * Checks how a Speaker keeps its voiceprint, its history of raw embeddings and its counters in
 * step. The tests build speakers from short axis vectors, change them by adding, blending,
 * removing and merging, and compare the voiceprint with means worked out by hand. The later ones
 * take a record out of the class, as a sendable copy or as JSON text that is parsed and loaded
 * again, and damage single fields to see that loading refuses them. Order matters inside a test,
 * because each step starts from the history, count and duration that the steps before it left.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>

#include "BrenvoAudio/Diarizer/Speaker.h"
#include "Platform/Core/PrivateFile.h"

using namespace brenvo;
using namespace std::chrono_literals;

namespace {

// "prefix<i>" built without operator+ on a literal (GCC 12 warns falsely about that at -O3).
[[maybe_unused]] std::string recordTag(const char* prefix, int i) {
    std::string text(prefix);
    text += std::to_string(i);
    return text;
}

// Gives n zeros with scale at index i, which must be below n because the write is unchecked.
// Different indices are at right angles, so equal shares of two axes average to (0.5, 0.5) and
// normalise to 0.7071 each.
std::vector<float> recordAxis(size_t i, size_t n = 4, float scale = 1.0f) {
    std::vector<float> v(n, 0.0f);
    v[i] = scale;
    return v;
}

}  // namespace

TEST(Speaker, ConstructionDefaults) {
    // The vector {3, 4} has length 5, so it is held as {0.6, 0.8}. A new speaker counts its first
    // embedding as one update.
    const Speaker named(std::string("7"), std::nullopt, {3, 4});
    EXPECT_EQ(named.name, "7");
    EXPECT_FLOAT_EQ(named.currentEmbedding[0], 0.6f);
    EXPECT_EQ(named.createdAt, named.updatedAt);
    EXPECT_EQ(named.updateCount, 1);

    // With no id given, one of 36 characters is generated and also serves as the name.
    const Speaker anonymous(std::nullopt, std::nullopt, {0, 0});
    EXPECT_EQ(anonymous.id.size(), 36u);
    EXPECT_EQ(anonymous.name, anonymous.id);
    EXPECT_EQ(anonymous.currentEmbedding, (std::vector<float>{0, 0}));          // not validated
    EXPECT_EQ(named, Speaker(std::string("7"), std::string("other"), {1, 0}));  // identity is the id
}

TEST(Speaker, HistoryIsBoundedAndIgnoresZeroVectors) {
    Speaker s(std::string("1"), std::nullopt, recordAxis(0));
    // A zero vector has no direction to average, so it must not take a place in the history.
    s.addRawEmbedding(RawEmbedding("zero", {0, 0, 0, 0}, std::chrono::system_clock::now()));
    EXPECT_TRUE(s.rawEmbeddings.empty());
    // The limit is 50, so the 51st entry pushes out seg0. That leaves seg1 to seg50, with 25 even
    // and 25 odd indices, which is why both axes weigh the same below.
    for (int i = 0; i < 51; ++i) s.addRawEmbedding(RawEmbedding(recordTag("seg", i), recordAxis(i % 2), {}));
    ASSERT_EQ(s.rawEmbeddings.size(), 50u);
    EXPECT_EQ(s.rawEmbeddings.front().segmentId, "seg1");
    // Mean of 25 × recordAxis(0) and 25 × recordAxis(1), normalised.
    EXPECT_NEAR(s.currentEmbedding[0], 0.70710677f, 1e-5);
    EXPECT_NEAR(s.currentEmbedding[1], 0.70710677f, 1e-5);
}

TEST(Speaker, UpdateMainEmbeddingBlendsAndCounts) {
    Speaker s(std::string("1"), std::nullopt, recordAxis(0));
    const auto before = s.updatedAt;
    // A zero vector stops the whole update: neither the 2 seconds, the count nor the time stamp
    // may move.
    s.updateMainEmbedding(2.0f, {0, 0, 0, 0}, "z", 0.9f);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_EQ(s.duration, 0.0f);
    EXPECT_EQ(s.updatedAt, before);

    // The input has length 5 but is normalised before use. The starting axis 0 leaves no trace,
    // because the mean of the history replaces the voiceprint before the blend: 0.9 and 0.1 parts
    // of axis 1 are axis 1 again.
    s.updateMainEmbedding(2.0f, recordAxis(1, 4, 5.0f), "a", 0.9f);  // empty history: mean = n, blend = n
    EXPECT_EQ(s.rawEmbeddings.size(), 1u);
    EXPECT_NEAR(s.currentEmbedding[1], 1.0f, 1e-6);
    EXPECT_EQ(s.updateCount, 2);
    EXPECT_FLOAT_EQ(s.duration, 2.0f);

    s.updateMainEmbedding(1.0f, recordAxis(0), "b", 0.9f);
    // mean = normalised (0.5, 0.5); blend 0.9 × mean + 0.1 × recordAxis(0), normalised.
    const float m = 0.70710677f;
    // In numbers, x is 0.7364 and y is 0.6364, their length is 0.9733, and the voiceprint becomes
    // about (0.7566, 0.6539). The newest segment thus counts twice, once in the mean and once in
    // the blend.
    const float x = 0.9f * m + 0.1f, y = 0.9f * m;
    const float norm = std::sqrt(x * x + y * y);
    EXPECT_NEAR(s.currentEmbedding[0], x / norm, 1e-5);
    EXPECT_NEAR(s.currentEmbedding[1], y / norm, 1e-5);

    // The count still rises from 3 to 4, so updateCount follows accepted calls and not changes of
    // the voiceprint.
    s.updateMainEmbedding(1.0f, {1, 1}, "short", 0.9f);  // other length: stored, not averaged, not blended
    EXPECT_EQ(s.rawEmbeddings.size(), 3u);
    EXPECT_EQ(s.currentEmbedding.size(), 4u);
    EXPECT_EQ(s.updateCount, 4);
}

TEST(Speaker, RemoveAndMerge) {
    Speaker s(std::string("1"), std::nullopt, recordAxis(0));
    s.addRawEmbedding(RawEmbedding("only", recordAxis(1), {}));
    // Removing the last entry leaves nothing to average, so the voiceprint must stay as it was and
    // not fall to zero.
    const auto voiceprint = s.currentEmbedding;
    const auto removed = s.removeRawEmbedding("only");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->segmentId, "only");
    EXPECT_EQ(s.currentEmbedding, voiceprint);
    EXPECT_FALSE(s.removeRawEmbedding("unknown"));

    const auto t0 = std::chrono::system_clock::now();
    Speaker a(std::string("a"), std::nullopt, recordAxis(0)), b(std::string("b"), std::nullopt, recordAxis(1));
    // Entries of a fall on even seconds and those of b on odd ones, so the histories interleave.
    // Together they hold 60, and the limit of 50 drops the ten oldest, a0 to a4 and b0 to b4. The
    // newest is b29 at 59 s, then a29 at 58 s.
    for (int i = 0; i < 30; ++i) a.addRawEmbedding(RawEmbedding(recordTag("a", i), recordAxis(0), t0 + 2s * i));
    for (int i = 0; i < 30; ++i) b.addRawEmbedding(RawEmbedding(recordTag("b", i), recordAxis(1), t0 + 2s * i + 1s));
    b.duration = 3;
    b.updateCount = 5;
    // Durations and counts are added: 0 + 3 seconds and 1 + 5 updates. The name of a stays because
    // no new one is passed.
    a.mergeWith(b);
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    EXPECT_EQ(a.rawEmbeddings.front().segmentId, "b29");  // newest first
    EXPECT_EQ(a.rawEmbeddings[1].segmentId, "a29");
    EXPECT_EQ(a.name, "a");
    EXPECT_FLOAT_EQ(a.duration, 3.0f);
    EXPECT_EQ(a.updateCount, 6);

    Speaker c(std::string("c"), std::nullopt, recordAxis(0)), d(std::string("d"), std::nullopt, recordAxis(1));
    for (int i = 0; i < 20; ++i) c.addRawEmbedding(RawEmbedding(recordTag("c", i), recordAxis(0), t0 + 1s * i));
    for (int i = 0; i < 10; ++i) d.addRawEmbedding(RawEmbedding(recordTag("d", i), recordAxis(1), t0));
    // Here 20 + 10 entries fit within the limit, so nothing is sorted and d is appended to c. The
    // order of a merged history therefore depends on whether it had to be trimmed.
    c.mergeWith(d, std::string("Renamed"));
    ASSERT_EQ(c.rawEmbeddings.size(), 30u);
    EXPECT_EQ(c.rawEmbeddings.front().segmentId, "c0");
    EXPECT_EQ(c.rawEmbeddings.back().segmentId, "d9");
    EXPECT_EQ(c.name, "Renamed");
}

TEST(Speaker, SendableIdsAndLabels) {
    struct Case {
        const char* id;
        std::optional<int64_t> expected;
    };
    // An id becomes a number when its whole text reads as a signed 64-bit value, sign included.
    // The last entry is one above INT64_MAX and must not wrap or clamp.
    const Case cases[] = {{"3", 3},
                          {"+7", 7},
                          {"-2", -2},
                          {"-9223372036854775808", INT64_MIN},
                          {"+", std::nullopt},
                          {"", std::nullopt},
                          {"1a", std::nullopt},
                          {"9223372036854775808", std::nullopt}};
    for (const auto& c : cases) {
        const Speaker s(std::string(c.id), std::string(""), {1, 0});
        const SendableSpeaker copy = s.toSendable();
        if (c.expected) {
            EXPECT_EQ(copy.id, *c.expected) << c.id;
        } else {
            // The replacement id is not fixed to a value here, just to being non-negative.
            EXPECT_GE(copy.id, 0) << c.id;
        }
    }
    const SendableSpeaker three = Speaker(std::string("3"), std::string(""), {1, 0}).toSendable();
    EXPECT_EQ(three.label(), "Speaker #3");
    EXPECT_EQ(Speaker(std::string("3"), std::string("Ann"), {1, 0}).toSendable().label(), "Ann");
}

TEST(Speaker, JsonRoundTripRestoresExactly) {
    auto s = std::make_shared<Speaker>(std::string("5"), std::string("Five"), std::vector<float>{1, 0});
    // Fields are written directly to get past normalising and the history limit. If loading
    // applied either, {2, 0} would come back as {1, 0} and the 55 entries as 50.
    s->currentEmbedding = {2, 0};  // not unit length
    for (int i = 0; i < 55; ++i) s->rawEmbeddings.push_back(RawEmbedding::stored(recordTag("s", i), {3, 0}, {}));
    s->updateCount = 9;
    s->isPermanent = true;
    const auto json = s->toJSON();
    // Key order is part of the format, so toJSON has to return an object that keeps insertion
    // order. A plain nlohmann::json sorts its keys, which is why the record goes through text
    // before it is loaded.
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                              "updateCount", "rawEmbeddings", "isPermanent"}));
    const auto back = Speaker::fromJSON(nlohmann::json::parse(json.dump()));
    EXPECT_EQ(back->currentEmbedding, (std::vector<float>{2, 0}));
    EXPECT_EQ(back->rawEmbeddings.size(), 55u);
    EXPECT_EQ(back->rawEmbeddings[0].embedding, (std::vector<float>{3, 0}));
    EXPECT_EQ(back->updateCount, 9);
    EXPECT_TRUE(back->isPermanent);

    auto missing = nlohmann::json::parse(json.dump());
    missing.erase("updatedAt");
    EXPECT_THROW(Speaker::fromJSON(missing), nlohmann::json::exception);
}

TEST(Speaker, DamagedStoredValuesAreRefusedAndCountsSaturate) {
    const auto good = Speaker("7", std::nullopt, recordAxis(0)).toJSON();
    const nlohmann::json stored = nlohmann::json::parse(good.dump());
    // The untouched record must load first, or the throws below would not prove that the changed
    // field caused them.
    ASSERT_NO_THROW(Speaker::fromJSON(stored));
    struct Case {
        const char* key;
        nlohmann::json value;
    };
    // Each case damages one field of a fresh copy. The large count is 2^64 - 1, too big for
    // int64_t, and -1e39 is beyond the range of float. Text or a boolean in place of a number must
    // also end as out_of_range, so callers meet one kind of error for a bad value.
    for (const Case& c :
         {Case{"createdAt", 1e10}, Case{"updatedAt", -1e12}, Case{"updatedAt", "2026"}, Case{"updateCount", 1e300},
          Case{"updateCount", 2.5}, Case{"updateCount", 18446744073709551615u}, Case{"updateCount", true},
          Case{"duration", 1e300}, Case{"currentEmbedding", {1, -1e39}}}) {
        nlohmann::json damaged = stored;
        damaged[c.key] = c.value;
        EXPECT_THROW(Speaker::fromJSON(damaged), nlohmann::json::out_of_range) << c.key << " = " << c.value.dump();
    }
    nlohmann::json rawDamaged = stored;
    // The same checks must reach inside the history. First the time is bad and the vector good,
    // then the other way round, so each check is proved alone.
    rawDamaged["rawEmbeddings"] =
        nlohmann::json::array({{{"segmentId", "s"}, {"embedding", {1, 0}}, {"timestamp", 1e10}}});
    EXPECT_THROW(Speaker::fromJSON(rawDamaged), nlohmann::json::out_of_range);
    rawDamaged["rawEmbeddings"] =
        nlohmann::json::array({{{"segmentId", "s"}, {"embedding", {1e300, 0}}, {"timestamp", 1.0}}});
    EXPECT_THROW(Speaker::fromJSON(rawDamaged), nlohmann::json::out_of_range);
    nlohmann::json whole = stored;
    whole["updateCount"] = 12.0;  // a whole number written as a real is still a count
    EXPECT_EQ(Speaker::fromJSON(whole)->updateCount, 12);

    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    Speaker a("a", std::nullopt, recordAxis(0));
    // Counts stop at the maximum, since signed overflow is undefined in C++. Both ways of raising
    // a count are tried: the single step of an update and the sum made by a merge.
    a.updateCount = top;
    a.updateMainEmbedding(1.0f, recordAxis(0), "s1", 0.9f);
    EXPECT_EQ(a.updateCount, top);
    Speaker b("b", std::nullopt, recordAxis(0));
    b.updateCount = top;
    Speaker c("c", std::nullopt, recordAxis(0));
    c.updateCount = 2;
    c.mergeWith(b);
    EXPECT_EQ(c.updateCount, top);  // not -2^63 + 1
}
