/*
 * Lets a link through only as https with a host and no credentials; "mailto:a" doesn't parse, yet
 * is reported as insecure, not invalid.
 */
#include "service/https_url.h"

Result<Url> https_url(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return std::unexpected(fail(0, has_foreign_scheme(text) ? "Enlace no seguro." : "Enlace inválido."));
    if (url->scheme != "https" || url->host.empty() || !url->username.empty() || !url->password.empty())
        return std::unexpected(fail(0, "Enlace no seguro."));
    return *url;
}
