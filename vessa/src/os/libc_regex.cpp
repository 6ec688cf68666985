/*
 * Defines the four POSIX regex names with C linkage, each forwarding to the C library's own
 * function, which is looked up once through a handle to the already loaded libc.so.6.
 * libcRegexInstalled compares what the process-wide lookup of regexec finds with this file's
 * definition.
 */
#include "os/libc_regex.h"

#include <dlfcn.h>
#include <regex.h>

#include <cstdlib>

namespace {

// Pointers typed from the C library's own declarations, so each forwarder passes its arguments
// unchanged.
struct LibcRegex {
    decltype(&::regcomp) compile;
    decltype(&::regexec) execute;
    decltype(&::regerror) error;
    decltype(&::regfree) free;
};

// Looked up in the C library's own scope, so neither Oniguruma nor these definitions can answer.
const LibcRegex& libc() {
    static const LibcRegex functions = [] {
        // RTLD_NOLOAD only hands back a library that is already loaded; if it is not, or any of
        // the four names is missing, the process aborts, since no regex call could be forwarded.
        void* handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) std::abort();
        LibcRegex found{
            reinterpret_cast<decltype(&::regcomp)>(dlsym(handle, "regcomp")),
            reinterpret_cast<decltype(&::regexec)>(dlsym(handle, "regexec")),
            reinterpret_cast<decltype(&::regerror)>(dlsym(handle, "regerror")),
            reinterpret_cast<decltype(&::regfree)>(dlsym(handle, "regfree")),
        };
        if (found.compile == nullptr || found.execute == nullptr || found.error == nullptr ||
            found.free == nullptr) {
            std::abort();
        }
        return found;
    }();
    return functions;
}

}  // namespace

extern "C" {

int regcomp(regex_t* __restrict preg, const char* __restrict pattern, int cflags) {
    return libc().compile(preg, pattern, cflags);
}

int regexec(const regex_t* __restrict preg, const char* __restrict string, size_t nmatch, regmatch_t pmatch[],
            int eflags) {
    return libc().execute(preg, string, nmatch, pmatch, eflags);
}

size_t regerror(int errcode, const regex_t* __restrict preg, char* __restrict errbuf,
                size_t errbuf_size) {
    return libc().error(errcode, preg, errbuf, errbuf_size);
}

void regfree(regex_t* preg) {
    libc().free(preg);
}

}  // extern "C"

namespace vessa {

bool libcRegexInstalled() {
    // True when the global lookup of regexec lands on this file's definition rather than on
    // another library's.
    return reinterpret_cast<void*>(dlsym(RTLD_DEFAULT, "regexec")) == reinterpret_cast<void*>(&::regexec);
}

}  // namespace vessa
