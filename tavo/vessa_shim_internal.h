#pragma once

// The shim's record and the pieces of its algorithms that the tests reach without a library surface.
// Only vessa_shim.cpp, surface_view.cpp and the tests include this.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "tavo/vessa_shim.h"
#include "vessa.h"

class QWidget;

namespace tavo {
class SurfaceView;
}

struct tavo_vessa_surface {
    char* title = nullptr;              // NULL until the first title
    char* working_directory = nullptr;  // the start directory, then each reported one
    vessa_config_t config = nullptr;
    vessa_app_t app = nullptr;
    vessa_surface_t surface = nullptr;
    QWidget* host_view = nullptr;       // not owned
    tavo::SurfaceView* view = nullptr;  // owned
    std::uint32_t display_id = 0;
    void* userdata = nullptr;
    tavo_vessa_wakeup_fn wakeup = nullptr;
    tavo_vessa_clipboard_approval_fn clipboard_approval = nullptr;
    // The paste held for the owner's answer: the library's request and the text to write.
    void* held_paste = nullptr;
    std::string held_paste_text;
    bool visible = false;
    // What the library is told while the view is hidden; nothing changes it.
    bool hidden_visibility = false;
    std::atomic<bool> alive{false};
    std::atomic<std::uint64_t> presented_frames{0};
};

namespace tavo {

// The callbacks the shim gives the library, with `record` as their userdata.
vessa_runtime_config_s runtime_config(tavo_vessa_surface* record);

// The action callback's work once the record of a surface target is known (NULL for none).
bool handle_runtime_action(tavo_vessa_surface* record, vessa_target_s target, const vessa_action_s& action);

// The child's environment entries: three, and a fourth for a quiet login.
std::span<const vessa_env_var_s> surface_environment(bool quiet_login);

// Copies a mapped frame into a new buffer of tightly packed rows (freed with tavo_vessa_surface_snapshot_free);
// false, with the outputs untouched, for another pixel format, a zero size, short rows or an overflow.
bool copy_packed_bgra(const vessa_frame_mapping_s& mapping, std::uint8_t** pixels, std::uint32_t* width,
                      std::uint32_t* height, std::size_t* length);

}  // namespace tavo
