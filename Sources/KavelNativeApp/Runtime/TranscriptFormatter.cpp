#include "KavelNativeApp/Runtime/TranscriptFormatter.h"

#include "KavelNativeApp/Runtime/RuntimeText.h"
#include "Platform/Core/FloatRange.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

namespace kavel::app {
namespace {

struct TaggedSegment {
    SpeechSegment segment;
    std::string label;
};

// Times from outside: a time that is not a finite number counts as the meeting start, so that
// sorting and clock arithmetic only ever see numbers.
double finiteOrZero(double seconds) {
    return std::isfinite(seconds) ? seconds : 0.0;
}

std::string findSpeaker(const SpeechSegment& segment, const std::vector<brenvo::TimedSpeakerSegment>& diarization,
                        const std::map<std::string, std::string>& labelMap) {
    if (diarization.empty()) return "Others";
    // A very short segment counts as 0.1 s, so a zero-length one still finds its speaker. Times
    // beyond the float range count as the largest float (narrowing them is undefined).
    const float spanStart = platform::clampedToFloat(segment.start);
    const float spanEnd = platform::clampedToFloat(std::max(segment.end, segment.start + 0.1));
    const brenvo::TimedSpeakerSegment* best = nullptr;
    float bestOverlap = 0;
    for (const auto& speakerSegment : diarization) {
        const float overlap =
            std::min(speakerSegment.endTimeSeconds(), spanEnd) - std::max(speakerSegment.startTimeSeconds(), spanStart);
        if (overlap > bestOverlap) {
            bestOverlap = overlap;
            best = &speakerSegment;
        }
    }
    if (!best) return "Others";
    const auto label = labelMap.find(best->speakerId());
    return label == labelMap.end() ? "Others" : label->second;
}

void appendJoined(std::string& run, const SpeechSegment& next) {
    // Word pieces carry their own leading space; whole sentences (whisper segments, one text per
    // chunk) do not, and must not run together.
    // Decided on whole characters, so a character cut between two texts is never split by a space.
    if (!next.carriesOwnSpacing && text::needsSeparator(run, next.text)) run += ' ';
    run += next.text;
}

std::vector<TaggedSegment> consolidate(const std::vector<TaggedSegment>& segments) {
    std::vector<TaggedSegment> runs;
    for (const auto& tagged : segments) {
        if (!runs.empty() && runs.back().label == tagged.label) {
            TaggedSegment& run = runs.back();
            appendJoined(run.segment.text, tagged.segment);
            run.segment.end = std::max(run.segment.end, tagged.segment.end);
        } else {
            runs.push_back(tagged);
        }
    }
    return runs;
}

std::string timeOfDay(std::chrono::system_clock::time_point meetingStart, double offsetSeconds) {
    // Bounded so that the clock's nanosecond ticks cannot overflow (some 126 years either way).
    constexpr double limit = 4e9;
    const double offset = std::clamp(finiteOrZero(offsetSeconds), -limit, limit);
    const auto at = meetingStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       std::chrono::duration<double>(offset));
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count();
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&clock, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return buffer;
}

}  // namespace

std::string TranscriptFormatter::merge(
    const std::vector<SpeechSegment>& micSegments, const std::vector<SpeechSegment>& systemSegments,
    const std::optional<std::vector<brenvo::TimedSpeakerSegment>>& diarizationSegments,
    std::chrono::system_clock::time_point meetingStart) {
    std::vector<TaggedSegment> tagged;
    tagged.reserve(micSegments.size() + systemSegments.size());
    const auto finiteTimes = [](SpeechSegment segment) {
        segment.start = finiteOrZero(segment.start);
        segment.end = finiteOrZero(segment.end);
        return segment;
    };
    for (const auto& segment : micSegments) tagged.push_back({finiteTimes(segment), "You"});

    if (diarizationSegments && !diarizationSegments->empty()) {
        std::vector<const brenvo::TimedSpeakerSegment*> byStart;
        for (const auto& segment : *diarizationSegments) byStart.push_back(&segment);
        std::stable_sort(byStart.begin(), byStart.end(), [](const auto* a, const auto* b) {
            return finiteOrZero(a->startTimeSeconds()) < finiteOrZero(b->startTimeSeconds());
        });
        std::map<std::string, std::string> labelMap;
        int counter = 1;
        for (const auto* segment : byStart) {
            if (labelMap.contains(segment->speakerId())) continue;
            std::string label("Speaker ");
            label.append(std::to_string(counter++));
            labelMap.emplace(segment->speakerId(), std::move(label));
        }
        for (const auto& segment : systemSegments) {
            tagged.push_back({finiteTimes(segment), findSpeaker(finiteTimes(segment), *diarizationSegments, labelMap)});
        }
    } else {
        for (const auto& segment : systemSegments) tagged.push_back({finiteTimes(segment), "Others"});
    }

    std::stable_sort(tagged.begin(), tagged.end(),
                     [](const TaggedSegment& a, const TaggedSegment& b) { return a.segment.start < b.segment.start; });

    std::string transcript;
    bool first = true;
    for (const auto& run : consolidate(tagged)) {
        if (!first) transcript += '\n';
        first = false;
        transcript += '[';
        transcript += timeOfDay(meetingStart, run.segment.start);
        transcript += "] ";
        transcript += run.label;
        transcript += ": ";
        transcript += text::trimSpacesAndTabs(run.segment.text);
    }
    return transcript;
}

}  // namespace kavel::app
