/*
 * Stands in for the native surface library with a table of captureless lambdas. These reach the
 * test's object only through one static pointer, which the constructor sets and the destructor
 * clears. Table calls therefore need a live shim, and the newest one receives them. Creation keeps
 * the owner's callbacks so a test can invoke them itself. Snapshots hand out malloc'd copies that
 * the table's free entry releases and counts.
 */
#pragma once

// A shim table that records every call as a line of text ("key 1 mods=1 consumed=1 code=18 text=! cp=49",
// ending in " us_letter" when the key stands for its US letter and in " place=0" when it sits at another key
// than `code`) instead of reaching the terminal library, for tests of the surface owner and the terminal
// widget.

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tavo/native_surface.h"

namespace wendlow::test_support {

struct FakeVessaShim {
    std::vector<std::string> calls;
    // When set, creation records "new" and returns null, keeping nothing from the call.
    bool create_fails = false;
    // What the next snapshot hands back; `length` is what it reports.
    std::vector<std::uint8_t> snapshot_pixels;
    // Reported as they stand, whatever the pixel buffer holds.
    std::uint32_t snapshot_width = 0, snapshot_height = 0;
    // Reported as it stands, so a test can make it disagree with the buffer's size.
    std::size_t snapshot_length = 0;
    // When false, a snapshot returns false and leaves every output untouched.
    bool snapshot_succeeds = true;
    int snapshot_frees = 0;
    // The IME rectangle the cursor query answers: x, y, width, height.
    double ime[4] = {0, 0, 0, 0};
    // The callbacks the owner handed over at creation.
    void* userdata = nullptr;
    tavo_vessa_wakeup_fn wakeup = nullptr;
    tavo_vessa_clipboard_approval_fn approval = nullptr;
    std::string working_directory, command;

    // A function-local static, so the header needs no separate definition; destroying any shim
    // clears it, even one that is no longer current.
    static FakeVessaShim*& current() {
        static FakeVessaShim* shim = nullptr;
        return shim;
    }
    FakeVessaShim() { current() = this; }
    ~FakeVessaShim() { current() = nullptr; }
    FakeVessaShim(const FakeVessaShim&) = delete;
    FakeVessaShim& operator=(const FakeVessaShim&) = delete;

    // Drops the calls so far and returns them.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    // The handle is the address of that static pointer: never null, the same for every surface,
    // and never read through by the fake.
    static tavo_vessa_surface* record() { return reinterpret_cast<tavo_vessa_surface*>(&current()); }

    static const tavo::ShimFunctions& functions() {
        // The entries match the table's members by position, so their order must follow the
        // table's declaration.
        static const tavo::ShimFunctions table{
            [](void*, const char* directory, const char* command, bool, const char*, bool, double, double, void* userdata,
               tavo_vessa_wakeup_fn wakeup, tavo_vessa_clipboard_approval_fn approval) -> tavo_vessa_surface* {
                FakeVessaShim& shim = *current();
                shim.calls.push_back("new");
                // On failure, callbacks and the directory from an earlier creation remain.
                if (shim.create_fails) return nullptr;
                shim.userdata = userdata;
                shim.wakeup = wakeup;
                shim.approval = approval;
                shim.working_directory = directory;
                // A null command is recorded as "(null)".
                shim.command = command != nullptr ? command : "(null)";
                return record();
            },
            [](tavo_vessa_surface*) { current()->calls.push_back("free"); },
            [](tavo_vessa_surface*) { current()->calls.push_back("tick"); },
            [](tavo_vessa_surface*, double x, double y, double width, double height) {
                current()->calls.push_back(fmt::format("frame {} {} {} {}", x, y, width, height));
            },
            [](tavo_vessa_surface*, bool visible) { current()->calls.push_back(fmt::format("visible {}", visible)); },
            [](tavo_vessa_surface*, bool focused) { current()->calls.push_back(fmt::format("focus {}", focused)); },
            [](tavo_vessa_surface*, std::uint32_t action, std::uint32_t mods, std::uint32_t consumed,
               std::uint32_t code, const char* text, std::uint32_t unshifted, bool stands_for_us_letter,
               std::uint32_t place) {
                // The " us_letter" suffix appears only when the flag is set, and " place=…" only
                // when place differs from code.
                current()->calls.push_back(fmt::format(
                    "key {} mods={} consumed={} code={} text={} cp={}{}{}", action, mods, consumed, code,
                    text != nullptr ? text : "(null)", unshifted, stands_for_us_letter ? " us_letter" : "",
                    place != code ? fmt::format(" place={}", place) : ""));
                // Every key is reported as handled.
                return true;
            },
            [](tavo_vessa_surface*, const char* text, std::size_t length) {
                // Takes `length` bytes, so the text needs no terminator and may hold zeros.
                current()->calls.push_back(fmt::format("text {}", std::string(text, length)));
            },
            [](tavo_vessa_surface*, const char* text, std::size_t length) {
                current()->calls.push_back(fmt::format("preedit {}", std::string(text, length)));
            },
            [](tavo_vessa_surface*, double* x, double* y, double* width, double* height) {
                // Answers from `ime` without recording a call.
                const double* ime = current()->ime;
                *x = ime[0];
                *y = ime[1];
                *width = ime[2];
                *height = ime[3];
            },
            [](tavo_vessa_surface*, double x, double y, std::uint32_t mods) {
                current()->calls.push_back(fmt::format("pos {} {} mods={}", x, y, mods));
            },
            [](tavo_vessa_surface*, int state, int button, std::uint32_t mods) {
                current()->calls.push_back(fmt::format("button {} {} mods={}", state, button, mods));
                // Every button is reported as handled.
                return true;
            },
            [](tavo_vessa_surface*, double dx, double dy, int mods) {
                current()->calls.push_back(fmt::format("scroll {} {} mods={}", dx, dy, mods));
            },
            [](tavo_vessa_surface*, std::uint8_t** pixels, std::uint32_t* width, std::uint32_t* height,
               std::size_t* length) {
                FakeVessaShim& shim = *current();
                // A failing snapshot leaves the outputs as the caller set them.
                if (!shim.snapshot_succeeds) return false;
                *pixels = nullptr;
                // With no pixels scripted, the pixel pointer is null, while width, height and
                // length are still reported.
                if (!shim.snapshot_pixels.empty()) {
                    *pixels = static_cast<std::uint8_t*>(std::malloc(shim.snapshot_pixels.size()));
                    std::memcpy(*pixels, shim.snapshot_pixels.data(), shim.snapshot_pixels.size());
                }
                *width = shim.snapshot_width;
                *height = shim.snapshot_height;
                *length = shim.snapshot_length;
                return true;
            },
            [](std::uint8_t* pixels) {
                // Counts every release, a null pointer included.
                ++current()->snapshot_frees;
                std::free(pixels);
            },
        };
        // Built once; every call returns the same table.
        return table;
    }
};

}  // namespace wendlow::test_support
