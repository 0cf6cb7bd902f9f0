#pragma once
// Logging of the Qwen3 components: straight to unified logging under subsystem "BrenvoAudio" and
// the component's category, never to standard error (unlike AppLogger).
// Usage: static const Qwen3Logger logger("Qwen3AsrManager"); logger.info("took " + platform::formatFixed(s, 2) + "s");
// Numbers go through Platform/Core/NumberFormat, never printf: the process locale must not show.
// Thread-safety: immutable; usable from any thread.
#include <string>
#include <string_view>

namespace brenvo {

class Qwen3Logger {
public:
    explicit Qwen3Logger(std::string category) : category_(std::move(category)) {}

    static constexpr std::string_view subsystem = "BrenvoAudio";
    const std::string& category() const { return category_; }

    void debug(std::string_view message) const;
    void info(std::string_view message) const;
    void error(std::string_view message) const;

private:
    std::string category_;
};

}  // namespace brenvo
