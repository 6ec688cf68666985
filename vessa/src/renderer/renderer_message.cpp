/*
 * Frees an unsent configuration change and feeds a renderer mailbox: blink resets are pushed
 * without waiting, new sizes wait for room.
 */
#include "renderer/renderer_message.h"

namespace vessa {

void RendererMessage::deinit() {
    auto* change = std::get_if<renderer_message::ChangeConfig>(&payload);
    if (change == nullptr || !change->config) return;
    change->config->deinit();
    change->config.reset();
}

bool RendererMailboxSink::resetCursorBlink() {
    // The push returns how many messages went in, so zero (mailbox full or closed) reports the
    // reset as dropped.
    return mailbox_.push(RendererMessage{renderer_message::ResetCursorBlink{}}, PushTimeout::instant()) != 0;
}

void RendererMailboxSink::resize(const SurfaceSize& size) {
    (void)mailbox_.push(RendererMessage{renderer_message::Resize{size}}, PushTimeout::forever());
}

}  // namespace vessa
