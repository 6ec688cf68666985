#pragma once

// For tests: a host that records every action and counts wake-ups.

#include <atomic>
#include <mutex>
#include <string>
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
    // The request is the library's; a refused read gives it back.
    bool readClipboard(void*, vessa_clipboard_e location, void* request) override {
        reads.push_back({location, request});
        return acceptReads;
    }
    void confirmReadClipboard(void*, const char* text, void* request, int kind) override {
        confirms.push_back({text, request, kind});
    }
    bool writeClipboard(void*, vessa_clipboard_e location, std::span<const vessa_clipboard_content_s> content,
                        bool confirm) override {
        for (const vessa_clipboard_content_s& item : content) writes.push_back({location, item.mime, item.data, confirm});
        return false;
    }
    bool closeSurface(void*, bool needsConfirm) override {
        closes.push_back(needsConfirm);
        return true;
    }
    void wakeup() override { wakeups.fetch_add(1); }
    bool supportsSelectionClipboard() const override { return selectionClipboard; }

    std::vector<RuntimeActionTag> tags() const {
        std::vector<RuntimeActionTag> result;
        for (const Sent& entry : sent) result.push_back(entry.action.tag);
        return result;
    }

    struct Read {
        vessa_clipboard_e location;
        void* request;
    };
    struct Write {
        vessa_clipboard_e location;
        std::string mime;
        std::string text;
        bool confirm;
    };

    struct Confirm {
        std::string text;
        void* request;
        int kind;
    };

    std::vector<Sent> sent;  // host's thread only
    std::vector<Read> reads;
    std::vector<Write> writes;
    std::vector<Confirm> confirms;
    std::vector<bool> closes;
    std::atomic<int> wakeups{0};
    bool answer = true;
    bool selectionClipboard = false;
    // True: the host keeps read requests (and must complete them); false: the library frees them at once.
    bool acceptReads = false;
};

}  // namespace vessa
