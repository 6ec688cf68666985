#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace vessa {

// The library's one table of error names. A value is a 16-bit code; 0 means no error. Every layer adds the
// names it reports here (and to the name table in errors.cpp), so one code always means one thing.
enum class Error : std::uint16_t {
    None = 0,
    OutOfMemory,
    Unexpected,
    Unknown,

    // System resources and descriptors.
    ProcessFdQuotaExceeded,
    SystemFdQuotaExceeded,
    SystemResources,
    AccessDenied,
    PermissionDenied,
    FileNotFound,
    FileBusy,
    ReadOnlyFileSystem,
    NameTooLong,
    NotDir,
    SymLinkLoop,
    NoDevice,
    InputOutput,
    NoSpaceLeft,
    BufferTooSmall,
    InvalidArgument,

    // Event loop and its operations.
    NestedRunsNotAllowed,
    EventNotFound,
    ProcessNotFound,
    Canceled,
    Eof,
    WouldBlock,
    BrokenPipe,
    ConnectionRefused,
    ConnectionResetByPeer,
    ConnectionAborted,
    ConnectionTimedOut,
    NetworkUnreachable,
    HostUnreachable,
    AddressInUse,
    AddressNotAvailable,
    NotConnected,
    BadDescriptor,
    WakeupAllocFailed,
    WakeupClosed,

    // User directories and opener.
    NoHomeDir,
    UnsupportedUrl,

    // Regular expressions: the engine's statuses.
    Mismatch,
    NoSupportConfig,
    Abort,
    Memory,
    TypeBug,
    ParserBug,
    StackBug,
    UndefinedBytecode,
    UnexpectedBytecode,
    MatchStackLimitOver,
    ParseDepthLimitOver,
    RetryLimitInMatchOver,
    RetryLimitInSearchOver,
    SubexpCallLimitInSearchOver,
    DefaultEncodingIsNotSet,
    SpecifiedEncodingCantConvertToWideChar,
    FailToInitialize,
    EndPatternAtLeftBrace,
    EndPatternAtLeftBracket,
    EmptyCharClass,
    PrematureEndOfCharClass,
    EndPatternAtEscape,
    EndPatternAtMeta,
    EndPatternAtControl,
    MetaCodeSyntax,
    ControlCodeSyntax,
    CharClassValueAtEndOfRange,
    CharClassValueAtStartOfRange,
    UnmatchedRangeSpecifierInCharClass,
    TargetOfRepeatOperatorNotSpecified,
    TargetOfRepeatOperatorInvalid,
    NestedRepeatOperator,
    UnmatchedCloseParenthesis,
    EndPatternWithUnmatchedParenthesis,
    EndPatternInGroup,
    UndefinedGroupOption,
    InvalidGroupOption,
    InvalidPosixBracketType,
    InvalidLookBehindPattern,
    InvalidRepeatRangePattern,
    TooBigNumber,
    TooBigNumberForRepeatRange,
    UpperSmallerThanLowerInRepeatRange,
    EmptyRangeInCharClass,
    MismatchCodeLengthInClassRange,
    TooManyMultiByteRanges,
    TooShortMultiByteString,
    TooBigBackrefNumber,
    InvalidBackref,
    NumberedBackrefOrCallNotAllowed,
    TooManyCaptures,
    TooLongWideCharValue,
    UndefinedOperator,
    EmptyGroupName,
    InvalidGroupName,
    InvalidCharInGroupName,
    UndefinedNameReference,
    UndefinedGroupReference,
    MultiplexDefinedName,
    MultiplexDefinitionNameCall,
    NeverEndingRecursion,
    GroupNumberOverForCaptureHistory,
    InvalidCharPropertyName,
    InvalidIfElseSyntax,
    InvalidAbsentGroupPattern,
    InvalidAbsentGroupGeneratorPattern,
    InvalidCalloutPattern,
    InvalidCalloutName,
    UndefinedCalloutName,
    InvalidCalloutBody,
    InvalidCalloutTagName,
    InvalidCalloutArg,
    InvalidCodePointValue,
    TooBigWideCharValue,
    NotSupportedEncodingCombination,
    InvalidCombinationOfOptions,
    TooManyUserDefinedObjects,
    TooLongPropertyName,
    VeryInefficientPattern,
    LibraryIsNotInitialized,

    // Configuration values and files.
    ValueRequired,
    InvalidField,
    InvalidValue,
    InvalidFormat,
    InvalidCharacter,
    Overflow,
    MissingUnit,
    TooManyArguments,
    UnclosedQuote,
    UnfinishedEscape,
    IllegalEscape,
    InvalidString,
    Utf8CannotEncodeSurrogateHalf,
    NotImplemented,
    InvalidMod,
    ReadFailed,
    WriteFailed,
    // Screen storage: page capacity, page-local sets and maps, the page codec.
    OutOfSpace,
    NeedsRehash,
    StyleSetOutOfMemory,
    StyleSetNeedsRehash,
    HyperlinkSetOutOfMemory,
    HyperlinkSetNeedsRehash,
    HyperlinkMapOutOfMemory,
    GraphemeMapOutOfMemory,
    GraphemeAllocOutOfMemory,
    StringAllocOutOfMemory,
    StringsOutOfMemory,
    SetOutOfMemory,
    SetNeedsRehash,
    OutputTooSmall,
    InputTooLarge,
    TruncatedInput,
    InvalidOffset,
    OutputSizeMismatch,
    SearchMatchGone,

    // Keep last: the number of codes.
    Count_,
};

// The name of an error as logs write it after "error." ("OutOfMemory"); "Unknown" for a code outside the table.
std::string_view errorName(Error error);

// The error that an errno value means for the library (EACCES gives AccessDenied, ECONNREFUSED gives
// ConnectionRefused, ...); errno values without a name of their own give Unexpected.
Error errorFromErrno(int errnoValue);

}  // namespace vessa

// Writes "error.<Name>", the form every log line uses for an error.
template <>
struct fmt::formatter<vessa::Error> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(vessa::Error error, FormatContext& context) const {
        auto out = fmt::format_to(context.out(), "error.");
        return fmt::format_to(out, "{}", vessa::errorName(error));
    }
};
