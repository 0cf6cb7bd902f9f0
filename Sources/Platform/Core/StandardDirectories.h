#pragma once
// Where the platform's standard folders live on Linux.
// - home: $HOME, as every desktop library reads it; the password database only when HOME is unset.
// - Application Support: "$HOME/Library/Application Support", literally, so that the desktop app
//   and the command-line tool agree on one database path.
// - caches: "$HOME/.cache".
// - temporary: a private per-user folder on disk, "$TMPDIR/kavel-<uid>" (/tmp when TMPDIR is unset),
//   made 0700. /tmp is shared on Linux, and these folders hold private audio. Not $XDG_RUNTIME_DIR:
//   it is RAM-backed and capped, and a meeting's raw audio grows by megabytes a minute.
// Thread-safety: pure reads of the environment and the file system.
#include <filesystem>

namespace platform {

std::filesystem::path homeDirectory();
std::filesystem::path applicationSupportDirectory();
std::filesystem::path cachesDirectory();

/// The folder that holds `folder`, also when `folder` is written with trailing separators
/// ("/a/b/" and "/a/b" both give "/a"; std::filesystem would give "/a/b" for the first).
std::filesystem::path containingFolder(const std::filesystem::path& folder);

/// The private temporary folder, created on first use. Throws std::filesystem::filesystem_error
/// when it cannot be made, or when the candidate is a symlink or belongs to another user.
std::filesystem::path privateTemporaryDirectory();

}  // namespace platform
