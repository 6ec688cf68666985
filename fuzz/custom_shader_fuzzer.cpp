// Arbitrary bytes as a custom shader file through the whole chain (prelude, glslang, SPIRV-Cross), and
// as SPIR-V handed straight to SPIRV-Cross. Nothing crashes; failures are errors.
#include <cstdint>
#include <span>
#include <string_view>

#include <glslang/Include/glslang_c_interface.h>

#include "renderer/custom_shaders.h"

namespace {
bool glslangStarted = false;
}  // namespace

// glslang's start and its first compile (which builds its tables of built-ins) take half a second,
// once: done before the first input, they do not count against that input's time limit (on a busy
// machine they made the first input of every run time out).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    glslangStarted = glslang_initialize_process() != 0;
    if (glslangStarted) (void)vessa::compileCustomShaderToSpirv("", "warm-up");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!glslangStarted) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto words = vessa::compileCustomShaderToSpirv(text, "fuzz")) {
        (void)vessa::crossCompileSpirv(
            std::span(reinterpret_cast<const std::uint8_t*>(words->data()), words->size() * 4));
    }
    (void)vessa::crossCompileSpirv(std::span(data, size));
    return 0;
}
