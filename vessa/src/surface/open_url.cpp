/*
 * Opens a URL by first offering it to the host as an open_url action. Only when the host does not
 * handle it does the surface log a warning and fall back to the system opener: as a URL for links
 * and HTML files, and as text for text files. Hyperlink targets and any other kind are refused
 * with unsafe_osc8_link, opening nothing.
 */
#include "surface/open_url.h"

#include "os/log.h"
#include "os/url_opener.h"
#include "surface/surface.h"

namespace vessa {

namespace {

constexpr LogScope kOpenUrlLog{"surface"};

}  // namespace

std::expected<OpenUrlOutcome, Error> Surface::openUrl(std::string_view url, OpenUrlKind kind) {
    const action::OpenUrl request{action::Text::of(url), static_cast<std::uint32_t>(kind)};
    if (send(RuntimeActionTag::open_url, request)) return OpenUrlOutcome::host;
    kOpenUrlLog.warning("apprt did not handle open URL action, falling back to default opener");
    OpenKind opener = OpenKind::Url;
    switch (kind) {
    case OpenUrlKind::link:
    case OpenUrlKind::html:
        break;
    case OpenUrlKind::text:
        opener = OpenKind::Text;
        break;
    default:
        return OpenUrlOutcome::unsafe_osc8_link;
    }
    // An opener failure becomes this call's error.
    if (auto opened = vessa::openUrl(url, opener, openerProgram); !opened) return std::unexpected(opened.error());
    return OpenUrlOutcome::opener;
}

}  // namespace vessa
