#pragma once

#include <cstdint>
#include <span>

#include "surface/runtime_action.h"
#include "vessa.h"

namespace vessa {

// The host as the app core reaches it: the embedding fills it with the host's callbacks, tests with a
// recorder. Everything but wakeup runs on the host's thread.
class AppHost {
  public:
    virtual bool performAction(InternalTarget target, const InternalAction& action) = 0;
    virtual bool readClipboard(void* surfaceUserdata, vessa_clipboard_e location, void* request) = 0;
    virtual void confirmReadClipboard(void* surfaceUserdata, const char* text, void* request, int requestKind) = 0;
    virtual bool writeClipboard(void* surfaceUserdata, vessa_clipboard_e location,
                                std::span<const vessa_clipboard_content_s> content, bool confirm) = 0;
    // False when the host cannot close surfaces.
    virtual bool closeSurface(void* surfaceUserdata, bool needsConfirm) = 0;
    // Any thread; the host only schedules a tick.
    virtual void wakeup() = 0;
    // The host keeps a selection clipboard of its own (copy-on-select writes there).
    virtual bool supportsSelectionClipboard() const { return false; }

  protected:
    ~AppHost() = default;
};

}  // namespace vessa
