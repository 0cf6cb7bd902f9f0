#pragma once
// Keeps kavel.db's write-ahead log in place between the store's own short connections.
//   kavel::DictationStore store(path);
//   store.migrateIfNeeded();
//   kavel::DatabaseHold hold(store);   // for as long as the program runs
// Every store operation still opens and closes its own connection. Without a hold, each of them
// is the last connection to the file when it closes, so SQLite checkpoints the log into the
// database (with its disk flushes), deletes the log and its shared index, and the next call builds
// both again. The hold is one more connection that stays open and idle: it never reads or writes
// and takes no lock, so the other program's reads and writes go on as before. When it is destroyed
// and no other connection is open, the log is checkpointed and removed as usual.
// Thread-safety: the object is not used after construction; create and destroy it on one thread.
#include <filesystem>
#include <memory>

namespace kavel {

class DictationStore;

namespace detail {
class Connection;
}

class DatabaseHold {
public:
    /// Opens the store's file (creating the parent folder and the file when missing, like any store
    /// operation). Throws what the store's operations throw when the file cannot be opened.
    explicit DatabaseHold(const DictationStore& store);
    ~DatabaseHold();
    DatabaseHold(const DatabaseHold&) = delete;
    DatabaseHold& operator=(const DatabaseHold&) = delete;

private:
    std::unique_ptr<detail::Connection> connection_;
};

}  // namespace kavel
