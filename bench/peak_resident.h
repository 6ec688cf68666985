#pragma once
// The process's peak resident memory so far, for the benchmarks that report it.
#include <sys/resource.h>

inline double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}
