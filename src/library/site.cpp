/*
 * Builds the site's link and hands it to the opener, translating the outcome into null or a
 * Failure for the caller's callback.
 */
#include "library/site.h"

std::string site_link(std::string_view origin) { return std::string(origin) + "/?tn_desktop_account=1"; }

void open_site(platform::Opener& opener, std::string_view origin, std::function<void(Result<nlohmann::json>)> done) {
    opener.open(site_link(origin), [done = std::move(done)](platform::OpenOutcome outcome) {
        if (outcome == platform::OpenOutcome::Opened) done(nullptr);
        else done(std::unexpected(fail(0, "No se pudo abrir Tracknest.")));
    });
}
