#pragma once
// The store's database error: a platform::DomainError with domain "KavelDB", the primary SQLite
// result code of the failed call (5 busy, 19 constraint, 26 not a database, ...) and SQLite's
// English message for it.
//   try { store.meeting(7); }
//   catch (const platform::DomainError& e) { if (kavel::isKavelDBError(e)) { e.code(); e.what(); } }
// Thread-safety: pure functions.
#include "Platform/Core/DomainError.h"

#include <string>
#include <string_view>

namespace kavel {

inline constexpr std::string_view kavelDBErrorDomain = "KavelDB";

/// A "KavelDB" error with the given SQLite result code and message.
platform::DomainError makeKavelDBError(int code, const std::string& message);

/// True when `error` is a DomainError of the "KavelDB" domain.
bool isKavelDBError(const std::exception& error);

}  // namespace kavel
