/*
 * Runs screen searches on a thread of its own around an event loop. Other threads send needle
 * changes and selection steps through a mailbox plus a wakeup port, which wakeupCallback drains,
 * and a repeating timer feeds the search from the terminal every kRefreshMilliseconds. Between
 * loop turns main ticks the searches and reports totals, viewport matches, selection and
 * completion through the callback, each only when it changed. Calls that read the terminal (feed,
 * select, teardown) take terminalLock_, and stop() joins the thread before tearing the search
 * down.
 */
#include "search/search_thread.h"

#include <pthread.h>

#include <cstring>
#include <new>

#include "os/alternate_signal_stack.h"
#include "os/log.h"
#include "screen/page_iterator.h"

namespace vessa {
namespace {

constexpr LogScope kLog{"search_thread"};
constexpr LogScope kSurfaceLog{"surface"};
constexpr ScreenKey kKeys[] = {ScreenKey::Primary, ScreenKey::Alternate};

bool rowsOverlap(const MatchHighlight::Chunk& chunk, const RowChunk& rows) {
    // Row ranges are half-open: a chunk on rows 3 to 5 (end 5) overlaps viewport rows 4 to 10 but
    // not rows starting at 5.
    return chunk.node == rows.node && chunk.start < rows.end && rows.start < chunk.end;
}

}  // namespace

SearchNeedle SearchNeedle::copyOf(std::string_view text) {
    // Up to 255 bytes are copied inline because the length must fit the uint8_t field; longer
    // needles get a heap copy.
    if (text.size() <= 255) {
        Small small;
        std::memcpy(small.bytes.data(), text.data(), text.size());
        small.length = static_cast<std::uint8_t>(text.size());
        return {small};
    }
    Owned owned{std::make_unique<char[]>(text.size()), text.size()};
    std::memcpy(owned.bytes.get(), text.data(), text.size());
    return {std::move(owned)};
}

std::string_view SearchNeedle::view() const {
    if (const auto* small = std::get_if<Small>(&value)) return {small->bytes.data(), small->length};
    if (const auto* borrowed = std::get_if<Borrowed>(&value)) return {borrowed->bytes, borrowed->length};
    const auto& owned = std::get<Owned>(value);
    return {owned.bytes.get(), owned.length};
}

std::expected<std::unique_ptr<SearchThread>, Error> SearchThread::init(std::mutex& terminalLock,
                                                                       TerminalState& terminal,
                                                                       EventCallback callback, void* userdata) {
    // nothrow allocation turns failure into Error::OutOfMemory. On any later failure the
    // unique_ptr destroys the partly built thread, whose stop() finds no running thread and no
    // search.
    std::unique_ptr<SearchThread> thread(new (std::nothrow) SearchThread(terminalLock, terminal, callback, userdata));
    if (!thread) return std::unexpected(Error::OutOfMemory);
    thread->mailbox_.reset(new (std::nothrow) SearchMailbox());
    if (!thread->mailbox_) return std::unexpected(Error::OutOfMemory);
    auto loop = EventLoop::init();
    if (!loop) return std::unexpected(loop.error());
    thread->loop_ = std::move(*loop);
    auto mailboxPort = LoopWakeup::init();
    if (!mailboxPort) return std::unexpected(mailboxPort.error());
    thread->mailboxPort_.emplace(std::move(*mailboxPort));
    auto stopPort = LoopWakeup::init();
    if (!stopPort) return std::unexpected(stopPort.error());
    thread->stopPort_.emplace(std::move(*stopPort));
    // Handles are kept so that send() and stop() can notify from other threads.
    thread->mailboxHandle_ = thread->mailboxPort_->handle();
    thread->stopHandle_ = thread->stopPort_->handle();
    return thread;
}

SearchThread::~SearchThread() { stop(); }

void SearchThread::start() {
    // Starting again does nothing while the thread is joinable.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { main(); });
}

void SearchThread::stop() {
    if (thread_.joinable()) {
        // A failed notify is only logged; join still waits for the loop to end.
        if (auto notified = stopHandle_.notify(); !notified) {
            kSurfaceLog.error("error notifying search thread to stop, may stall err={}", notified.error());
        }
        thread_.join();
    }
    // Torn down only after the join and under the terminal lock, so the search thread is no longer
    // using it. A second call finds no thread and no search.
    if (search_) {
        std::lock_guard lock(terminalLock_);
        teardown();
    }
}

void SearchThread::send(SearchMessage message) {
    // Blocks without limit while the mailbox is full.
    mailbox_->push(std::move(message), PushTimeout::forever());
    // If notifying fails, the message stays queued and is handled on a later wakeup.
    if (auto notified = mailboxHandle_.notify(); !notified) {
        kSurfaceLog.warning("error notifying search thread err={}", notified.error());
    }
}

void SearchThread::emit(SearchEvent event) const {
    if (callback_) callback_(event, userdata_);
}

void SearchThread::main() {
    AlternateSignalStack alternateStack;
    ::pthread_setname_np(::pthread_self(), "search");

    wakeupOperation_.args = loop_op::Wakeup{mailboxPort_->fd()};
    wakeupOperation_.userdata = this;
    wakeupOperation_.callback = wakeupCallback;
    stopOperation_.args = loop_op::Wakeup{stopPort_->fd()};
    stopOperation_.userdata = this;
    stopOperation_.callback = stopCallback;
    loop_->add(wakeupOperation_);
    loop_->add(stopOperation_);
    // Messages pushed before the thread ran have notified already; make sure they are seen.
    if (auto notified = mailboxPort_->notify(); !notified) {
        kLog.warning("search thread err={}", notified.error());
        return;
    }
    refreshEnabled_ = true;
    // Arms the repeating refresh unless a timer from an earlier run is still active.
    if (refreshOperation_.state() != LoopOperationState::Active) {
        loop_->timer(refreshOperation_, kRefreshMilliseconds, this, refreshCallback);
    }

    while (!loop_->stopped()) {
        RunMode mode = RunMode::Once;
        if (search_) {
            report();
            // While any search is unfinished the loop is only polled, so ticking goes on between
            // events. Once all are complete, or with no search, it waits for a message, timer or
            // stop.
            mode = tickAll() ? RunMode::Once : RunMode::NoWait;
        }
        if (auto ran = loop_->run(mode); !ran) {
            // A failing loop ends the thread, and the callback gets Quit first.
            emit({SearchEvent::Quit{}});
            kLog.warning("search thread err={}", ran.error());
            refreshEnabled_ = false;
            return;
        }
    }
    refreshEnabled_ = false;
    // Messages left after the stop are discarded unhandled.
    while (mailbox_->pop()) {
    }
    emit({SearchEvent::Quit{}});
}

// One step of every unfinished screen search; returns whether all of them are complete.
bool SearchThread::tickAll() {
    bool progress = false;
    bool needScrollback = false;
    bool complete = true;
    for (ScreenKey key : kKeys) {
        ScreenSearch* search = search_->search(key);
        if (!search) continue;
        // Complete searches are not ticked.
        if (search->state() != ScreenSearch::State::Complete) progress = search->tick() || progress;
        needScrollback = needScrollback || search->state() == ScreenSearch::State::NeedScrollback;
        complete = complete && search->state() == ScreenSearch::State::Complete;
    }
    // Feeding takes the terminal lock, so it happens only when no search advanced alone and one
    // waits for older pages.
    if (!progress && needScrollback) {
        std::lock_guard lock(terminalLock_);
        search_->feed(terminal_);
    }
    // True when every existing search is complete, which lets main wait instead of poll.
    return complete && !needScrollback;
}

void SearchThread::report() {
    // Without a callback nothing is reported and reported_ stays as it is.
    if (!callback_) return;
    const std::optional<ScreenKey> key = search_->activeKey();
    ScreenSearch* active = key ? search_->search(*key) : nullptr;
    if (active) {
        const std::uint64_t total = active->total();
        // Totals are sent only on change, so ticks that find nothing new send nothing.
        if (reported_.total != total) {
            reported_.total = total;
            emit({SearchEvent::Total{total}});
        }
        if (search_->viewportChanged) {
            // Cleared before draining the viewport window so each change is sent once; an
            // allocation failure drops that update.
            search_->viewportChanged = false;
            try {
                std::vector<MatchHighlight> matches;
                while (const MatchHighlight* match = search_->viewportWindow().next()) matches.push_back(*match);
                emit({SearchEvent::Viewport{matches}});
            } catch (const std::bad_alloc&) {
                kLog.warning("error collecting viewport matches err={}", Error::OutOfMemory);
            }
        }
        if (const MatchHighlight* match = active->selectedMatch()) {
            const auto& first = match->chunks.front();
            const auto& last = match->chunks.back();
            // Compared by index and both end cells, so the same index at a moved position is
            // reported again.
            const Reported::Selection now{*active->selectedIndex(), first.node, first.start, match->firstX,
                                          last.node, static_cast<std::uint16_t>(last.end - 1), match->lastX};
            if (reported_.selected != now) {
                reported_.selected = now;
                emit({SearchEvent::Selected{SearchEvent::Selected::Match{now.index, match}}});
            }
        } else if (reported_.selected) {
            reported_.selected.reset();
            emit({SearchEvent::Selected{}});
        }
    }
    // Completion is sent once per search, when every screen search that exists is complete.
    if (!reported_.complete) {
        bool complete = true;
        for (ScreenKey k : kKeys) {
            if (ScreenSearch* search = search_->search(k)) {
                complete = complete && search->state() == ScreenSearch::State::Complete;
            }
        }
        if (complete) {
            reported_.complete = true;
            emit({SearchEvent::Complete{}});
        }
    }
}

LoopAction SearchThread::wakeupCallback(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    auto& self = *static_cast<SearchThread*>(userdata);
    // A failed wakeup is logged and rearmed so later messages still get through.
    if (!result) {
        kLog.warning("error in wakeup err={}", result.error());
        return LoopAction::Rearm;
    }
    self.mailboxPort_->drain();
    while (auto message = self.mailbox_->pop()) {
        try {
            self.handle(*message);
        } catch (const std::bad_alloc&) {
            kLog.warning("error draining mailbox err={}", Error::OutOfMemory);
            // An allocation failure drops the message being handled and leaves the rest queued for
            // a later wakeup.
            break;
        }
    }
    return LoopAction::Rearm;
}

void SearchThread::handle(SearchMessage& message) {
    if (auto* change = std::get_if<SearchMessage::ChangeNeedle>(&message.value)) {
        changeNeedle(change->needle.view());
    } else {
        // Any message that is not a needle change is a selection step.
        select(std::get<SearchMessage::Select>(message.value).downward);
    }
}

void SearchThread::changeNeedle(std::string_view needle) {
    const std::string_view current = search_ ? std::string_view(search_->needle()) : std::string_view();
    // ASCII case is folded, so "Needle" after "needle" keeps the running search and its results.
    if (equalFoldingAscii(current, needle)) return;
    if (search_) {
        {
            std::lock_guard lock(terminalLock_);
            teardown();
        }
        // Listeners are told the old results are gone; these are sent outside the terminal lock.
        emit({SearchEvent::Total{0}});
        emit({SearchEvent::Selected{}});
        emit({SearchEvent::Viewport{}});
    }
    // An empty needle ends searching, with no search left after teardown.
    if (needle.empty()) return;
    search_ = std::make_unique<TerminalSearch>(needle);
    // Fresh report state, so the new search's first total, selection and completion are sent even
    // if they equal the old ones.
    reported_ = {};
    std::lock_guard lock(terminalLock_);
    search_->feed(terminal_);
}

void SearchThread::select(bool downward) {
    if (!search_) return;
    std::lock_guard lock(terminalLock_);
    // Fed first so the step works on the terminal's current content.
    search_->feed(terminal_);
    ScreenSearch* active = search_->activeKey() ? search_->search(*search_->activeKey()) : nullptr;
    if (!active) return;
    auto selected = active->select(downward);
    if (!selected) {
        kLog.warning("error draining mailbox err={}", selected.error());
        return;
    }
    const MatchHighlight* match = active->selectedMatch();
    if (!match) return;
    // Cleared so the next report sends the selection even if it did not move, e.g. a single match
    // selected again.
    reported_.selected.reset();
    Screen& screen = active->screen();
    PageList& list = screen.pages();
    bool visible = false;
    // The match counts as visible if any of its chunks overlaps any viewport row.
    PageIterator rows = PageIterator::withCount(Direction::Forward, list.topLeft(PointTag::Viewport), list.rows());
    while (auto chunk = rows.next()) {
        for (const auto& part : match->chunks) visible = visible || rowsOverlap(part, *chunk);
    }
    if (visible) return;
    screen.images.dirty = true;
    // Scrolls the viewport to the match's first row, column 0.
    list.scroll(ViewportScroll::toPin(Pin{match->chunks.front().node, match->chunks.front().start, 0, false}));
}

void SearchThread::teardown() {
    // Callers hold terminalLock_; stop and changeNeedle lock before calling.
    if (!search_) return;
    search_->teardown(terminal_);
    search_.reset();
}

LoopAction SearchThread::refreshCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult) {
    auto* self = static_cast<SearchThread*>(userdata);
    // Without userdata the timer is not rearmed.
    if (!self) {
        kLog.warning("refresh callback fired without data set");
        return LoopAction::Disarm;
    }
    if (self->search_) {
        std::lock_guard lock(self->terminalLock_);
        self->search_->feed(self->terminal_);
    }
    // The timer is rearmed by hand while refresh is enabled, so the operation itself is always
    // disarmed. Once main clears refreshEnabled_, the chain ends.
    if (self->refreshEnabled_) loop.timer(operation, kRefreshMilliseconds, self, refreshCallback);
    return LoopAction::Disarm;
}

LoopAction SearchThread::stopCallback(void* userdata, EventLoop& loop, LoopOperation&, LoopResult) {
    static_cast<SearchThread*>(userdata)->stopPort_->drain();
    // Stopping the loop ends main's while, which then drains the mailbox and emits Quit.
    loop.stop();
    return LoopAction::Disarm;
}

}  // namespace vessa
