/*
 * Starts an ssh child whose standard output and error go into two anonymous memory files, and
 * wraps it in a move-only owner that reaps it and reads the captured bytes on demand. If the owner
 * is dropped while the child runs, it kills the child's process group. spawn builds the argument
 * vector, finds the program through the given environment and passes both descriptors to
 * spawn_child; the pid and descriptors then stay in SshProcess until release. try_wait caches the
 * wait status, so later calls and release know the child is already reaped. read_output and
 * diagnostic_text turn the files' bytes into a size-checked string and a trimmed message.
 */
#include "backend/ssh/ssh_process.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "backend/child_spawn.h"
#include "text/error_text.h"
#include "text/lossy_utf8.h"
#include "text/white_space.h"

extern char** environ;

namespace wendlow::backend::ssh {
namespace {

// Control characters as a message must not carry them: C0 but tab and line feed, DEL and C1.
bool removed_control(char32_t c) {
    // Tab and line feed stay so that multi-line ssh errors keep their layout; for example U+001B
    // and U+0085 are removed, while U+00A0 is kept.
    if (c == U'\t' || c == U'\n') return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

// Copies the environ entries as they are at the time of the call; a null environ gives an empty
// list.
Environment process_environment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

std::expected<SshProcess, std::string> SshProcess::spawn(const Command& command,
                                                         const Environment& environment) {
    // Close-on-exec keeps these descriptors from being inherited under their own numbers by any
    // program this process executes.
    Descriptor out(::memfd_create("wendlow-ssh-out", MFD_CLOEXEC));
    if (out.fd() < 0) return std::unexpected(system_error(errno));
    Descriptor err(::memfd_create("wendlow-ssh-err", MFD_CLOEXEC));
    if (err.fd() < 0) return std::unexpected(system_error(errno));

    // The lookup uses the PATH of the given environment, not this process's; with no PATH entry it
    // fails with ENOENT, as the tests expect.
    const auto program = find_program(command.program, environment);
    if (!program) return std::unexpected("Could not start SSH: " + system_error(program.error()));

    std::vector<std::string> arguments;
    // argv[0] is the program name as given, not the resolved path.
    arguments.push_back(command.program);
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    // A group of its own: killing it ends ssh and whatever it started, and our own group's signals miss it.
    // Should this process end without dropping it (SIGKILL, a crash), ssh ends too rather than keep its
    // connection open under init; SIGTERM lets it end its proxy command as well.
    const auto pid =
        spawn_child(*program, arguments, environment, out.fd(), err.fd(), ChildSignals::Reset, SIGTERM);
    if (!pid) return std::unexpected("Could not start SSH: " + system_error(pid.error()));
    // Only after a successful spawn are the descriptors taken out of their Descriptor holders and
    // given to the SshProcess.
    return SshProcess(*pid, out.release(), err.release());
}

// The moved-from object is left with pid -1 and descriptors -1, so its release neither kills nor
// closes anything.
SshProcess::SshProcess(SshProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

SshProcess& SshProcess::operator=(SshProcess&& other) noexcept {
    if (this != &other) {
        // Any child this object already owns is killed and reaped before the other's is taken
        // over.
        release();
        pid_ = std::exchange(other.pid_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

SshProcess::~SshProcess() {
    release();
}

void SshProcess::release() {
    // Only a child not yet reaped is killed, since after try_wait stored a status the pid no
    // longer refers to our child. killpg works with the child's pid because the child leads its
    // own group.
    if (pid_ > 0 && !status_) {
        ::killpg(pid_, SIGKILL);
        int status = 0;
        // Blocks until the killed child is reaped, retrying on EINTR, so no zombie is left behind.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    pid_ = -1;
    out_ = err_ = -1;
    status_.reset();
}

// After the child is reaped, waitpid no longer knows the pid, so the stored status is returned on
// every later call.
std::expected<std::optional<int>, std::string> SshProcess::try_wait() {
    if (status_) return status_;
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return std::unexpected(system_error(errno));
    // WNOHANG makes waitpid return 0 while the child still runs; that case gives the empty
    // optional.
    if (done == 0) return std::optional<int>();
    status_ = status;
    return status_;
}

std::expected<std::string, std::string> SshProcess::output() const {
    return read_output(out_);
}

std::string SshProcess::diagnostic() const {
    // A read failure becomes the returned text itself, so the caller always gets a message.
    auto bytes = read_output(err_);
    if (!bytes) return bytes.error();
    return diagnostic_text(*bytes);
}

std::expected<std::string, std::string> read_output(int fd) {
    // Reads from offset 0 whatever the current file position is, up to the cap.
    auto bytes = read_output_file(fd, 0, kMaxOutputBytes);
    // A result longer than kMaxOutputBytes is refused: exactly 1 MiB passes, and one byte more
    // fails.
    if (bytes && bytes->size() > kMaxOutputBytes) return std::unexpected("SSH output exceeded 1 MiB");
    return bytes;
}

std::string diagnostic_text(std::string_view bytes) {
    const std::string text = text::lossy_utf8(bytes);
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Takes the sequence length from the lead byte, relying on lossy_utf8 having produced
        // valid UTF-8: below 0x80 it is one byte, below 0xE0 two, below 0xF0 three, otherwise
        // four.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = lead;
        // Only one- and two-byte forms can be control characters; the text is valid UTF-8 here.
        if (length == 2)
            c = (static_cast<char32_t>(lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        // Example: the bytes C2 85 give c = (0x02 << 6) | 0x05 = 0x85, a C1 control, so both bytes
        // are dropped; C3 A9 gives 0xE9 and is kept.
        if (length > 2 || !removed_control(c)) kept.append(text, i, length);
        i += length;
    }
    // Trimming runs after the removal, so white space that ends up at either end once the controls
    // are gone is cut as well.
    return std::string(text::trim_white_space(kept));
}

}  // namespace wendlow::backend::ssh
