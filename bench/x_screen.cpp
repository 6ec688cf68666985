/*
 * Holds one XCB connection to a display and the root window of its first screen. The constructor
 * subscribes to substructure notifications on that root, so that next_mapped can later see map
 * events of its children. origin, size and pixels each send one request and block until its reply
 * arrives. Each reply is released with free, and a missing reply gives an empty result.
 */
#include "x_screen.h"

#include <poll.h>

#include <cstdlib>

namespace wendlow::bench {

// When the connection fails, root_ stays 0, which usable() reports; callers check it before any
// other call.
Screen::Screen(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // The flush sends the subscription before the constructor returns, so a window mapped after
    // construction is not missed.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
}

Screen::~Screen() { xcb_disconnect(connection_); }

std::optional<xcb_window_t> Screen::next_mapped(Clock::time_point deadline) {
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            std::optional<xcb_window_t> mapped;
            // Masking with 0x7f clears the bit that marks events sent by SendEvent, so those count
            // as map events too.
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                // Override-redirect windows are skipped; any other event is freed and dropped.
                if (map->override_redirect == 0) mapped = map->window;
            }
            std::free(event);
            if (mapped) return mapped;
        }
        ::poll(&descriptor, 1, 5);
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> Screen::origin(xcb_window_t window) {
    // Translating the window's (0, 0) into root coordinates gives its top-left corner on the
    // screen.
    auto* reply = xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0),
                                                  nullptr);
    if (reply == nullptr) return std::nullopt;
    const std::pair<int, int> at{reply->dst_x, reply->dst_y};
    std::free(reply);
    return at;
}

std::optional<std::pair<int, int>> Screen::size(xcb_window_t window) {
    auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (reply == nullptr) return std::nullopt;
    const std::pair<int, int> extent{reply->width, reply->height};
    std::free(reply);
    return extent;
}

std::vector<std::uint32_t> Screen::pixels(int x, int y, int width, int height) {
    auto* reply = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                      ~0u),
        nullptr);
    std::vector<std::uint32_t> found;
    if (reply == nullptr) return found;
    // A 24-bit screen keeps 32 bits a pixel: blue, green, red, unused.
    const auto* words = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply));
    const int count = xcb_get_image_data_length(reply) / 4;
    // Each pixel is one 32-bit word, so a 260 by 30 rectangle must give 7800 words (31200 bytes);
    // any other length gives an empty vector.
    if (count == width * height) found.assign(words, words + count);
    // Dropping the unused top byte lets the values compare with 0xRRGGBB constants.
    for (auto& word : found) word &= 0xffffff;
    std::free(reply);
    return found;
}

}  // namespace wendlow::bench
