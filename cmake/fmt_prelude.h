// Part of every precompiled header set (cmake/wendlow.cmake). {fmt} 9 defines its formatting core as a
// template in format.h, so each file that formats would compile its own copy of every integer and
// floating-point writer; the shared library already holds that instance.
#pragma once

#include <fmt/format.h>

namespace fmt {
inline namespace v9 {
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, string_view, basic_format_args<buffer_context<char>>,
                                              locale_ref);
}  // namespace detail
}  // namespace v9
}  // namespace fmt
