/*
 * Maintains a speaker's voice profile, a unit-length embedding derived from a bounded history of
 * raw embeddings, and converts it to and from JSON. Changes to the history end in
 * recalculateMainEmbedding, which rebuilds the profile from the mean; updateMainEmbedding then
 * blends the newest embedding in once more. Embeddings are normalised on construction, while the
 * JSON path bypasses that to restore stored values as they were. The stored... helpers check
 * numbers before narrowing them, so a damaged record ends in an exception. SendableSpeaker is a
 * detached copy with an integer id.
 */
#include "BrenvoAudio/Diarizer/Speaker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "BrenvoAudio/Diarizer/VDSPOperations.h"
#include "Platform/Core/DecimalInteger.h"
#include "Platform/Core/FloatRange.h"
#include "Platform/Core/PrivateFile.h"

namespace brenvo {

// MARK: RawEmbedding

RawEmbedding::RawEmbedding(std::string id, const std::vector<float>& values, SpeakerTime time)
    : segmentId(std::move(id)), embedding(VDSPOperations::l2Normalize(values)), timestamp(time) {}

// Starts from a default-constructed object because the other constructor normalises, which could
// alter the last bits of values on each save and load.
RawEmbedding RawEmbedding::stored(std::string id, std::vector<float> values, SpeakerTime time) {
    RawEmbedding raw;
    raw.segmentId = std::move(id);
    raw.embedding = std::move(values);
    raw.timestamp = time;
    return raw;
}

double secondsSince1970(SpeakerTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The cast truncates towards zero and does not check the range, so seconds must fit the clock's
// duration; storedTime tests that before calling.
SpeakerTime timeFromSecondsSince1970(double seconds) {
    return SpeakerTime(std::chrono::duration_cast<SpeakerTime::duration>(std::chrono::duration<double>(seconds)));
}

namespace {

// A template because json and ordered_json are distinct types; with ordered_json the keys are
// written in the order assigned here.
template <typename Json>
void writeRaw(Json& json, const RawEmbedding& raw) {
    json = Json::object();
    json["segmentId"] = raw.segmentId;
    json["embedding"] = raw.embedding;
    json["timestamp"] = secondsSince1970(raw.timestamp);
}

}  // namespace

void to_json(nlohmann::json& json, const RawEmbedding& raw) {
    writeRaw(json, raw);
}
void to_json(nlohmann::ordered_json& json, const RawEmbedding& raw) {
    writeRaw(json, raw);
}

namespace {

// Stored records come from files that may be damaged: values a time point or a count cannot
// hold are refused with the decoding error instead of overflowing in the conversion.
[[noreturn]] void outOfRange(const nlohmann::json& value, const char* key, const std::string& what) {
    throw nlohmann::json::out_of_range::create(
        406, std::string("\"") + key + "\" must be " + what + ", but is " + value.dump(), &value);
}

SpeakerTime storedTime(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    if (!value.is_number()) outOfRange(value, key, "a number of seconds");
    const double seconds = value.get<double>();
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    const double limit = std::chrono::duration<double>(SpeakerTime::duration::max()).count() * 0.999;
    // isfinite is needed for NaN, which would pass the limit test because comparisons with it are
    // false. The factor 0.999 keeps the limit clear of rounding at the very end of the clock's
    // range.
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit) {
        outOfRange(value, key, "a time between the years 1678 and 2261");
    }
    return timeFromSecondsSince1970(seconds);
}

int64_t storedCount(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    // Has to be tested before is_number_integer, which is also true for unsigned values:
    // 9223372036854775808, one above the int64_t maximum, would otherwise be converted without a
    // range check.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            outOfRange(value, key, "a 64-bit signed integer");
        }
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Accepts a whole number written as a float, such as 12.0, and refuses 12.5. The bound
        // lies just below 2^63, about 9.223e18, so the cast cannot overflow.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18) {
            return static_cast<int64_t>(number);
        }
    }
    // Reached by fractions, oversized floats and non-numbers. outOfRange is [[noreturn]], so no
    // return value is needed.
    outOfRange(value, key, "a 64-bit signed integer");
}

// Converting a number beyond the float range to float is undefined; other types keep the
// decoder's own type error.
float storedFloat(const nlohmann::json& value, const char* key) {
    if (!value.is_number()) return value.get<float>();
    const auto narrowed = platform::floatInRange(value.get<double>());
    if (!narrowed) outOfRange(value, key, "a number within the 32-bit float range");
    return *narrowed;
}

std::vector<float> storedFloats(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    // A value that is not an array goes to the library's own conversion, which throws its type
    // error.
    if (!value.is_array()) return value.get<std::vector<float>>();
    std::vector<float> values;
    values.reserve(value.size());
    for (const auto& element : value) values.push_back(storedFloat(element, key));
    return values;
}

// Counts stop at the ends of their range instead of wrapping.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which end was passed: maximum plus 1 stays at the maximum.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

RawEmbedding rawEmbeddingFromJSON(const nlohmann::json& json) {
    return RawEmbedding::stored(json.at("segmentId").get<std::string>(), storedFloats(json, "embedding"),
                                storedTime(json, "timestamp"));
}

// MARK: Speaker

Speaker::Speaker(std::optional<std::string> givenId, std::optional<std::string> givenName,
                 const std::vector<float>& embedding, float givenDuration, std::optional<SpeakerTime> created,
                 std::optional<SpeakerTime> updated, bool permanent)
    : id(givenId ? std::move(*givenId) : platform::makeUUID()),
      name(givenName ? std::move(*givenName) : id),
      currentEmbedding(VDSPOperations::l2Normalize(embedding)),
      duration(givenDuration),
      isPermanent(permanent) {
    // One clock reading serves both fields, so a speaker created without times gets equal ones.
    // The name fallback above reads the id member, so id must be declared before name: members are
    // initialised in declaration order.
    const SpeakerTime now = std::chrono::system_clock::now();
    createdAt = created.value_or(now);
    updatedAt = updated.value_or(now);
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    const float s = VDSPOperations::sumOfSquares(raw.embedding.data(), raw.embedding.size());
    // The sum of squares is the squared length, so 0.01 means a length of 0.1. Written as a
    // negation so that NaN is rejected too.
    if (!(s > 0.01f)) return;
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

void Speaker::recalculateMainEmbedding() {
    // With no history the profile and updatedAt stay as they are, so removing the last raw
    // embedding keeps the previous voice.
    if (rawEmbeddings.empty() || rawEmbeddings.front().embedding.empty()) return;
    const std::size_t d = rawEmbeddings.front().embedding.size();
    std::vector<float> sum(d, 0.0f);
    int count = 0;
    for (const auto& raw : rawEmbeddings) {
        // The first entry sets the dimension and entries of another size are left out. The first
        // always matches itself, so count is at least 1 and the division below is defined.
        if (raw.embedding.size() != d) continue;
        for (std::size_t i = 0; i < d; ++i) sum[i] += raw.embedding[i];
        ++count;
    }
    const float k = static_cast<float>(count);
    for (float& v : sum) v /= k;
    // The mean of unit vectors is shorter than 1 unless they agree: [1, 0] and [0, 1] average to
    // [0.5, 0.5], which becomes about [0.707, 0.707].
    currentEmbedding = VDSPOperations::l2Normalize(sum);
    updatedAt = std::chrono::system_clock::now();
}

void Speaker::updateMainEmbedding(float seconds, const std::vector<float>& embedding, const std::string& segmentId,
                                  float alpha) {
    const float s = VDSPOperations::sumOfSquares(embedding.data(), embedding.size());
    // An embedding this weak is ignored entirely: duration, updateCount and updatedAt do not
    // change either.
    if (!(s > 0.01f)) return;
    const std::vector<float> n = VDSPOperations::l2Normalize(embedding);
    // This already resets currentEmbedding to the history mean with n included, so the blend below
    // starts from that mean and not from the earlier blended value. With history [1, 0], n [0, 1]
    // and alpha 0.9, the mean [0.707, 0.707] blends to [0.636, 0.736] and normalises to about
    // [0.654, 0.757].
    addRawEmbedding(RawEmbedding(segmentId, n, std::chrono::system_clock::now()));
    // On a size mismatch the blend is skipped, but the time and the update below are still
    // counted.
    if (currentEmbedding.size() == n.size()) {
        for (std::size_t i = 0; i < n.size(); ++i)
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * n[i];
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    duration += seconds;
    updatedAt = std::chrono::system_clock::now();
    updateCount = saturatingAdd(updateCount, 1);
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId) {
    auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                           [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (it == rawEmbeddings.end()) return std::nullopt;
    // Copied first, because the erase destroys or overwrites the element the iterator points to.
    RawEmbedding removed = *it;
    rawEmbeddings.erase(it);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> combined = rawEmbeddings;
    combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (combined.size() > maxRawEmbeddings) {
        // Sorting newest first lets the erase cut off the oldest entries: with a limit of 50, 40
        // and 30 entries leave the 50 newest. Being stable, it puts this speaker's entries ahead
        // of the other's on equal timestamps.
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        combined.erase(combined.begin() + maxRawEmbeddings, combined.end());
    }
    rawEmbeddings = std::move(combined);
    duration += other.duration;
    if (keepName) name = *keepName;
    // The merged profile comes from the combined history alone; other.currentEmbedding is not
    // read. If both histories are empty, this speaker's profile stays.
    recalculateMainEmbedding();
    updatedAt = std::chrono::system_clock::now();
    updateCount = saturatingAdd(updateCount, other.updateCount);
}

// fromJSON reads these same keys with at(), which throws on a missing one, so a key renamed here
// must be renamed there too.
nlohmann::ordered_json Speaker::toJSON() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["name"] = name;
    json["currentEmbedding"] = currentEmbedding;
    json["duration"] = duration;
    json["createdAt"] = secondsSince1970(createdAt);
    json["updatedAt"] = secondsSince1970(updatedAt);
    json["updateCount"] = updateCount;
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (const auto& raw : rawEmbeddings) {
        nlohmann::ordered_json entry;
        to_json(entry, raw);
        history.push_back(std::move(entry));
    }
    json["rawEmbeddings"] = std::move(history);
    json["isPermanent"] = isPermanent;
    return json;
}

std::shared_ptr<Speaker> Speaker::fromJSON(const nlohmann::json& json) {
    auto speaker = std::make_shared<Speaker>(json.at("id").get<std::string>(), json.at("name").get<std::string>(),
                                             std::vector<float>{}, storedFloat(json.at("duration"), "duration"),
                                             storedTime(json, "createdAt"), storedTime(json, "updatedAt"),
                                             json.at("isPermanent").get<bool>());
    // Stored values are restored exactly: no re-normalisation and no history limit.
    speaker->currentEmbedding = storedFloats(json, "currentEmbedding");
    speaker->updateCount = storedCount(json, "updateCount");
    // Appends directly because addRawEmbedding would also skip weak entries, recompute the profile
    // and overwrite the restored updatedAt.
    for (const auto& entry : json.at("rawEmbeddings")) speaker->rawEmbeddings.push_back(rawEmbeddingFromJSON(entry));
    return speaker;
}

// MARK: SendableSpeaker

SendableSpeaker::SendableSpeaker(int64_t givenId, std::string givenName, float givenDuration,
                                 std::vector<float> embedding, SpeakerTime created, SpeakerTime updated)
    : id(givenId),
      name(std::move(givenName)),
      duration(givenDuration),
      mainEmbedding(std::move(embedding)),
      createdAt(created),
      updatedAt(updated) {}

namespace {

// Decimal text keeps its value, so "42" gives 42; other ids, such as UUIDs, are hashed. std::hash
// need not give the same result in another run of the program, and two texts may share a hash, so
// the number is no lasting unique key.
int64_t sendableId(const std::string& text) {
    if (auto number = platform::parseDecimalInt64(text)) return *number;
    const auto hash = static_cast<int64_t>(std::hash<std::string>{}(text));
    // The minimum has no positive counterpart in int64_t, so negating it would overflow.
    if (hash == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
    return hash < 0 ? -hash : hash;
}

}  // namespace

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(sendableId(speaker.id), speaker.name, speaker.duration, speaker.currentEmbedding,
                      speaker.createdAt, speaker.updatedAt) {}

// A speaker with id 42 and an empty name is shown as "Speaker #42".
std::string SendableSpeaker::label() const {
    return name.empty() ? "Speaker #" + std::to_string(id) : name;
}

}  // namespace brenvo
