/*
 * Tests deinitInspector on a surface with no threads. ThreadlessSurface records what its renderer
 * and I/O queue receive, so each test checks the messages sent, the pointers cleared and the Dear
 * ImGui context destroyed.
 */
#include "api/inspector_view.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include "surface/inspector_capture.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

using test_support::ThreadlessSurface;

// Builds a heap capture record, which deinitInspector takes over and deletes. It holds one key
// event per text, each copied with its text as PTY bytes.
Inspector* inspectorWithKeys(std::initializer_list<std::string_view> texts) {
    auto* inspector = new Inspector;
    EXPECT_TRUE(inspector->keyEvents.init(PageMemory::system(), 1));
    for (std::string_view text : texts) {
        KeyEvent event;
        event.text = text;
        auto copy = InspectorKeyEvent::copyOf(PageMemory::system(), event);
        EXPECT_TRUE(copy && copy->copyPty(PageMemory::system(), text));
        EXPECT_EQ(inspector->recordKeyEvent(PageMemory::system(), *copy), Error::None);
    }
    return inspector;
}

TEST(InspectorView, ClosingFreesTheCaptureAndTellsTheRendererAndTheIoThread) {
    ThreadlessSurface f;
    // Switching inspection off is no write: a read-only surface sends it too.
    f.surface.readOnly = true;
    f.surface.inspector = inspectorWithKeys({"a", "bc", "def"});
    // The view's context is also the current one, so destroying it leaves ImGui with no current
    // context.
    auto* view = new InspectorView{&f.surface, ImGui::CreateContext(), false};
    deinitInspector(f.surface, view);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(f.surface.inspector, nullptr);
    EXPECT_EQ(f.renderer.postedKinds(), std::vector<RendererMessageKind>{RendererMessageKind::Inspector});
    EXPECT_FALSE(std::get<renderer_message::Inspector>(f.renderer.posted[0].payload).shown);
    EXPECT_EQ(f.ioKinds(), std::vector<IoMessageKind>{IoMessageKind::inspector});
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST(InspectorView, WithoutAViewNothingHappens) {
    ThreadlessSurface f;
    // A null view returns at once, so no messages are sent.
    InspectorView* view = nullptr;
    deinitInspector(f.surface, view);
    EXPECT_TRUE(f.renderer.postedKinds().empty());
    EXPECT_TRUE(f.ioKinds().empty());

    // A view without a capture record only loses its context.
    view = new InspectorView{&f.surface, ImGui::CreateContext(), false};
    deinitInspector(f.surface, view);
    EXPECT_EQ(view, nullptr);
    // With no capture record, no off message reaches the I/O thread.
    EXPECT_TRUE(f.ioKinds().empty());
}

}  // namespace
}  // namespace vessa
