// https_url: which links the program accepts from the service, and the origin it compares.
#include <string_view>

#include <gtest/gtest.h>

#include "service/https_url.h"

TEST(HttpsUrl, RefusesWhatIsNotAPlainHttpsLink) {
    struct Case {
        std::string_view text, message;
    };
    // Two messages divide the refusals. A link that parses but has another scheme or carries user
    // information is not secure, even if the user name is empty and just a password is given. Text
    // that doesn't parse as an absolute link is invalid: no scheme, no host, a space in the host,
    // or port 99999, which is above 65535.
    for (auto [text, message] : std::initializer_list<Case>{
             {"http://tracknest.app/pair", "Enlace no seguro."},
             {"wss://tracknest.app/", "Enlace no seguro."},
             {"https://member@tracknest.app/pair", "Enlace no seguro."},
             {"https://:secret@tracknest.app/pair", "Enlace no seguro."},
             {"javascript:alert(1)", "Enlace no seguro."},
             {"file:///etc/passwd", "Enlace no seguro."},
             {"not a link", "Enlace inválido."},
             {"", "Enlace inválido."},
             {"tracknest.app/pair", "Enlace inválido."},
             {"https://", "Enlace inválido."},
             {"https://tracknest.app:99999/", "Enlace inválido."},
             {"https://exa mple.com/", "Enlace inválido."},
         }) {
        auto url = https_url(text);
        ASSERT_FALSE(url.has_value()) << text;
        // Comparing the whole Failure also fixes the status at 0.
        EXPECT_EQ(url.error(), (Failure{0, std::string(message)})) << text;
    }
}

TEST(HttpsUrl, AcceptsHttpsWrittenInCapitals) {
    auto url = https_url("HTTPS://EXAMPLE.COM/a");
    ASSERT_TRUE(url.has_value());
    // Scheme and host are lowered, while the path is kept as written, since paths are
    // case-sensitive.
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->path, "/a");
    EXPECT_EQ(url->href(), "https://example.com/a");
}

TEST(HttpsUrl, OriginShowsOnlyAPortOtherThan443) {
    struct Case {
        std::string_view text, origin;
    };
    // Port 443 is the default for https and vanishes, 8443 stays. Path, query and fragment are not
    // part of an origin. A trailing dot on the host is kept, so that origin differs from the one
    // without it, and a non-ASCII host appears in its Punycode form.
    for (auto [text, origin] : std::initializer_list<Case>{
             {"https://tracknest.app:443/pair?code=1#x", "https://tracknest.app"},
             {"https://tracknest.app:8443/pair", "https://tracknest.app:8443"},
             {"https://Tracknest.APP./", "https://tracknest.app."},
             {"https://sub.tracknest.app/", "https://sub.tracknest.app"},
             {"https://BÜCHER.example/", "https://xn--bcher-kva.example"},
         }) {
        auto url = https_url(text);
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(url->origin(), origin) << text;
    }
}
