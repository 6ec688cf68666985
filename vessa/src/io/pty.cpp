/*
 * Sets up a pseudo-terminal and prepares a forked child to use it. openPty opens a master, grants,
 * unlocks and names its slave, opens that, and sets the window size, closing whatever it opened on
 * any failure. childPrepare runs in the child between fork and exec, so it and its helpers
 * writeInChild and errnoName use only plain system calls and a constant table. formatOptionalPid
 * renders an optional pid for the start log.
 */
#include "io/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vessa {

namespace {

// Indexed by errno value. Empty entries, like entry 0, are reported by errnoName as UNKNOWN, and
// the last index it accepts is 133.
constexpr std::array<const char*, 134> kErrnoNames{
    "", "PERM", "NOENT", "SRCH", "INTR", "IO", "NXIO", "2BIG", "NOEXEC", "BADF", "CHILD", "AGAIN", "NOMEM",
    "ACCES", "FAULT", "NOTBLK", "BUSY", "EXIST", "XDEV", "NODEV", "NOTDIR", "ISDIR", "INVAL", "NFILE", "MFILE",
    "NOTTY", "TXTBSY", "FBIG", "NOSPC", "SPIPE", "ROFS", "MLINK", "PIPE", "DOM", "RANGE", "DEADLK",
    "NAMETOOLONG", "NOLCK", "NOSYS", "NOTEMPTY", "LOOP", "", "NOMSG", "IDRM", "CHRNG", "L2NSYNC", "L3HLT",
    "L3RST", "LNRNG", "UNATCH", "NOCSI", "L2HLT", "BADE", "BADR", "XFULL", "NOANO", "BADRQC", "BADSLT", "",
    "BFONT", "NOSTR", "NODATA", "TIME", "NOSR", "NONET", "NOPKG", "REMOTE", "NOLINK", "ADV", "SRMNT", "COMM",
    "PROTO", "MULTIHOP", "DOTDOT", "BADMSG", "OVERFLOW", "NOTUNIQ", "BADFD", "REMCHG", "LIBACC", "LIBBAD",
    "LIBSCN", "LIBMAX", "LIBEXEC", "ILSEQ", "RESTART", "STRPIPE", "USERS", "NOTSOCK", "DESTADDRREQ", "MSGSIZE",
    "PROTOTYPE", "NOPROTOOPT", "PROTONOSUPPORT", "SOCKTNOSUPPORT", "OPNOTSUPP", "PFNOSUPPORT", "AFNOSUPPORT",
    "ADDRINUSE", "ADDRNOTAVAIL", "NETDOWN", "NETUNREACH", "NETRESET", "CONNABORTED", "CONNRESET", "NOBUFS",
    "ISCONN", "NOTCONN", "SHUTDOWN", "TOOMANYREFS", "TIMEDOUT", "CONNREFUSED", "HOSTDOWN", "HOSTUNREACH",
    "ALREADY", "INPROGRESS", "STALE", "UCLEAN", "NOTNAM", "NAVAIL", "ISNAM", "REMOTEIO", "DQUOT", "NOMEDIUM",
    "MEDIUMTYPE", "CANCELED", "NOKEY", "KEYEXPIRED", "KEYREVOKED", "KEYREJECTED", "OWNERDEAD", "NOTRECOVERABLE",
    "RFKILL", ""
};

// Skips a negative descriptor, so it accepts the -1 of an end that was never opened.
void closeIfOpen(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

void writeInChild(const char* text) {
    std::size_t length = std::strlen(text);
    // Loops because write may take only part of the text; EINTR retries, and any other error gives
    // up silently.
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

const char* errnoName(int errnoValue) {
    // Values 1 to 133 index the table. Zero, negatives and anything from 134 up give UNKNOWN; for
    // example, 100000 gives UNKNOWN.
    if (errnoValue <= 0 || static_cast<std::size_t>(errnoValue) >= kErrnoNames.size()) return "UNKNOWN";
    const char* name = kErrnoNames[static_cast<std::size_t>(errnoValue)];
    return name[0] == '\0' ? "UNKNOWN" : name;
}

std::expected<PtyPair, Error> openPty(const winsize& size) {
    PtyPair pty;
    // O_NOCTTY keeps the master from becoming this process's controlling terminal; O_CLOEXEC
    // closes it on exec.
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0) return std::unexpected(Error::OpenptyFailed);
    // A 128-byte buffer holds the slave's path; a longer name makes ptsname_r fail, and the whole
    // open fails with it.
    std::array<char, 128> slaveName{};
    // grantpt and unlockpt must succeed before the slave can be opened; the || chain stops at the
    // first failure, and the master is closed.
    if (::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0 ||
        ::ptsname_r(pty.master, slaveName.data(), slaveName.size()) != 0) {
        ::close(pty.master);
        return std::unexpected(Error::OpenptyFailed);
    }
    pty.slave = ::open(slaveName.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The size is set through the master; the test reads the same values back through the slave.
    if (pty.slave < 0 || ::ioctl(pty.master, TIOCSWINSZ, &size) != 0) {
        closeIfOpen(pty.slave);
        ::close(pty.master);
        return std::unexpected(Error::OpenptyFailed);
    }
    return pty;
}

std::optional<std::uint8_t> Pty::childPrepare(const PtyPair& pty) {
    // Every signal, not only the usual list: an ignored disposition survives exec, and a shell that
    // inherits an ignored SIGINT or SIGUSR1 misbehaves in ways nobody traces back here.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    // Numbers 1 to NSIG-1 are tried. SIGKILL and SIGSTOP are skipped because their action cannot
    // be changed, and a failure on any other number is ignored.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        (void)::sigaction(signal, &defaultAction, nullptr);
    }
    // An empty mask unblocks every signal; a blocked mask would also be inherited across exec.
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);

    // setsid makes the child a session leader with no controlling terminal, which TIOCSCTTY below
    // requires.
    if (::setsid() < 0) {
        writeInChild("error(io_exec): error initializing child: error.ProcessGroupFailed\n");
        return std::nullopt;
    }
    // errno is cleared first, so a -1 counts as a failure only when the call also set errno.
    errno = 0;
    if (::ioctl(pty.slave, TIOCSCTTY, 0) == -1 && errno != 0) {
        // The value is saved because the writes that follow may change errno.
        const int failure = errno;
        writeInChild("error(pty): error setting controlling terminal errno=.");
        writeInChild(errnoName(failure));
        writeInChild("\nerror(io_exec): error initializing child: error.SetControllingTerminalFailed\n");
        return std::nullopt;
    }
    // Descriptors 0 to 2 are the terminal by now and stay; the pair's own descriptors go.
    if (pty.slave > STDERR_FILENO) ::close(pty.slave);
    if (pty.master > STDERR_FILENO) ::close(pty.master);
    // Every path returns nullopt, so the child always goes on to exec.
    return std::nullopt;
}

void formatOptionalPid(std::string& out, std::optional<std::int32_t> pid) {
    if (!pid) {
        out += "null";
        return;
    }
    // fmt writes the decimal form with a leading '-' for negatives, so -1 gives "-1"; the text is
    // appended after whatever out already holds.
    fmt::format_to(std::back_inserter(out), "{}", *pid);
}

}  // namespace vessa
