#pragma once
// Checks the record commands share: the database must exist, and so must the meeting asked for.
// Thread-safety: pure functions over the store.
#include "KavelCore/DictationStore.h"

#include <cstdint>

namespace kavel::cli {

/// Throws CLIError::databaseUnavailable when nothing exists at the store's path.
void requireDatabase(const kavel::DictationStore& store);

/// The meeting, or CLIError::notFound ("No meeting exists with id 7."). Store errors pass through.
kavel::MeetingRecord requireMeeting(const kavel::DictationStore& store, std::int64_t id);

}  // namespace kavel::cli
