#include "KavelNativeApp/Controller/ExactJSON.h"

#include "Platform/Core/JSONDepth.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace kavel::app {
namespace {

using json = nlohmann::json;

// A number of the text that no double holds (past about 1.8e308): which of the text's numbers it
// is (counted from 0), its sign, and where it stands.
struct PastADouble {
    std::size_t ordinal = 0;
    bool negative = false;
    std::size_t begin = 0, end = 0;
};

// Whether `t` is one number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJSONNumber(std::string_view t) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
        return i > from;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

// The text's numbers past a double's range, in order. Strings are skipped; outside them a number
// is a run of number characters, as in valid JSON, so the count matches the reader's.
std::vector<PastADouble> numbersPastADouble(std::string_view text) {
    static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", nullptr);
    std::vector<PastADouble> found;
    std::size_t ordinal = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c != '-' && !std::isdigit(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        const std::size_t end = text.find_first_not_of("0123456789+-.eE", i);
        const std::string_view number = text.substr(i, end - i);
        if (isJSONNumber(number) && std::isinf(::strtod_l(std::string(number).c_str(), nullptr, plain)))
            found.push_back({ordinal, c == '-', i, i + number.size()});
        ++ordinal;
        i += number.size();
    }
    return found;
}

// Builds the value as nlohmann's own reader does, and notes where a number's text is not what
// the double it became prints as.
class ExactNumberReader final : public nlohmann::json_sax<json> {
public:
    json root;
    std::vector<ExactJSON::Number> numbers;
    std::optional<std::size_t> errorAt;
    bool pastADouble = false;  // the error is a number no double holds
    // Numbers that stand in the text for ones past a double's range, with the text they stand for.
    std::vector<std::pair<PastADouble, std::string>> standIns;

    bool null() override { return place(nullptr) != nullptr; }
    bool boolean(bool value) override { return place(value) != nullptr; }
    bool number_integer(number_integer_t value) override {
        ++numbersRead_;
        return place(value) != nullptr;
    }
    bool number_unsigned(number_unsigned_t value) override {
        ++numbersRead_;
        return place(value) != nullptr;
    }
    bool number_float(number_float_t value, const string_t& text) override {
        const std::size_t ordinal = numbersRead_++;
        const std::string* written = &text;
        if (standIn_ < standIns.size() && standIns[standIn_].first.ordinal == ordinal) {
            // The nearest double, as for any number; the text is kept as written.
            const auto& [number, original] = standIns[standIn_++];
            value =
                number.negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            written = &original;
        }
        const json::json_pointer at = pointer();
        if (!place(value)) return false;
        if (written != &text || json(value).dump() != text) numbers.push_back({at, value, *written});
        return true;
    }
    bool string(string_t& value) override { return place(std::move(value)) != nullptr; }
    bool binary(binary_t& value) override { return place(json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) override {
        open_.push_back({place(json::object()), {}});
        return true;
    }
    bool key(string_t& name) override {
        open_.back().key = name;
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back({place(json::array()), {}});
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        errorAt = position;
        pastADouble = error.id == 406;
        return false;
    }

private:
    struct Open {
        json* container;  // stays put: its parent takes no new member until it is closed
        std::string key;
    };

    // Where the next value goes: an array's next index, except that an outer array's open member
    // is its last one.
    json::json_pointer pointer() const {
        json::json_pointer at;
        for (size_t i = 0; i < open_.size(); ++i) {
            const Open& open = open_[i];
            if (open.container->is_array())
                at /= std::to_string(open.container->size() - (i + 1 == open_.size() ? 0 : 1));
            else
                at /= open.key;
        }
        return at;
    }

    json* place(json value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Open& open = open_.back();
        if (open.container->is_array()) {
            open.container->push_back(std::move(value));
            return &open.container->back();
        }
        auto [member, added] = open.container->get_ref<json::object_t&>().try_emplace(open.key);
        // A repeated name: the later member is the one read, and only its numbers are kept.
        if (!added) forgetNumbersIn(pointer());
        member->second = std::move(value);
        return &member->second;
    }

    void forgetNumbersIn(const json::json_pointer& member) {
        const std::string place = member.to_string();
        std::erase_if(numbers, [&](const ExactJSON::Number& number) {
            const std::string at = number.at.to_string();
            return at == place || at.starts_with(place + "/");
        });
    }

    std::vector<Open> open_;
    std::size_t numbersRead_ = 0;
    std::size_t standIn_ = 0;
};

// "line 3, column 7" for a byte offset (1-based, as editors count).
std::string jsonLineAndColumn(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1);
    return "line " + std::to_string(line) + ", column " + std::to_string(std::max<std::size_t>(column, 1));
}

}  // namespace

std::optional<ExactJSON> ExactJSON::parse(std::string_view text, std::string* why) {
    if (!platform::withinJSONDepth(text)) {
        if (why) *why = "nested deeper than " + std::to_string(platform::maxJSONDepth) + " levels";
        return std::nullopt;
    }
    ExactNumberReader reader;
    bool read = json::sax_parse(text.begin(), text.end(), &reader);
    if (!read && reader.pastADouble) {
        // nlohmann refuses a number no double holds: read again with a number of the same length
        // in its place, which the reader takes for the one written there.
        reader = ExactNumberReader();
        std::string readable(text);
        for (const PastADouble& number : numbersPastADouble(text)) {
            const std::size_t length = number.end - number.begin;
            reader.standIns.emplace_back(number, std::string(text.substr(number.begin, length)));
            readable.replace(number.begin, length,
                             (number.negative ? "-0e" : "0e") + std::string(length - (number.negative ? 3 : 2), '0'));
        }
        read = json::sax_parse(readable.begin(), readable.end(), &reader);
    }
    // The reader stops at a NUL as at the text's end, but a NUL after the value is no white space.
    // (Positions count the character they stop at, as the reader's do.)
    const std::size_t nul = read ? text.find('\0') : std::string_view::npos;
    if (!read || nul != std::string_view::npos) {
        const std::size_t at = nul != std::string_view::npos ? nul + 1 : reader.errorAt.value_or(text.size());
        if (why) *why = "not valid JSON at " + jsonLineAndColumn(text, at);
        return std::nullopt;
    }
    ExactJSON parsed;
    parsed.value = std::move(reader.root);
    parsed.numbers_ = std::move(reader.numbers);
    return parsed;
}

std::string ExactJSON::dump(const json& updated) const {
    const std::string plain = updated.dump(2);
    if (numbers_.empty()) return plain;
    // Each kept number stands in as a string that nothing in the value contains ("\u0001" and a
    // tag no string of it holds), and the printed stand-in is then replaced by the number's text.
    std::string tag = "#";
    while (plain.find("\\u0001" + tag) != std::string::npos) tag += "#";
    json marked = updated;
    std::vector<std::pair<std::string, const std::string*>> standIns;
    for (const Number& number : numbers_) {
        json* slot = nullptr;
        try {
            if (marked.contains(number.at)) slot = &marked.at(number.at);
        } catch (const json::exception&) {
            // the place is no longer of the shape it was read in
        }
        if (!slot || !slot->is_number_float() || slot->get<double>() != number.value) continue;
        const std::string name = tag + std::to_string(standIns.size());
        *slot = "\x01" + name;
        standIns.emplace_back("\"\\u0001" + name + "\"", &number.text);
    }
    if (standIns.empty()) return plain;
    std::string text = marked.dump(2);
    for (const auto& [standIn, number] : standIns)
        if (const size_t at = text.find(standIn); at != std::string::npos) text.replace(at, standIn.size(), *number);
    return text;
}

}  // namespace kavel::app
