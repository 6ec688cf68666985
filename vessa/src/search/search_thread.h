#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "os/blocking_queue.h"
#include "os/errors.h"
#include "os/event_loop.h"
#include "os/loop_operation.h"
#include "os/loop_wakeup.h"
#include "search/sliding_window.h"
#include "search/terminal_search.h"
#include "terminal/terminal_state.h"

namespace vessa {

// A needle as the sender hands it over: short ones inside the message, longer ones borrowed (the
// sender keeps the bytes alive until the thread handled the message) or owned (freed with the
// message, whatever happens to it).
struct SearchNeedle {
    struct Small {
        std::array<char, 255> bytes{};
        std::uint8_t length = 0;
    };
    struct Borrowed {
        const char* bytes = nullptr;
        std::size_t length = 0;
    };
    struct Owned {
        std::unique_ptr<char[]> bytes;
        std::size_t length = 0;
    };
    std::variant<Small, Borrowed, Owned> value;

    // A small needle when it fits, otherwise an owned copy.
    static SearchNeedle copyOf(std::string_view text);
    static SearchNeedle borrow(std::string_view text) { return {Borrowed{text.data(), text.size()}}; }
    std::string_view view() const;
};

struct SearchMessage {
    struct ChangeNeedle {
        SearchNeedle needle;
    };
    struct Select {
        bool downward = false;
    };
    std::variant<ChangeNeedle, Select> value;
};

struct SearchEvent {
    struct Quit {};
    struct Complete {};
    struct Total {
        std::uint64_t count = 0;
    };
    struct Selected {
        struct Match {
            std::uint64_t index = 0;
            const MatchHighlight* highlight = nullptr;
        };
        std::optional<Match> match;
    };
    struct Viewport {
        std::span<const MatchHighlight> matches;
    };
    // Valid only during the callback: the receiver copies what it keeps.
    std::variant<Quit, Complete, Total, Selected, Viewport> value;
};

using SearchMailbox = BlockingQueue<SearchMessage>;

// The background thread "search" of one terminal surface: it searches every screen for the
// current needle in slices, taking the terminal's state lock only to feed, select and tear down,
// and reports totals, the selected match and the matches in view through the event callback.
class SearchThread {
public:
    using EventCallback = void (*)(const SearchEvent& event, void* userdata);

    static std::expected<std::unique_ptr<SearchThread>, Error> init(std::mutex& terminalLock, TerminalState& terminal,
                                                                    EventCallback callback, void* userdata);
    ~SearchThread();
    SearchThread(const SearchThread&) = delete;
    SearchThread& operator=(const SearchThread&) = delete;

    void start();
    // Asks the thread to end, joins it and tears the search down.
    void stop();
    // Pushes (waiting while the mailbox is full) and wakes the thread.
    void send(SearchMessage message);

    static constexpr std::uint64_t kRefreshMilliseconds = 24;

private:
    struct Reported {
        std::optional<std::uint64_t> total;
        struct Selection {
            std::uint64_t index = 0;
            PageNode* firstNode = nullptr;
            std::uint16_t firstRow = 0;
            std::uint16_t firstX = 0;
            PageNode* lastNode = nullptr;
            std::uint16_t lastRow = 0;
            std::uint16_t lastX = 0;
            bool operator==(const Selection&) const = default;
        };
        std::optional<Selection> selected;
        bool complete = false;
    };

    SearchThread(std::mutex& terminalLock, TerminalState& terminal, EventCallback callback, void* userdata)
        : terminalLock_(terminalLock), terminal_(terminal), callback_(callback), userdata_(userdata) {}

    void main();
    void report();
    bool tickAll();
    void handle(SearchMessage& message);
    void changeNeedle(std::string_view needle);
    void select(bool downward);
    void teardown();
    void emit(SearchEvent event) const;
    static LoopAction wakeupCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction stopCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction refreshCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);

    std::mutex& terminalLock_;
    TerminalState& terminal_;
    EventCallback callback_;
    void* userdata_;
    std::unique_ptr<SearchMailbox> mailbox_;
    std::optional<LoopWakeup> mailboxPort_;
    std::optional<LoopWakeup> stopPort_;
    LoopWakeupHandle mailboxHandle_;
    LoopWakeupHandle stopHandle_;
    LoopOperation wakeupOperation_;
    LoopOperation stopOperation_;
    LoopOperation refreshOperation_;
    std::unique_ptr<EventLoop> loop_;
    std::unique_ptr<TerminalSearch> search_;
    Reported reported_;
    bool refreshEnabled_ = false;
    std::thread thread_;
};

}  // namespace vessa
