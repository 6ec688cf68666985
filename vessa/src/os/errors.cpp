#include "os/errors.h"

namespace vessa {

std::string_view errorName(Error error) {
    switch (error) {
    case Error::None: return "None";
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::OutOfSpace: return "OutOfSpace";
    case Error::NeedsRehash: return "NeedsRehash";
    case Error::StyleSetOutOfMemory: return "StyleSetOutOfMemory";
    case Error::StyleSetNeedsRehash: return "StyleSetNeedsRehash";
    case Error::HyperlinkSetOutOfMemory: return "HyperlinkSetOutOfMemory";
    case Error::HyperlinkSetNeedsRehash: return "HyperlinkSetNeedsRehash";
    case Error::HyperlinkMapOutOfMemory: return "HyperlinkMapOutOfMemory";
    case Error::GraphemeMapOutOfMemory: return "GraphemeMapOutOfMemory";
    case Error::GraphemeAllocOutOfMemory: return "GraphemeAllocOutOfMemory";
    case Error::StringAllocOutOfMemory: return "StringAllocOutOfMemory";
    case Error::StringsOutOfMemory: return "StringsOutOfMemory";
    case Error::SetOutOfMemory: return "SetOutOfMemory";
    case Error::SetNeedsRehash: return "SetNeedsRehash";
    case Error::OutputTooSmall: return "OutputTooSmall";
    case Error::InputTooLarge: return "InputTooLarge";
    case Error::TruncatedInput: return "TruncatedInput";
    case Error::InvalidOffset: return "InvalidOffset";
    case Error::OutputSizeMismatch: return "OutputSizeMismatch";
    }
    return "Unknown";
}

}  // namespace vessa
