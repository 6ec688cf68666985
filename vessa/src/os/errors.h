#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace vessa {

// The library's one table of errors: each entry is its name in code and the name logs write after
// "error.". A value is a 16-bit code, its place in this list; 0 means no error. Every layer adds the errors
// it reports here, so one code always means one thing and the name can never drift from the code.
#define VESSA_ERRORS(X) \
    X(None, "None") \
    X(OutOfMemory, "OutOfMemory") \
    X(Unexpected, "Unexpected") \
    X(Unknown, "Unknown") \
    /* System resources and descriptors. */ \
    X(ProcessFdQuotaExceeded, "ProcessFdQuotaExceeded") \
    X(SystemFdQuotaExceeded, "SystemFdQuotaExceeded") \
    X(SystemResources, "SystemResources") \
    X(AccessDenied, "AccessDenied") \
    X(PermissionDenied, "PermissionDenied") \
    X(FileNotFound, "FileNotFound") \
    X(FileBusy, "FileBusy") \
    X(ReadOnlyFileSystem, "ReadOnlyFileSystem") \
    X(NameTooLong, "NameTooLong") \
    X(NotDir, "NotDir") \
    X(SymLinkLoop, "SymLinkLoop") \
    X(NoDevice, "NoDevice") \
    X(InputOutput, "InputOutput") \
    X(NoSpaceLeft, "NoSpaceLeft") \
    X(BufferTooSmall, "BufferTooSmall") \
    X(InvalidArgument, "InvalidArgument") \
    /* Event loop and its operations. */ \
    X(NestedRunsNotAllowed, "NestedRunsNotAllowed") \
    X(EventNotFound, "EventNotFound") \
    X(ProcessNotFound, "ProcessNotFound") \
    X(Canceled, "Canceled") \
    X(Eof, "EOF") \
    X(WouldBlock, "WouldBlock") \
    X(BrokenPipe, "BrokenPipe") \
    X(ConnectionRefused, "ConnectionRefused") \
    X(ConnectionResetByPeer, "ConnectionResetByPeer") \
    X(ConnectionAborted, "ConnectionAborted") \
    X(ConnectionTimedOut, "ConnectionTimedOut") \
    X(NetworkUnreachable, "NetworkUnreachable") \
    X(HostUnreachable, "HostUnreachable") \
    X(AddressInUse, "AddressInUse") \
    X(AddressNotAvailable, "AddressNotAvailable") \
    X(NotConnected, "NotConnected") \
    X(BadDescriptor, "BadDescriptor") \
    X(WakeupAllocFailed, "WakeupAllocFailed") \
    X(WakeupClosed, "WakeupClosed") \
    /* User directories and opener. */ \
    X(NoHomeDir, "NoHomeDir") \
    X(UnsupportedUrl, "UnsupportedUrl") \
    /* Regular expressions: the engine's statuses. */ \
    X(Mismatch, "Mismatch") \
    X(NoSupportConfig, "NoSupportConfig") \
    X(Abort, "Abort") \
    X(Memory, "Memory") \
    X(TypeBug, "TypeBug") \
    X(ParserBug, "ParserBug") \
    X(StackBug, "StackBug") \
    X(UndefinedBytecode, "UndefinedBytecode") \
    X(UnexpectedBytecode, "UnexpectedBytecode") \
    X(MatchStackLimitOver, "MatchStackLimitOver") \
    X(ParseDepthLimitOver, "ParseDepthLimitOver") \
    X(RetryLimitInMatchOver, "RetryLimitInMatchOver") \
    X(RetryLimitInSearchOver, "RetryLimitInSearchOver") \
    X(SubexpCallLimitInSearchOver, "SubexpCallLimitInSearchOver") \
    X(DefaultEncodingIsNotSet, "DefaultEncodingIsNotSet") \
    X(SpecifiedEncodingCantConvertToWideChar, "SpecifiedEncodingCantConvertToWideChar") \
    X(FailToInitialize, "FailToInitialize") \
    X(EndPatternAtLeftBrace, "EndPatternAtLeftBrace") \
    X(EndPatternAtLeftBracket, "EndPatternAtLeftBracket") \
    X(EmptyCharClass, "EmptyCharClass") \
    X(PrematureEndOfCharClass, "PrematureEndOfCharClass") \
    X(EndPatternAtEscape, "EndPatternAtEscape") \
    X(EndPatternAtMeta, "EndPatternAtMeta") \
    X(EndPatternAtControl, "EndPatternAtControl") \
    X(MetaCodeSyntax, "MetaCodeSyntax") \
    X(ControlCodeSyntax, "ControlCodeSyntax") \
    X(CharClassValueAtEndOfRange, "CharClassValueAtEndOfRange") \
    X(CharClassValueAtStartOfRange, "CharClassValueAtStartOfRange") \
    X(UnmatchedRangeSpecifierInCharClass, "UnmatchedRangeSpecifierInCharClass") \
    X(TargetOfRepeatOperatorNotSpecified, "TargetOfRepeatOperatorNotSpecified") \
    X(TargetOfRepeatOperatorInvalid, "TargetOfRepeatOperatorInvalid") \
    X(NestedRepeatOperator, "NestedRepeatOperator") \
    X(UnmatchedCloseParenthesis, "UnmatchedCloseParenthesis") \
    X(EndPatternWithUnmatchedParenthesis, "EndPatternWithUnmatchedParenthesis") \
    X(EndPatternInGroup, "EndPatternInGroup") \
    X(UndefinedGroupOption, "UndefinedGroupOption") \
    X(InvalidGroupOption, "InvalidGroupOption") \
    X(InvalidPosixBracketType, "InvalidPosixBracketType") \
    X(InvalidLookBehindPattern, "InvalidLookBehindPattern") \
    X(InvalidRepeatRangePattern, "InvalidRepeatRangePattern") \
    X(TooBigNumber, "TooBigNumber") \
    X(TooBigNumberForRepeatRange, "TooBigNumberForRepeatRange") \
    X(UpperSmallerThanLowerInRepeatRange, "UpperSmallerThanLowerInRepeatRange") \
    X(EmptyRangeInCharClass, "EmptyRangeInCharClass") \
    X(MismatchCodeLengthInClassRange, "MismatchCodeLengthInClassRange") \
    X(TooManyMultiByteRanges, "TooManyMultiByteRanges") \
    X(TooShortMultiByteString, "TooShortMultiByteString") \
    X(TooBigBackrefNumber, "TooBigBackrefNumber") \
    X(InvalidBackref, "InvalidBackref") \
    X(NumberedBackrefOrCallNotAllowed, "NumberedBackrefOrCallNotAllowed") \
    X(TooManyCaptures, "TooManyCaptures") \
    X(TooLongWideCharValue, "TooLongWideCharValue") \
    X(UndefinedOperator, "UndefinedOperator") \
    X(EmptyGroupName, "EmptyGroupName") \
    X(InvalidGroupName, "InvalidGroupName") \
    X(InvalidCharInGroupName, "InvalidCharInGroupName") \
    X(UndefinedNameReference, "UndefinedNameReference") \
    X(UndefinedGroupReference, "UndefinedGroupReference") \
    X(MultiplexDefinedName, "MultiplexDefinedName") \
    X(MultiplexDefinitionNameCall, "MultiplexDefinitionNameCall") \
    X(NeverEndingRecursion, "NeverEndingRecursion") \
    X(GroupNumberOverForCaptureHistory, "GroupNumberOverForCaptureHistory") \
    X(InvalidCharPropertyName, "InvalidCharPropertyName") \
    X(InvalidIfElseSyntax, "InvalidIfElseSyntax") \
    X(InvalidAbsentGroupPattern, "InvalidAbsentGroupPattern") \
    X(InvalidAbsentGroupGeneratorPattern, "InvalidAbsentGroupGeneratorPattern") \
    X(InvalidCalloutPattern, "InvalidCalloutPattern") \
    X(InvalidCalloutName, "InvalidCalloutName") \
    X(UndefinedCalloutName, "UndefinedCalloutName") \
    X(InvalidCalloutBody, "InvalidCalloutBody") \
    X(InvalidCalloutTagName, "InvalidCalloutTagName") \
    X(InvalidCalloutArg, "InvalidCalloutArg") \
    X(InvalidCodePointValue, "InvalidCodePointValue") \
    X(TooBigWideCharValue, "TooBigWideCharValue") \
    X(NotSupportedEncodingCombination, "NotSupportedEncodingCombination") \
    X(InvalidCombinationOfOptions, "InvalidCombinationOfOptions") \
    X(TooManyUserDefinedObjects, "TooManyUserDefinedObjects") \
    X(TooLongPropertyName, "TooLongPropertyName") \
    X(VeryInefficientPattern, "VeryInefficientPattern") \
    X(LibraryIsNotInitialized, "LibraryIsNotInitialized") \
    /* Configuration values and files. */ \
    X(ValueRequired, "ValueRequired") \
    X(InvalidField, "InvalidField") \
    X(InvalidValue, "InvalidValue") \
    X(InvalidFormat, "InvalidFormat") \
    X(InvalidCharacter, "InvalidCharacter") \
    X(Overflow, "Overflow") \
    X(MissingUnit, "MissingUnit") \
    X(TooManyArguments, "TooManyArguments") \
    X(UnclosedQuote, "UnclosedQuote") \
    X(UnfinishedEscape, "UnfinishedEscape") \
    X(IllegalEscape, "IllegalEscape") \
    X(InvalidString, "InvalidString") \
    X(Utf8CannotEncodeSurrogateHalf, "Utf8CannotEncodeSurrogateHalf") \
    X(NotImplemented, "NotImplemented") \
    X(InvalidMod, "InvalidMod") \
    X(ReadFailed, "ReadFailed") \
    X(WriteFailed, "WriteFailed") \
    X(BadPathName, "BadPathName") \
    X(HomeDetectionFailed, "HomeDetectionFailed") \
    X(EnvironmentVariableMissing, "EnvironmentVariableMissing") \
    X(NotAFile, "NotAFile") \
    X(FileIsEmpty, "FileIsEmpty") \
    X(FileOpenFailed, "FileOpenFailed") \
    /* Screen storage: page capacity, page-local sets and maps, the page codec. */ \
    X(OutOfSpace, "OutOfSpace") \
    X(NeedsRehash, "NeedsRehash") \
    X(StyleSetOutOfMemory, "StyleSetOutOfMemory") \
    X(StyleSetNeedsRehash, "StyleSetNeedsRehash") \
    X(HyperlinkSetOutOfMemory, "HyperlinkSetOutOfMemory") \
    X(HyperlinkSetNeedsRehash, "HyperlinkSetNeedsRehash") \
    X(HyperlinkMapOutOfMemory, "HyperlinkMapOutOfMemory") \
    X(GraphemeMapOutOfMemory, "GraphemeMapOutOfMemory") \
    X(GraphemeAllocOutOfMemory, "GraphemeAllocOutOfMemory") \
    X(StringAllocOutOfMemory, "StringAllocOutOfMemory") \
    X(StringsOutOfMemory, "StringsOutOfMemory") \
    X(SetOutOfMemory, "SetOutOfMemory") \
    X(SetNeedsRehash, "SetNeedsRehash") \
    X(OutputTooSmall, "OutputTooSmall") \
    X(InputTooLarge, "InputTooLarge") \
    X(TruncatedInput, "TruncatedInput") \
    X(InvalidOffset, "InvalidOffset") \
    X(OutputSizeMismatch, "OutputSizeMismatch") \
    X(SearchMatchGone, "SearchMatchGone") \
    /* Vector rasterizer: paths, fills, strokes and surfaces. */ \
    X(NoCurrentPoint, "NoCurrentPoint") \
    X(InvalidMatrix, "InvalidMatrix") \
    X(PathNotClosed, "PathNotClosed") \
    X(PixelSourceNotPreMultiplied, "PixelSourceNotPreMultiplied") \
    X(InvalidHeight, "InvalidHeight") \
    X(InvalidWidth, "InvalidWidth") \
    X(InvalidState, "InvalidState") \
    /* Terminal state. */ \
    X(InvalidUtf8, "InvalidUtf8") \
    /* Keyboard layout. */ \
    X(GetInputSourceFailed, "GetInputSourceFailed") \
    /* Font system: table readers, faces and the glyph atlas. */ \
    X(EndOfStream, "EndOfStream") \
    X(OS2VersionNotSupported, "OS2VersionNotSupported") \
    X(InvalidSVGTable, "InvalidSVGTable") \
    X(FontInitFailure, "FontInitFailure") \
    X(AtlasFull, "AtlasFull") \
    /* Font system: the font collection, discovery and the shared grids. */ \
    X(CollectionFull, "CollectionFull") \
    X(DeferredLoadingUnavailable, "DeferredLoadingUnavailable") \
    X(DefaultUnavailable, "DefaultUnavailable") \
    X(SpecialHasNoFace, "SpecialHasNoFace") \
    X(IndexOutOfBounds, "IndexOutOfBounds") \
    X(SetSizeFailed, "SetSizeFailed") \
    X(CannotLoadPrimaryFont, "CannotLoadPrimaryFont") \
    X(CodepointTooLarge, "CodepointTooLarge") \
    /* GPU renderer. */ \
    X(NoMetalDevice, "NoMetalDevice") \
    X(MetalFailed, "MetalFailed") \
    X(UnsupportedPlatform, "UnsupportedPlatform") \
    /* Terminal I/O: the pseudo-terminal and the child. */ \
    X(InputNotFound, "InputNotFound") \
    X(InputFailed, "InputFailed") \
    X(OpenptyFailed, "OpenptyFailed") \
    X(ProcessNotStarted, "ProcessNotStarted") \
    X(ProcessNoPid, "ProcessNoPid") \
    X(KillFailed, "KillFailed") \
    X(GetModeFailed, "GetModeFailed") \
    X(ProcessGroupFailed, "ProcessGroupFailed") \
    X(SetControllingTerminalFailed, "SetControllingTerminalFailed") \
    X(ExecFailedInChild, "ExecFailedInChild") \
    X(DeadLock, "DeadLock") \
    X(LockedRegionLimitExceeded, "LockedRegionLimitExceeded") \
    X(Locked, "Locked") \
    X(FileTooBig, "FileTooBig") \
    /* Key bindings. */ \
    X(InvalidAction, "InvalidAction") \
    X(NoChainParent, "NoChainParent") \
    X(SequenceUnbind, "SequenceUnbind") \
    X(UnexpectedEndOfInput, "UnexpectedEndOfInput") \
    X(InvalidChainAction, "InvalidChainAction") \
    /* Terminal I/O threads. */ \
    X(IsDir, "IsDir") \
    X(SocketUnconnected, "SocketUnconnected") \
    X(IoctlFailed, "IoctlFailed") \
    /* Graphics and glyph protocols: commands, loading and decoding, outlines. */ \
    X(InvalidData, "InvalidData") \
    X(Base64Invalid, "Base64Invalid") \
    X(UnsupportedFormat, "UnsupportedFormat") \
    X(UnsupportedMedium, "UnsupportedMedium") \
    X(TemporaryFileNotInTempDir, "TemporaryFileNotInTempDir") \
    X(TemporaryFileNotNamedCorrectly, "TemporaryFileNotNamedCorrectly") \
    X(DimensionsTooLarge, "DimensionsTooLarge") \
    X(DecompressionFailed, "DecompressionFailed") \
    X(DimensionsRequired, "DimensionsRequired") \
    X(InsufficientData, "InsufficientData") \
    X(FilePathTooLong, "FilePathTooLong") \
    X(UnsupportedDepth, "UnsupportedDepth") \
    X(WuffsError, "WuffsError") \
    X(OutOfNamespace, "OutOfNamespace") \
    X(CompositeUnsupported, "CompositeUnsupported") \
    X(HintingUnsupported, "HintingUnsupported") \
    X(MalformedPayload, "MalformedPayload") \
    X(InvalidOptions, "InvalidOptions") \
    X(PayloadTooLarge, "PayloadTooLarge") \
    /* Library start-up. */ \
    X(MultipleActions, "MultipleActions") \
    X(GlslangInitFailed, "GlslangInitFailed") \
    /* Font system: glyph rendering. */ \
    X(InvalidAtlasFormat, "InvalidAtlasFormat") \
    /* Working-directory URLs. */ \
    X(UnexpectedCharacter, "UnexpectedCharacter") \
    X(InvalidPort, "InvalidPort") \
    X(UriMissingHost, "UriMissingHost") \
    /* tmux control mode: window layouts and command output. */ \
    X(SyntaxError, "SyntaxError") \
    X(ChecksumMismatch, "ChecksumMismatch") \
    X(FormatError, "FormatError") \
    X(MissingEntry, "MissingEntry") \
    X(ExtraEntry, "ExtraEntry") \
    /* Image decoding. */ \
    X(StreamTooLong, "StreamTooLong") \
    /* Renderer: images and custom shaders. */ \
    X(UploadFailed, "UploadFailed") \
    X(PlacementMissingPlacement, "PlacementMissingPlacement") \
    X(PlacementGridOutOfBounds, "PlacementGridOutOfBounds") \
    X(GlslangFailed, "GlslangFailed") \
    X(SpirvInvalid, "SpirvInvalid") \
    X(SpvcFailed, "SpvcFailed") \
    /* Renderer surfaces. */ \
    X(InvalidDimensions, "InvalidDimensions") \
    /* A renderer torn down, or without a GPU, that is asked to draw. */ \
    X(Defunct, "Defunct") \
    /* Surface creation. */ \
    X(InvalidEnumTag, "InvalidEnumTag") \
    X(NSViewMustBeSet, "NSViewMustBeSet") \
    X(UIViewMustBeSet, "UIViewMustBeSet") \
    X(OpenGLGetProcAddressMustBeSet, "OpenGLGetProcAddressMustBeSet") \
    /* The display link. */ \
    X(CreationFailed, "CreationFailed") \
    X(InvalidOperation, "InvalidOperation")

enum class Error : std::uint16_t {
#define VESSA_ERROR_ENUMERATOR(name, text) name,
    VESSA_ERRORS(VESSA_ERROR_ENUMERATOR)
#undef VESSA_ERROR_ENUMERATOR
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
