#include "backend/fennet/client_socket.h"

#include "text/lossy_utf8.h"

namespace wendlow::backend::fennet {

std::string client_socket(std::string_view api_socket_path) {
    std::string_view path = api_socket_path;
    // A trailing slash does not change which file is meant.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);

    const std::size_t slash = path.rfind('/');
    const std::string_view directory = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

    std::string_view stem = name;
    const std::size_t dot = name.rfind('.');
    if (name != ".." && dot != std::string_view::npos && dot != 0) stem = name.substr(0, dot);

    const std::string file_name = text::lossy_utf8(stem) + "-client.sock";
    const bool has_file_name = !name.empty() && name != "." && name != "..";
    if (has_file_name) return std::string(directory) + file_name;
    // The path ends in the root or in a parent reference: the new name goes below it.
    std::string result(path);
    if (!result.empty() && result.back() != '/') result += '/';
    return result + file_name;
}

}  // namespace wendlow::backend::fennet
