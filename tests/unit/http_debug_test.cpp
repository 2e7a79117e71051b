/*
 * Checks that HTTP debug text loses its credentials and stays readable otherwise. Authorization
 * and cookie values, queries and tokens are masked either way the function is called; its flag
 * decides whether the path of a request or link may still be seen.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/http_debug.h"

TEST(HttpDebug, MasksTokensCookiesAndSignedQueries) {
    // Header names match in either case and are kept as written, as are the line endings. A query
    // is masked up to the next space, quote or line end. Inside brackets the mask runs to the end
    // of the line and takes the closing bracket with it, which is why the expected text has none.
    // A full tn1_ token is masked even outside a header.
    struct Case { std::string in, out; };
    for (const auto& [in, out] : std::initializer_list<Case>{
             {"GET /files/400001?expires=9&sig=abc HTTP/1.1\r\nHost: localhost\r\n",
              "GET /files/400001?<masked> HTTP/1.1\r\nHost: localhost\r\n"},
             {"authorization: Bearer tok_123\r\n", "authorization: <masked>\r\n"},
             {"Authorization: Bearer tok_123\r\nAccept: */*\r\n", "Authorization: <masked>\r\nAccept: */*\r\n"},
             {"Set-Cookie: id=1; Secure\r\n", "Set-Cookie: <masked>\r\n"},
             {"Location: https://cdn.example/a.mp3?token=x\r\n", "Location: https://cdn.example/a.mp3?<masked>\r\n"},
             {"Issue another request to this URL: 'https://cdn.example/a?s=1'\n",
              "Issue another request to this URL: 'https://cdn.example/a?<masked>'\n"},
             // libcurl's own lines for HTTP/2 name each field inside brackets.
             {"h2h3 [authorization: Bearer tn1_0123]\n", "h2h3 [authorization: <masked>\n"},
             {"h2h3 [:path: /files/1?sig=abc]\n", "h2h3 [:path: /files/1?<masked>\n"},
             {"h2h3 [cookie: a=b]\r\nnext\r\n", "h2h3 [cookie: <masked>\r\nnext\r\n"},
             {"token tn1_" + std::string(64, 'f') + " sent", "token <masked> sent"},
             {"Connected to localhost (127.0.0.1) port 48443", "Connected to localhost (127.0.0.1) port 48443"},
         })
        EXPECT_EQ(masked_debug_text(in, /*shows_paths=*/true), out) << in;
}

TEST(HttpDebug, HidesEveryPathOfAClientWhoseLinksMaySignTheirPath) {
    // With paths hidden, the first slash stays and the rest goes, the query included, so no
    // separate mark for the query follows. Host and port remain. A slash alone does not make a
    // path: audio/mpeg and HTTP/1.1 must come through unchanged.
    struct Case { std::string in, out; };
    for (const auto& [in, out] : std::initializer_list<Case>{
             {"GET /files/SIGNATURE/a.mp3 HTTP/1.1\r\nHost: cdn.example\r\n",
              "GET /<masked> HTTP/1.1\r\nHost: cdn.example\r\n"},
             {"Location: https://cdn.example/t/SIGNATURE/a.mp3?x=1\r\n", "Location: https://cdn.example/<masked>\r\n"},
             {"Issue another request to this URL: 'https://cdn.example:8443/SIGNATURE'\n",
              "Issue another request to this URL: 'https://cdn.example:8443/<masked>'\n"},
             {"h2h3 [:path: /SIGNATURE/a.mp3]\n", "h2h3 [:path: /<masked>\n"},
             // What is no path stays readable.
             {"Content-Type: audio/mpeg\r\nAccept: */*\r\n", "Content-Type: audio/mpeg\r\nAccept: */*\r\n"},
             {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\n"},
         })
        EXPECT_EQ(masked_debug_text(in, /*shows_paths=*/false), out) << in;
    // The counterpart with paths shown: there is no query here, so the line stays as it is.
    EXPECT_EQ(masked_debug_text("POST /wp-json/x/v1/session HTTP/1.1\r\n", /*shows_paths=*/true),
              "POST /wp-json/x/v1/session HTTP/1.1\r\n");
}
