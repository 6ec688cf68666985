#include "font/grid/svg_glyph_client.h"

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

using Clock = std::chrono::steady_clock;

enum class Wait { ready, timed_out, canceled };

// Until the socket is ready for `events`, the deadline passes or the token is cancelled.
Wait waitFor(int fd, short events, Clock::time_point deadline, RenderCancel* cancel) {
    while (true) {
        if (cancel != nullptr && cancel->cancelled()) return Wait::canceled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::timed_out;
        pollfd fds[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->fd() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) return Wait::timed_out;
        if (ready > 0 && fds[0].revents != 0) return Wait::ready;
    }
}

struct Failure {
    SvgGlyphOutcome::Kind kind;
    std::string error;
};

std::expected<void, Failure> sendAll(int fd, std::span<const std::uint8_t> bytes, Clock::time_point deadline,
                                     RenderCancel* cancel) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN) return std::unexpected(Failure{SvgGlyphOutcome::Kind::failed, "the helper ended"});
        switch (waitFor(fd, POLLOUT, deadline, cancel)) {
        case Wait::ready: break;
        case Wait::timed_out: return std::unexpected(Failure{SvgGlyphOutcome::Kind::failed, "the helper timed out"});
        case Wait::canceled: return std::unexpected(Failure{SvgGlyphOutcome::Kind::canceled, "canceled"});
        }
    }
    return {};
}

std::expected<void, Failure> receiveAll(int fd, std::span<std::uint8_t> bytes, Clock::time_point deadline,
                                        RenderCancel* cancel) {
    while (!bytes.empty()) {
        const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (got > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) return std::unexpected(Failure{SvgGlyphOutcome::Kind::failed, "the helper ended"});
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(Failure{SvgGlyphOutcome::Kind::failed, "the helper ended"});
        switch (waitFor(fd, POLLIN, deadline, cancel)) {
        case Wait::ready: break;
        case Wait::timed_out: return std::unexpected(Failure{SvgGlyphOutcome::Kind::failed, "the helper timed out"});
        case Wait::canceled: return std::unexpected(Failure{SvgGlyphOutcome::Kind::canceled, "canceled"});
        }
    }
    return {};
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

}  // namespace

SvgGlyphClient::SvgGlyphClient(Options options) : options_(std::move(options)), spawner_(std::make_unique<Spawner>()) {
    if (!options_.clock) options_.clock = monotonicNanoseconds;
    if (!options_.helper_cpu_clock) options_.helper_cpu_clock = processCpuNanoseconds;
}

SvgGlyphClient::~SvgGlyphClient() {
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
        idle_.wait_for(guard, std::chrono::milliseconds(20));
    }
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
    return givenUpNow && faceGivenUp();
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

namespace {

SvgGlyphOutcome outcomeOf(SvgGlyphOutcome::Kind kind, std::string error) {
    SvgGlyphOutcome outcome;
    outcome.kind = kind;
    outcome.error = std::move(error);
    return outcome;
}

}  // namespace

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
    return this->request(request, document.bytes);
}

SvgGlyphOutcome SvgGlyphClient::measure(const SvgDocumentRef& document, std::uint16_t glyph, double units_per_em) {
    svg_protocol::Request request;
    request.kind = svg_protocol::RequestKind::measure;
    request.document_key = document.key;
    request.glyph = glyph;
    request.units_per_em = units_per_em;
    return this->request(request, document.bytes);
}

std::size_t SvgGlyphClient::maxDocumentBytes() { return svg_protocol::kMaxDocumentBytes; }

std::string SvgGlyphClient::documentTooLarge() {
    return "the document is larger than " + std::to_string(svg_protocol::kMaxDocumentBytes >> 20) + " MiB";
}

SvgGlyphOutcome SvgGlyphClient::request(svg_protocol::Request request, std::span<const std::uint8_t> document) {
    using Kind = SvgGlyphOutcome::Kind;
    if (document.empty()) return outcomeOf(Kind::refused, "the document is empty");
    if (document.size() > maxDocumentBytes()) return outcomeOf(Kind::refused, documentTooLarge());
    if (!(request.units_per_em > 0 && request.units_per_em < 1e9)) return outcomeOf(Kind::refused, "the font has no units per em");
    RenderCancel* cancel = RenderCancel::current();
    if (cancel != nullptr && cancel->cancelled()) return outcomeOf(Kind::canceled, "canceled");
    Helper* helper = acquire(cancel);
    if (helper == nullptr) return outcomeOf(Kind::canceled, "canceled");
    struct Release {
        SvgGlyphClient& client;
        Helper* helper;
        ~Release() { client.release(helper); }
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
    SvgGlyphOutcome outcome = exchange(*helper, std::move(request), document, cancel);
    outcome.helper_time = std::max(now() - started, std::chrono::nanoseconds{0});
    // A helper that failed (killed already) is charged the whole wait, as its failure counts too.
    if (outcome.kind == Kind::failed) {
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

// The request and its answer over a running helper, which is killed when it fails.
SvgGlyphOutcome SvgGlyphClient::exchange(Helper& helper, svg_protocol::Request request,
                                         std::span<const std::uint8_t> document, RenderCancel* cancel) {
    using Kind = SvgGlyphOutcome::Kind;
    const auto fail = [&](Failure failure) {
        const std::string how = killHelper(helper.pid, helper.fd, peak_resident_kib_);
        helper.pid = -1;
        helper.documents.clear();
        return outcomeOf(failure.kind, failure.error + how);
    };
    bool sendDocument = !helper.documents.contains(request.document_key);
    for (int attempt = 0; attempt < 2; ++attempt) {
        request.document = sendDocument ? document : std::span<const std::uint8_t>{};
        const auto deadline = Clock::now() + options_.deadline;
        const std::vector<std::uint8_t> frame = svg_protocol::encodeRequest(request);
        if (auto sent = sendAll(helper.fd, frame, deadline, cancel); !sent) return fail(sent.error());
        if (sendDocument) {
            if (helper.documents.size() >= kDocumentsRemembered) helper.documents.clear();
            helper.documents.insert(request.document_key);
        }
        std::uint32_t length = 0;
        if (auto got = receiveAll(helper.fd, {reinterpret_cast<std::uint8_t*>(&length), sizeof length}, deadline, cancel);
            !got)
            return fail(got.error());
        if (length > svg_protocol::maxReplyPayload(request))
            return fail({Kind::failed, "the helper's answer is too long"});
        std::vector<std::uint8_t> payload(length);
        if (auto got = receiveAll(helper.fd, payload, deadline, cancel); !got) return fail(got.error());
        auto reply = svg_protocol::decodeReply(payload, request);
        if (!reply) return fail({Kind::failed, "the helper's answer is wrong: " + reply.error()});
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
            helper.documents.erase(request.document_key);
            sendDocument = true;
            break;
        }
    }
    return fail({Kind::failed, "the helper keeps losing the document"});
}

}  // namespace vessa::font
