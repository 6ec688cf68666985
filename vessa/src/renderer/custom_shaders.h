#pragma once
// User post-processing shaders: GLSL files written against a fixed prelude, turned into SPIR-V with glslang
// and back into desktop GLSL with SPIRV-Cross, then run in order after the main pass of every frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "renderer/metal_device.h"
#include "renderer/render_target.h"
#include "renderer/renderer_derived_config.h"
#include "renderer/shader_records.h"
#include "renderer/shaders.h"
#include "renderer/swap_chain.h"

namespace vessa {

// The text put in front of every user shader, embedded at build time.
extern const std::string_view kCustomShaderPrelude;

using GlobalsVec4 = std::array<float, 4>;

// The uniform block the user shaders read, in its std140 layout: vec3 and the elements of scalar arrays
// take 16 bytes.
struct alignas(16) Globals {
    std::array<float, 3> iResolution{};
    float iTime = 0;
    float iTimeDelta = 0;
    float iFrameRate = 0;
    std::int32_t iFrame = 0;
    std::uint8_t _pad0[4]{};
    std::array<GlobalsVec4, 4> iChannelTime{};  // element .x only
    std::array<GlobalsVec4, 4> iChannelResolution{};
    GlobalsVec4 iMouse{};
    GlobalsVec4 iDate{};
    float iSampleRate = 0;
    std::uint8_t _pad1[12]{};
    GlobalsVec4 iCurrentCursor{};
    GlobalsVec4 iPreviousCursor{};
    GlobalsVec4 iCurrentCursorColor{};
    GlobalsVec4 iPreviousCursorColor{};
    std::int32_t iCurrentCursorStyle = 0;
    std::int32_t iPreviousCursorStyle = 0;
    std::int32_t iCursorVisible = 0;
    float iTimeCursorChange = 0;
    float iTimeFocus = 0;
    std::int32_t iFocus = 0;
    std::uint8_t _pad2[8]{};
    std::array<GlobalsVec4, 256> iPalette{};
    GlobalsVec4 iBackgroundColor{};
    GlobalsVec4 iForegroundColor{};
    GlobalsVec4 iCursorColor{};
    GlobalsVec4 iCursorText{};
    GlobalsVec4 iSelectionForegroundColor{};
    std::array<float, 3> iSelectionBackgroundColor{};
    std::uint8_t _pad3[4]{};

    // As a renderer starts: everything 0 but a frame rate of 60 and focus.
    static Globals initial();
};
static_assert(sizeof(Globals) == kGlobalsSize);
static_assert(offsetof(Globals, iTime) == 12);
static_assert(offsetof(Globals, iTimeDelta) == 16);
static_assert(offsetof(Globals, iFrameRate) == 20);
static_assert(offsetof(Globals, iFrame) == 24);
static_assert(offsetof(Globals, iChannelTime) == 32);
static_assert(offsetof(Globals, iChannelResolution) == 96);
static_assert(offsetof(Globals, iMouse) == 160);
static_assert(offsetof(Globals, iDate) == 176);
static_assert(offsetof(Globals, iSampleRate) == 192);
static_assert(offsetof(Globals, iCurrentCursor) == 208);
static_assert(offsetof(Globals, iPreviousCursor) == 224);
static_assert(offsetof(Globals, iCurrentCursorColor) == 240);
static_assert(offsetof(Globals, iPreviousCursorColor) == 256);
static_assert(offsetof(Globals, iCurrentCursorStyle) == 272);
static_assert(offsetof(Globals, iPreviousCursorStyle) == 276);
static_assert(offsetof(Globals, iCursorVisible) == 280);
static_assert(offsetof(Globals, iTimeCursorChange) == 284);
static_assert(offsetof(Globals, iTimeFocus) == 288);
static_assert(offsetof(Globals, iFocus) == 292);
static_assert(offsetof(Globals, iPalette) == 304);
static_assert(offsetof(Globals, iBackgroundColor) == 4400);
static_assert(offsetof(Globals, iForegroundColor) == 4416);
static_assert(offsetof(Globals, iCursorColor) == 4432);
static_assert(offsetof(Globals, iCursorText) == 4448);
static_assert(offsetof(Globals, iSelectionForegroundColor) == 4464);
static_assert(offsetof(Globals, iSelectionBackgroundColor) == 4480);

// The files read at most this many bytes.
inline constexpr std::uint64_t kMaxCustomShaderBytes = 4 * 1024 * 1024;

struct CustomShaders {
    // One GLSL text per loaded shader, in configuration order, ready for Shaders::init. A missing optional
    // path is skipped; any other failure ends the load: FileNotFound, NotAFile, FileTooBig and the other
    // read errors, OutOfMemory, GlslangFailed, SpirvInvalid, SpvcFailed. glslang's process start-up must
    // have run.
    static std::expected<std::vector<std::string>, Error> load(std::span<const RendererDerivedConfig::Path> paths);
};

// The prelude, "\n\n" and `source` compiled to SPIR-V words; `path` names the file in the log.
// GlslangFailed (logged with the compiler's logs) or OutOfMemory.
std::expected<std::vector<std::uint32_t>, Error> compileCustomShaderToSpirv(std::string_view source,
                                                                           std::string_view path);
// SPIR-V (bytes, a multiple of 4) to desktop GLSL 430 with its bindings kept and `main` as the entry point.
// SpirvInvalid, SpvcFailed.
std::expected<std::string, Error> crossCompileSpirv(std::span<const std::uint8_t> spirv);

// The renderer's shader set with the configured custom shaders: a load that fails is logged and leaves
// none. `has_custom_shaders` says whether post pipelines exist. Errors: those of Shaders::init.
std::expected<Shaders, Error> initShaders(const MetalApi& api,
                                          std::span<const RendererDerivedConfig::Path> paths,
                                          bool& has_custom_shaders);

// The post passes of a frame whose main pass drew into `state.front`: `globals` copied to the state's
// uniforms, then each pipeline reads the previous output and writes the back texture, the last one
// `target`. MetalFailed when the uniforms cannot be written (nothing is drawn).
std::expected<void, Error> drawPostPasses(const MetalApi& api, const Shaders& shaders, CustomShaderState& state,
                                          const RenderTarget& target, const Globals& globals);

}  // namespace vessa
