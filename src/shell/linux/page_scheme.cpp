/*
 * Answers requests on the app's own scheme and decides which addresses belong to it. WebKit calls
 * serve with the registered routes: a path holding a file id goes to serve_local_file, another is
 * looked up among the embedded page files, and a miss ends in a not-found error. The routes are
 * shared by pointer and read without copying.
 */
#include "shell/linux/page_scheme.h"

#include <libsoup/soup.h>

#include "config/config.h"
#include "platform/linux/gref.h"
#include "shell/linux/local_scheme.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer routes_ptr) {
    const auto& routes = *static_cast<const PageRoutes*>(routes_ptr);
    const auto& files = routes.files;
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A path under the local prefix without a valid id falls through to the page files, where it
    // is looked up like another name.
    if (is_page_uri(uri) && path != nullptr) {
        if (auto id = local_file_id(path)) return serve_local_file(request, *id, routes.local_files);
    }
    auto file = files.end();
    // A foreign origin or a null path leaves the iterator at the end, so it shares the not-found
    // answer below.
    if (is_page_uri(uri) && path != nullptr) file = files.find(std::string_view(path));
    if (file == files.end()) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }

    // The files live as long as the context, so the stream can borrow their bytes.
    const std::string& body = file->second.body;
    GRef<GInputStream> stream(g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
    GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // Setting headers replaces every header, the content type included.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->second.content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", config::security_policy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const PageRoutes& routes) {
    // WebKit stores this address and passes it to serve on each request. The const_cast only fits
    // the untyped parameter; serve casts it back to const.
    webkit_web_context_register_uri_scheme(context, page_scheme, serve, const_cast<PageRoutes*>(&routes), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, page_scheme);
}

bool is_page_uri(std::string_view uri) {
    std::string_view origin = page_origin;
    // The prefix alone is not enough: a longer host that merely begins with "localhost", or one
    // followed by a port, also starts with the origin. The next character must be a slash, or the
    // address must end there.
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}
