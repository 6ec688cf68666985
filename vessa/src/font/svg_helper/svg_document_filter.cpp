#include "font/svg_helper/svg_document_filter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace vessa::font {
namespace {

using Refusal = std::unexpected<std::string>;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool startsFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsFolded(text.substr(0, prefix.size()), prefix);
}

std::size_t findFolded(std::string_view text, std::string_view needle, std::size_t from = 0) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at)
        if (equalsFolded(text.substr(at, needle.size()), needle)) return at;
    return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isCssSpace(char c) { return isSpace(c) || c == '\f'; }

// A letter of a CSS name: an identifier's, a class's or an id's.
bool isCssNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<std::uint8_t>(c) >= 0x80;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view localName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The numbers of an attribute or property value, in order: SVG's number syntax, whatever separates them.
template <typename Visit>
void forEachNumber(std::string_view text, Visit visit) {
    std::size_t i = 0;
    const auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    while (i < text.size()) {
        const std::size_t start = i;
        if (text[i] == '+' || text[i] == '-') ++i;
        const bool digits = digit(i) || (i < text.size() && text[i] == '.' && digit(i + 1));
        if (!digits) {
            i = start + 1;
            continue;
        }
        double mantissa = 0;
        while (digit(i)) mantissa = mantissa * 10 + (text[i++] - '0');
        if (i < text.size() && text[i] == '.') {
            double scale = 0.1;
            for (++i; digit(i); ++i, scale /= 10) mantissa += (text[i] - '0') * scale;
        }
        int exponent = 0;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            std::size_t at = i + 1;
            int sign = 1;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) sign = text[at++] == '-' ? -1 : 1;
            if (digit(at)) {
                while (digit(at)) exponent = std::min(exponent * 10 + (text[at++] - '0'), 100000);
                exponent *= sign;
                i = at;
            }
        }
        const double value = mantissa * std::pow(10.0, exponent);
        visit(text[start] == '-' ? -value : value);
    }
}

// The first number of a value, as a length or a count is read.
std::optional<double> firstNumber(std::string_view text) {
    std::optional<double> first;
    forEachNumber(text, [&](double v) {
        if (!first) first = v;
    });
    return first;
}

// feConvolveMatrix's order: one or two whole numbers, digits only; none when it is anything else, whose
// reading by librsvg the kernel's length could not be checked against.
std::optional<std::pair<double, double>> convolveOrder(std::string_view text) {
    std::vector<double> numbers;
    std::size_t i = 0;
    text = trim(text);
    while (i < text.size() && numbers.size() < 3) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        double value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min(value * 10 + (text[i] - '0'), 1e9);
        numbers.push_back(value);
        const std::size_t separator = i;
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i < text.size() && text[i] == ',') ++i;
        while (i < text.size() && isSpace(text[i])) ++i;
        if (i < text.size() && i == separator) return std::nullopt;
    }
    if (numbers.empty() || numbers.size() > 2 || i < text.size()) return std::nullopt;
    return std::pair{numbers.front(), numbers.back()};
}

// The inputs a filter primitive reads: none of its own (feMerge reads through its nodes), `in`, or `in` and
// `in2`; none for an element that is no primitive.
std::optional<int> primitiveInputs(std::string_view element) {
    static constexpr std::string_view kNone[] = {"feFlood", "feImage", "feTurbulence", "feMerge"};
    static constexpr std::string_view kOne[] = {"feColorMatrix",  "feComponentTransfer", "feConvolveMatrix",
                                                "feDiffuseLighting", "feDropShadow",    "feGaussianBlur",
                                                "feMorphology",   "feOffset",            "feSpecularLighting",
                                                "feTile"};
    static constexpr std::string_view kTwo[] = {"feBlend", "feComposite", "feDisplacementMap"};
    if (std::ranges::find(kNone, element) != std::end(kNone)) return 0;
    if (std::ranges::find(kOne, element) != std::end(kOne)) return 1;
    if (std::ranges::find(kTwo, element) != std::end(kTwo)) return 2;
    return std::nullopt;
}

bool isStandardInput(std::string_view name) {
    for (const std::string_view standard :
         {"SourceGraphic", "SourceAlpha", "BackgroundImage", "BackgroundAlpha", "FillPaint", "StrokePaint"})
        if (name == standard) return true;
    return false;
}

// Character and predefined entity references, as the XML parser resolves them before librsvg sees a value.
std::expected<std::string, std::string> resolveReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const auto end = text.find(';', i);
        if (end == std::string_view::npos || end - i > 12) return Refusal("an entity reference is not closed");
        const std::string_view name = text.substr(i + 1, end - i - 1);
        i = end;
        if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "amp") out.push_back('&');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            std::uint32_t code = 0;
            const std::string_view digits = name.substr(hex ? 2 : 1);
            if (digits.empty()) return Refusal("a character reference has no number");
            for (const char c : digits) {
                int d = c >= '0' && c <= '9' ? c - '0' : hex && lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10 : -1;
                if (d < 0) return Refusal("a character reference is not a number");
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                if (code > 0x10FFFF) return Refusal("a character reference is out of range");
            }
            // Only the ASCII a check could look for matters; anything else stands in as a letter.
            out.push_back(code < 0x80 ? static_cast<char>(code) : 'x');
        } else {
            return Refusal("the document refers to an entity of its own");
        }
    }
    return out;
}

class Screen {
  public:
    Screen(std::string_view document, const SvgDocumentLimits& limits) : text_(document), limits_(limits) {}

    std::expected<void, std::string> run();

  private:
    std::expected<void, std::string> declaration(std::string_view instruction);
    std::expected<void, std::string> doctype();
    std::expected<void, std::string> startTag();
    std::expected<void, std::string> endTag();
    std::expected<void, std::string> attribute(std::string_view element, std::string_view name, std::string_view value);
    std::expected<void, std::string> reference(std::string_view element, std::string_view value);
    std::expected<void, std::string> dataImage(std::string_view url);
    std::expected<void, std::string> urls(std::string_view value, std::uint32_t from,
                                          std::span<const std::pair<std::size_t, std::uint32_t>> ruled = {});
    std::expected<void, std::string> css(std::string_view text, std::uint32_t from);
    std::vector<std::pair<std::size_t, std::uint32_t>> ruledReferences(std::string_view sheet);
    std::optional<std::uint32_t> plainRule(std::string_view prelude);
    void refer(std::uint32_t from, std::string_view id);
    std::expected<void, std::string> dashes(std::string_view value);
    std::expected<void, std::string> closeStyle();
    std::expected<void, std::string> startElement(std::string_view element, bool empty);
    void endElement(std::string_view element);
    std::expected<void, std::string> convolution() const;
    std::expected<void, std::string> primitive(std::string_view element);
    void closeMerge();
    double strokedOutline() const;
    std::size_t drawingDepth() const;

    // What the checks of a whole element need from its attributes, gathered while they are read.
    struct Tag {
        std::optional<std::string> in, in2, result;
        // Present when given, and then whether it is zero.
        std::optional<bool> zero_width, zero_height;
        std::optional<std::string> order;
        std::size_t kernel_values = 0;
    };
    // An element as far as its strokes go: what its own outline measures, its parent, and the ids a <use>
    // draws again. Element 0 is the document.
    struct Node {
        std::size_t parent = 0;
        double outline = 0;
        std::vector<std::string> uses;
        // A gradient's children are its stops, which librsvg reads and never draws.
        bool draws_children = true;
    };
    // How much of the canvas a filter primitive's result covers: nothing, or possibly something.
    enum class Region { source, empty, filled };
    // The filter being read, for what its primitives' attributes alone tell of their regions.
    struct Filter {
        bool open = false;
        bool empty = false;  // its own width or height is zero
        std::optional<bool> previous_empty;  // the last primitive's result
        std::unordered_map<std::string, bool> empty_results;
        // An feMerge being read: its own attributes, and what its nodes read.
        std::optional<Tag> merge;
        bool merge_reads_source = false;
        bool merge_reads_filled = false;
        bool merge_reads_empty = false;
    };
    Region input(const std::optional<std::string>& name) const;
    bool emptyRegion(const Tag& tag, bool defaultEmpty) const;
    void addResult(const Tag& tag, bool empty);

    std::string_view text_;
    const SvgDocumentLimits& limits_;
    std::size_t at_ = 0;
    std::size_t elements_ = 0;
    bool in_style_ = false;
    std::string style_text_;
    std::size_t style_bytes_ = 0;
    Tag tag_;
    std::vector<Node> nodes_{Node{}};
    std::vector<std::size_t> open_elements_{0};
    std::unordered_map<std::string, std::vector<std::size_t>> ids_;
    // Every reference by id, href or url(#…), whatever it does with the element: from an element, from a
    // style sheet's rule whose selectors are all plain classes or ids (kFromRule + its number), or from the
    // rest of a style sheet, which may apply to any element. Kept compact, as a document may hold a million.
    static constexpr std::uint32_t kFromRule = 1u << 31;
    static constexpr std::uint32_t kFromSheet = std::numeric_limits<std::uint32_t>::max();
    // A name kept in a shared string, and where it was found.
    struct Name {
        std::uint32_t from;
        std::uint32_t start, size;
    };
    std::vector<Name> references_;
    std::string reference_ids_;
    // Each element's class attribute, in class_text_.
    std::vector<Name> classes_;
    std::string class_text_;
    // The plain rules by what their selectors select, ".class" or "#id" in lower case: a reader of CSS in
    // quirks mode matches them whatever their case.
    std::unordered_map<std::string, std::vector<std::uint32_t>> rules_by_selector_;
    std::uint32_t rules_ = 0;
    Filter filter_;
    // The shortest dash pattern of the document, which every stroke may use.
    double shortest_dash_pattern_ = std::numeric_limits<double>::infinity();
};

std::expected<void, std::string> Screen::run() {
    if (text_.size() >= 2 && (static_cast<std::uint8_t>(text_[0]) >= 0xFE || text_[0] == '\0' || text_[1] == '\0'))
        return Refusal("the document is not in UTF-8");
    if (text_.find('\0') != std::string_view::npos) return Refusal("the document holds a NUL byte");
    while (at_ < text_.size()) {
        const std::size_t open = text_.find('<', at_);
        const std::string_view between = text_.substr(at_, open == std::string_view::npos ? open : open - at_);
        if (in_style_) {
            auto resolved = resolveReferences(between);
            if (!resolved) return std::unexpected(resolved.error());
            style_text_ += *resolved;
        }
        if (open == std::string_view::npos) break;
        at_ = open;
        const std::string_view rest = text_.substr(at_);
        std::expected<void, std::string> step;
        if (rest.starts_with("<!--")) {
            const auto end = text_.find("-->", at_ + 4);
            if (end == std::string_view::npos) return Refusal("a comment is not closed");
            at_ = end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            const auto end = text_.find("]]>", at_ + 9);
            if (end == std::string_view::npos) return Refusal("a CDATA section is not closed");
            if (in_style_) style_text_ += text_.substr(at_ + 9, end - at_ - 9);
            at_ = end + 3;
        } else if (startsFolded(rest, "<!DOCTYPE")) {
            step = doctype();
        } else if (rest.starts_with("<!")) {
            return Refusal("the document declares markup");
        } else if (rest.starts_with("<?")) {
            const auto end = text_.find("?>", at_ + 2);
            if (end == std::string_view::npos) return Refusal("a processing instruction is not closed");
            step = declaration(text_.substr(at_ + 2, end - at_ - 2));
            at_ = end + 2;
        } else if (rest.starts_with("</")) {
            step = endTag();
        } else {
            step = startTag();
        }
        if (!step) return step;
    }
    if (in_style_) return Refusal("a style element is not closed");
    if (drawingDepth() > limits_.max_depth)
        return Refusal("the document nests elements more than " + std::to_string(limits_.max_depth) +
                       " deep, counting what they refer to");
    if (strokedOutline() / shortest_dash_pattern_ > limits_.max_dashes)
        return Refusal("a dash pattern cuts the outlines into too many dashes");
    return {};
}

// An upper bound of the length of every outline the document strokes: each element's own, its children's,
// and for a <use> all of what it draws again, however deeply uses nest. A use that reaches back to itself
// adds nothing, as librsvg draws nothing for it.
double Screen::strokedOutline() const {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    const std::size_t count = nodes_.size();
    std::vector<std::size_t> first_child(count, kNone), next_sibling(count, kNone);
    for (std::size_t node = count - 1; node >= 1; --node) {
        next_sibling[node] = first_child[nodes_[node].parent];
        first_child[nodes_[node].parent] = node;
    }
    const auto eachPart = [&](std::size_t node, auto visit) {
        for (std::size_t child = first_child[node]; child != kNone; child = next_sibling[child]) visit(child);
        for (const std::string& id : nodes_[node].uses) {
            if (const auto found = ids_.find(id); found != ids_.end())
                for (const std::size_t target : found->second) visit(target);
        }
    };
    // Depth first without recursion: a node is opened once, its parts pushed above it, and measured when it
    // is on top again with all of them measured. A part still open is an ancestor: a cycle.
    enum class State : std::uint8_t { unseen, open, measured };
    std::vector<State> state(count, State::unseen);
    std::vector<double> length(count, 0);
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const std::size_t node = stack.back();
        if (state[node] == State::unseen) {
            state[node] = State::open;
            eachPart(node, [&](std::size_t part) {
                if (state[part] == State::unseen) stack.push_back(part);
            });
            continue;
        }
        stack.pop_back();
        if (state[node] == State::measured) continue;
        double total = nodes_[node].outline;
        eachPart(node, [&](std::size_t part) {
            if (state[part] == State::measured) total += length[part];
        });
        length[node] = total;
        state[node] = State::measured;
    }
    return length[0];
}

// An upper bound of how deep librsvg's drawing recurses: elements and the elements they refer to, one level
// each. librsvg refuses to enter again an element it is drawing through a reference, so a path through a
// cycle of references takes each referred-to element in it at most once, between runs down the tree: within
// a set of elements that reach each other, at most (referred-to elements + 1) × its longest run of parent and
// child. Without cycles that is one level per element, the exact depth.
std::size_t Screen::drawingDepth() const {
    // The graph: the elements, then a node per plain rule of the style sheets, then nodes added as needed: one
    // per referred-to id (leading to every element of that id, without an edge for each pair of referrer and
    // element), one per selector of a plain rule (led to from each element it selects, and leading to its
    // rules), and one for the rest of the style sheets (which any element may take a reference from).
    const std::size_t elements = nodes_.size();
    std::size_t count = elements + rules_;
    std::unordered_map<std::string_view, std::uint32_t> id_nodes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::vector<bool> referred(elements, false);
    const auto idNode = [&](std::string_view id) -> std::optional<std::uint32_t> {
        const auto found = ids_.find(std::string(id));
        if (found == ids_.end()) return std::nullopt;
        const auto [at, added] = id_nodes.try_emplace(id, static_cast<std::uint32_t>(count));
        if (added) {
            ++count;
            for (const std::size_t target : found->second) {
                edges.emplace_back(at->second, static_cast<std::uint32_t>(target));
                referred[target] = true;
            }
        }
        return at->second;
    };
    for (std::uint32_t node = 1; node < elements; ++node)
        if (nodes_[nodes_[node].parent].draws_children) edges.emplace_back(static_cast<std::uint32_t>(nodes_[node].parent), node);
    std::vector<std::uint32_t> sheet_targets;
    for (const Name& reference : references_) {
        const auto target = idNode(std::string_view(reference_ids_).substr(reference.start, reference.size));
        if (!target) continue;
        if (reference.from == kFromSheet) sheet_targets.push_back(*target);
        else if (reference.from < kFromRule) edges.emplace_back(reference.from, *target);
        else edges.emplace_back(static_cast<std::uint32_t>(elements + (reference.from - kFromRule)), *target);
    }
    std::unordered_map<std::string_view, std::uint32_t> selector_nodes;
    for (const auto& [selector, rules] : rules_by_selector_) {
        const auto node = static_cast<std::uint32_t>(count++);
        selector_nodes.emplace(selector, node);
        for (const std::uint32_t rule : rules) edges.emplace_back(node, static_cast<std::uint32_t>(elements + rule));
    }
    std::string key;
    const auto selectedBy = [&](char kind, std::string_view name, std::uint32_t element) {
        key.assign(1, kind);
        for (const char c : name) key.push_back(lower(c));
        const auto found = selector_nodes.find(key);
        if (found != selector_nodes.end()) edges.emplace_back(element, found->second);
    };
    if (!selector_nodes.empty()) {
        for (const auto& [id, holders] : ids_)
            for (const std::size_t holder : holders) selectedBy('#', id, static_cast<std::uint32_t>(holder));
        for (const Name& attribute : classes_) {
            const std::string_view names = std::string_view(class_text_).substr(attribute.start, attribute.size);
            for (std::size_t at = 0; at < names.size();) {
                std::size_t end = at;
                while (end < names.size() && !isCssSpace(names[end])) ++end;
                if (end > at) selectedBy('.', names.substr(at, end - at), attribute.from);
                at = end + 1;
            }
        }
    }
    const auto sheet = static_cast<std::uint32_t>(count++);
    if (!sheet_targets.empty()) {
        for (std::uint32_t node = 1; node < elements; ++node) edges.emplace_back(node, sheet);
        for (const std::uint32_t target : sheet_targets) edges.emplace_back(sheet, target);
    }
    std::vector<std::size_t> first_edge(count + 1, 0);
    std::vector<std::uint32_t> targets(edges.size());
    for (const auto& edge : edges) ++first_edge[edge.first + 1];
    for (std::size_t node = 0; node < count; ++node) first_edge[node + 1] += first_edge[node];
    {
        std::vector<std::size_t> next(first_edge.begin(), first_edge.end() - 1);
        for (const auto& [from, to] : edges) targets[next[from]++] = to;
    }

    // Tarjan's strongly connected components, without recursion. A component is complete only after every
    // component it reaches, so its bound adds the largest of theirs.
    constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> order(count, kUnseen), low(count, 0), component(count, kUnseen);
    std::vector<std::size_t> depth_of_component;
    std::vector<std::size_t> open, members, run(elements, 0);
    std::vector<std::pair<std::size_t, std::size_t>> calls{{0, first_edge[0]}};
    std::vector<bool> on_open(count, false);
    std::size_t visited = 0;
    order[0] = low[0] = visited++;
    open.push_back(0);
    on_open[0] = true;
    while (!calls.empty()) {
        auto& [node, edge] = calls.back();
        if (edge < first_edge[node + 1]) {
            const std::size_t next = targets[edge++];
            if (order[next] == kUnseen) {
                order[next] = low[next] = visited++;
                open.push_back(next);
                on_open[next] = true;
                calls.emplace_back(next, first_edge[next]);
            } else if (on_open[next]) {
                low[node] = std::min(low[node], order[next]);
            }
            continue;
        }
        const std::size_t done = node;
        calls.pop_back();
        if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
        if (low[done] != order[done]) continue;
        const std::size_t id = depth_of_component.size();
        members.clear();
        std::size_t member = kUnseen;
        while (member != done) {
            member = open.back();
            open.pop_back();
            on_open[member] = false;
            component[member] = id;
            members.push_back(member);
        }
        std::size_t beyond = 0, referred_members = 0, longest_run = 0;
        for (const std::size_t m : members) {
            for (std::size_t e = first_edge[m]; e < first_edge[m + 1]; ++e)
                if (component[targets[e]] != id) beyond = std::max(beyond, depth_of_component[component[targets[e]]]);
        }
        // Document order puts a parent before its children, so a run down the tree is measured in one pass.
        std::ranges::sort(members);
        for (const std::size_t m : members) {
            if (m == 0 || m >= elements) continue;
            const std::size_t parent = nodes_[m].parent;
            run[m] = 1 + (component[parent] == id ? run[parent] : 0);
            longest_run = std::max(longest_run, run[m]);
            referred_members += referred[m];
        }
        const std::size_t own = members.size() == 1 ? longest_run : (referred_members + 1) * longest_run;
        // Past the limit the exact figure no longer matters; this keeps the sums small.
        depth_of_component.push_back(std::min(own + beyond, limits_.max_depth + 1));
    }
    return depth_of_component.back();
}

std::expected<void, std::string> Screen::declaration(std::string_view instruction) {
    // Only the XML declaration: a stylesheet instruction would load a file.
    if (!(instruction.starts_with("xml") && instruction.size() > 3 && isSpace(instruction[3])))
        return Refusal("the document has a processing instruction");
    // libxml2 would decode another encoding before librsvg reads the markup, hiding it from this screen.
    const auto found = instruction.find("encoding");
    if (found == std::string_view::npos) return {};
    const auto quote = instruction.find_first_of("\"'", found);
    if (quote == std::string_view::npos) return Refusal("the encoding is not quoted");
    const auto end = instruction.find(instruction[quote], quote + 1);
    if (end == std::string_view::npos) return Refusal("the encoding is not quoted");
    const std::string_view encoding = instruction.substr(quote + 1, end - quote - 1);
    for (const std::string_view allowed : {"UTF-8", "US-ASCII", "ASCII", "ISO-8859-1"})
        if (equalsFolded(encoding, allowed)) return {};
    return Refusal("the document is not in UTF-8");
}

std::expected<void, std::string> Screen::doctype() {
    char quote = 0;
    for (std::size_t i = at_ + 9; i < text_.size(); ++i) {
        const char c = text_[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            // An internal subset declares entities, which could expand to markup this screen never saw.
            return Refusal("the document declares entities");
        } else if (c == '>') {
            at_ = i + 1;
            return {};
        }
    }
    return Refusal("the document type is not closed");
}

std::expected<void, std::string> Screen::endTag() {
    const auto end = text_.find('>', at_);
    if (end == std::string_view::npos) return Refusal("an end tag is not closed");
    const std::string_view name = trim(text_.substr(at_ + 2, end - at_ - 2));
    at_ = end + 1;
    endElement(localName(name));
    if (in_style_ && localName(name) == "style") return closeStyle();
    return {};
}

void Screen::endElement(std::string_view element) {
    if (open_elements_.size() > 1) open_elements_.pop_back();
    if (element == "filter") filter_ = {};
    if (element == "feMerge") closeMerge();
}

std::expected<void, std::string> Screen::closeStyle() {
    in_style_ = false;
    // librsvg keeps every rule it parses, at tens of bytes of memory for each byte of the sheet.
    style_bytes_ += style_text_.size();
    if (style_bytes_ > limits_.max_style_bytes)
        return Refusal("the style sheets are larger than " + std::to_string(limits_.max_style_bytes >> 10) + " KiB");
    auto checked = css(style_text_, kFromSheet);
    style_text_.clear();
    return checked;
}

// The checks of a whole element, once all its attributes are read.
std::expected<void, std::string> Screen::startElement(std::string_view element, bool empty) {
    if (element == "filter") {
        filter_ = {};
        filter_.open = true;
        filter_.empty = tag_.zero_width.value_or(false) || tag_.zero_height.value_or(false);
    }
    if (element == "feConvolveMatrix")
        if (auto checked = convolution(); !checked) return checked;
    if (filter_.open && primitiveInputs(element))
        if (auto checked = primitive(element); !checked) return checked;
    if (filter_.merge && element == "feMergeNode") {
        const Region read = input(tag_.in);
        filter_.merge_reads_source = filter_.merge_reads_source || read == Region::source;
        filter_.merge_reads_filled = filter_.merge_reads_filled || read == Region::filled;
        filter_.merge_reads_empty = filter_.merge_reads_empty || read == Region::empty;
    }
    if (!empty) open_elements_.push_back(nodes_.size() - 1);
    else if (element == "feMerge") closeMerge();
    return {};
}

// librsvg aborts on a kernel whose number of values is not the order's product.
std::expected<void, std::string> Screen::convolution() const {
    // Without an order, 3 by 3.
    const auto order = tag_.order ? convolveOrder(*tag_.order) : std::optional(std::pair{3.0, 3.0});
    if (!order) return Refusal("feConvolveMatrix's order is not one or two whole numbers");
    if (order->first < 1 || order->second < 1) return Refusal("feConvolveMatrix's order is below 1");
    if (order->first > limits_.max_convolve_order || order->second > limits_.max_convolve_order)
        return Refusal("feConvolveMatrix's order is too large");
    if (static_cast<double>(tag_.kernel_values) != order->first * order->second)
        return Refusal("feConvolveMatrix's kernel does not hold the order's " +
                       std::to_string(static_cast<int>(order->first * order->second)) + " values");
    return {};
}

Screen::Region Screen::input(const std::optional<std::string>& name) const {
    if (!name) {
        if (!filter_.previous_empty) return Region::source;
        return *filter_.previous_empty ? Region::empty : Region::filled;
    }
    if (isStandardInput(*name)) return Region::source;
    const auto found = filter_.empty_results.find(*name);
    return found != filter_.empty_results.end() && found->second ? Region::empty : Region::filled;
}

// A primitive's region is its own x, y, width and height, each defaulting to the union of its inputs'
// regions, or to the filter's region when it reads none of its own or a standard input.
bool Screen::emptyRegion(const Tag& tag, bool defaultEmpty) const {
    if (tag.zero_width.value_or(false) || tag.zero_height.value_or(false)) return true;
    return defaultEmpty && !(tag.zero_width.has_value() && tag.zero_height.has_value());
}

void Screen::addResult(const Tag& tag, bool empty) {
    if (tag.result) filter_.empty_results[*tag.result] = empty;
    filter_.previous_empty = empty;
}

// librsvg aborts when feTile's input covers no pixels. Only what the attributes alone show is caught: an
// input whose width or height is zero, directly or through the primitives it reads.
std::expected<void, std::string> Screen::primitive(std::string_view element) {
    if (element == "feTile" && input(tag_.in) == Region::empty) return Refusal("feTile repeats an empty region");
    if (element == "feMerge") {
        filter_.merge = tag_;
        filter_.merge_reads_source = filter_.merge_reads_filled = filter_.merge_reads_empty = false;
        return {};
    }
    const int inputs = *primitiveInputs(element);
    bool defaultEmpty = filter_.empty;
    if (inputs > 0) {
        const Region first = input(tag_.in);
        const Region second = inputs > 1 ? input(tag_.in2) : Region::empty;
        if (first != Region::source && second != Region::source)
            defaultEmpty = first == Region::empty && second == Region::empty;
    }
    addResult(tag_, emptyRegion(tag_, defaultEmpty));
    return {};
}

void Screen::closeMerge() {
    if (!filter_.merge) return;
    // Without nodes, or with one that reads a standard input, the filter's region; else the union of theirs.
    const bool defaultEmpty = filter_.merge_reads_source || !(filter_.merge_reads_filled || filter_.merge_reads_empty)
                                  ? filter_.empty
                                  : !filter_.merge_reads_filled;
    addResult(*filter_.merge, emptyRegion(*filter_.merge, defaultEmpty));
    filter_.merge.reset();
}

std::expected<void, std::string> Screen::startTag() {
    if (++elements_ > limits_.max_elements) return Refusal("the document has too many elements");
    std::size_t i = at_ + 1;
    const auto nameEnd = [&] {
        while (i < text_.size() && !isSpace(text_[i]) && text_[i] != '>' && text_[i] != '/') ++i;
        return i;
    };
    const std::size_t nameStart = i;
    const std::string_view name = text_.substr(nameStart, nameEnd() - nameStart);
    if (name.empty()) return Refusal("a tag has no name");
    const std::string_view element = localName(name);
    static constexpr std::array kRefused{"text",   "foreignObject", "switch", "a",    "view",   "script",
                                         "font",   "include",       "tref",   "link", "iframe", "textPath",
                                         "tspan",  "handler",       "listener"};
    for (const char* refused : kRefused)
        if (equalsFolded(element, refused)) return Refusal("the document has a " + std::string(refused) + " element");
    tag_ = {};
    nodes_.emplace_back().parent = open_elements_.back();
    nodes_.back().draws_children = element != "linearGradient" && element != "radialGradient";
    while (true) {
        while (i < text_.size() && isSpace(text_[i])) ++i;
        if (i >= text_.size()) return Refusal("a tag is not closed");
        if (text_[i] == '>' || text_.substr(i).starts_with("/>")) {
            const bool empty = text_[i] == '/';
            at_ = i + (empty ? 2 : 1);
            if (element == "style" && !empty) in_style_ = true;
            return startElement(element, empty);
        }
        const std::size_t attributeStart = i;
        while (i < text_.size() && !isSpace(text_[i]) && text_[i] != '=' && text_[i] != '>') ++i;
        const std::string_view attributeName = text_.substr(attributeStart, i - attributeStart);
        while (i < text_.size() && isSpace(text_[i])) ++i;
        if (i >= text_.size() || text_[i] != '=') return Refusal("an attribute has no value");
        ++i;
        while (i < text_.size() && isSpace(text_[i])) ++i;
        if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) return Refusal("an attribute is not quoted");
        const auto close = text_.find(text_[i], i + 1);
        if (close == std::string_view::npos) return Refusal("an attribute is not closed");
        auto value = resolveReferences(text_.substr(i + 1, close - i - 1));
        if (!value) return std::unexpected(value.error());
        i = close + 1;
        if (auto checked = attribute(element, attributeName, *value); !checked) return checked;
    }
}

std::expected<void, std::string> Screen::attribute(std::string_view element, std::string_view name,
                                                   std::string_view value) {
    const std::string_view local = localName(name);
    if (local == "href") return reference(element, value);
    if (name == "xml:base") return Refusal("the document sets a base address");
    const auto self = static_cast<std::uint32_t>(nodes_.size() - 1);
    if (local == "style") return css(value, self);
    if (auto checked = urls(value, self); !checked) return checked;
    if (local == "stroke-dasharray") return dashes(value);
    if (local == "d" || local == "points" || local == "width" || local == "height" || local == "r" || local == "rx" ||
        local == "ry" || local == "x1" || local == "x2" || local == "y1" || local == "y2") {
        forEachNumber(value, [&](double v) { nodes_.back().outline += 4 * std::fabs(v); });
    }
    if (name == "id") ids_[std::string(trim(value))].push_back(nodes_.size() - 1);
    if (local == "class") {
        classes_.push_back(
            {self, static_cast<std::uint32_t>(class_text_.size()), static_cast<std::uint32_t>(value.size())});
        class_text_ += value;
    }
    if (name == "in") tag_.in = std::string(trim(value));
    if (name == "in2") tag_.in2 = std::string(trim(value));
    if (name == "result") tag_.result = std::string(trim(value));
    if (name == "width") tag_.zero_width = firstNumber(value) == 0.0;
    if (name == "height") tag_.zero_height = firstNumber(value) == 0.0;
    if (name == "order") tag_.order = std::string(value);
    if (name == "kernelMatrix") forEachNumber(value, [&](double) { ++tag_.kernel_values; });
    if (element == "feTurbulence" && local == "numOctaves") {
        bool refused = false;
        forEachNumber(value, [&](double v) { refused = refused || v > limits_.max_turbulence_octaves; });
        if (refused) return Refusal("feTurbulence has too many octaves");
    }
    return {};
}

std::expected<void, std::string> Screen::reference(std::string_view element, std::string_view value) {
    const std::string_view target = trim(value);
    if (target.starts_with('#')) {
        if (element == "use") nodes_.back().uses.emplace_back(target.substr(1));
        refer(static_cast<std::uint32_t>(nodes_.size() - 1), target.substr(1));
        return {};
    }
    if (startsFolded(target, "data:") && (element == "image" || element == "feImage")) return dataImage(target);
    return Refusal("the document refers to something outside it");
}

std::expected<void, std::string> Screen::dataImage(std::string_view url) {
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return Refusal("a data: URL has no data");
    const std::string_view type = url.substr(5, comma - 5);
    if (!equalsFolded(type, "image/png;base64") && !equalsFolded(type, "image/jpeg;base64") &&
        !equalsFolded(type, "image/jpg;base64"))
        return Refusal("an embedded image is not a base64 PNG or JPEG");
    const std::string_view data = url.substr(comma + 1);
    if (data.size() > limits_.max_image_bytes) return Refusal("an embedded image is too large");
    // Its header, enough to read the pixel size from: the image loader trusts it to allocate.
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : data) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) {
            if (c == '=' || isSpace(c)) continue;
            return Refusal("an embedded image is not base64");
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0, count = 0;
        }
    }
    const auto be16 = [&](std::size_t at) { return std::uint32_t{bytes[at]} << 8 | bytes[at + 1]; };
    const auto be32 = [&](std::size_t at) { return be16(at) << 16 | be16(at + 2); };
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), bytes.begin()) &&
        std::string_view(reinterpret_cast<const char*>(&bytes[12]), 4) == "IHDR") {
        size = {be32(16), be32(20)};
    } else if (bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        // Segments up to the first frame header, which holds the size.
        for (std::size_t at = 2; at + 9 < bytes.size();) {
            if (bytes[at] != 0xFF) break;
            const std::uint8_t marker = bytes[at + 1];
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                size = {be16(at + 7), be16(at + 5)};
                break;
            }
            at += 2 + be16(at + 2);
        }
    }
    if (!size) return Refusal("an embedded image has no PNG or JPEG header");
    if (size->first == 0 || size->second == 0 || size->first > limits_.max_image_side ||
        size->second > limits_.max_image_side)
        return Refusal("an embedded image is " + std::to_string(size->first) + "x" + std::to_string(size->second) +
                       " pixels");
    return {};
}

// Every url( of the value, quoted or in a string or comment alike. `ruled` gives, in order, the positions of
// those that stand in a plain rule of a style sheet, and the rule they are from.
std::expected<void, std::string> Screen::urls(std::string_view value, std::uint32_t from,
                                              std::span<const std::pair<std::size_t, std::uint32_t>> ruled) {
    auto rule = ruled.begin();
    for (auto at = findFolded(value, "url("); at != std::string_view::npos; at = findFolded(value, "url(", at + 4)) {
        std::string_view target = trim(value.substr(at + 4));
        if (!target.empty() && (target.front() == '"' || target.front() == '\'')) target.remove_prefix(1);
        if (!target.starts_with('#')) return Refusal("the document refers to something outside it");
        target.remove_prefix(1);
        while (rule != ruled.end() && rule->first < at) ++rule;
        refer(rule != ruled.end() && rule->first == at ? rule->second : from,
              trim(target.substr(0, target.find_first_of(")\"'"))));
    }
    return {};
}

void Screen::refer(std::uint32_t from, std::string_view id) {
    if (!references_.empty()) {
        const Name& last = references_.back();
        if (last.from == from && std::string_view(reference_ids_).substr(last.start, last.size) == id) return;
    }
    references_.push_back({from, static_cast<std::uint32_t>(reference_ids_.size()), static_cast<std::uint32_t>(id.size())});
    reference_ids_ += id;
}

std::expected<void, std::string> Screen::css(std::string_view text, std::uint32_t from) {
    // Escapes could spell a url( or an @import that the checks below would not see.
    if (text.find('\\') != std::string_view::npos) return Refusal("the style sheet has escapes");
    if (findFolded(text, "@import") != std::string_view::npos) return Refusal("the style sheet imports another");
    std::vector<std::pair<std::size_t, std::uint32_t>> ruled;
    if (from == kFromSheet) ruled = ruledReferences(text);
    if (auto checked = urls(text, from, ruled); !checked) return checked;
    for (auto at = findFolded(text, "stroke-dasharray"); at != std::string_view::npos;
         at = findFolded(text, "stroke-dasharray", at + 16)) {
        std::string_view value = text.substr(at + 16);
        value = value.substr(0, value.find_first_of(";}"));
        if (auto checked = dashes(value); !checked) return checked;
    }
    return {};
}

// The url( tokens of a style sheet that stand in the declarations of a rule whose selectors are all plain
// classes or ids, with that rule: those style only the elements of that class or id. The sheet is read as
// CSS reads it (blocks nest by their own brackets; strings, comments and unquoted url( tokens hide the
// brackets inside them), so that no reference is taken for a narrower rule than the one it stands in; a
// reading that differs from CSS's only ever takes a reference for every element.
std::vector<std::pair<std::size_t, std::uint32_t>> Screen::ruledReferences(std::string_view sheet) {
    std::vector<std::pair<std::size_t, std::uint32_t>> ruled;
    std::string closers;  // of the blocks open, the innermost last
    std::size_t prelude = 0;
    std::optional<std::uint32_t> rule;  // the plain rule whose block is open at the top level
    for (std::size_t i = 0; i < sheet.size();) {
        const char c = sheet[i];
        if (sheet.substr(i).starts_with("/*")) {
            const auto end = sheet.find("*/", i + 2);
            i = end == std::string_view::npos ? sheet.size() : end + 2;
        } else if (c == '"' || c == '\'') {
            // An unclosed string ends at the line's end.
            const auto end = sheet.find_first_of(c == '"' ? "\"\n\r\f" : "'\n\r\f", i + 1);
            i = end == std::string_view::npos ? sheet.size() : end + 1;
        } else if (startsFolded(sheet.substr(i), "url(") && (i == 0 || !isCssNameChar(sheet[i - 1]))) {
            if (rule && closers == "}") ruled.emplace_back(i, *rule);
            std::size_t at = i + 4;
            while (at < sheet.size() && isCssSpace(sheet[at])) ++at;
            if (at < sheet.size() && (sheet[at] == '"' || sheet[at] == '\'')) {
                closers.push_back(')');
                i = at;
            } else {
                // Unquoted, good or bad, the token runs to the first ')'.
                const auto end = sheet.find(')', at);
                i = end == std::string_view::npos ? sheet.size() : end + 1;
            }
        } else if (c == '{' || c == '(' || c == '[') {
            if (c == '{' && closers.empty()) rule = plainRule(sheet.substr(prelude, i - prelude));
            closers.push_back(c == '{' ? '}' : c == '(' ? ')' : ']');
            ++i;
        } else {
            if (!closers.empty() && c == closers.back()) {
                closers.pop_back();
                if (closers.empty()) {
                    prelude = i + 1;
                    rule.reset();
                }
            } else if (closers.empty() && c == ';') {
                prelude = i + 1;
            }
            ++i;
        }
    }
    return ruled;
}

// A rule whose selectors are each a class (".name") or an id ("#name") and nothing more, numbered as a
// referrer; none for any other.
std::optional<std::uint32_t> Screen::plainRule(std::string_view prelude) {
    std::vector<std::string_view> selectors;
    for (std::size_t start = 0; start <= prelude.size();) {
        const auto comma = std::min(prelude.find(',', start), prelude.size());
        std::string_view selector = prelude.substr(start, comma - start);
        while (!selector.empty() && isCssSpace(selector.front())) selector.remove_prefix(1);
        while (!selector.empty() && isCssSpace(selector.back())) selector.remove_suffix(1);
        if (selector.size() < 2 || (selector[0] != '.' && selector[0] != '#') ||
            !std::ranges::all_of(selector.substr(1), isCssNameChar))
            return std::nullopt;
        selectors.push_back(selector);
        start = comma + 1;
    }
    const std::uint32_t rule = rules_++;
    for (const std::string_view selector : selectors) {
        std::string key(selector);
        for (char& c : key) c = lower(c);
        rules_by_selector_[key].push_back(rule);
    }
    return kFromRule + rule;
}

std::expected<void, std::string> Screen::dashes(std::string_view value) {
    std::size_t count = 0;
    double pattern = 0;
    forEachNumber(value, [&](double v) {
        ++count;
        pattern += std::fabs(v);
    });
    if (count > limits_.max_dash_values) return Refusal("a dash pattern is too long");
    if (pattern > 0) shortest_dash_pattern_ = std::min(shortest_dash_pattern_, pattern);
    return {};
}

std::expected<std::vector<std::uint8_t>, std::string> inflateGzip(std::span<const std::uint8_t> compressed,
                                                                   std::size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Refusal("the document cannot be inflated");
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 64 * 1024> chunk;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return Refusal("the compressed document is damaged");
        }
        const std::size_t produced = chunk.size() - stream.avail_out;
        if (out.size() + produced > limit) {
            inflateEnd(&stream);
            return Refusal("the document inflates past " + std::to_string(limit >> 20) + " MiB");
        }
        out.insert(out.end(), chunk.data(), chunk.data() + produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            return Refusal("the compressed document is cut short");
        }
    }
    inflateEnd(&stream);
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> screenSvgDocument(std::span<const std::uint8_t> document,
                                                                        const SvgDocumentLimits& limits) {
    std::vector<std::uint8_t> plain;
    if (document.size() >= 2 && document[0] == 0x1F && document[1] == 0x8B) {
        auto inflated = inflateGzip(document, limits.max_bytes);
        if (!inflated) return std::unexpected(inflated.error());
        plain = std::move(*inflated);
    } else {
        if (document.size() > limits.max_bytes)
            return Refusal("the document is larger than " + std::to_string(limits.max_bytes >> 20) + " MiB");
        plain.assign(document.begin(), document.end());
    }
    Screen screen(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), limits);
    if (auto checked = screen.run(); !checked) return std::unexpected(checked.error());
    return plain;
}

}  // namespace vessa::font
