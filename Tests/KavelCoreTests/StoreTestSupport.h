#pragma once
// Helpers for the store tests: a store over a fresh temporary file, direct SQL on that file
// (to set up old layouts, locks and faults), and corruption of a chosen page.
#include "KavelCore/DictationStore.h"
#include "KavelCore/KavelDBError.h"
#include "TestSupport/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kaveltest {

using Clock = std::chrono::system_clock;

/// prefix followed by the number (built by appending, which keeps GCC 12's -Wrestrict quiet).
inline std::string numbered(const std::string& prefix, long long number) {
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

/// The moment of a "…Z" UTC text.
inline Clock::time_point utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return Clock::from_time_t(timegm(&parts));
}

/// A plain SQLite connection to the same file, for what the store itself never does.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    ~RawDatabase() { sqlite3_close_v2(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(text + " in: " + sql);
        }
    }

    /// The first column of every row, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        std::vector<std::string> values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            values.push_back(text ? text : "NULL");
        }
        sqlite3_finalize(statement);
        return values;
    }

    std::string scalar(const std::string& sql) {
        auto values = column(sql);
        return values.empty() ? "" : values.front();
    }

private:
    sqlite3* db_ = nullptr;
};

/// Runs the sqlite3 command-line tool on `file` with `script` on standard input.
inline void sqliteTool(const std::filesystem::path& file, const std::string& script) {
    testsupport::ProcessOptions options;
    options.standardInput = script;
    const auto result = testsupport::runProcess("/usr/bin/sqlite3", {file.string()}, options);
    ASSERT_EQ(result.status, 0) << result.standardError;
}

/// Overwrites the b-tree page header of the page that holds `marker`, so that reading that page
/// fails with SQLITE_CORRUPT. The file must be checkpointed (no connection open).
inline void corruptPageContaining(const std::filesystem::path& file, const std::string& marker) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto found = bytes.find(marker);
    ASSERT_NE(found, std::string::npos) << "marker not in file";
    const std::size_t pageSize = 4096;
    const std::size_t page = found / pageSize;
    ASSERT_GT(page, 0u) << "marker on the schema page";
    for (std::size_t i = 0; i < 12; ++i) bytes[page * pageSize + i] = '\x6b';
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Like corruptPageContaining, for every page that holds `marker`: a table's leaf and the
/// leaves of its indexes alike.
inline void corruptPagesContaining(const std::filesystem::path& file, const std::string& marker) {
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t pageSize = 4096;
    int pages = 0;
    for (auto found = bytes.find(marker); found != std::string::npos; found = bytes.find(marker, found + 1)) {
        const std::size_t page = found / pageSize;
        ASSERT_GT(page, 0u) << "marker on the schema page";
        for (std::size_t i = 0; i < 12; ++i) bytes[page * pageSize + i] = '\x6b';
        ++pages;
    }
    ASSERT_GT(pages, 0) << "marker not in file";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Expects `call` to throw a "KavelDB" error with `code`; returns its message.
inline std::string expectKavelDBError(const std::function<void()>& call, int code) {
    try {
        call();
    } catch (const platform::DomainError& error) {
        EXPECT_EQ(error.domain(), "KavelDB");
        EXPECT_EQ(error.code(), code) << error.what();
        return error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected exception: " << error.what();
        return {};
    }
    ADD_FAILURE() << "no error thrown";
    return {};
}

class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder_ / "kavel.db"; }
    kavel::DictationStore migratedStore() {
        kavel::DictationStore store(file());
        store.migrateIfNeeded();
        return store;
    }

    testsupport::TemporaryDirectory folder_;
};

}  // namespace kaveltest
