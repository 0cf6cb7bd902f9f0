#pragma once
// Assembles the lines of a streamed reply from the pieces the network hands over, which may end
// anywhere (inside a line, between "\r" and "\n", inside a UTF-8 sequence). Any line break ends a
// line: "\n", "\r" or "\r\n" (counted once).
//
//   kavel::app::ServerSentEventLineReader reader([](std::string_view line) { … return true; });
//   reader.feed(piece);      // calls back once per completed line; false from it: stop reading
//   reader.finish();         // the last line when the stream ended without a line break
//
// Thread-safety: none; one reader belongs to one stream.
#include <functional>
#include <string>
#include <string_view>

namespace kavel::app {

class ServerSentEventLineReader {
public:
    /// One line without its line break; false ends the reading (later input is ignored).
    using LineCallback = std::function<bool(std::string_view line)>;

    explicit ServerSentEventLineReader(LineCallback onLine);

    /// False once the callback asked to stop.
    bool feed(std::string_view piece);
    /// Hands over a pending unterminated line.
    bool finish();
    bool stopped() const { return stopped_; }

private:
    bool emit();

    LineCallback onLine_;
    std::string pending_;
    bool afterCarriageReturn_ = false;
    bool stopped_ = false;
};

}  // namespace kavel::app
