/*
 * Parses JSON text into a JsonNode tree with a recursive-descent Parser that walks one string_view
 * with a single cursor, tracking line and column so each node records where it starts and ends.
 * value dispatches on the first character to object, array, string, number or literal, and
 * containers recurse back into value with a depth count capped at kJsonMaxNesting. Every routine
 * returns false after storing a positioned message in error_, and each caller stops at once;
 * document turns that into an unexpected result. Integers stay 64-bit unsigned or signed when they
 * fit and become doubles otherwise, and strings are unescaped and then checked as UTF-8 as a
 * whole.
 */
#include "model/json_node.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "text/lossy_utf8.h"

namespace wendlow::model {
namespace {

// Cursor state is never reset, so each instance parses exactly one document.
class Parser {
public:
    explicit Parser(std::string_view input) : input_(input) {}

    std::expected<JsonNode, std::string> document() {
        JsonNode root;
        if (!value(root, 0)) return std::unexpected(error_);
        skip_white_space();
        if (pos_ < input_.size()) return fail_here("trailing characters");
        return root;
    }

private:
    std::string_view input_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    // Offset of the first byte of the current line; with line_ this gives 1-based byte columns,
    // e.g. in "a\nbc" the 'c' at offset 3 is column 3 - 2 + 1 = 2.
    std::size_t line_start_ = 0;
    std::string error_;

    std::size_t column() const { return pos_ - line_start_ + 1; }

    // Always returns false so callers can write `return fail(...)` to abort the whole descent.
    bool fail(const std::string& what, std::size_t line, std::size_t column) {
        error_ = fmt::format("{} at line {} column {}", what, line, column);
        return false;
    }
    bool fail(const std::string& what) { return fail(what, line_, column()); }
    std::unexpected<std::string> fail_here(const std::string& what) {
        fail(what);
        return std::unexpected(error_);
    }

    bool at_end() const { return pos_ >= input_.size(); }
    // No bounds check: every caller tests at_end first.
    char peek() const { return input_[pos_]; }

    // Only '\n' starts a new line, so a lone '\r' counts as an ordinary column.
    void advance() {
        if (input_[pos_] == '\n') {
            ++line_;
            line_start_ = pos_ + 1;
        }
        ++pos_;
    }

    void skip_white_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
    }

    // Records the position just past the value's last character.
    void finish(JsonNode& node) {
        node.end_line = line_;
        node.end_column = column();
    }

    // The start position is taken after skipping whitespace, so it points at the value's first
    // character; finish runs only on success.
    bool value(JsonNode& node, std::size_t depth) {
        skip_white_space();
        if (at_end()) return fail("EOF while parsing a value");
        node.line = line_;
        node.column = column();
        const char c = peek();
        bool ok = false;
        if (c == '{' || c == '[') {
            // Depth counts open containers: in "[[1]]" the outer array is entered at depth 1 and
            // the inner at 2, and the check fails before the bracket is consumed.
            if (depth + 1 > kJsonMaxNesting) return fail("recursion limit exceeded");
            ok = c == '{' ? object(node, depth + 1) : array(node, depth + 1);
        } else if (c == '"') {
            node.kind = JsonNode::Kind::String;
            ok = string(node.text);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            ok = number(node);
        } else {
            ok = literal(node);
        }
        if (ok) finish(node);
        return ok;
    }

    // Matches the word one character at a time; "nul" at end reports EOF and "nulx" reports
    // expected value, while "nullx" succeeds here and the stray 'x' is rejected by whoever reads
    // next.
    bool literal(JsonNode& node) {
        const auto word = [&](std::string_view expected) {
            for (char wanted : expected) {
                if (at_end()) return fail("EOF while parsing a value");
                if (peek() != wanted) return fail("expected value");
                advance();
            }
            return true;
        };
        switch (peek()) {
            case 'n':
                node.kind = JsonNode::Kind::Null;
                return word("null");
            case 't':
                node.kind = JsonNode::Kind::Bool;
                node.boolean = true;
                return word("true");
            case 'f':
                node.kind = JsonNode::Kind::Bool;
                node.boolean = false;
                return word("false");
            default:
                return fail("expected value");
        }
    }

    // Requires at least one digit, so "1." and "1e" fail.
    bool digits() {
        if (at_end() || peek() < '0' || peek() > '9') return at_end() ? fail("EOF while parsing a value") : fail("invalid number");
        while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        return true;
    }

    // Validates the grammar before converting: "012" and a lone "-" are rejected, a leading '+'
    // never reaches here, and the token slice spans sign through exponent.
    bool number(JsonNode& node) {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) advance();
        if (at_end()) return fail("EOF while parsing a value");
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
        } else if (!digits()) {
            return false;
        }
        bool integral = true;
        bool negative_exponent = false;
        if (!at_end() && peek() == '.') {
            integral = false;
            advance();
            if (!digits()) return false;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                negative_exponent = peek() == '-';
                advance();
            }
            if (!digits()) return false;
        }
        const std::string_view token = input_.substr(start, pos_ - start);
        // Only tokens without fraction or exponent try the integer paths; "-0" becomes a Signed
        // zero, while "18446744073709551616" or "-9223372036854775809" overflow from_chars and
        // fall through to the double path.
        if (integral) {
            if (!negative) {
                std::uint64_t value = 0;
                if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{}) {
                    node.kind = JsonNode::Kind::Unsigned;
                    node.unsigned_value = value;
                    return true;
                }
            } else {
                std::int64_t value = 0;
                if (std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{}) {
                    node.kind = JsonNode::Kind::Signed;
                    node.signed_value = value;
                    return true;
                }
            }
        }
        // Fractions, exponents and integers beyond 64 bits are read as doubles.
        double value = 0;
        const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
        // Out of range with a negative exponent is underflow, so "1e-400" yields 0.0 and "-1e-400"
        // yields -0.0, while "1e400" is an error.
        if (result.ec == std::errc::result_out_of_range) {
            if (!negative_exponent) return fail("number out of range");
            value = negative ? -0.0 : 0.0;  // underflow reads as zero
        } else if (result.ec != std::errc{}) {
            return fail("invalid number");
        }
        node.kind = JsonNode::Kind::Float;
        node.float_value = value;
        return true;
    }

    // Reads exactly four hex digits of either case, most significant first, e.g. "00e9" gives
    // 0xE9.
    bool hex4(std::uint32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = peek();
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else return fail("invalid escape");
            out = out * 16 + digit;
            advance();
        }
        return true;
    }

    // Standard UTF-8 byte layout by size of the code point, e.g. 0xE9 becomes 0xC3 0xA9.
    static void append_utf8(std::string& out, std::uint32_t code_point) {
        if (code_point < 0x80) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            out += static_cast<char>(0xC0 | (code_point >> 6));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += static_cast<char>(0xE0 | (code_point >> 12));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code_point >> 18));
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }

    bool escape(std::string& out) {
        if (at_end()) return fail("EOF while parsing a string");
        const char c = peek();
        advance();
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return fail("invalid escape");
        }
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        // A low surrogate may only appear as the second half of a pair.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (pos_ + 1 >= input_.size() || input_[pos_] != '\\' || input_[pos_ + 1] != 'u') {
                return fail("unexpected end of hex escape");
            }
            advance();
            advance();
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        return true;
    }

    // Start position is saved because the UTF-8 check happens only after the closing quote.
    bool string(std::string& out) {
        const std::size_t start_line = line_;
        const std::size_t start_column = column();
        advance();  // opening quote
        std::string raw;
        while (true) {
            if (at_end()) return fail("EOF while parsing a string");
            const char c = peek();
            if (c == '"') {
                advance();
                break;
            }
            // The unsigned cast keeps bytes 0x80 and above, which are negative when char is
            // signed, from being taken as control characters; they pass through for the UTF-8
            // check.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                advance();
                if (!escape(raw)) return false;
                continue;
            }
            raw += c;
            advance();
        }
        // Raw bytes and decoded escapes are validated together, and the error points at the
        // opening quote rather than the bad byte.
        if (!text::is_valid_utf8(raw)) return fail("invalid unicode code point", start_line, start_column);
        // The output is assigned only on success, so a failed key leaves its target untouched.
        out = std::move(raw);
        return true;
    }

    // Each element is appended before parsing so value fills it in place; on failure the partial
    // element stays, but the whole parse fails.
    bool array(JsonNode& node, std::size_t depth) {
        node.kind = JsonNode::Kind::Array;
        advance();  // [
        skip_white_space();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ']') {
            advance();
            return true;
        }
        while (true) {
            node.items.emplace_back();
            if (!value(node.items.back(), depth)) return false;
            skip_white_space();
            if (at_end()) return fail("EOF while parsing a list");
            if (peek() == ']') {
                advance();
                return true;
            }
            if (peek() != ',') return fail("expected `,` or `]`");
            advance();
            skip_white_space();
            // Rejects "[1,]"; "[,1]" instead fails inside value with expected value.
            if (!at_end() && peek() == ']') return fail("trailing comma");
        }
    }

    // Members keep input order as key/value pairs, and duplicate keys are all kept with no lookup.
    bool object(JsonNode& node, std::size_t depth) {
        node.kind = JsonNode::Kind::Object;
        advance();  // {
        skip_white_space();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() == '}') {
            advance();
            return true;
        }
        while (true) {
            // Skips whitespace after a comma, so "{\"a\":1, }" reaches the trailing comma check.
            skip_white_space();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != '"') return fail(peek() == '}' ? "trailing comma" : "key must be a string");
            std::string key;
            if (!string(key)) return false;
            skip_white_space();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != ':') return fail("expected `:`");
            advance();
            node.members.emplace_back(std::move(key), JsonNode{});
            if (!value(node.members.back().second, depth)) return false;
            skip_white_space();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() == '}') {
                advance();
                return true;
            }
            if (peek() != ',') return fail("expected `,` or `}`");
            advance();
        }
    }
};

}  // namespace

// A fresh Parser per call keeps position and error state from leaking between documents.
std::expected<JsonNode, std::string> parse_json_document(std::string_view input) { return Parser(input).document(); }

}  // namespace wendlow::model
