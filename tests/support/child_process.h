#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::test_support {

struct ChildResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs a program to its end with the given arguments (argv[0] included), standard input from the null
// device, the environment of this process changed by `set` (an empty value removes the variable).
ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set = {});

// The fields of output written as NUL-terminated texts (printf '%s\0' ...); a last field without its NUL
// counts too.
std::vector<std::string> nul_terminated_fields(std::string_view output);

// Exactly what a PtyChild runs, for tests that prepared the program, its environment and directory themselves.
struct PtyCommand {
    std::string executable;
    std::vector<std::string> argv;
    std::vector<std::string> environment;  // the whole block, as NAME=value
    std::string directory;                 // empty: this process's
    unsigned short rows = 24;
    unsigned short cols = 80;
};

// A program on a pseudo-terminal of its own, as a user at a terminal runs it: the test types into the master
// side and reads what the program writes. Given an argument list, the program (found on PATH) gets the
// environment of this process changed by `set`. The destructor hangs up, kills what is left of the program's
// process group and reaps it.
class PtyChild {
  public:
    PtyChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& set = {},
             unsigned short rows = 24, unsigned short cols = 80);
    explicit PtyChild(const PtyCommand& command);
    ~PtyChild();
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool write(std::string_view bytes);
    // Reads output until `text` appears after the first `from` bytes of output (true) or the time runs out.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout, std::size_t from = 0);
    // Like wait_for, with where `text` first appears at or after `from` (npos when it did not).
    std::size_t find(std::string_view text, std::chrono::milliseconds timeout, std::size_t from = 0);
    // Everything read so far.
    const std::string& output() const { return output_; }

  private:
    void start(const PtyCommand& command, bool search_path);
    bool read_some(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int master_ = -1;
    bool closed_ = false;
    std::string output_;
};

}  // namespace wendlow::test_support
