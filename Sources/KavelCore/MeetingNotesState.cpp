/*
 * Maps the notes states to their raw texts and back, and uses the same mapping for JSON. rawValue
 * is the single source of the texts: the reverse lookup compares against it, and decoding goes
 * through that lookup.
 */
#include "KavelCore/MeetingNotesState.h"

#include <nlohmann/json.hpp>

namespace kavel {

std::string rawValue(MeetingNotesState state) {
    switch (state) {
        case MeetingNotesState::missing:
            return "missing";
        case MeetingNotesState::rawTranscriptFallback:
            return "raw_transcript_fallback";
        case MeetingNotesState::structuredNotes:
            return "structured_notes";
    }
    // Reached only by a value cast from outside the enumerators.
    return "missing";
}

std::optional<MeetingNotesState> meetingNotesStateFromRawValue(std::string_view raw) {
    // A new state must be added to this list too, or its text will not be recognised.
    for (auto state :
         {MeetingNotesState::missing, MeetingNotesState::rawTranscriptFallback, MeetingNotesState::structuredNotes}) {
        if (rawValue(state) == raw) return state;
    }
    return std::nullopt;
}

namespace {

template <typename Json>
void decode(const Json& j, MeetingNotesState& value) {
    if (!j.is_string())
        throw Json::type_error::create(302, std::string("type must be string, but is ") + j.type_name(), &j);
    const auto state = meetingNotesStateFromRawValue(j.template get<std::string>());
    if (!state) {
        // A different exception type from the one above separates an unknown text from a
        // non-string value.
        throw Json::other_error::create(501, "unknown MeetingNotesState \"" + j.template get<std::string>() + "\"", &j);
    }
    value = *state;
}

}  // namespace

void to_json(nlohmann::json& j, const MeetingNotesState& value) {
    j = rawValue(value);
}
void to_json(nlohmann::ordered_json& j, const MeetingNotesState& value) {
    j = rawValue(value);
}
void from_json(const nlohmann::json& j, MeetingNotesState& value) {
    decode(j, value);
}
void from_json(const nlohmann::ordered_json& j, MeetingNotesState& value) {
    decode(j, value);
}

}  // namespace kavel
