// vessa-svg-glyph: draws the SVG colour glyphs of fonts for the terminal, one request at a time from standard
// input, each answer to standard output (svg_glyph_protocol.h). A font is outside input and librsvg can abort,
// spin or swell on a hostile document, so it runs here, in a process of its own with limits, and never in the
// terminal: the terminal kills this process when a glyph takes too long and starts another.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "font/grid/svg_glyph.h"
#include "font/svg_helper/svg_document_cache.h"
#include "font/svg_helper/svg_glyph_protocol.h"

namespace {

using namespace vessa::font;

// Address space: librsvg's largest honest need (a filter over a 2048-pixel canvas, a few decoded images) is
// well below this; a document that wants more fails its allocation and ends this process alone.
constexpr rlim_t kAddressSpaceBytes = rlim_t{512} << 20;
// Processor time one request may add. The terminal kills a helper at its deadline once it has had half the
// deadline's processor time, also when a busy machine starved it until then, so this only bounds a helper
// whose terminal died before it could kill it.
constexpr rlim_t kSecondsPerRequest = 4;
// The memory librsvg may hold for parsed documents kept for the next glyphs that point at them. With the
// screen's limits one document holds at most about 100 MB, and parsing a long path passes 200 MB for a
// moment: with this much kept besides, the helper stays under about 300 MB.
constexpr std::size_t kDocumentBytesKept = std::size_t{64} << 20;

void limitProcess() {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit space{kAddressSpaceBytes, kAddressSpaceBytes};
    ::setrlimit(RLIMIT_AS, &space);
}

void limitRequestTime() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    // Only the soft limit moves (a hard limit cannot be raised again); SIGXCPU at the soft limit ends us.
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? used + kSecondsPerRequest : std::min(cpu.rlim_max, used + kSecondsPerRequest);
    ::setrlimit(RLIMIT_CPU, &cpu);
}

std::vector<std::uint8_t> answer(SvgDocumentCache& documents, std::span<const std::uint8_t> payload) {
    auto request = svg_protocol::decodeRequest(payload);
    if (!request) return svg_protocol::encodeFailed(request.error());
    SvgDocumentCache::Entry* held = request->document.empty() ? documents.find(request->document_key)
                                                              : &documents.add(request->document_key, request->document);
    if (held == nullptr) return svg_protocol::encodeDocumentUnknown();
    if (const auto* refused = std::get_if<std::string>(held)) return svg_protocol::encodeFailed(*refused);
    const SvgDocument& document = *std::get<std::unique_ptr<SvgDocument>>(*held);
    if (!document.hasGlyph(request->glyph))
        return svg_protocol::encodeFailed("the document has no element #glyph" + std::to_string(request->glyph));
    if (request->kind == svg_protocol::RequestKind::measure) {
        auto ink = document.inkRect(request->glyph, request->units_per_em);
        return ink ? svg_protocol::encodeMeasured(*ink) : svg_protocol::encodeFailed(ink.error());
    }
    std::vector<std::uint8_t> pixels(std::size_t{request->width} * request->height * 4);
    auto drawn = document.draw(request->glyph, request->units_per_em, pixels.data(), request->width, request->height,
                               request->transform);
    return drawn ? svg_protocol::encodeDrawn(pixels) : svg_protocol::encodeFailed(drawn.error());
}

}  // namespace

int main(int argc, char** argv) {
    // Ends with the terminal even when it is killed; the argument is the terminal's process id, to catch a
    // terminal that ended before the signal was asked for.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (argc < 2 || std::to_string(::getppid()) != argv[1]) return 1;
    limitProcess();
    SvgDocumentCache documents(kDocumentBytesKept);
    std::vector<std::uint8_t> payload;
    while (true) {
        const svg_protocol::FrameRead read = svg_protocol::readRequestFrame(STDIN_FILENO, payload);
        if (read == svg_protocol::FrameRead::ended) return 0;
        if (read == svg_protocol::FrameRead::too_long) return 2;
        limitRequestTime();
        const bool written = svg_protocol::writeFrame(STDOUT_FILENO, answer(documents, payload));
        // The reply is freed: what the heap holds beyond what it held before the request is the document's.
        documents.settle();
        if (!written) return 0;
    }
}
