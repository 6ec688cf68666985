// Painting the pairing's QR code, as every frame of the mobile-connection window does: one white canvas and
// one square per dark module, into a window-sized image. The default code has 57 modules per side (a
// pairing text of about 200 bytes); WENDLOW_QR_TEXT chooses another text.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <string>

#include "mobile_connection/mobile_connection_window.h"
#include "relay/pairing.h"

namespace {

std::string qr_text() {
    if (const char* text = std::getenv("WENDLOW_QR_TEXT")) return text;
    // A tunnel pairing: 196 bytes, version 10 at level M.
    return R"({"v":1,"kind":"wendlow-mobile","endpoint":"wss://quiet-river-hollow-lamp-a.trycloudflare.com","psk":")" +
           std::string(43, 'k') + R"(","hostname":"devbox.example.internal","os":"linux"})";
}

void paint_qr_code(benchmark::State& state) {
    const auto symbol = wendlow::relay::encode_qr(qr_text());
    if (!symbol) {
        state.SkipWithError(symbol.error().c_str());
        return;
    }
    const float side = wendlow::mobile_connection::qr_canvas_size(*symbol);
    QImage target(780, 720, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::black);
    QPainter painter(&target);
    for (auto _ : state) {
        wendlow::mobile_connection::paint_qr(painter, QRectF(24, 200, side, side), *symbol);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["modules"] = symbol->width;
}
BENCHMARK(paint_qr_code)->Unit(benchmark::kMicrosecond);

}  // namespace
