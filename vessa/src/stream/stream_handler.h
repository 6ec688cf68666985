#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "stream/parser.h"
#include "terminal/charset.h"

namespace vessa {

// The operations a `Stream` calls on its handler. A handler implements the
// ones it supports as member functions of these names; an operation it leaves
// out does nothing. Slices and commands are valid only during the call.
//
//   void print(std::uint32_t codePoint);
//   void printSlice(std::span<const std::uint32_t> codePoints);   // else print per code point
//   void bell();
//   void cursorLeft(std::uint16_t count);
//   void horizontalTab(std::uint16_t count);
//   void linefeed();
//   void carriageReturn();
//   void enquiry();
//   void invokeCharset(CharsetBank bank, CharsetSlot slot, bool singleShift);
//   void windowTitle(std::string_view title);                    // valid UTF-8
//   void dcsHook(const DcsCommand& command);
//   void dcsPut(std::uint8_t byte);
//   void dcsUnhook();
//   void apcStart();
//   void apcPut(std::uint8_t byte);
//   void apcPutSlice(std::span<const std::uint8_t> bytes);       // else apcPut per byte
//   void apcEnd(bool terminatedBySt);
//
// ESC and CSI commands are decoded by the stream's dispatchers (esc_dispatch.h,
// csi_dispatch.h), which call one operation each; the operations they call are
// listed there. A handler that wants the commands whole instead (tests that
// trace the parser) provides:
//
//   void escDispatch(const EscCommand& command);
//   void csiDispatch(const CsiCommand& command);
template <typename Handler>
concept StreamHandler = std::is_class_v<Handler>;

// Calls an operation on a handler when the handler has it: VESSA_HANDLER_CALL(h, cursorUp(1, false));
#define VESSA_HANDLER_CALL(handler, ...)                                             \
    do {                                                                             \
        if constexpr (requires { (handler).__VA_ARGS__; }) (handler).__VA_ARGS__;   \
    } while (false)

}  // namespace vessa
