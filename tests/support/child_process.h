#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::testing {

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

}  // namespace wendlow::testing
