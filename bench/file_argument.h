#pragma once

#include <vector>

namespace wendlow::bench {

// A benchmark's command line: an optional input FILE (the first argument that is not a flag) among Google
// Benchmark's own flags, which are kept for benchmark::Initialize.
struct FileArgument {
    const char* file = nullptr;
    std::vector<char*> benchmarkArgs;
};

inline FileArgument split_file_argument(int argc, char** argv) {
    FileArgument out{nullptr, {argv[0]}};
    for (int k = 1; k < argc; ++k) {
        if (out.file == nullptr && argv[k][0] != '-') out.file = argv[k];
        else out.benchmarkArgs.push_back(argv[k]);
    }
    return out;
}

}  // namespace wendlow::bench
