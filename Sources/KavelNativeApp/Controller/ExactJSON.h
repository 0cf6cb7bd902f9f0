#pragma once
// A JSON text read into a value that also remembers the numbers the value cannot hold as written
// (an integer past 64 bits, more digits than a double keeps, an exponent form, a number past a
// double's range, which the value holds as an infinity), so that writing the value back keeps them
// as the user wrote them instead of a rounded double. Of a name repeated in an object the last
// member is the one read, and the one written back. Anything but white space after the value (a
// NUL too) makes the text no JSON.
//
//   std::string why;
//   auto file = ExactJSON::parse(R"({"n": 123456789012345678901234567890})", &why);
//   nlohmann::json changed = file->value;
//   changed["m"] = 1;
//   file->dump(changed);   // "n" still 123456789012345678901234567890
//
// Texts nested deeper than the JSON depth limit are refused before they are parsed (printing or
// copying such a value recurses once per level).
// Thread-safety: a value type.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::app {

class ExactJSON {
public:
    /// The text's value; none, with the reason in `why` (never any of the text itself, which may
    /// hold a secret), when it is not JSON or nests too deep.
    static std::optional<ExactJSON> parse(std::string_view text, std::string* why);

    nlohmann::json value;

    /// `updated` pretty-printed as `updated.dump(2)` does, except that where it still holds one of
    /// the remembered numbers at the same place, that number is written as it was read.
    std::string dump(const nlohmann::json& updated) const;

    struct Number {
        nlohmann::json::json_pointer at;
        double value = 0;
        std::string text;
    };

private:
    std::vector<Number> numbers_;
};

}  // namespace kavel::app
