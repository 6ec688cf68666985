#include "stream/osc/color_report.h"

namespace vessa {

fmt::appender writeColorReportValue(fmt::appender out, Rgb color) {
    return fmt::format_to(out, "rgb:{0:02x}{0:02x}/{1:02x}{1:02x}/{2:02x}{2:02x}", color.r, color.g, color.b);
}

fmt::appender writeKittyColorReportKey(fmt::appender out, osc::kitty_color::KittyColorKey key) {
    *out++ = ';';
    out = osc::kitty_color::KittyColorKey::format(out, key);
    *out++ = '=';
    return out;
}

}  // namespace vessa
