#pragma once
// The spoken English form of an SSML say-as element's content.
//
//   brenvo::SayAsInterpreter::interpret("21st", "ordinal")            // "twenty-first"
//   brenvo::SayAsInterpreter::interpret("12/25/2024", "date", "mdy")  // "December twenty-fifth twenty twenty-four"
//
// interpret-as values (case-insensitive, trimmed): characters, spell-out, cardinal, number, ordinal,
// digits, date (format mdy, dmy, ymd, md, dm, y, m, d), time, telephone, fraction. Any other value
// returns the content unchanged. A reader that cannot read its content returns it trimmed; the
// digits and telephone readers return "" when the content holds no digit. Never fails.
// Thread-safety: pure; the tables and patterns are built once.
#include <optional>
#include <string>
#include <string_view>

namespace brenvo {

class SayAsInterpreter {
public:
    SayAsInterpreter() = delete;

    static std::string interpret(std::string_view content, std::string_view interpretAs,
                                 const std::optional<std::string>& format = std::nullopt);

    /// "first" … "nineteenth" from the table, otherwise the cardinal with its ordinal ending.
    static std::string ordinalWord(int64_t number);
};

}  // namespace brenvo
