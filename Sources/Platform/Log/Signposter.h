#pragma once
// Stand-in for the platform's signposts: named intervals written to unified logging at debug
// level ("begin <name> id=<n>", "end <name> id=<n>"), where a tracing sink can pick them up.
//   platform::Signposter signposter("com.brenvoaudio.diarization", "PointsOfInterest");
//   { auto interval = signposter.beginInterval("VBx Clustering Algorithm"); … }   // ends here
// Thread-safety: usable from any thread; ids are unique per process.
#include <cstdint>
#include <string>

namespace platform {

class Signposter {
public:
    Signposter(std::string subsystem, std::string category);

    class Interval {
    public:
        Interval(const Signposter& owner, std::string name);
        ~Interval();
        Interval(const Interval&) = delete;
        Interval& operator=(const Interval&) = delete;

    private:
        const Signposter& owner_;
        std::string name_;
        std::uint64_t id_;
    };

    /// Ends when the returned value goes out of scope.
    [[nodiscard]] Interval beginInterval(std::string name) const { return Interval(*this, std::move(name)); }

private:
    void emit(const std::string& text) const;
    std::string subsystem_;
    std::string category_;
};

}  // namespace platform
