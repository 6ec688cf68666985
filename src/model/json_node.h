#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The workspace file's own JSON reader. Everywhere else the application reads JSON with nlohmann; this
// file's readers must report faults as "<what> at line L column C" for the value at fault and refuse
// duplicate keys where they stand, which needs every value's position and every member in document
// order: nlohmann's values keep neither, and its SAX events carry only a byte offset.
namespace wendlow::model {

struct JsonMember;

// One JSON value of a document read with its position, keeping object members in document order and
// duplicates as they stand, so that a typed reader can refuse them and name where a fault is.
struct JsonNode {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;  // Unsigned: a non-negative integer that fits 64 bits
    std::int64_t signed_value = 0;     // Signed: a negative integer that fits 64 bits
    double float_value = 0;            // Float: every other number
    std::string text;                  // String
    std::vector<JsonNode> items;       // Array
    std::vector<JsonMember> members;  // Object, in document order

    // 1-based position of the value's first byte and of the byte after its last one.
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t end_line = 1;
    std::size_t end_column = 1;
};

// A key and its value. Its own type (not a std::pair) so that the member list of the still incomplete
// JsonNode is a vector of an incomplete type, which every standard library accepts.
struct JsonMember {
    std::string first;
    JsonNode second;
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
inline constexpr std::size_t kJsonMaxNesting = 128;

// Parses one JSON value followed only by white space. Errors read like "expected value at line 1 column 5".
std::expected<JsonNode, std::string> parse_json_document(std::string_view input);

}  // namespace wendlow::model
