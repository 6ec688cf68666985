#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wendlow::test_support {

// The session state a fake fennet server reports: workspaces, tabs with their split trees, panes.
// Ids are texts: workspaces "w<n>", tabs "t<n>", panes "p<n>", terminals "term-<n>", splits "s<n>".
struct FakeSession {
    struct Workspace {
        std::string id;
        std::optional<std::string> label;
        std::optional<std::string> active_tab_id;
    };
    struct Tab {
        std::string id;
        std::string workspace_id;
        std::optional<std::string> label;
        nlohmann::ordered_json root;  // {"type":"pane","pane_id":…} or {"type":"split","id",…,"first","second"}
        std::string focused_pane_id;
        bool zoomed = false;
    };
    struct Pane {
        std::string pane_id;
        std::string terminal_id;
        std::optional<std::string> title;
        std::optional<std::string> terminal_title_stripped;
        std::optional<std::string> terminal_title;
        std::optional<std::string> cwd;
    };

    int protocol = 22;
    std::optional<std::string> focused_workspace_id;
    std::vector<Workspace> workspaces;
    std::vector<Tab> tabs;
    std::vector<Pane> panes;
    int next = 1;

    // A workspace with one tab holding one new pane; returns the workspace id.
    std::string add_workspace(std::optional<std::string> label = std::nullopt);
    // A tab holding one new pane at the end of the workspace; returns the tab id.
    std::string add_tab(const std::string& workspace_id);
    // Splits a pane ("right" or "down"); returns the new pane id, or empty when the pane is unknown.
    std::string split(const std::string& pane_id, const std::string& direction, double ratio = 0.5);
    // Removes a pane from its tab (and the tab and workspace once empty); false when unknown.
    bool close_pane(const std::string& pane_id);

    Tab* tab(const std::string& tab_id);
    Pane* pane(const std::string& pane_id);
    std::string tab_of_pane(const std::string& pane_id) const;

    // The "snapshot" value of a session.snapshot reply, with one layout record per tab.
    nlohmann::ordered_json snapshot() const;
    // The result of layout.export for a tab.
    nlohmann::ordered_json layout_export(const std::string& tab_id) const;
};

// A fennet API socket server for tests: one JSON request line per connection, one reply line. It answers
// from a FakeSession, records every request, and can be told to misbehave per method.
class FakeFennetServer {
public:
    // Binds and listens on the path (replacing a stale socket file) and starts serving.
    explicit FakeFennetServer(std::string socket_path);
    ~FakeFennetServer();
    FakeFennetServer(const FakeFennetServer&) = delete;
    FakeFennetServer& operator=(const FakeFennetServer&) = delete;

    const std::string& socket_path() const { return socket_path_; }

    // Every request received, parsed (compact text kept in `lines`), in order.
    std::vector<nlohmann::ordered_json> requests() const;
    std::vector<std::string> request_lines() const;
    std::vector<std::string> methods() const;
    std::size_t count(const std::string& method) const;
    void clear_requests();

    // Runs `change` on the session under the server's lock.
    template <typename Change>
    auto with_session(Change change) {
        std::lock_guard lock(mutex_);
        return change(session_);
    }

    // Scripted behaviour, per method ("" = every method).
    void fail(const std::string& method, const std::string& message);  // {"error":{"message":…}}
    void fail_after(const std::string& method, std::size_t successes, const std::string& message);
    void reply_raw(const std::string& method, std::string bytes);       // exactly these bytes, then close
    void reply_result(const std::string& method, nlohmann::ordered_json result);  // {"result": result}
    void never_answer(const std::string& method);  // keep the connection open without a reply until destroyed
    void set_delay(std::chrono::milliseconds delay);
    void clear_script();

private:
    struct Script {
        std::optional<std::string> error;
        std::size_t successes_before_error = 0;
        std::optional<std::string> raw;
        std::optional<nlohmann::ordered_json> result;
        bool silent = false;
    };

    void serve();
    void handle(int connection);
    std::string answer(const nlohmann::ordered_json& request, bool& silent);
    nlohmann::ordered_json run_method(const std::string& method, const nlohmann::ordered_json& params);

    std::string socket_path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    FakeSession session_;
    std::vector<nlohmann::ordered_json> requests_;
    std::vector<std::string> lines_;
    std::map<std::string, Script> scripts_;
    std::map<std::string, std::size_t> served_;
    std::chrono::milliseconds delay_{0};
    std::thread thread_;
};

}  // namespace wendlow::test_support
