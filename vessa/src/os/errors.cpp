/*
 * Turns Error values into their display names and errno values into Error. The name table is built
 * at compile time from the VESSA_ERRORS list, and errorName looks up a name by the enumerator's
 * numeric value.
 */
#include "os/errors.h"

#include <array>
#include <cerrno>

namespace vessa {
namespace {

// Each entry expands to its text only, in the order VESSA_ERRORS lists them. The array is sized by
// Count_, so the entries must follow the enumerators' values for errorName to return the right
// name.
constexpr std::array<std::string_view, static_cast<std::size_t>(Error::Count_)> kErrorNames = {
#define VESSA_ERROR_NAME(name, text) text,
    VESSA_ERRORS(VESSA_ERROR_NAME)
#undef VESSA_ERROR_NAME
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
    // Count_ itself, or any value cast in from outside the enum, lands here instead of reading
    // past the table.
    if (index >= kErrorNames.size()) return "Unknown";
    return kErrorNames[index];
}

Error errorFromErrno(int errnoValue) {
    // Several errno values fold into one Error (ENODEV and ENXIO both give NoDevice), so the
    // mapping cannot be reversed. Any value not listed, including negative ones, gives Unexpected.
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
        // On Linux EWOULDBLOCK equals EAGAIN, so a separate case for it would be a duplicate
        // label.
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
