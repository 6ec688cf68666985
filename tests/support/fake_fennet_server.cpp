/*
 * Fakes the fennet server over a Unix socket. A FakeSession models workspaces, tabs that each hold
 * a JSON split tree of pane leaves, and panes. FakeFennetServer serves from a background thread,
 * one connection at a time and one newline-terminated JSON request per connection: serve accepts,
 * handle reads the first line, records it and sends the reply from answer. answer first consults
 * scripts the test set per method, with the empty method name as a catch-all, and only then runs
 * the method against the session. Recorded requests, scripts and the delay share one mutex with
 * the test thread.
 */
#include "support/fake_fennet_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace wendlow::test_support {

using Json = nlohmann::ordered_json;

namespace {

// An absent text becomes JSON null rather than an empty string.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json leaf(const std::string& pane_id) { return Json{{"type", "pane"}, {"pane_id", pane_id}}; }

// Finds the node of a leaf; null when absent.
Json* find_leaf(Json& node, const std::string& pane_id) {
    // A pane leaf matches only by its id, and a node that is neither a pane nor a split yields
    // null without searching further.
    if (node.value("type", "") == "pane") return node.value("pane_id", "") == pane_id ? &node : nullptr;
    if (node.value("type", "") != "split") return nullptr;
    if (Json* found = find_leaf(node["first"], pane_id)) return found;
    return find_leaf(node["second"], pane_id);
}

// The tree without that leaf; null when nothing is left.
Json removing(Json node, const std::string& pane_id, bool& removed) {
    if (node.value("type", "") == "pane") {
        if (node.value("pane_id", "") == pane_id) {
            removed = true;
            return nullptr;
        }
        return node;
    }
    Json first = removing(node["first"], pane_id, removed);
    Json second = removing(node["second"], pane_id, removed);
    if (first.is_null()) return second;
    if (second.is_null()) return first;
    node["first"] = std::move(first);
    node["second"] = std::move(second);
    return node;
}

// Walks in pre-order: each split before its children, first before second. So panes come out left
// to right, and leaves[0] is the leftmost pane, which close_pane relies on.
void collect(const Json& node, Json& splits, Json& panes) {
    if (node.value("type", "") == "pane") {
        panes.push_back(Json{{"pane_id", node.value("pane_id", "")}});
        return;
    }
    splits.push_back(Json{{"id", node["id"]}, {"direction", node["direction"]}, {"ratio", node["ratio"]}});
    collect(node["first"], splits, panes);
    collect(node["second"], splits, panes);
}

// Throws runtime_error, which answer turns into an error reply carrying this message.
std::string text_param(const Json& params, const char* name) {
    if (!params.is_object() || !params.contains(name) || !params[name].is_string()) {
        throw std::runtime_error(std::string("missing ") + name);
    }
    return params[name].get<std::string>();
}

}  // namespace

std::string FakeSession::add_workspace(std::optional<std::string> label) {
    // Workspaces, tabs, panes and splits all draw from one counter. Starting at next=1, this gives
    // w1, then add_tab gives t2 with pane p3 and terminal term-3, leaving next at 4.
    const std::string id = "w" + std::to_string(next++);
    workspaces.push_back(Workspace{id, std::move(label), std::nullopt});
    add_tab(id);
    return id;
}

std::string FakeSession::add_tab(const std::string& workspace_id) {
    const int n = next++;
    const std::string tab_id = "t" + std::to_string(n);
    const std::string pane_id = "p" + std::to_string(next);
    panes.push_back(Pane{pane_id, "term-" + std::to_string(next), std::nullopt, std::nullopt, std::nullopt, "/tmp"});
    ++next;
    // Keep a workspace's tabs together, in order.
    auto last = tabs.end();
    for (auto it = tabs.begin(); it != tabs.end(); ++it) {
        if (it->workspace_id == workspace_id) last = it + 1;
    }
    tabs.insert(last, Tab{tab_id, workspace_id, std::nullopt, leaf(pane_id), pane_id, false});
    for (auto& workspace : workspaces) {
        if (workspace.id == workspace_id) workspace.active_tab_id = tab_id;
    }
    return tab_id;
}

// The leaf is replaced in place by a split keeping the old pane first and the new one second. For
// example, with next=4 this creates s4 and p5 with term-5. Returns empty when no tab holds the
// pane.
std::string FakeSession::split(const std::string& pane_id, const std::string& direction, double ratio) {
    for (Tab& tab : tabs) {
        Json* node = find_leaf(tab.root, pane_id);
        if (node == nullptr) continue;
        const std::string split_id = "s" + std::to_string(next++);
        const std::string new_pane = "p" + std::to_string(next);
        panes.push_back(Pane{new_pane, "term-" + std::to_string(next), std::nullopt, std::nullopt, std::nullopt, "/tmp"});
        ++next;
        *node = Json{{"type", "split"}, {"id", split_id}, {"direction", direction}, {"ratio", ratio},
                     {"first", leaf(pane_id)}, {"second", leaf(new_pane)}};
        return new_pane;
    }
    return {};
}

bool FakeSession::close_pane(const std::string& pane_id) {
    for (auto it = tabs.begin(); it != tabs.end(); ++it) {
        bool removed = false;
        Json rest = removing(it->root, pane_id, removed);
        if (!removed) continue;
        std::erase_if(panes, [&](const Pane& pane) { return pane.pane_id == pane_id; });
        // Closing a tab's last pane erases the tab and clears, without reassigning, any active tab
        // that pointed at it. The workspace goes too once it has no tabs left.
        if (rest.is_null()) {
            const std::string workspace_id = it->workspace_id;
            const std::string tab_id = it->id;
            tabs.erase(it);
            for (auto& workspace : workspaces) {
                if (workspace.active_tab_id == tab_id) workspace.active_tab_id.reset();
            }
            if (std::none_of(tabs.begin(), tabs.end(), [&](const Tab& tab) { return tab.workspace_id == workspace_id; })) {
                std::erase_if(workspaces, [&](const Workspace& workspace) { return workspace.id == workspace_id; });
            }
            return true;
        }
        it->root = std::move(rest);
        // Focus moves to the leftmost remaining pane when the focused one was closed.
        if (it->focused_pane_id == pane_id) {
            Json splits = Json::array(), leaves = Json::array();
            collect(it->root, splits, leaves);
            it->focused_pane_id = leaves[0]["pane_id"].get<std::string>();
        }
        return true;
    }
    return false;
}

FakeSession::Tab* FakeSession::tab(const std::string& tab_id) {
    auto it = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& tab) { return tab.id == tab_id; });
    return it == tabs.end() ? nullptr : &*it;
}

FakeSession::Pane* FakeSession::pane(const std::string& pane_id) {
    auto it = std::find_if(panes.begin(), panes.end(), [&](const Pane& pane) { return pane.pane_id == pane_id; });
    return it == panes.end() ? nullptr : &*it;
}

std::string FakeSession::tab_of_pane(const std::string& pane_id) const {
    for (const Tab& tab : tabs) {
        // The root is copied because find_leaf takes a non-const reference and this method is
        // const.
        Json root = tab.root;
        if (find_leaf(root, pane_id) != nullptr) return tab.id;
    }
    return {};
}

Json FakeSession::snapshot() const {
    Json workspace_list = Json::array();
    for (const Workspace& workspace : workspaces) {
        workspace_list.push_back(Json{{"workspace_id", workspace.id},
                                      {"label", optional_text(workspace.label)},
                                      {"active_tab_id", optional_text(workspace.active_tab_id)}});
    }
    Json tab_list = Json::array();
    Json layouts = Json::array();
    for (const Tab& tab : tabs) {
        tab_list.push_back(
            Json{{"tab_id", tab.id}, {"workspace_id", tab.workspace_id}, {"label", optional_text(tab.label)}});
        Json splits = Json::array(), leaves = Json::array();
        collect(tab.root, splits, leaves);
        layouts.push_back(Json{{"tab_id", tab.id},
                               {"focused_pane_id", tab.focused_pane_id},
                               {"zoomed", tab.zoomed},
                               {"splits", splits},
                               {"panes", leaves}});
    }
    Json pane_list = Json::array();
    for (const Pane& pane : panes) {
        pane_list.push_back(Json{{"pane_id", pane.pane_id},
                                 {"terminal_id", pane.terminal_id},
                                 {"title", optional_text(pane.title)},
                                 {"terminal_title_stripped", optional_text(pane.terminal_title_stripped)},
                                 {"terminal_title", optional_text(pane.terminal_title)},
                                 {"cwd", optional_text(pane.cwd)}});
    }
    Json out{{"protocol", protocol},
             {"workspaces", workspace_list},
             {"tabs", tab_list},
             {"panes", pane_list},
             {"layouts", layouts}};
    // The key is present only when a focused workspace is set.
    if (focused_workspace_id) out["focused_workspace_id"] = *focused_workspace_id;
    return out;
}

Json FakeSession::layout_export(const std::string& tab_id) const {
    for (const Tab& tab : tabs) {
        if (tab.id == tab_id) return Json{{"layout", Json{{"tab_id", tab_id}, {"root", tab.root}}}};
    }
    // An unknown tab id becomes an error reply through answer.
    throw std::runtime_error("unknown tab " + tab_id);
}

FakeFennetServer::FakeFennetServer(std::string socket_path) : socket_path_(std::move(socket_path)) {
    ::unlink(socket_path_.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating NUL. The zeroed address supplies it after the
    // copy.
    if (socket_path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
    // The wake pipe lets the destructor interrupt the accept loop, a pending read, a delay or a
    // silent wait.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("fake fennet server: " + reason);
    }
    thread_ = std::thread([this] { serve(); });
}

FakeFennetServer::~FakeFennetServer() {
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::unlink(socket_path_.c_str());
}

std::vector<Json> FakeFennetServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeFennetServer::request_lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> FakeFennetServer::methods() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Json& request : requests_) out.push_back(request.value("method", ""));
    return out;
}

// Counts against a copy taken under the lock, so a request arriving meanwhile is not counted.
std::size_t FakeFennetServer::count(const std::string& method) const {
    const auto all = methods();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), method));
}

void FakeFennetServer::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    lines_.clear();
}

void FakeFennetServer::fail(const std::string& method, const std::string& message) { fail_after(method, 0, message); }

// Resets the served count, so the successes are counted from this call. fail is the case with no
// successes, where the next call already errors.
void FakeFennetServer::fail_after(const std::string& method, std::size_t successes, const std::string& message) {
    std::lock_guard lock(mutex_);
    scripts_[method].error = message;
    scripts_[method].successes_before_error = successes;
    served_[method] = 0;
}

void FakeFennetServer::reply_raw(const std::string& method, std::string bytes) {
    std::lock_guard lock(mutex_);
    scripts_[method].raw = std::move(bytes);
}

void FakeFennetServer::reply_result(const std::string& method, Json result) {
    std::lock_guard lock(mutex_);
    scripts_[method].result = std::move(result);
}

void FakeFennetServer::never_answer(const std::string& method) {
    std::lock_guard lock(mutex_);
    scripts_[method].silent = true;
}

void FakeFennetServer::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void FakeFennetServer::clear_script() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    served_.clear();
    delay_ = std::chrono::milliseconds(0);
}

// Connections are handled one at a time on this thread, so a slow, delayed or silent reply holds
// back every later connection.
void FakeFennetServer::serve() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        handle(connection);
        ::close(connection);
    }
}

void FakeFennetServer::handle(int connection) {
    std::string line;
    char buffer[4096];
    while (line.find('\n') == std::string::npos) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Each wait for more bytes lasts at most 5 seconds; a timeout, a closed peer or a wake
        // ends the connection with no reply. Bytes after the first newline are discarded.
        if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) return;
        const ssize_t n = ::read(connection, buffer, sizeof buffer);
        if (n <= 0) return;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    line.resize(line.find('\n'));

    // Parsed without exceptions. A line that is not JSON is recorded as null, while lines_ keeps
    // its raw text.
    Json request = Json::parse(line, nullptr, false);
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request.is_discarded() ? Json(nullptr) : request);
        lines_.push_back(line);
        // The delay is copied under the lock, so a set_delay during the wait does not change this
        // reply.
        delay = delay_;
    }
    bool silent = false;
    const std::string reply = answer(request, silent);
    if (silent || delay.count() > 0) {
        // Wait out the delay (or forever, when silent) but wake for destruction.
        pollfd fd{wake_[0], POLLIN, 0};
        // poll returns 0 only when the delay runs out. Any wake or error returns without replying,
        // and a silent script waits until destruction.
        if (::poll(&fd, 1, silent ? -1 : static_cast<int>(delay.count())) != 0) return;
    }
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL keeps a peer that already hung up from raising SIGPIPE in the test process.
        const ssize_t n = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string FakeFennetServer::answer(const Json& request, bool& silent) {
    const std::string method = request.is_object() && request.contains("method") && request["method"].is_string()
                                   ? request["method"].get<std::string>()
                                   : "";
    const Json params = request.is_object() && request.contains("params") ? request["params"] : Json::object();
    std::lock_guard lock(mutex_);
    // The method's own script is tried first, then the catch-all under the empty name. A script
    // whose fields do not apply falls through to the next one and finally to run_method.
    for (const std::string& key : {method, std::string()}) {
        auto it = scripts_.find(key);
        if (it == scripts_.end()) continue;
        Script& script = it->second;
        if (script.silent) {
            silent = true;
            return {};
        }
        if (script.raw) return *script.raw;
        // Calls counted from the last fail_after compare against successes_before_error. With 2,
        // calls 1 and 2 pass through and the third errors. Only scripts with an error advance the
        // count.
        if (script.error && served_[key]++ >= script.successes_before_error) {
            return Json{{"id", "wendlow"}, {"error", Json{{"message", *script.error}}}}.dump() + "\n";
        }
        if (script.result) return Json{{"id", "wendlow"}, {"result", *script.result}}.dump() + "\n";
    }
    try {
        // Any exception from the method becomes an error reply with its message; every reply uses
        // the same id and ends in a newline.
        return Json{{"id", "wendlow"}, {"result", run_method(method, params)}}.dump() + "\n";
    } catch (const std::exception& error) {
        return Json{{"id", "wendlow"}, {"error", Json{{"message", error.what()}}}}.dump() + "\n";
    }
}

Json FakeFennetServer::run_method(const std::string& method, const Json& params) {
    FakeSession& s = session_;
    const auto pane_result = [&](const std::string& pane_id) {
        const FakeSession::Pane* pane = s.pane(pane_id);
        return Json{{"pane_id", pane_id}, {"terminal_id", pane ? pane->terminal_id : ""}};
    };
    const auto tab_root_pane = [&](const std::string& tab_id) {
        // Gives a pane id only when the tab's root is a leaf, and assumes the tab exists.
        return s.tab(tab_id)->root.value("pane_id", "");
    };
    if (method == "ping") return Json::object();
    if (method == "session.snapshot") return Json{{"snapshot", s.snapshot()}};
    if (method == "layout.export") return s.layout_export(text_param(params, "tab_id"));
    if (method == "workspace.create") {
        const std::string workspace_id = s.add_workspace();
        // add_workspace placed its first tab at the end of the list, since the new workspace had
        // no tabs before.
        const std::string tab_id = s.tabs.back().workspace_id == workspace_id ? s.tabs.back().id : "";
        return Json{{"workspace", Json{{"workspace_id", workspace_id}}}, {"root_pane", pane_result(tab_root_pane(tab_id))}};
    }
    if (method == "tab.create") {
        const std::string workspace_id = text_param(params, "workspace_id");
        if (std::none_of(s.workspaces.begin(), s.workspaces.end(),
                         [&](const FakeSession::Workspace& w) { return w.id == workspace_id; })) {
            throw std::runtime_error("unknown workspace " + workspace_id);
        }
        const std::string tab_id = s.add_tab(workspace_id);
        return Json{{"tab", Json{{"tab_id", tab_id}}}, {"root_pane", pane_result(tab_root_pane(tab_id))}};
    }
    if (method == "pane.split") {
        const std::string pane = s.split(text_param(params, "target_pane_id"), text_param(params, "direction"));
        if (pane.empty()) throw std::runtime_error("unknown pane");
        return Json{{"pane", pane_result(pane)}};
    }
    if (method == "pane.close") {
        if (!s.close_pane(text_param(params, "pane_id"))) throw std::runtime_error("unknown pane");
        return Json::object();
    }
    if (method == "tab.close" || method == "workspace.close") {
        const bool is_tab = method == "tab.close";
        const std::string id = text_param(params, is_tab ? "tab_id" : "workspace_id");
        // Pane ids are gathered before any pane is closed, because close_pane erases tabs and
        // workspaces while the loop above walks the tab list.
        std::vector<std::string> doomed;
        for (const auto& tab : s.tabs) {
            if ((is_tab ? tab.id : tab.workspace_id) != id) continue;
            Json splits = Json::array(), leaves = Json::array();
            collect(tab.root, splits, leaves);
            for (const auto& leaf_node : leaves) doomed.push_back(leaf_node["pane_id"].get<std::string>());
        }
        if (doomed.empty()) throw std::runtime_error("unknown " + id);
        for (const auto& pane : doomed) s.close_pane(pane);
        return Json::object();
    }
    if (method == "tab.list") {
        const std::string workspace_id = text_param(params, "workspace_id");
        Json tabs = Json::array();
        for (const auto& tab : s.tabs) {
            if (tab.workspace_id == workspace_id) tabs.push_back(Json{{"tab_id", tab.id}});
        }
        return Json{{"tabs", tabs}};
    }
    if (method == "tab.move") {
        const std::string tab_id = text_param(params, "tab_id");
        FakeSession::Tab* moved = s.tab(tab_id);
        // insert_index must be an unsigned JSON integer, and the tab must exist.
        if (moved == nullptr || !params["insert_index"].is_number_unsigned()) throw std::runtime_error("bad move");
        const auto insert_index = params["insert_index"].get<std::size_t>();
        std::vector<FakeSession::Tab> own, others;
        std::size_t from = 0;
        for (auto& tab : s.tabs) {
            if (tab.workspace_id != moved->workspace_id) continue;
            if (tab.id == tab_id) from = own.size();
            own.push_back(tab);
        }
        const FakeSession::Tab taken = own[from];
        own.erase(own.begin() + static_cast<std::ptrdiff_t>(from));
        // insert_index counts positions before the tab was taken out, so moving forward shifts it
        // down by one, clamped to the end. For example, with tabs A B C, moving A to 2 gives to=1
        // and the order B A C.
        const std::size_t to = std::min(insert_index > from ? insert_index - 1 : insert_index, own.size());
        own.insert(own.begin() + static_cast<std::ptrdiff_t>(to), taken);
        const std::string workspace_id = taken.workspace_id;
        // The workspace's tabs are removed and re-appended, so that workspace's group moves to the
        // end of the global tab list.
        std::erase_if(s.tabs, [&](const FakeSession::Tab& tab) { return tab.workspace_id == workspace_id; });
        s.tabs.insert(s.tabs.end(), own.begin(), own.end());
        return Json{{"tab", Json{{"tab_id", tab_id}}}};
    }
    if (method == "workspace.rename") {
        const std::string id = text_param(params, "workspace_id");
        for (auto& workspace : s.workspaces) {
            if (workspace.id == id) {
                workspace.label = text_param(params, "label");
                return Json::object();
            }
        }
        throw std::runtime_error("unknown workspace " + id);
    }
    if (method == "tab.rename") {
        FakeSession::Tab* tab = s.tab(text_param(params, "tab_id"));
        if (tab == nullptr) throw std::runtime_error("unknown tab");
        tab->label = text_param(params, "label");
        return Json::object();
    }
    if (method == "layout.set_split_ratio") {
        FakeSession::Tab* tab = s.tab(text_param(params, "tab_id"));
        if (tab == nullptr || !params["path"].is_array() || !params["ratio"].is_number()) {
            throw std::runtime_error("bad split ratio request");
        }
        // Each boolean in the path picks a child: false for first and true for second. For
        // example, [true] reaches the root's second child, which must itself be a split.
        Json* node = &tab->root;
        for (const Json& turn : params["path"]) {
            if (node->value("type", "") != "split" || !turn.is_boolean()) throw std::runtime_error("no such split");
            node = &(*node)[turn.get<bool>() ? "second" : "first"];
        }
        if (node->value("type", "") != "split") throw std::runtime_error("no such split");
        (*node)["ratio"] = params["ratio"];
        return Json::object();
    }
    if (method == "pane.zoom") {
        const std::string pane_id = text_param(params, "pane_id");
        // An unknown pane gives an empty tab id, which finds no tab.
        FakeSession::Tab* tab = s.tab(s.tab_of_pane(pane_id));
        if (tab == nullptr) throw std::runtime_error("unknown pane");
        // Any mode other than "on" turns zoom off, and focus moves to the pane only when zooming
        // on.
        tab->zoomed = text_param(params, "mode") == "on";
        if (tab->zoomed) tab->focused_pane_id = pane_id;
        return Json::object();
    }
    throw std::runtime_error("unknown method " + method);
}

}  // namespace wendlow::test_support
