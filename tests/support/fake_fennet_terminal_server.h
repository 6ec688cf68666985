#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wendlow::test_support {

// A stand-in for the client socket of a `fennet` server, written from what the terminal bridge expects of
// it: it answers the hello, takes attachments as writer or reader, sends Output, Closed and MouseMode, and
// records every frame it receives. Listening happens on its own thread, owned and joined here.
class FakeFennetTerminalServer {
  public:
    struct Attach {
        int connection = 0;
        bool read_only = false;
        std::string terminal_id;
        bool takeover = false;
        std::chrono::steady_clock::time_point received;
    };

    struct ReceivedFrame {
        int connection = 0;  // counts accepted connections from 1
        std::string payload;
        std::uint8_t tag() const { return payload.empty() ? 0xFF : static_cast<std::uint8_t>(payload[0]); }
    };

    // How the hello is answered: the protocol number and an optional refusal text.
    struct HelloAnswer {
        std::uint32_t protocol = 22;
        std::optional<std::string> refusal;
        std::optional<std::string> raw;  // written byte for byte in place of the reply frame
    };

    // Decides an attach: none keeps it, a text closes it with that reason.
    using AttachPolicy = std::function<std::optional<std::string>(const Attach&)>;

    // Listens in a private temporary directory, removed again when the server goes; the server is running
    // when this returns.
    FakeFennetTerminalServer();
    ~FakeFennetTerminalServer();
    FakeFennetTerminalServer(const FakeFennetTerminalServer&) = delete;
    FakeFennetTerminalServer& operator=(const FakeFennetTerminalServer&) = delete;

    // Stops listening, drops every connection and removes the socket file; start listens again.
    void stop();
    void start();

    // The API socket path the bridge is given (no API socket is served), and the client socket beside it.
    const std::string& api_socket_path() const { return api_path_; }
    const std::string& client_socket_path() const { return path_; }

    void set_hello_answer(HelloAnswer answer);
    void set_attach_policy(AttachPolicy policy);

    // Messages to the newest connection that is still open; false when there is none or sending failed.
    bool send_output(std::string_view bytes);
    bool send_closed(std::optional<std::string_view> reason);
    bool send_mouse_mode(bool wants_reports);
    bool send_payload(std::string_view payload);
    bool send_raw(std::string_view bytes);

    std::vector<ReceivedFrame> frames() const;
    std::vector<Attach> attaches() const;
    int connections() const;       // accepted so far
    int open_connections() const;  // not yet closed by the peer or the server
    // The bytes of every Input message received, in order.
    std::string input() const;

    // Waits until the predicate holds; it is tried now and again after every frame, connection or close.
    bool wait_until(const std::function<bool()>& predicate,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Encodings of the server's messages, for tests that send them by hand.
    static std::string output_payload(std::string_view bytes);
    static std::string closed_payload(std::optional<std::string_view> reason);

  private:
    struct Connection;
    void serve(int wake_fd);
    void on_frame(const std::shared_ptr<Connection>& connection, std::string payload);
    std::shared_ptr<Connection> newest() const;
    static bool write_all(const std::shared_ptr<Connection>& connection, std::string_view bytes);

    std::string directory_;
    std::string api_path_;
    std::string path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    HelloAnswer hello_;
    AttachPolicy policy_;
    std::vector<std::shared_ptr<Connection>> open_;
    std::vector<ReceivedFrame> frames_;
    std::vector<Attach> attaches_;
    int accepted_ = 0;
    std::uint64_t generation_ = 0;  // grows with every event wait_until may care about
};

}  // namespace wendlow::test_support
