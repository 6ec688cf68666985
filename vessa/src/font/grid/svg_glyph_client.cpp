#include "font/grid/svg_glyph_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <expected>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "font/svg_helper/svg_glyph_protocol.h"
#include "os/log.h"

namespace vessa::font {

// ---- cancellation --------------------------------------------------------------------------------------------

namespace {
thread_local RenderCancel* currentCancel = nullptr;
thread_local HelperWaitBudget* currentBudget = nullptr;
}

RenderCancel::RenderCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RenderCancel::~RenderCancel() {
    if (fd_ >= 0) ::close(fd_);
}

void RenderCancel::cancel() {
    cancelled_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

void RenderCancel::reset() {
    cancelled_.store(false, std::memory_order_release);
    std::uint64_t count = 0;
    if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
}

RenderCancel* RenderCancel::current() { return currentCancel; }

RenderCancelScope::RenderCancelScope(RenderCancel& cancel) : previous_(currentCancel) { currentCancel = &cancel; }
RenderCancelScope::~RenderCancelScope() { currentCancel = previous_; }

void HelperWaitBudget::noteProvisional(std::chrono::nanoseconds retry) {
    ++provisional_;
    retry_ = retry_ ? std::min(*retry_, retry) : retry;
}

HelperWaitBudget* HelperWaitBudget::current() { return currentBudget; }

HelperWaitScope::HelperWaitScope(HelperWaitBudget& budget) : previous_(currentBudget) { currentBudget = &budget; }
HelperWaitScope::~HelperWaitScope() { currentBudget = previous_; }

std::optional<std::int64_t> processCpuNanoseconds(pid_t pid) {
    clockid_t clock{};
    timespec time{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &time) != 0) return std::nullopt;
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// ---- helpers -------------------------------------------------------------------------------------------------

struct SvgGlyphClient::Helper {
    pid_t pid = -1;
    int fd = -1;  // our end of the socket that is the helper's standard input and output
    bool busy = false;
    // Documents sent to this helper; it may have dropped some since, and says so.
    std::unordered_set<std::uint64_t> documents;
    // Held by the finisher, busy with a request whose caller stopped waiting.
    bool pending = false;
};

// A started helper: outside the anonymous namespace, since the spawner class holds one.
struct SpawnedSvgHelper {
    pid_t pid;
    int fd;
};

namespace {

std::expected<SpawnedSvgHelper, std::string> spawnHelper(const std::string& path) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::unexpected(std::string("socketpair: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Standard input and output are the socket, errors go nowhere, and nothing else of ours is inherited,
    // whatever another thread opened without O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string parent = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(parent.c_str()), nullptr};
    // One malloc arena and one worker: the address-space limit counts reservations, not use.
    char* envp[] = {const_cast<char*>("MALLOC_ARENA_MAX=1"), const_cast<char*>("RAYON_NUM_THREADS=1"), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        return std::unexpected("the SVG glyph helper " + path + " cannot start: " + std::strerror(spawned));
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return SpawnedSvgHelper{pid, ends[0]};
}

}  // namespace

// Starts helpers from a thread of its own that lives as long as the client: a helper asks to be killed when
// the thread that started it ends, so a helper started by a renderer thread would die with its pane.
class SvgGlyphClient::Spawner {
  public:
    ~Spawner() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    std::expected<SpawnedSvgHelper, std::string> spawn(const std::string& path) {
        std::unique_lock guard(lock_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        // One spawn at a time; each takes a few milliseconds.
        wake_.wait(guard, [&] { return !pending_; });
        pending_ = &path;
        result_.reset();
        wake_.notify_all();
        wake_.wait(guard, [&] { return result_.has_value(); });
        auto result = std::move(*result_);
        result_.reset();
        pending_ = nullptr;
        wake_.notify_all();
        return result;
    }

  private:
    void run() {
        std::unique_lock guard(lock_);
        while (true) {
            wake_.wait(guard, [&] { return stop_ || (pending_ != nullptr && !result_); });
            if (stop_) return;
            const std::string path = *pending_;
            guard.unlock();
            auto spawned = spawnHelper(path);
            guard.lock();
            result_ = std::move(spawned);
            wake_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stop_ = false;
    const std::string* pending_ = nullptr;
    std::optional<std::expected<SpawnedSvgHelper, std::string>> result_;
};

namespace {

enum class Wait { ready, timed_out, canceled };

// A request's deadline on the client's clock. The clock is read only when a wait ends without the socket, so a
// helper that answers at once costs no reading.
class RequestDeadline {
  public:
    RequestDeadline(const MonotonicClock& clock, std::chrono::nanoseconds start, std::chrono::nanoseconds length)
        : clock_(clock), end_(start + length), left_(length) {}
    std::chrono::nanoseconds left() const { return left_; }
    std::chrono::nanoseconds end() const { return end_; }
    void read() { left_ = end_ - std::chrono::nanoseconds(clock_().value_or(0)); }

  private:
    const MonotonicClock& clock_;
    std::chrono::nanoseconds end_;
    std::chrono::nanoseconds left_;
};

// Until the socket is ready for `events`, the deadline passes or the token is cancelled. An answer that is in
// as the deadline passes is taken.
Wait waitFor(int fd, short events, RequestDeadline& deadline, RenderCancel* cancel) {
    while (true) {
        if (cancel != nullptr && cancel->cancelled()) return Wait::canceled;
        if (deadline.left() <= std::chrono::nanoseconds{0}) {
            pollfd socket{fd, events, 0};
            return ::poll(&socket, 1, 0) > 0 && socket.revents != 0 ? Wait::ready : Wait::timed_out;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.left()).count();
        pollfd fds[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->fd() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) return Wait::timed_out;
        if (ready > 0 && fds[0].revents != 0) return Wait::ready;
        deadline.read();
    }
}

}  // namespace

// Outside the anonymous namespace, as a pending request holds one.
struct HelperFailure {
    SvgGlyphOutcome::Kind kind;
    std::string error;
};

// One request's frame out and its reply's frame in, taken as far as the socket lets without waiting: the
// asking thread takes it up to the deadline, and the client's finisher the rest of a starved one. It owns
// what it sends, so it outlives the caller's document.
class HelperRoundTrip {
  public:
    explicit HelperRoundTrip(const svg_protocol::Request& request)
        : frame_(svg_protocol::encodeRequest(request)), request_(request) {
        request_.document = {};
    }
    const svg_protocol::Request& request() const { return request_; }
    // The reply's payload once advance() has read it.
    std::span<const std::uint8_t> reply() const { return payload_; }

    // The events it waits for on the socket, POLLOUT or POLLIN; 0 once the reply is in.
    std::expected<short, HelperFailure> advance(int fd) {
        while (sent_ < frame_.size()) {
            const ssize_t sent = ::send(fd, frame_.data() + sent_, frame_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                sent_ += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno == EAGAIN) return POLLOUT;
            return std::unexpected(HelperFailure{SvgGlyphOutcome::Kind::failed, "the helper ended"});
        }
        // A document may be megabytes, which a request pending for long need not hold once sent.
        if (!frame_.empty()) std::vector<std::uint8_t>().swap(frame_), sent_ = 0;
        if (!length_) {
            if (auto read = receive(fd, {length_bytes_.data() + length_read_, length_bytes_.size() - length_read_});
                !read)
                return std::unexpected(read.error());
            if (length_read_ < length_bytes_.size()) return POLLIN;
            std::uint32_t length = 0;
            std::memcpy(&length, length_bytes_.data(), sizeof length);
            if (length > svg_protocol::maxReplyPayload(request_))
                return std::unexpected(HelperFailure{SvgGlyphOutcome::Kind::failed, "the helper's answer is too long"});
            length_ = length;
            payload_.resize(length);
        }
        if (auto read = receive(fd, {payload_.data() + payload_read_, payload_.size() - payload_read_}); !read)
            return std::unexpected(read.error());
        return payload_read_ < payload_.size() ? POLLIN : 0;
    }

  private:
    // Reads what is there into `bytes`, counted where they belong, up to when it would wait.
    std::expected<void, HelperFailure> receive(int fd, std::span<std::uint8_t> bytes) {
        std::size_t& read = length_ ? payload_read_ : length_read_;
        while (!bytes.empty()) {
            const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
            if (got > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(got));
                read += static_cast<std::size_t>(got);
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return {};
            return std::unexpected(HelperFailure{SvgGlyphOutcome::Kind::failed, "the helper ended"});
        }
        return {};
    }

    std::vector<std::uint8_t> frame_;
    std::size_t sent_ = 0;
    std::array<std::uint8_t, svg_protocol::kLengthBytes> length_bytes_{};
    std::size_t length_read_ = 0;
    std::optional<std::uint32_t> length_;
    std::vector<std::uint8_t> payload_;
    std::size_t payload_read_ = 0;
    svg_protocol::Request request_;
};

namespace {

// Whether one of the process's threads is runnable: on a processor or waiting for one. A helper's main thread
// may sleep while a worker of librsvg's draws.
bool processRunnable(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* listing = ::opendir(tasks.c_str());
    if (listing == nullptr) return false;
    bool runnable = false;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        std::FILE* stat = std::fopen((tasks + "/" + entry->d_name + "/stat").c_str(), "re");
        if (stat == nullptr) continue;
        char line[512];
        const bool got = std::fgets(line, sizeof line, stat) != nullptr;
        std::fclose(stat);
        // The name in parentheses may hold anything, a ')' too: the state follows the last one.
        const char* close = got ? std::strrchr(line, ')') : nullptr;
        if (close != nullptr && close[1] == ' ' && close[2] == 'R') {
            runnable = true;
            break;
        }
    }
    ::closedir(listing);
    return runnable;
}

// Ends a helper for good and reaps it; the words for the log say how it had ended, if it had.
// A helper's peak resident memory so far (VmHWM), in KiB; 0 once it has ended. The exit status's figure would
// not do: it counts the spawning parent's pages, which the child shares until its exec.
long residentPeakKiB(pid_t pid) {
    std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
    if (status == nullptr) return 0;
    char line[256];
    long kib = 0, found = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) found = kib;
    std::fclose(status);
    return found;
}

void notePeak(std::atomic<long>& peak, long kib) {
    long seen = peak.load();
    while (kib > seen && !peak.compare_exchange_weak(seen, kib)) {
    }
}

std::string killHelper(pid_t pid, int fd, std::atomic<long>& peakResidentKiB) {
    notePeak(peakResidentKiB, residentPeakKiB(pid));
    ::close(fd);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        return " (on signal " + std::to_string(WTERMSIG(status)) + ")";
    if (WIFEXITED(status)) return " (with status " + std::to_string(WEXITSTATUS(status)) + ")";
    return "";
}

constexpr std::size_t kDocumentsRemembered = 256;
// Answers of starved requests that no one asked for again: the glyph of a pane that closed or scrolled is not.
constexpr std::size_t kAnswersKept = 16;

constexpr LogScope kSvgClientLog{"font_face"};

SvgGlyphOutcome outcomeOf(SvgGlyphOutcome::Kind kind, std::string error) {
    SvgGlyphOutcome outcome;
    outcome.kind = kind;
    outcome.error = std::move(error);
    return outcome;
}

// A reply's outcome; none for a helper that no longer holds the document, which then goes again.
std::expected<std::optional<SvgGlyphOutcome>, HelperFailure> outcomeOfReply(const HelperRoundTrip& trip) {
    using Kind = SvgGlyphOutcome::Kind;
    auto reply = svg_protocol::decodeReply(trip.reply(), trip.request());
    if (!reply) return std::unexpected(HelperFailure{Kind::failed, "the helper's answer is wrong: " + reply.error()});
    switch (reply->status) {
    case svg_protocol::ReplyStatus::drawn: {
        SvgGlyphOutcome outcome = outcomeOf(Kind::drawn, {});
        outcome.pixels = std::move(reply->pixels);
        return outcome;
    }
    case svg_protocol::ReplyStatus::measured: {
        SvgGlyphOutcome outcome = outcomeOf(Kind::measured, {});
        outcome.ink = reply->ink;
        return outcome;
    }
    case svg_protocol::ReplyStatus::failed:
        return outcomeOf(Kind::refused, std::move(reply->error));
    case svg_protocol::ReplyStatus::document_unknown:
        break;
    }
    return std::nullopt;
}

}  // namespace

// What a request's caller hands over with it when the machine starved its helper.
struct SvgGlyphClient::Asked {
    const std::string& identity;
    std::uint64_t font;
    std::chrono::nanoseconds started;
    std::optional<std::int64_t> cpu_before;
};

// A request whose caller stopped waiting at the deadline while the machine starved its helper; the finisher
// owns it and its helper until it is finished.
struct SvgGlyphClient::Pending {
    Helper* helper;
    std::string identity;
    std::uint64_t font;
    HelperRoundTrip trip;
    short events;  // what the trip waits for on the socket
    std::optional<std::int64_t> cpu_before;
    std::chrono::nanoseconds waited;      // what its caller waited: charged should it fail
    std::chrono::nanoseconds next_check;  // a deadline after the last: its helper is looked at again
};

// Takes starved requests to their end on a thread of its own, which the client owns and joins: reads their
// answers as they come, and at each further deadline without one looks at the helper as the caller did at
// the first, killing one that sleeps or has had its processor time. Its wait on the sockets never holds a
// frame: a caller only ever takes a finished answer or hears that the glyph is pending.
class SvgGlyphClient::Finisher {
  public:
    explicit Finisher(SvgGlyphClient& client) : client_(client), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Finisher() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) ::close(wake_);
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;

    void take(std::unique_ptr<Pending> pending) {
        {
            std::lock_guard guard(lock_);
            incoming_.push_back(std::move(pending));
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake();
    }

  private:
    void wake() {
        const std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    }

    void run() {
        std::vector<std::unique_ptr<Pending>> pending;
        while (true) {
            {
                std::lock_guard guard(lock_);
                // The helpers are the client's, which kills them once this has returned.
                if (stop_) return;
                for (auto& taken : incoming_) pending.push_back(std::move(taken));
                incoming_.clear();
            }
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            std::chrono::nanoseconds wait = std::chrono::seconds(1);
            const std::chrono::nanoseconds before = client_.now();
            for (const auto& request : pending) {
                fds.push_back({request->helper->fd, request->events, 0});
                wait = std::min(wait, request->next_check - before);
            }
            const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            // Nothing pending, it sleeps until woken.
            const int timeout = pending.empty() && wake_ >= 0 ? -1 : static_cast<int>(std::clamp<long long>(milliseconds, 0, 1000));
            ::poll(fds.data(), fds.size(), timeout);
            std::uint64_t count = 0;
            if (wake_ >= 0) (void)!::read(wake_, &count, sizeof count);
            const std::chrono::nanoseconds at = client_.now();
            std::erase_if(pending, [&](const std::unique_ptr<Pending>& request) { return advance(*request, at); });
        }
    }

    // Takes a request as far as it goes now; true once it is finished.
    bool advance(Pending& request, std::chrono::nanoseconds at) {
        using Kind = SvgGlyphOutcome::Kind;
        Helper& helper = *request.helper;
        // Failures count against the font here, as no caller waits to count them.
        const auto fail = [&](const std::string& error) {
            const std::string how = client_.retire(helper);
            client_.chargeFont(request.font, request.waited, true);
            client_.finished(request, outcomeOf(Kind::failed, error + how));
            return true;
        };
        auto step = request.trip.advance(helper.fd);
        if (!step) return fail(step.error().error);
        if (*step != 0) {
            request.events = *step;
            if (at < request.next_check) return false;
            if (!client_.starved(helper.pid, request.cpu_before)) return fail("the helper timed out");
            request.next_check = at + client_.options_.deadline;
            return false;
        }
        const std::optional<std::int64_t> cpuAfter = client_.options_.helper_cpu_clock(helper.pid);
        auto outcome = outcomeOfReply(request.trip);
        if (!outcome) return fail(outcome.error().error);
        if (!*outcome) {
            // Asked again, the glyph goes in a new request with its document.
            helper.documents.erase(request.trip.request().document_key);
        } else if (request.cpu_before && cpuAfter &&
                   std::chrono::nanoseconds(*cpuAfter - *request.cpu_before) >= kSlowRequest) {
            client_.chargeFont(request.font, std::chrono::nanoseconds(*cpuAfter - *request.cpu_before), false);
        }
        client_.finished(request, std::move(*outcome));
        return true;
    }

    SvgGlyphClient& client_;
    int wake_;
    std::mutex lock_;
    bool stop_ = false;
    std::vector<std::unique_ptr<Pending>> incoming_;
    std::thread thread_;
};

SvgGlyphClient::SvgGlyphClient(Options options)
    : options_(std::move(options)), spawner_(std::make_unique<Spawner>()), finisher_(std::make_unique<Finisher>(*this)) {
    if (!options_.clock) options_.clock = monotonicNanoseconds;
    if (!options_.helper_cpu_clock) options_.helper_cpu_clock = processCpuNanoseconds;
}

SvgGlyphClient::~SvgGlyphClient() {
    // First the finisher, which uses the helpers it holds until its thread is joined.
    finisher_.reset();
    std::lock_guard guard(lock_);
    for (auto& helper : helpers_)
        if (helper->pid > 0) killHelper(helper->pid, helper->fd, peak_resident_kib_);
    helpers_.clear();
}

std::string SvgGlyphClient::defaultHelperPath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "vessa-svg-glyph";
    std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/') + 1) + "vessa-svg-glyph";
}

SvgGlyphClient::Helper* SvgGlyphClient::acquire(RenderCancel* cancel) {
    std::unique_lock guard(lock_);
    while (true) {
        for (auto& helper : helpers_) {
            if (!helper->busy) {
                helper->busy = true;
                return helper.get();
            }
        }
        if (helpers_.size() < std::max<std::size_t>(options_.max_helpers, 1)) {
            helpers_.push_back(std::make_unique<Helper>());
            helpers_.back()->busy = true;
            return helpers_.back().get();
        }
        if (cancel != nullptr && cancel->cancelled()) return nullptr;
        // A starved request may take its helper for long: the glyph waits for a later frame instead.
        if (std::ranges::all_of(helpers_, [](const auto& helper) { return helper->pending; })) return nullptr;
        idle_.wait_for(guard, std::chrono::milliseconds(20));
    }
}

std::string SvgGlyphClient::retire(Helper& helper) {
    const std::string how = killHelper(helper.pid, helper.fd, peak_resident_kib_);
    {
        // The list of helper processes reads it meanwhile.
        std::lock_guard guard(lock_);
        helper.pid = -1;
    }
    helper.documents.clear();
    return how;
}

void SvgGlyphClient::release(Helper* helper) {
    {
        std::lock_guard guard(lock_);
        helper->busy = false;
    }
    idle_.notify_one();
}

std::chrono::nanoseconds SvgGlyphClient::now() const {
    // Read as 0 when it cannot be read, which CLOCK_MONOTONIC never is.
    return std::chrono::nanoseconds(options_.clock().value_or(0));
}

bool SvgGlyphClient::faceGivenUp() {
    std::lock_guard guard(rest_lock_);
    const std::chrono::nanoseconds at = now();
    // A face whose last glyph was still in the helper when the rest began counts towards nothing.
    if (rest_until_ && at < *rest_until_) return false;
    std::erase_if(faces_given_up_, [&](std::chrono::nanoseconds when) { return at - when >= kRestWindow; });
    faces_given_up_.push_back(at);
    if (faces_given_up_.size() < static_cast<std::size_t>(kFacesBeforeRest)) return false;
    faces_given_up_.clear();
    rest_until_ = at + kRest;
    return true;
}

bool SvgGlyphClient::givenUp(const FontAccount& account) {
    return account.failures >= kFailuresPerFace || account.charged > kFaceBudget;
}

bool SvgGlyphClient::fontGivenUp(std::uint64_t font) {
    std::lock_guard guard(rest_lock_);
    const auto found = fonts_.find(font);
    return found != fonts_.end() && givenUp(found->second);
}

std::chrono::nanoseconds SvgGlyphClient::fontTimeLeft(std::uint64_t font) {
    std::lock_guard guard(rest_lock_);
    const auto found = fonts_.find(font);
    return found == fonts_.end() ? std::chrono::nanoseconds(kFaceBudget) : kFaceBudget - found->second.charged;
}

bool SvgGlyphClient::chargeFont(std::uint64_t font, std::chrono::nanoseconds charged, bool failed) {
    bool givenUpNow = false;
    {
        std::lock_guard guard(rest_lock_);
        FontAccount& account = fonts_[font];
        // Another glyph of the font may have been in a helper too and given it up first.
        const bool before = givenUp(account);
        account.charged += charged;
        if (failed && account.failures < kFailuresPerFace) ++account.failures;
        givenUpNow = !before && givenUp(account);
    }
    if (!givenUpNow || !faceGivenUp()) return false;
    kSvgClientLog.warning("SVG glyphs drawn from their outlines instead for {} s: {} fonts were given up within {} s",
                          kRest.count(), kFacesBeforeRest, kRestWindow.count());
    return true;
}

bool SvgGlyphClient::firstFontLine(std::uint64_t font) {
    std::lock_guard guard(rest_lock_);
    return !std::exchange(fonts_[font].logged, true);
}

SvgGlyphClient::FontAccount SvgGlyphClient::fontAccount(std::uint64_t font) {
    std::lock_guard guard(rest_lock_);
    const auto found = fonts_.find(font);
    return found == fonts_.end() ? FontAccount{} : found->second;
}

std::chrono::nanoseconds SvgGlyphClient::restLeft() {
    std::lock_guard guard(rest_lock_);
    if (!rest_until_) return {};
    return std::max(*rest_until_ - now(), std::chrono::nanoseconds{0});
}

bool SvgGlyphClient::resting() {
    std::lock_guard guard(rest_lock_);
    if (!rest_until_) return false;
    if (now() < *rest_until_) return true;
    rest_until_.reset();
    return false;
}

long SvgGlyphClient::peakResidentKiB() {
    for (const pid_t pid : helperProcesses()) notePeak(peak_resident_kib_, residentPeakKiB(pid));
    return peak_resident_kib_.load();
}

std::vector<pid_t> SvgGlyphClient::helperProcesses() {
    std::lock_guard guard(lock_);
    std::vector<pid_t> pids;
    for (auto& helper : helpers_)
        if (helper->pid > 0) pids.push_back(helper->pid);
    return pids;
}

SvgGlyphOutcome SvgGlyphClient::draw(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em,
                                     const SvgCanvasTransform& transform, std::uint32_t width, std::uint32_t height) {
    svg_protocol::Request request;
    request.kind = svg_protocol::RequestKind::draw;
    request.document_key = document.key;
    request.glyph = glyph;
    request.units_per_em = units_per_em;
    request.transform = transform;
    request.width = width;
    request.height = height;
    if (width == 0 || height == 0 || width > svg_protocol::kMaxCanvasSide || height > svg_protocol::kMaxCanvasSide)
        return outcomeOf(SvgGlyphOutcome::Kind::refused, "the glyph's canvas is too large");
    return this->request(request, document);
}

SvgGlyphOutcome SvgGlyphClient::measure(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em) {
    svg_protocol::Request request;
    request.kind = svg_protocol::RequestKind::measure;
    request.document_key = document.key;
    request.glyph = glyph;
    request.units_per_em = units_per_em;
    return this->request(request, document);
}

std::size_t SvgGlyphClient::maxDocumentBytes() { return svg_protocol::kMaxDocumentBytes; }

std::string SvgGlyphClient::documentTooLarge() {
    return "the document is larger than " + std::to_string(svg_protocol::kMaxDocumentBytes >> 20) + " MiB";
}

SvgGlyphOutcome SvgGlyphClient::request(svg_protocol::Request request, const SvgDocumentRef& document) {
    using Kind = SvgGlyphOutcome::Kind;
    if (document.bytes.empty()) return outcomeOf(Kind::refused, "the document is empty");
    if (document.bytes.size() > maxDocumentBytes()) return outcomeOf(Kind::refused, documentTooLarge());
    if (!(request.units_per_em > 0 && request.units_per_em < 1e9)) return outcomeOf(Kind::refused, "the font has no units per em");
    RenderCancel* cancel = RenderCancel::current();
    if (cancel != nullptr && cancel->cancelled()) return outcomeOf(Kind::canceled, "canceled");
    // The request's frame without its document names it: asked again, a starved one is not sent twice.
    const std::vector<std::uint8_t> frame = svg_protocol::encodeRequest(request);
    const std::string identity(frame.begin(), frame.end());
    if (auto earlier = claim(identity)) return std::move(*earlier);
    Helper* helper = acquire(cancel);
    if (helper == nullptr) {
        if (cancel != nullptr && cancel->cancelled()) return outcomeOf(Kind::canceled, "canceled");
        return outcomeOf(Kind::pending, "every helper finishes a glyph that the machine starved");
    }
    struct Release {
        SvgGlyphClient& client;
        Helper* helper;
        bool handed_over = false;
        ~Release() {
            if (!handed_over) client.release(helper);
        }
    } releasing{*this, helper};

    // A helper that ended while idle (killed from outside, or by the limits after its last answer) is
    // replaced without blame. An idle helper never writes, so a socket with something to read (its end) or
    // hung up says the same as its exit.
    if (helper->pid > 0) {
        pollfd idle{helper->fd, POLLIN | POLLRDHUP, 0};
        bool ended = ::poll(&idle, 1, 0) != 0;
        if (ended) {
            killHelper(helper->pid, helper->fd, peak_resident_kib_);
        } else if (::waitpid(helper->pid, nullptr, WNOHANG) == helper->pid) {
            ::close(helper->fd);  // reaped already
            ended = true;
        }
        if (ended) {
            helper->pid = -1;
            helper->documents.clear();
        }
    }
    if (helper->pid <= 0) {
        auto spawned = spawner_->spawn(options_.helper_path);
        if (!spawned) return outcomeOf(Kind::failed, spawned.error());
        helper->pid = spawned->pid;
        helper->fd = spawned->fd;
    }
    const pid_t pid = helper->pid;
    const std::optional<std::int64_t> cpuBefore = options_.helper_cpu_clock(pid);
    const std::chrono::nanoseconds started = now();
    SvgGlyphOutcome outcome =
        exchange(*helper, std::move(request), document.bytes, Asked{identity, document.font, started, cpuBefore}, cancel);
    outcome.helper_time = std::max(now() - started, std::chrono::nanoseconds{0});
    // A helper that failed (killed already) is charged the whole wait, as its failure counts too. A starved
    // one is charged nothing: the finisher charges what it comes to.
    if (outcome.kind == Kind::pending) {
        releasing.handed_over = true;
    } else if (outcome.kind == Kind::failed) {
        outcome.charged_time = outcome.helper_time;
    } else if (outcome.kind != Kind::canceled) {
        const std::optional<std::int64_t> cpuAfter = options_.helper_cpu_clock(pid);
        // Unreadable (which a running child's never is), the wall time stands in.
        const std::chrono::nanoseconds cpu = cpuBefore && cpuAfter ? std::chrono::nanoseconds(*cpuAfter - *cpuBefore)
                                                                   : outcome.helper_time;
        if (cpu >= kSlowRequest) outcome.charged_time = cpu;
    }
    return outcome;
}

// The request and its answer over a running helper, which is killed when it fails. At the deadline a starved
// helper is handed to the finisher with the request, and the outcome is pending.
SvgGlyphOutcome SvgGlyphClient::exchange(Helper& helper, svg_protocol::Request request,
                                         std::span<const std::uint8_t> document, const Asked& asked,
                                         RenderCancel* cancel) {
    using Kind = SvgGlyphOutcome::Kind;
    const auto fail = [&](HelperFailure failure) { return outcomeOf(failure.kind, failure.error + retire(helper)); };
    bool sendDocument = !helper.documents.contains(request.document_key);
    for (int attempt = 0; attempt < 2; ++attempt) {
        request.document = sendDocument ? document : std::span<const std::uint8_t>{};
        HelperRoundTrip trip(request);
        // Failing, the helper is killed and forgets it with the rest.
        if (sendDocument) {
            if (helper.documents.size() >= kDocumentsRemembered) helper.documents.clear();
            helper.documents.insert(request.document_key);
        }
        RequestDeadline deadline(options_.clock, attempt == 0 ? asked.started : now(), options_.deadline);
        while (true) {
            auto step = trip.advance(helper.fd);
            if (!step) return fail(step.error());
            if (*step == 0) break;
            const Wait waited = waitFor(helper.fd, *step, deadline, cancel);
            if (waited == Wait::ready) continue;
            if (waited == Wait::canceled) return fail({Kind::canceled, "canceled"});
            if (!starved(helper.pid, asked.cpu_before)) return fail({Kind::failed, "the helper timed out"});
            auto pending = std::make_unique<Pending>(Pending{.helper = &helper,
                                                             .identity = asked.identity,
                                                             .font = asked.font,
                                                             .trip = std::move(trip),
                                                             .events = *step,
                                                             .cpu_before = asked.cpu_before,
                                                             .waited = deadline.end() - asked.started,
                                                             .next_check = deadline.end() + options_.deadline});
            {
                std::lock_guard guard(lock_);
                helper.pending = true;
                pending_.insert(asked.identity);
            }
            finisher_->take(std::move(pending));
            return outcomeOf(Kind::pending, "the machine starved the helper");
        }
        auto outcome = outcomeOfReply(trip);
        if (!outcome) return fail(outcome.error());
        if (*outcome) return std::move(**outcome);
        helper.documents.erase(request.document_key);
        sendDocument = true;
    }
    return fail({Kind::failed, "the helper keeps losing the document"});
}

// A helper that waits for a processor (one of its threads is runnable) and has had less than the processor
// budget for this request got too little of the machine: a document that makes it spin is not starved once
// it has had the budget, and one that makes it sleep, block or page is not runnable.
bool SvgGlyphClient::starved(pid_t pid, std::optional<std::int64_t> cpu_before) {
    const std::optional<std::int64_t> cpu = options_.helper_cpu_clock(pid);
    if (!cpu_before || !cpu || std::chrono::nanoseconds(*cpu - *cpu_before) >= processorBudget()) return false;
    return processRunnable(pid);
}

std::optional<SvgGlyphOutcome> SvgGlyphClient::claim(const std::string& identity) {
    std::lock_guard guard(lock_);
    const auto answer = std::ranges::find(answers_, identity, &std::pair<std::string, SvgGlyphOutcome>::first);
    if (answer != answers_.end()) {
        SvgGlyphOutcome outcome = std::move(answer->second);
        answers_.erase(answer);
        return outcome;
    }
    if (pending_.contains(identity)) return outcomeOf(SvgGlyphOutcome::Kind::pending, "the helper still draws the glyph");
    return std::nullopt;
}

// A finished starved request: its answer waits for its glyph to be asked again (none when its helper no
// longer held the document), and its helper is free.
void SvgGlyphClient::finished(Pending& pending, std::optional<SvgGlyphOutcome> outcome) {
    {
        std::lock_guard guard(lock_);
        pending_.erase(pending_.find(pending.identity));
        if (outcome) {
            // The finisher charged the font; the caller waited for none of it.
            outcome->accounted = true;
            outcome->charged_time = {};
            outcome->helper_time = {};
            if (answers_.size() >= kAnswersKept) answers_.erase(answers_.begin());
            answers_.emplace_back(pending.identity, std::move(*outcome));
        }
        pending.helper->pending = false;
        pending.helper->busy = false;
    }
    idle_.notify_one();
}

}  // namespace vessa::font
