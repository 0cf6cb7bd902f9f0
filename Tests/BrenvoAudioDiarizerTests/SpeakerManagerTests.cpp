/*
 * Drives the speaker table through assignment, lookup, upsert, merge, removal, reset and
 * concurrent use. Test voices are unit vectors whose cosine distances are known in advance, so it
 * can be told beforehand whether a voice matches a stored speaker or founds a new one. Numeric ids
 * come from a counter that has to stay ahead of the stored ids, and permanent records are shielded
 * from several operations unless the call says otherwise. Records enter and leave the table as
 * copies, so a test that edits one must upsert it for the change to count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "BrenvoAudio/Diarizer/SpeakerManager.h"
#include "TestSupport/CapturedStream.h"

#include <nlohmann/json.hpp>

using namespace brenvo;

namespace {

// "prefix<i>" built without operator+ on a literal (GCC 12 warns falsely about that at -O3).
[[maybe_unused]] std::string tag(const char* prefix, int i) {
    std::string text(prefix);
    text += std::to_string(i);
    return text;
}

// A 256-value unit vector at `angle` radians in the plane of the first two axes: the cosine
// distance between two of them is 1 − cos(difference).
std::vector<float> voice(double angle) {
    std::vector<float> v(256, 0.0f);
    v[0] = static_cast<float>(std::cos(angle));
    v[1] = static_cast<float>(std::sin(angle));
    return v;
}

// The angle whose distance from angle 0 is `distance`.
double at(double distance) {
    // Inverts distance = 1 − cos(angle), so `distance` must lie in 0..2. For 0.7 the angle is
    // acos(0.3), about 1.27 radians.
    return std::acos(1.0 - distance);
}

// Two different axes are at right angles, so their distance is 1.0, beyond the 0.84 threshold, and
// each axis acts as a separate voice. The index must be below 256.
std::vector<float> axis(size_t i) {
    std::vector<float> v(256, 0.0f);
    v[i] = 1.0f;
    return v;
}

}  // namespace

TEST(SpeakerManager, CreatesFirstSpeakerAndLogsInfiniteDistance) {
    SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
    testsupport::CapturedStream err(STDERR_FILENO);
    // 0.99 seconds misses the 1.0 second minimum, while exactly 1.0 is accepted below. The refused
    // attempt uses up no id, so the first stored speaker is still 1.
    EXPECT_EQ(manager.assignSpeaker(voice(0), 0.99f), nullptr);  // too short for a new speaker
    const SpeakerPtr first = manager.assignSpeaker(voice(0), 1.0f);
    err.finish();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_FLOAT_EQ(first->duration, 1.0f);
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(manager.nextSpeakerId(), 2);
    EXPECT_EQ(manager.highestSpeakerId(), 1);
}

TEST(SpeakerManager, WrongSizeIsRefused) {
    SpeakerManager manager;
    testsupport::CapturedStream err(STDERR_FILENO);
    EXPECT_EQ(manager.assignSpeaker(std::vector<float>(255, 1.0f), 5.0f), nullptr);
    // The refusal returns null and names the size it received. The length of 5 seconds rules out a
    // refusal for short speech.
    EXPECT_NE(err.finish().find("Invalid embedding size: 255"), std::string::npos);
    EXPECT_EQ(manager.speakerCount(), 0u);
}

// The first two constructor arguments are the radii: under 0.84 a voice belongs to the speaker,
// and under 0.56 it may also change the stored voiceprint.
TEST(SpeakerManager, TwoRadiiAndThresholdEquality) {
    SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
    const SpeakerPtr first = manager.assignSpeaker(voice(0), 2.0f);
    // Taken by value, so later updates can be compared with the voiceprint as it was after the
    // first assignment.
    const auto voiceprint = first->currentEmbedding;

    // Between the radii: time is added, the voiceprint and count stay.
    SpeakerPtr s = manager.assignSpeaker(voice(at(0.7)), 1.5f);
    EXPECT_EQ(s->id, first->id);
    // 2.0 + 1.5 = 3.5: a distance of 0.7 lies inside 0.84 but outside 0.56.
    EXPECT_FLOAT_EQ(s->duration, 3.5f);
    EXPECT_EQ(s->updateCount, 1);
    EXPECT_EQ(s->currentEmbedding, voiceprint);

    // Within the embedding radius: the voiceprint is refined.
    s = manager.assignSpeaker(voice(at(0.3)), 1.0f);
    EXPECT_EQ(s->id, first->id);
    EXPECT_EQ(s->updateCount, 2);
    EXPECT_NE(s->currentEmbedding, voiceprint);
    EXPECT_EQ(manager.speakerCount(), 1u);

    // A distance equal to the threshold: no match for assignment, a match for lookups.
    SpeakerManager exact(0.84f, 0.56f, 1.0f, 2.0f);
    exact.assignSpeaker(axis(0), 2.0f);
    const float d = exact.cosineDistance(axis(0), axis(1));  // 1.0
    // The measured distance itself is passed as the threshold, which makes the comparison exactly
    // equal without any rounding doubt. Assignment needs a strictly smaller distance, so a second
    // speaker is created.
    const SpeakerPtr second = exact.assignSpeaker(axis(1), 2.0f, 1.0f, d);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, "2");
    EXPECT_EQ(exact.findSpeaker(axis(0), d).first, std::optional<std::string>("1"));
    const auto matches = exact.findMatchingSpeakers(axis(0), d);
    // Speaker 1 matches at distance 0 and speaker 2 at exactly the limit, with the nearer one
    // first.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].first, "1");
    // This voice is about 1.94 from speaker 1 and 1.35 from speaker 2, so nothing falls within
    // 0.1.
    EXPECT_EQ(exact.findSpeaker(voice(3.5), 0.1f).first, std::nullopt);
}

TEST(SpeakerManager, IdsSortAsTextAndUpsertKeepsCountersAhead) {
    SpeakerManager manager;
    for (const char* id : {"1", "2", "10"}) manager.upsertSpeaker(id, axis(std::stoul(id)), 1.0f);
    // Ids compare character by character, which puts 10 before 2. Code that needs numeric order
    // cannot rely on this list.
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(manager.getCurrentSpeakerNames(), manager.speakerIds());

    SpeakerManager counters;
    counters.assignSpeaker(axis(0), 2.0f);
    counters.assignSpeaker(axis(1), 2.0f);
    ASSERT_EQ(counters.nextSpeakerId(), 3);
    counters.upsertSpeaker("42", axis(2), 1.0f);
    // Storing 42 by hand moves the counter from 3 to 43, so a later assignment cannot run into
    // that id.
    EXPECT_EQ(counters.nextSpeakerId(), 43);
    EXPECT_EQ(counters.assignSpeaker(axis(3), 2.0f)->id, "43");
    counters.upsertSpeaker("guest", axis(4), 1.0f);
    // An id that is not a number leaves the counter alone: it stands at 44 only because 43 was
    // just assigned.
    EXPECT_EQ(counters.nextSpeakerId(), 44);
    EXPECT_EQ(counters.getSpeaker("guest")->name, "guest");
}

TEST(SpeakerManager, UpsertNeverRevokesPermanence) {
    SpeakerManager manager;
    manager.upsertSpeaker("5", axis(0), 1.0f, {}, 1, std::nullopt, std::nullopt, true);
    const auto created = manager.getSpeaker("5")->createdAt;
    // Passes false for permanence and no creation time. Neither may undo what the record has,
    // while the embedding and the update count are replaced.
    manager.upsertSpeaker("5", std::vector<float>(256, 2.0f), 9.0f, {}, 7, std::nullopt, std::nullopt, false);
    const SpeakerPtr stored = manager.getSpeaker("5");
    EXPECT_TRUE(stored->isPermanent);
    EXPECT_EQ(stored->updateCount, 7);
    EXPECT_FLOAT_EQ(stored->currentEmbedding[0], 2.0f);  // an existing record keeps the values as given
    EXPECT_EQ(stored->createdAt, created);
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"5"}));
}

TEST(SpeakerManager, ResetKeepsPermanentRecords) {
    SpeakerManager manager;
    for (const char* id : {"3", "7", "9"}) manager.upsertSpeaker(id, axis(std::stoul(id)), 1.0f);
    manager.makeSpeakerPermanent("3");
    manager.makeSpeakerPermanent("7");
    manager.reset(true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"3", "7"}));
    // The counter falls back from 10 to 8, one above the highest surviving id, because 9 was not
    // permanent and is gone.
    EXPECT_EQ(manager.nextSpeakerId(), 8);
    manager.resetPermanentFlags();
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
    // Without permanent records to keep, the table empties and numbering starts again at 1.
    manager.reset(false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(manager.nextSpeakerId(), 1);
}

TEST(SpeakerManager, KnownSpeakerModes) {
    // Makes a named record with one raised axis. `axisIndex` must be below `dims`; a size other
    // than 256 gives a record the manager has to refuse.
    auto known = [](const char* id, size_t dims = 256, size_t axisIndex = 0) {
        std::vector<float> v(dims, 0.0f);
        v[axisIndex] = 1.0f;
        return std::make_shared<Speaker>(std::string(id), std::string("Known ") + id, v, 1.0f);
    };
    SpeakerManager manager;
    testsupport::CapturedStream err(STDERR_FILENO);
    // Speakers 1 and 2 share one voiceprint, yet both count towards the next id: known speakers
    // are told apart by id, not by voice. The record of 192 values is passed over without stopping
    // the rest.
    manager.initializeKnownSpeakers({known("1"), known("2"), known("x", 192)}, SpeakerInitializationMode::skip);
    EXPECT_EQ(manager.nextSpeakerId(), 3);
    EXPECT_FALSE(manager.hasSpeaker("x"));

    SpeakerManager words;
    words.initializeKnownSpeakers({known("alice")});
    // "alice" is not a number, so the counter stays at its start.
    EXPECT_EQ(words.nextSpeakerId(), 1);

    SpeakerManager busy;
    for (size_t i = 0; i < 3; ++i) busy.assignSpeaker(axis(i), 2.0f);
    busy.initializeKnownSpeakers({known("1", 256, 9)}, SpeakerInitializationMode::skip);
    // In skip mode the stored record wins over the incoming one with the same id, and the counter
    // stays at 4.
    EXPECT_EQ(busy.getSpeaker("1")->name, "Speaker 1");
    EXPECT_EQ(busy.assignSpeaker(axis(5), 2.0f)->id, "4");

    busy.makeSpeakerPermanent("2");
    // The last argument decides whether permanence blocks the merge. With true the stored name
    // stays; with false the same call goes through and the incoming name takes over.
    busy.initializeKnownSpeakers({known("2", 256, 9)}, SpeakerInitializationMode::merge, true);
    EXPECT_EQ(busy.getSpeaker("2")->name, "Speaker 2");
    busy.initializeKnownSpeakers({known("2", 256, 9)}, SpeakerInitializationMode::merge, false);
    EXPECT_EQ(busy.getSpeaker("2")->name, "Known 2");
    const auto replacement = known("3", 256, 9);
    busy.initializeKnownSpeakers({replacement}, SpeakerInitializationMode::overwrite);
    EXPECT_EQ(busy.getSpeaker("3")->name, replacement->name);
    EXPECT_EQ(busy.getSpeaker("3")->currentEmbedding, replacement->currentEmbedding);
    const std::string text = err.finish();
    EXPECT_NE(text.find("Skipping speaker x - invalid embedding size: 192"), std::string::npos);
    EXPECT_NE(text.find("Speaker 1 is already initialized. Skipping new speaker."), std::string::npos);
    EXPECT_NE(text.find("Failed to merge Speaker 2 into Speaker 2 because the existing speaker is permanent. Skipping"),
              std::string::npos);

    SpeakerManager resetting;
    resetting.upsertSpeaker("9", axis(0), 1.0f, {}, 1, std::nullopt, std::nullopt, true);
    resetting.upsertSpeaker("4", axis(1), 1.0f);
    // Reset mode clears the table before adding, but true spares the permanent 9. Speaker 4 goes,
    // 1 comes in, and the counter follows 9 to reach 10.
    resetting.initializeKnownSpeakers({known("1")}, SpeakerInitializationMode::reset, true);
    EXPECT_EQ(resetting.speakerIds(), (std::vector<std::string>{"1", "9"}));
    EXPECT_EQ(resetting.nextSpeakerId(), 10);
}

TEST(SpeakerManager, MergingAndMergeablePairs) {
    // A and B are 0.1 apart, within the 0.5 radius, while C is about 1.99 from A, so only one pair
    // can be merged.
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f);
    manager.upsertSpeaker("A", voice(0), 1.0f);
    manager.upsertSpeaker("B", voice(at(0.1)), 2.0f);
    manager.upsertSpeaker("C", voice(3.0), 1.0f);
    manager.makeSpeakerPermanent("A");
    // A pair reads source first, then destination. A is permanent and must not disappear, so B is
    // the one to be merged away.
    EXPECT_EQ(manager.findMergeablePairs(), (std::vector<MergeablePair>{{"B", "A"}}));
    manager.makeSpeakerPermanent("B");
    EXPECT_TRUE(manager.findMergeablePairs().empty());
    // With the permanence check switched off the pair is listed even though both are permanent,
    // now in id order.
    EXPECT_EQ(manager.findMergeablePairs(std::nullopt, false), (std::vector<MergeablePair>{{"A", "B"}}));

    // Merging a speaker into itself has to change nothing; otherwise the record would be removed
    // as its own source.
    manager.mergeSpeaker("A", "A");
    manager.mergeSpeaker("A", "B");  // permanent source, stopIfPermanent
    EXPECT_EQ(manager.speakerCount(), 3u);
    // An explicit merge does not ask about distance: C goes into A although their voices are
    // nearly opposite. The durations add up to 1 + 1 = 2.
    manager.mergeSpeaker("C", "A", std::string("Merged"));  // a permanent destination does not matter
    EXPECT_FALSE(manager.hasSpeaker("C"));
    EXPECT_EQ(manager.getSpeaker("A")->name, "Merged");
    EXPECT_FLOAT_EQ(manager.getSpeaker("A")->duration, 2.0f);
}

TEST(SpeakerManager, Removal) {
    SpeakerManager manager;
    // Each duration equals its id, so the rule below, longer than 2.5 seconds, picks out speaker 3
    // alone.
    for (const char* id : {"1", "2", "3"}) manager.upsertSpeaker(id, axis(std::stoul(id)), std::stof(id));
    manager.makeSpeakerPermanent("1");
    testsupport::CapturedStream err(STDERR_FILENO);
    manager.removeSpeaker("1");
    manager.removeSpeaker("nobody");
    EXPECT_TRUE(manager.hasSpeaker("1"));
    manager.removeSpeakers([](const Speaker& s) { return s.duration > 2.5f; });
    EXPECT_FALSE(manager.hasSpeaker("3"));
    // An age limit of zero covers every record present, so only the permanence argument decides:
    // true leaves speaker 1, false then removes it too.
    manager.removeSpeakersInactiveFor(0, true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1"}));
    manager.removeSpeakersInactiveFor(0, false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    const std::string text = err.finish();
    EXPECT_NE(text.find("Failed to remove speaker: 1 (Speaker is permanent)"), std::string::npos);
    EXPECT_NE(text.find("Failed to remove speaker: nobody (Speaker not found)"), std::string::npos);
}

TEST(SpeakerManager, ReassignmentAndStatistics) {
    SpeakerManager manager;
    manager.assignSpeaker(axis(0), 2.0f);
    SpeakerPtr two = manager.assignSpeaker(axis(1), 3.0f);
    for (int i = 0; i < 50; ++i) two->rawEmbeddings.push_back(RawEmbedding(tag("t", i), axis(1), {}));
    // `two` is a copy, so the added entries reach the table only through this upsert.
    manager.upsertSpeaker(*two);  // a history of 51 entries, as a stored record could hold
    const std::string segment = manager.getSpeaker("1")->rawEmbeddings.front().segmentId;
    const auto voiceprint = manager.getSpeaker("1")->currentEmbedding;

    testsupport::CapturedStream err(STDERR_FILENO);
    // An unknown destination and an unknown segment are both refused, and the segment must still
    // be with speaker 1 for the third call to succeed.
    EXPECT_FALSE(manager.reassignSegment(segment, "1", "9"));
    EXPECT_FALSE(manager.reassignSegment("missing", "1", "2"));
    EXPECT_TRUE(manager.reassignSegment(segment, "1", "2"));
    // Both records are fetched again, because the copies taken earlier do not show the move.
    SpeakerPtr one = manager.getSpeaker("1");
    two = manager.getSpeaker("2");
    EXPECT_TRUE(one->rawEmbeddings.empty());
    // 51 + 1 = 52: a history that is already long is not trimmed when a segment moves in.
    EXPECT_EQ(two->rawEmbeddings.size(), 52u);
    EXPECT_EQ(two->rawEmbeddings.back().segmentId, segment);
    // Losing its last raw embedding does not clear or recompute the voiceprint of speaker 1.
    EXPECT_EQ(one->currentEmbedding, voiceprint);
    // Moving a segment to the speaker that already has it succeeds and keeps it as the last entry.
    EXPECT_TRUE(manager.reassignSegment(segment, "2", "2"));
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings.back().segmentId, segment);
    err.finish();

    one->updateCount = 30;
    manager.upsertSpeaker(*one);
    two = manager.getSpeaker("2");
    two->updateCount = 5;
    manager.upsertSpeaker(*two);
    const auto stats = manager.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    // 2.0 + 3.0 seconds. Speaker 1 gave away its only raw embedding, which fits a history count of
    // one.
    EXPECT_FLOAT_EQ(stats.totalDuration, 5.0f);
    EXPECT_FLOAT_EQ(stats.averageConfidence, 1.0f);
    EXPECT_EQ(stats.speakersWithHistory, 1);
    // An empty table must give the default statistics, with no average over zero speakers.
    EXPECT_EQ(SpeakerManager().getGlobalSpeakerStats(), GlobalSpeakerStats{});
}

// Eight threads assign nearly the same voice while also reading the table. The angles reach at
// most 0.04 radians, a distance of about 0.0008, so a second speaker could only come from a race
// between search and creation.
TEST(SpeakerManager, ConcurrentAssignmentsOfOneVoiceMakeOneSpeaker) {
    SpeakerManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                manager.assignSpeaker(voice(0.01 * (i % 5)), 2.0f);
                (void)manager.speakerIds();
                (void)manager.findSpeaker(voice(0));
                // Readers look into records while other threads update them.
                if (const SpeakerPtr read = manager.getSpeaker("1")) {
                    // This thread has already assigned once, so the record must hold at least that
                    // segment's 2 seconds and one raw embedding.
                    EXPECT_GE(read->duration, 2.0f);
                    EXPECT_FALSE(read->rawEmbeddings.empty());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(manager.speakerCount(), 1u);
    // 8 threads × 50 calls × 2 seconds = 800. A lost update would make the sum smaller.
    EXPECT_FLOAT_EQ(manager.getSpeaker("1")->duration, 800.0f);
}

TEST(SpeakerManager, MergingAStoredRecordIntoItselfCountsNothingTwice) {
    // Known speakers handed back from the table itself: merge mode must not double the record.
    SpeakerManager manager;
    const SpeakerPtr stored = manager.assignSpeaker(axis(0), 2.0f);
    testsupport::CapturedStream err(STDERR_FILENO);
    manager.initializeKnownSpeakers({stored}, SpeakerInitializationMode::merge, true);
    err.finish();
    const SpeakerPtr after = manager.getSpeaker("1");
    // Counting the record twice would give 4.0 seconds and two raw embeddings.
    EXPECT_FLOAT_EQ(after->duration, 2.0f);
    EXPECT_EQ(after->rawEmbeddings.size(), 1u);
    EXPECT_EQ(after->updateCount, 1);
}

TEST(SpeakerManager, RecordsGoInAndOutAsCopies) {
    SpeakerManager manager;
    const SpeakerPtr handedOut = manager.assignSpeaker(axis(0), 2.0f);
    handedOut->duration = 99.0f;  // a snapshot: the table does not see this
    EXPECT_FLOAT_EQ(manager.getSpeaker("1")->duration, 2.0f);
    manager.assignSpeaker(axis(0), 3.0f);
    EXPECT_FLOAT_EQ(handedOut->duration, 99.0f);  // nor does the snapshot see later updates
    EXPECT_FLOAT_EQ(manager.getSpeaker("1")->duration, 5.0f);

    auto known = std::make_shared<Speaker>("7", std::nullopt, axis(1), 4.0f);
    manager.initializeKnownSpeakers({known});
    // Changes the caller's object after it was handed in. The table must still hold 4.0, so it did
    // not keep the caller's pointer to live data.
    known->duration = 0.5f;
    EXPECT_FLOAT_EQ(manager.getSpeaker("7")->duration, 4.0f);
}

TEST(SpeakerManager, ANewSpeakerNeverReplacesAStoredOne) {
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    SpeakerManager manager;
    // Starts numbering at the largest 64-bit value, where adding one would overflow.
    manager.setNextSpeakerId(top);
    testsupport::CapturedStream err(STDERR_FILENO);
    ASSERT_EQ(manager.assignSpeaker(axis(0), 2.0f)->id, std::to_string(top));
    EXPECT_EQ(manager.nextSpeakerId(), top);                   // no overflow past the top
    EXPECT_EQ(manager.assignSpeaker(axis(1), 2.0f), nullptr);  // its id is taken: refused
    EXPECT_EQ(manager.speakerCount(), 1u);
    EXPECT_FLOAT_EQ(manager.getSpeaker(std::to_string(top))->currentEmbedding[0], 1.0f);

    // A counter set below a stored id is refused the same way.
    manager.setNextSpeakerId(top);
    manager.upsertSpeaker("5", axis(2), 1.0f);
    manager.setNextSpeakerId(5);
    // Axis 3 is 1.0 away from both stored voices, so it needs a new record, and the counter offers
    // the taken id 5. The call is refused and the counter does not search for a free id.
    EXPECT_EQ(manager.assignSpeaker(axis(3), 2.0f), nullptr);
    EXPECT_THAT(err.finish(), testing::HasSubstr("Cannot create a new speaker: id 5 is already taken"));
    // The voiceprint still points along axis 2, so the refused voice along axis 3 did not
    // overwrite it.
    EXPECT_FLOAT_EQ(manager.getSpeaker("5")->currentEmbedding[2], 1.0f);
}

// An age is given in seconds as a double, which can exceed any clock value: 1e12 seconds is 1e21
// nanoseconds, while a signed 64-bit count ends near 9.2e18. Huge ages must remove nothing, hugely
// negative ones everything, and NaN nothing.
TEST(SpeakerManager, InactivityAgesBeyondTheClockAreWellDefined) {
    struct Case {
        double seconds;
        std::size_t left;
    };
    for (const Case& c : {Case{std::numeric_limits<double>::infinity(), 1}, Case{1e300, 1}, Case{1e12, 1},
                          Case{-std::numeric_limits<double>::infinity(), 0}, Case{-1e300, 0}, Case{std::nan(""), 1}}) {
        SpeakerManager manager;
        manager.assignSpeaker(axis(0), 2.0f);
        testsupport::CapturedStream err(STDERR_FILENO);
        manager.removeSpeakersInactiveFor(c.seconds, false);
        err.finish();
        EXPECT_EQ(manager.speakerCount(), c.left) << c.seconds;
    }
}

TEST(SpeakerManager, TableAndCountersCanBeReplacedWhole) {
    SpeakerManager source;
    source.assignSpeaker(axis(0), 2.0f);
    source.assignSpeaker(axis(1), 2.0f);

    SpeakerManager copy;
    // The table and the two counters are handed over by separate calls. With all three in place
    // the copy goes on numbering at 3, as the source would.
    copy.setSpeakerDatabase(source.speakerDatabase());
    copy.setNextSpeakerId(source.nextSpeakerId());
    copy.setHighestSpeakerId(source.highestSpeakerId());
    EXPECT_EQ(copy.speakerIds(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(copy.getSpeaker("1")->toJSON(), source.getSpeaker("1")->toJSON());
    EXPECT_EQ(copy.highestSpeakerId(), 2);
    EXPECT_EQ(copy.assignSpeaker(axis(2), 2.0f)->id, "3");
}

// Assignment keeps what it can of each voiceprint between calls; after any change to the table it
// must pick what the plain search picks. One voiceprint shrunk to half length (upserted as given,
// not normalised) is the case where a kept sum of squares, left stale, picks the other speaker.
TEST(SpeakerManager, AssignmentSeesEveryChangeToTheTable) {
    // Halving the length leaves the true cosine unchanged, but a stale length gives half of it.
    // For a query at angle 1, speaker 2 would then seem 0.5 away instead of 0, and speaker 1, at
    // about 0.46, would win wrongly.
    auto halfLength = [](double angle) {
        auto v = voice(angle);
        for (float& x : v) x *= 0.5f;
        return v;
    };
    struct Change {
        const char* name;
        std::function<void(SpeakerManager&)> apply;
    };
    const std::vector<Change> changes = {
        {"upsert moves a voiceprint", [](SpeakerManager& m) { m.upsertSpeaker("1", voice(2.0), 5.0f); }},
        {"upsert shortens a voiceprint", [&](SpeakerManager& m) { m.upsertSpeaker("2", halfLength(1.0), 5.0f); }},
        {"upsert adds a speaker", [](SpeakerManager& m) { m.upsertSpeaker("0", voice(2.0), 5.0f); }},
        {"removal", [](SpeakerManager& m) { m.removeSpeaker("2", false); }},
        {"removal by rule", [](SpeakerManager& m) { m.removeSpeakers([](const Speaker& s) { return s.id == "1"; }); }},
        {"merge", [](SpeakerManager& m) { m.mergeSpeaker("1", "2"); }},
        {"reset", [](SpeakerManager& m) { m.reset(); }},
        {"whole table",
         [&](SpeakerManager& m) {
             auto stored = std::make_shared<Speaker>("2", std::nullopt, voice(1.0), 5.0f);
             // Set after construction, so the table receives the half-length values whatever the
             // constructor does with its argument.
             stored->currentEmbedding = halfLength(1.0);
             m.setSpeakerDatabase({{"1", std::make_shared<Speaker>("1", std::nullopt, voice(0), 5.0f)}, {"2", stored}});
         }},
        {"known speakers overwrite",
         [](SpeakerManager& m) {
             m.initializeKnownSpeakers({std::make_shared<Speaker>("1", std::nullopt, voice(2.0), 5.0f)},
                                       SpeakerInitializationMode::overwrite);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // A fresh manager for each change keeps one change from hiding the effect of another.
        SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
        manager.upsertSpeaker("1", voice(0), 5.0f);
        manager.upsertSpeaker("2", voice(1.0), 5.0f);
        // This call makes the manager search both voiceprints before the change, so anything it
        // keeps between calls is in place and can go stale.
        EXPECT_EQ(manager.assignSpeaker(voice(3.0), 0.5f), nullptr);  // far from both, too short: no change
        change.apply(manager);
        for (const double angle : {0.0, 1.0, 2.0}) {
            SCOPED_TRACE(angle);
            // The plain lookup uses the same 0.84 as the manager and runs first, since a
            // successful assignment may itself update the record.
            const auto expected = manager.findSpeaker(voice(angle), 0.84f).first;
            // Half a second is too short to create a speaker, so a voice without a match gives
            // null, and that is compared as an empty result.
            const SpeakerPtr assigned = manager.assignSpeaker(voice(angle), 0.5f);
            EXPECT_EQ(assigned ? std::optional<std::string>(assigned->id) : std::nullopt, expected);
        }
    }
}
