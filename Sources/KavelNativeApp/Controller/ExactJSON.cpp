#include "KavelNativeApp/Controller/ExactJSON.h"

#include "Platform/Core/JSONDepth.h"

#include <algorithm>

namespace kavel::app {
namespace {

using json = nlohmann::json;

// Builds the value as nlohmann's own reader does, and notes where a number's text is not what
// the double it became prints as.
class ExactNumberReader final : public nlohmann::json_sax<json> {
public:
    json root;
    std::vector<ExactJSON::Number> numbers;
    std::optional<std::size_t> errorAt;

    bool null() override { return place(nullptr) != nullptr; }
    bool boolean(bool value) override { return place(value) != nullptr; }
    bool number_integer(number_integer_t value) override { return place(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) override { return place(value) != nullptr; }
    bool number_float(number_float_t value, const string_t& text) override {
        if (json(value).dump() != text) numbers.push_back({pointer(), value, text});
        return place(value) != nullptr;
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
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        errorAt = position;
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
        json& member = (*open.container)[open.key];
        member = std::move(value);
        return &member;
    }

    std::vector<Open> open_;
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
    const bool read = json::sax_parse(text.begin(), text.end(), &reader);
    if (!read) {
        if (why) *why = "not valid JSON at " + jsonLineAndColumn(text, reader.errorAt.value_or(text.size()));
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
