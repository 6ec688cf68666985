#pragma once

// For tests: a host that records every action and counts wake-ups.

#include <atomic>
#include <mutex>
#include <vector>

#include "surface/app_host.h"

namespace vessa {

class RecordingHost : public AppHost {
  public:
    struct Sent {
        InternalTarget target;
        InternalAction action;
    };

    bool performAction(InternalTarget target, const InternalAction& action) override {
        sent.push_back({target, action});
        return answer;
    }
    bool readClipboard(void*, vessa_clipboard_e, void*) override { return false; }
    void confirmReadClipboard(void*, const char*, void*, int) override {}
    bool writeClipboard(void*, vessa_clipboard_e, std::span<const vessa_clipboard_content_s>, bool) override {
        return false;
    }
    bool closeSurface(void*, bool) override { return false; }
    void wakeup() override { wakeups.fetch_add(1); }

    std::vector<RuntimeActionTag> tags() const {
        std::vector<RuntimeActionTag> result;
        for (const Sent& entry : sent) result.push_back(entry.action.tag);
        return result;
    }

    std::vector<Sent> sent;  // host's thread only
    std::atomic<int> wakeups{0};
    bool answer = true;
};

}  // namespace vessa
