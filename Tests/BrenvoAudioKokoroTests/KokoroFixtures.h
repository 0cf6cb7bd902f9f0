#pragma once
// The Kokoro tests' shared synthesis cache: the test program runs with a private HOME whose cache
// holds testsupport::writeKokoroCache's synthetic Kokoro repository; REGISTRY_URL points at a closed
// loopback port unless a test serves a hub of its own.
#include "TestSupport/Kokoro/KokoroTestModels.h"

#include <filesystem>

namespace kokorotests {

/// HOME of the test program and its Kokoro cache folder.
const std::filesystem::path& testHome();
std::filesystem::path kokoroFolder();

}  // namespace kokorotests
