/*
 * Makes and removes a test's private folder, and writes and reads whole files as raw bytes.
 */
#include "TestSupport/TemporaryDirectory.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kavel-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so `path_` is taken from `pattern` only afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // With an error code remove_all reports a failure without throwing a filesystem error, which
    // would end the program if it left the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path writeFile(const fs::path& path, const std::string& contents) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace testsupport
