/*
 * Opens one connection with the store's own path and busy timeout and owns it until destruction.
 */
#include "KavelCore/DatabaseHold.h"

#include "KavelCore/DictationStore.h"
#include "KavelCore/SQLiteConnection.h"

namespace kavel {

DatabaseHold::DatabaseHold(const DictationStore& store)
    : connection_(std::make_unique<detail::Connection>(store.databaseURL(), store.busyTimeout())) {}

// Defined here because unique_ptr needs the complete Connection type to delete it.
DatabaseHold::~DatabaseHold() = default;

}  // namespace kavel
