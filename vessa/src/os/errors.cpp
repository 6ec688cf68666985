#include "os/errors.h"

#include <array>
#include <cerrno>

namespace vessa {
namespace {

// Indexed by the code: keep in the order of the enumeration.
constexpr std::array<std::string_view, static_cast<std::size_t>(Error::Count_)> kErrorNames = {
    "None",
    "OutOfMemory",
    "Unexpected",
    "Unknown",
    "ProcessFdQuotaExceeded",
    "SystemFdQuotaExceeded",
    "SystemResources",
    "AccessDenied",
    "PermissionDenied",
    "FileNotFound",
    "FileBusy",
    "ReadOnlyFileSystem",
    "NameTooLong",
    "NotDir",
    "SymLinkLoop",
    "NoDevice",
    "InputOutput",
    "NoSpaceLeft",
    "BufferTooSmall",
    "InvalidArgument",
    "NestedRunsNotAllowed",
    "EventNotFound",
    "ProcessNotFound",
    "Canceled",
    "EOF",
    "WouldBlock",
    "BrokenPipe",
    "ConnectionRefused",
    "ConnectionResetByPeer",
    "ConnectionAborted",
    "ConnectionTimedOut",
    "NetworkUnreachable",
    "HostUnreachable",
    "AddressInUse",
    "AddressNotAvailable",
    "NotConnected",
    "BadDescriptor",
    "WakeupAllocFailed",
    "WakeupClosed",
    "NoHomeDir",
    "UnsupportedUrl",
    "Mismatch",
    "NoSupportConfig",
    "Abort",
    "Memory",
    "TypeBug",
    "ParserBug",
    "StackBug",
    "UndefinedBytecode",
    "UnexpectedBytecode",
    "MatchStackLimitOver",
    "ParseDepthLimitOver",
    "RetryLimitInMatchOver",
    "RetryLimitInSearchOver",
    "SubexpCallLimitInSearchOver",
    "DefaultEncodingIsNotSet",
    "SpecifiedEncodingCantConvertToWideChar",
    "FailToInitialize",
    "EndPatternAtLeftBrace",
    "EndPatternAtLeftBracket",
    "EmptyCharClass",
    "PrematureEndOfCharClass",
    "EndPatternAtEscape",
    "EndPatternAtMeta",
    "EndPatternAtControl",
    "MetaCodeSyntax",
    "ControlCodeSyntax",
    "CharClassValueAtEndOfRange",
    "CharClassValueAtStartOfRange",
    "UnmatchedRangeSpecifierInCharClass",
    "TargetOfRepeatOperatorNotSpecified",
    "TargetOfRepeatOperatorInvalid",
    "NestedRepeatOperator",
    "UnmatchedCloseParenthesis",
    "EndPatternWithUnmatchedParenthesis",
    "EndPatternInGroup",
    "UndefinedGroupOption",
    "InvalidGroupOption",
    "InvalidPosixBracketType",
    "InvalidLookBehindPattern",
    "InvalidRepeatRangePattern",
    "TooBigNumber",
    "TooBigNumberForRepeatRange",
    "UpperSmallerThanLowerInRepeatRange",
    "EmptyRangeInCharClass",
    "MismatchCodeLengthInClassRange",
    "TooManyMultiByteRanges",
    "TooShortMultiByteString",
    "TooBigBackrefNumber",
    "InvalidBackref",
    "NumberedBackrefOrCallNotAllowed",
    "TooManyCaptures",
    "TooLongWideCharValue",
    "UndefinedOperator",
    "EmptyGroupName",
    "InvalidGroupName",
    "InvalidCharInGroupName",
    "UndefinedNameReference",
    "UndefinedGroupReference",
    "MultiplexDefinedName",
    "MultiplexDefinitionNameCall",
    "NeverEndingRecursion",
    "GroupNumberOverForCaptureHistory",
    "InvalidCharPropertyName",
    "InvalidIfElseSyntax",
    "InvalidAbsentGroupPattern",
    "InvalidAbsentGroupGeneratorPattern",
    "InvalidCalloutPattern",
    "InvalidCalloutName",
    "UndefinedCalloutName",
    "InvalidCalloutBody",
    "InvalidCalloutTagName",
    "InvalidCalloutArg",
    "InvalidCodePointValue",
    "TooBigWideCharValue",
    "NotSupportedEncodingCombination",
    "InvalidCombinationOfOptions",
    "TooManyUserDefinedObjects",
    "TooLongPropertyName",
    "VeryInefficientPattern",
    "LibraryIsNotInitialized",
    "ValueRequired",
    "InvalidField",
    "InvalidValue",
    "InvalidFormat",
    "InvalidCharacter",
    "Overflow",
    "MissingUnit",
    "TooManyArguments",
    "UnclosedQuote",
    "UnfinishedEscape",
    "IllegalEscape",
    "InvalidString",
    "Utf8CannotEncodeSurrogateHalf",
    "NotImplemented",
    "InvalidMod",
    "ReadFailed",
    "WriteFailed",
    "OutOfSpace",
    "NeedsRehash",
    "StyleSetOutOfMemory",
    "StyleSetNeedsRehash",
    "HyperlinkSetOutOfMemory",
    "HyperlinkSetNeedsRehash",
    "HyperlinkMapOutOfMemory",
    "GraphemeMapOutOfMemory",
    "GraphemeAllocOutOfMemory",
    "StringAllocOutOfMemory",
    "StringsOutOfMemory",
    "SetOutOfMemory",
    "SetNeedsRehash",
    "OutputTooSmall",
    "InputTooLarge",
    "TruncatedInput",
    "InvalidOffset",
    "OutputSizeMismatch",
    "SearchMatchGone",
};

// A name missing from the table would leave an empty string at its end.
static_assert([] {
    for (auto name : kErrorNames) {
        if (name.empty()) return false;
    }
    return true;
}());

}  // namespace

std::string_view errorName(Error error) {
    const auto index = static_cast<std::size_t>(error);
    if (index >= kErrorNames.size()) return "Unknown";
    return kErrorNames[index];
}

Error errorFromErrno(int errnoValue) {
    switch (errnoValue) {
        case 0:
            return Error::None;
        case ENOMEM:
            return Error::SystemResources;
        case EMFILE:
            return Error::ProcessFdQuotaExceeded;
        case ENFILE:
            return Error::SystemFdQuotaExceeded;
        case EACCES:
            return Error::AccessDenied;
        case EPERM:
            return Error::PermissionDenied;
        case ENOENT:
            return Error::FileNotFound;
        case EBUSY:
            return Error::FileBusy;
        case EROFS:
            return Error::ReadOnlyFileSystem;
        case ENAMETOOLONG:
            return Error::NameTooLong;
        case ENOTDIR:
            return Error::NotDir;
        case ELOOP:
            return Error::SymLinkLoop;
        case ENODEV:
        case ENXIO:
            return Error::NoDevice;
        case EIO:
            return Error::InputOutput;
        case ENOSPC:
        case EDQUOT:
            return Error::NoSpaceLeft;
        case EINVAL:
            return Error::InvalidArgument;
        case ECANCELED:
            return Error::Canceled;
        case EAGAIN:
            return Error::WouldBlock;
        case EPIPE:
            return Error::BrokenPipe;
        case ECONNREFUSED:
            return Error::ConnectionRefused;
        case ECONNRESET:
            return Error::ConnectionResetByPeer;
        case ECONNABORTED:
            return Error::ConnectionAborted;
        case ETIMEDOUT:
            return Error::ConnectionTimedOut;
        case ENETUNREACH:
        case ENETDOWN:
            return Error::NetworkUnreachable;
        case EHOSTUNREACH:
        case EHOSTDOWN:
            return Error::HostUnreachable;
        case EADDRINUSE:
            return Error::AddressInUse;
        case EADDRNOTAVAIL:
            return Error::AddressNotAvailable;
        case ENOTCONN:
            return Error::NotConnected;
        case EBADF:
            return Error::BadDescriptor;
        case ESRCH:
            return Error::ProcessNotFound;
        default:
            return Error::Unexpected;
    }
}

}  // namespace vessa
