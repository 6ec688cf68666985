/*
 * Wraps the Oniguruma engine. It maps the engine's negative status codes to Error values and
 * initialises the library once per process for UTF-8. Regex::init looks up (pattern, options,
 * encoding) in a process-wide cache under a mutex: it either returns the still-live compiled
 * pattern or compiles a new one and records it. A compiled pattern is freed with onig_free when
 * the last Regex sharing it goes. Searches only read the shared compiled pattern and copy the
 * match registers into a RegexRegion.
 */
#include "os/regex.h"

#include <algorithm>
#include <oniguruma.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>

namespace vessa {

// Non-negative statuses pass through as values; onig_search returns its match offset this way.
// Negative ones become Errors, so a search that finds nothing arrives as Error::Mismatch.
std::expected<int, Error> regexCheckStatus(int status) {
    if (status >= 0) return status;
    return std::unexpected(regexStatusError(status));
}

// Each listed constant maps to the Error of the same name. Any other value, ONIG_NORMAL included,
// gives Error::Unknown. regexCheckStatus passes only negative statuses here.
Error regexStatusError(int status) {
    switch (status) {
        // ONIG_MISMATCH is the ordinary no-match result of a search.
        case ONIG_MISMATCH:
            return Error::Mismatch;
        case ONIG_NO_SUPPORT_CONFIG:
            return Error::NoSupportConfig;
        case ONIG_ABORT:
            return Error::Abort;
        case ONIGERR_MEMORY:
            return Error::Memory;
        case ONIGERR_TYPE_BUG:
            return Error::TypeBug;
        case ONIGERR_PARSER_BUG:
            return Error::ParserBug;
        case ONIGERR_STACK_BUG:
            return Error::StackBug;
        case ONIGERR_UNDEFINED_BYTECODE:
            return Error::UndefinedBytecode;
        case ONIGERR_UNEXPECTED_BYTECODE:
            return Error::UnexpectedBytecode;
        case ONIGERR_MATCH_STACK_LIMIT_OVER:
            return Error::MatchStackLimitOver;
        case ONIGERR_PARSE_DEPTH_LIMIT_OVER:
            return Error::ParseDepthLimitOver;
        case ONIGERR_RETRY_LIMIT_IN_MATCH_OVER:
            return Error::RetryLimitInMatchOver;
        case ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER:
            return Error::RetryLimitInSearchOver;
        case ONIGERR_SUBEXP_CALL_LIMIT_IN_SEARCH_OVER:
            return Error::SubexpCallLimitInSearchOver;
        case ONIGERR_DEFAULT_ENCODING_IS_NOT_SET:
            return Error::DefaultEncodingIsNotSet;
        case ONIGERR_SPECIFIED_ENCODING_CANT_CONVERT_TO_WIDE_CHAR:
            return Error::SpecifiedEncodingCantConvertToWideChar;
        case ONIGERR_FAIL_TO_INITIALIZE:
            return Error::FailToInitialize;
        case ONIGERR_INVALID_ARGUMENT:
            return Error::InvalidArgument;
        case ONIGERR_END_PATTERN_AT_LEFT_BRACE:
            return Error::EndPatternAtLeftBrace;
        case ONIGERR_END_PATTERN_AT_LEFT_BRACKET:
            return Error::EndPatternAtLeftBracket;
        case ONIGERR_EMPTY_CHAR_CLASS:
            return Error::EmptyCharClass;
        case ONIGERR_PREMATURE_END_OF_CHAR_CLASS:
            return Error::PrematureEndOfCharClass;
        case ONIGERR_END_PATTERN_AT_ESCAPE:
            return Error::EndPatternAtEscape;
        case ONIGERR_END_PATTERN_AT_META:
            return Error::EndPatternAtMeta;
        case ONIGERR_END_PATTERN_AT_CONTROL:
            return Error::EndPatternAtControl;
        case ONIGERR_META_CODE_SYNTAX:
            return Error::MetaCodeSyntax;
        case ONIGERR_CONTROL_CODE_SYNTAX:
            return Error::ControlCodeSyntax;
        case ONIGERR_CHAR_CLASS_VALUE_AT_END_OF_RANGE:
            return Error::CharClassValueAtEndOfRange;
        case ONIGERR_CHAR_CLASS_VALUE_AT_START_OF_RANGE:
            return Error::CharClassValueAtStartOfRange;
        case ONIGERR_UNMATCHED_RANGE_SPECIFIER_IN_CHAR_CLASS:
            return Error::UnmatchedRangeSpecifierInCharClass;
        case ONIGERR_TARGET_OF_REPEAT_OPERATOR_NOT_SPECIFIED:
            return Error::TargetOfRepeatOperatorNotSpecified;
        case ONIGERR_TARGET_OF_REPEAT_OPERATOR_INVALID:
            return Error::TargetOfRepeatOperatorInvalid;
        case ONIGERR_NESTED_REPEAT_OPERATOR:
            return Error::NestedRepeatOperator;
        case ONIGERR_UNMATCHED_CLOSE_PARENTHESIS:
            return Error::UnmatchedCloseParenthesis;
        case ONIGERR_END_PATTERN_WITH_UNMATCHED_PARENTHESIS:
            return Error::EndPatternWithUnmatchedParenthesis;
        case ONIGERR_END_PATTERN_IN_GROUP:
            return Error::EndPatternInGroup;
        case ONIGERR_UNDEFINED_GROUP_OPTION:
            return Error::UndefinedGroupOption;
        case ONIGERR_INVALID_GROUP_OPTION:
            return Error::InvalidGroupOption;
        case ONIGERR_INVALID_POSIX_BRACKET_TYPE:
            return Error::InvalidPosixBracketType;
        case ONIGERR_INVALID_LOOK_BEHIND_PATTERN:
            return Error::InvalidLookBehindPattern;
        case ONIGERR_INVALID_REPEAT_RANGE_PATTERN:
            return Error::InvalidRepeatRangePattern;
        case ONIGERR_TOO_BIG_NUMBER:
            return Error::TooBigNumber;
        case ONIGERR_TOO_BIG_NUMBER_FOR_REPEAT_RANGE:
            return Error::TooBigNumberForRepeatRange;
        case ONIGERR_UPPER_SMALLER_THAN_LOWER_IN_REPEAT_RANGE:
            return Error::UpperSmallerThanLowerInRepeatRange;
        case ONIGERR_EMPTY_RANGE_IN_CHAR_CLASS:
            return Error::EmptyRangeInCharClass;
        case ONIGERR_MISMATCH_CODE_LENGTH_IN_CLASS_RANGE:
            return Error::MismatchCodeLengthInClassRange;
        case ONIGERR_TOO_MANY_MULTI_BYTE_RANGES:
            return Error::TooManyMultiByteRanges;
        case ONIGERR_TOO_SHORT_MULTI_BYTE_STRING:
            return Error::TooShortMultiByteString;
        case ONIGERR_TOO_BIG_BACKREF_NUMBER:
            return Error::TooBigBackrefNumber;
        case ONIGERR_INVALID_BACKREF:
            return Error::InvalidBackref;
        case ONIGERR_NUMBERED_BACKREF_OR_CALL_NOT_ALLOWED:
            return Error::NumberedBackrefOrCallNotAllowed;
        case ONIGERR_TOO_MANY_CAPTURES:
            return Error::TooManyCaptures;
        case ONIGERR_TOO_LONG_WIDE_CHAR_VALUE:
            return Error::TooLongWideCharValue;
        case ONIGERR_UNDEFINED_OPERATOR:
            return Error::UndefinedOperator;
        case ONIGERR_EMPTY_GROUP_NAME:
            return Error::EmptyGroupName;
        case ONIGERR_INVALID_GROUP_NAME:
            return Error::InvalidGroupName;
        case ONIGERR_INVALID_CHAR_IN_GROUP_NAME:
            return Error::InvalidCharInGroupName;
        case ONIGERR_UNDEFINED_NAME_REFERENCE:
            return Error::UndefinedNameReference;
        case ONIGERR_UNDEFINED_GROUP_REFERENCE:
            return Error::UndefinedGroupReference;
        case ONIGERR_MULTIPLEX_DEFINED_NAME:
            return Error::MultiplexDefinedName;
        case ONIGERR_MULTIPLEX_DEFINITION_NAME_CALL:
            return Error::MultiplexDefinitionNameCall;
        case ONIGERR_NEVER_ENDING_RECURSION:
            return Error::NeverEndingRecursion;
        case ONIGERR_GROUP_NUMBER_OVER_FOR_CAPTURE_HISTORY:
            return Error::GroupNumberOverForCaptureHistory;
        case ONIGERR_INVALID_CHAR_PROPERTY_NAME:
            return Error::InvalidCharPropertyName;
        case ONIGERR_INVALID_IF_ELSE_SYNTAX:
            return Error::InvalidIfElseSyntax;
        case ONIGERR_INVALID_ABSENT_GROUP_PATTERN:
            return Error::InvalidAbsentGroupPattern;
        case ONIGERR_INVALID_ABSENT_GROUP_GENERATOR_PATTERN:
            return Error::InvalidAbsentGroupGeneratorPattern;
        case ONIGERR_INVALID_CALLOUT_PATTERN:
            return Error::InvalidCalloutPattern;
        case ONIGERR_INVALID_CALLOUT_NAME:
            return Error::InvalidCalloutName;
        case ONIGERR_UNDEFINED_CALLOUT_NAME:
            return Error::UndefinedCalloutName;
        case ONIGERR_INVALID_CALLOUT_BODY:
            return Error::InvalidCalloutBody;
        case ONIGERR_INVALID_CALLOUT_TAG_NAME:
            return Error::InvalidCalloutTagName;
        case ONIGERR_INVALID_CALLOUT_ARG:
            return Error::InvalidCalloutArg;
        case ONIGERR_INVALID_CODE_POINT_VALUE:
            return Error::InvalidCodePointValue;
        case ONIGERR_TOO_BIG_WIDE_CHAR_VALUE:
            return Error::TooBigWideCharValue;
        case ONIGERR_NOT_SUPPORTED_ENCODING_COMBINATION:
            return Error::NotSupportedEncodingCombination;
        case ONIGERR_INVALID_COMBINATION_OF_OPTIONS:
            return Error::InvalidCombinationOfOptions;
        case ONIGERR_TOO_MANY_USER_DEFINED_OBJECTS:
            return Error::TooManyUserDefinedObjects;
        case ONIGERR_TOO_LONG_PROPERTY_NAME:
            return Error::TooLongPropertyName;
        case ONIGERR_VERY_INEFFICIENT_PATTERN:
            return Error::VeryInefficientPattern;
        case ONIGERR_LIBRARY_IS_NOT_INITIALIZED:
            return Error::LibraryIsNotInitialized;
        default:
            return Error::Unknown;
    }
}

// Every call after the first returns the status of that first attempt, so a failed initialisation
// keeps failing the same way.
std::expected<void, Error> regexInit() {
    // call_once also makes threads that call at the same time wait for the one initialisation.
    static std::once_flag once;
    static int status = ONIG_NORMAL;
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        status = onig_initialize(encodings, 1);
    });
    // On success the status value is dropped; callers get an empty expected.
    if (const auto checked = regexCheckStatus(status); !checked) return std::unexpected(checked.error());
    return {};
}

namespace {

// The patterns compiled so far, each kept while some Regex holds it. Compiling under the lock makes every
// pattern compile once even when two threads ask for it together.
struct CompiledPatterns {
    using Key = std::tuple<std::string, std::uint32_t, RegexEncoding>;
    // Held across lookup, compile and insert, so two threads asking for the same key get one
    // compile.
    std::mutex mutex;
    // Weak references, so the cache alone never keeps a pattern alive; an expired entry stays in
    // the map until a later compile prunes it.
    std::map<Key, std::weak_ptr<re_pattern_buffer>> patterns;

    // A function-local static, constructed once on first use even when threads race.
    static CompiledPatterns& process() {
        static CompiledPatterns compiled;
        return compiled;
    }

    // Linear in the map size. It runs only when a pattern is compiled, so right after a compile
    // the map holds only live patterns plus the new one.
    void dropExpired() {
        std::erase_if(patterns, [](const auto& entry) { return entry.second.expired(); });
    }
};

}  // namespace

std::expected<Regex, Error> Regex::init(std::string_view pattern, std::uint32_t options, RegexEncoding encoding) {
    CompiledPatterns& compiled = CompiledPatterns::process();
    try {
        // Copying the pattern text can throw bad_alloc, which is caught below and reported as
        // OutOfMemory.
        CompiledPatterns::Key key{std::string(pattern), options, encoding};
        const std::lock_guard lock(compiled.mutex);
        // An entry whose pattern has gone fails lock() and falls through to a fresh compile.
        if (const auto found = compiled.patterns.find(key); found != compiled.patterns.end()) {
            if (auto shared = found->second.lock()) return Regex(std::move(shared));
        }
        // Starts null so the failure path can tell whether there is anything to free.
        regex_t* made = nullptr;
        const auto* start = reinterpret_cast<const OnigUChar*>(pattern.data());
        // Any encoding other than RegexEncoding::Ascii compiles as UTF-8.
        const OnigEncoding onigEncoding = encoding == RegexEncoding::Ascii ? ONIG_ENCODING_ASCII : ONIG_ENCODING_UTF8;
        // The pattern goes in as a byte range, so it may hold NUL bytes; no error-info record is
        // requested.
        const int status = onig_new(&made, start, start + pattern.size(), options, onigEncoding,
                                    ONIG_SYNTAX_ONIGURUMA, nullptr);
        if (const auto checked = regexCheckStatus(status); !checked) {
            if (made != nullptr) onig_free(made);
            return std::unexpected(checked.error());
        }
        // The deleter owns the pattern from here on, also when making the control block throws.
        std::shared_ptr<re_pattern_buffer> shared(made, onig_free);
        compiled.dropExpired();
        // dropExpired has already removed any expired entry for this key, so this records the new
        // pattern for later lookups.
        compiled.patterns.insert_or_assign(std::move(key), shared);
        return Regex(std::move(shared));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

// Searches from the first byte of haystack.
std::expected<RegexRegion, Error> Regex::search(std::string_view haystack) const { return searchFrom(haystack, 0); }

// Offsets in the result count bytes from the start of haystack, not from `from`. A `from` past the
// end is clamped to the end, so only a zero-length match at the end can still be found.
std::expected<RegexRegion, Error> Regex::searchFrom(std::string_view haystack, std::size_t from) const {
    // A stack region: onig_region_init leaves it empty, the engine fills its register arrays, and
    // onig_region_free with 0 frees only those arrays.
    OnigRegion region;
    onig_region_init(&region);
    const auto* start = reinterpret_cast<const OnigUChar*>(haystack.data());
    const auto* end = start + haystack.size();
    // A UTF-8 haystack is checked first: the engine must never walk past a truncated sequence. Every byte
    // string is valid ASCII to the engine.
    const OnigOptionType check =
        onig_get_encoding(value_.get()) == ONIG_ENCODING_UTF8 ? ONIG_OPTION_CHECK_VALIDITY_OF_STRING : ONIG_OPTION_NONE;
    const auto* first = start + std::min(from, haystack.size());
    // The whole haystack is the subject and the search runs forward from first to end, so
    // look-behind can see bytes before first.
    const int status = onig_search(value_.get(), start, end, first, end, &region, check);
    RegexRegion result;
    if (status >= 0) {
        // Register 0 is the whole match and the rest are groups; a group that took no part in the
        // match holds -1 in both beg and end.
        result.registers.reserve(static_cast<std::size_t>(region.num_regs));
        for (int i = 0; i < region.num_regs; ++i) result.registers.push_back({region.beg[i], region.end[i]});
    }
    // Freed before the status check, so the error path also releases the arrays.
    onig_region_free(&region, 0);
    // The match offset itself is not returned; register 0 carries it.
    if (const auto checked = regexCheckStatus(status); !checked) return std::unexpected(checked.error());
    return result;
}

}  // namespace vessa
