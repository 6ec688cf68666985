// A library whose only pointer to a heap block is a thread_local: its TLS is allocated when a thread first
// touches it, since the library is loaded with dlopen.
#include <cstdlib>
#include <cstring>

namespace {
thread_local void* kept = nullptr;
}

extern "C" void keep_block() {
    kept = std::malloc(1234);
    std::memset(kept, 0x5a, 1234);
}

extern "C" void drop_block() { kept = nullptr; }
