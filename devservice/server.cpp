/*
 * Sends every request that the control interface does not take through dispatch, which logs it,
 * takes the scenario due for its path, runs the handler from the route table and hands the result
 * to respond. The state lock covers only the logging and the scenario; it is released before the
 * handler runs, because handlers such as pair_start take it themselves. A new endpoint needs just
 * a row in the table.
 */
#include "server.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "answer.h"
#include "releases.h"
#include "scenario.h"

namespace {

constexpr std::string_view rest_prefix = "/wp-json/tracknest-desktop/v1/";

// Keeps the two path spaces apart once the prefix is gone: "/session" and the REST endpoint
// "session" both shorten to "session", but only the second may reach that handler.
enum class Where { Rest, Site };

struct Route {
    std::string_view method;
    Where where;
    std::string_view path;   // an endpoint path; a trailing '*' matches any rest
    Handler handler;
};

constexpr Route routes[] = {
    {"POST", Where::Rest, "pair/start", pair_start},
    {"POST", Where::Rest, "pair/exchange", pair_exchange},
    {"POST", Where::Rest, "session", session},
    {"POST", Where::Rest, "logout", logout},
    {"POST", Where::Rest, "search", search},
    {"POST", Where::Rest, "file-url", file_url},
    {"GET", Where::Site, "tn-desktop/approve", approve_page},
    {"POST", Where::Site, "tn-desktop/approve", approve_submit},
    {"GET", Where::Site, "files/*", file_body},
    {"GET", Where::Site, "desktop-updates/*", release_file},
    // The site page ("" with ?tn_desktop_account=1) belongs here when it is added.
};

// The name scenarios use for a request: REST paths relative to the REST base, others without
// their leading slash ("session", "files/100001").
std::string endpoint_path(const std::string& path) {
    // For example, "/wp-json/tracknest-desktop/v1/pair/start" becomes "pair/start".
    if (path.starts_with(rest_prefix)) return path.substr(rest_prefix.size());
    return path.substr(path.starts_with('/') ? 1 : 0);
}

// Needs both forms of the path: the full one tells REST from site, the shortened one is compared
// with the table.
Handler find_handler(const std::string& method, const std::string& request_path, const std::string& path) {
    const Where where = request_path.starts_with(rest_prefix) ? Where::Rest : Where::Site;
    for (const Route& route : routes) {
        if (route.method != method || route.where != where) continue;
        const bool any_rest = route.path.ends_with('*');
        if (any_rest ? path.starts_with(route.path.substr(0, route.path.size() - 1)) : path == route.path)
            return route.handler;
    }
    // A known path asked with the wrong method also ends here, and so is answered with 404.
    return nullptr;
}

Answer not_found(const std::string& request_path) {
    if (request_path.starts_with(rest_prefix))
        return error_answer(404, "No se ha encontrado ninguna ruta que coincida con la URL y el método de la solicitud.");
    return html_answer(404, "Página no encontrada", "<p>La página que buscas no existe.</p>");
}

std::string lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

nlohmann::json log_entry(const httplib::Request& request) {
    auto headers = nlohmann::json::object();
    for (const auto& [name, value] : request.headers) {
        // The library files the peer's address among the headers; it was never sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        // The first value finds a null slot and fills it; a repeated header, in whatever case, is
        // appended, so "a" and "b" are logged as "a, b".
        auto& slot = headers[lower(name)];
        slot = slot.is_string() ? slot.get<std::string>() + ", " + value : value;
    }
    // The query is cut from the raw target, so the log shows it as it was sent, before decoding.
    const auto question = request.target.find('?');
    // With exceptions turned off, a body that is not JSON comes back as discarded and is logged as
    // null beside its raw text.
    auto json = nlohmann::json::parse(request.body, nullptr, false);
    return {
        {"method", request.method},
        {"path", request.path},
        {"query", question == std::string::npos ? "" : request.target.substr(question + 1)},
        {"headers", headers},
        {"body", request.body},
        {"json", json.is_discarded() ? nlohmann::json() : json},
    };
}

void dispatch(State& state, const std::string& scheme, const httplib::Request& request, httplib::Response& response) {
    std::string host = request.get_header_value("Host");
    // A request without a Host header still needs an origin for the links in its answer, so the
    // listener's own port is used.
    if (host.empty()) host = "127.0.0.1:" + std::to_string(request.local_port);
    const Call call{request, scheme + "://" + host};
    const std::string path = endpoint_path(request.path);

    std::optional<Scenario> scenario;
    {
        // One lock for both steps keeps the order of the log the same as the order in which
        // scenarios are used up.
        std::scoped_lock lock(state.mutex);
        state.log.push_back(log_entry(request));
        scenario = take_scenario(state, path);
    }
    // A scenario with its own body stands in for the handler, side effects included.
    Answer answer;
    if (!scenario || !scenario->body) {
        // HEAD answers as GET does; the library leaves the body out.
        const std::string method = request.method == "HEAD" ? "GET" : request.method;
        Handler handler = find_handler(method, request.path, path);
        // A scenario without a body still lets the handler act: one that sets status 500 on
        // "logout" changes the answer, but the token is revoked all the same.
        answer = handler ? handler(state, call) : not_found(request.path);
    }
    respond(state, std::move(answer), scenario, request, response);
}

}  // namespace

void add_routes(httplib::Server& server, State& state, const std::string& scheme) {
    // The library tries patterns in the order they were registered, so the control routes must
    // come before the catch-all ones below.
    add_control_routes(server, state);
    // The state is held by reference and must outlive the server; the scheme is copied because the
    // parameter ends with this call.
    auto handler = [&state, scheme](const httplib::Request& request, httplib::Response& response) {
        dispatch(state, scheme, request, response);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    // The table has no routes for these methods; registering them lets such requests be logged and
    // shaped by scenarios too.
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown";
        try {
            // Rethrowing is the way to reach the message inside an exception_ptr. It goes to the
            // error stream, while the client gets a fixed text.
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "tracknest-devservice: " << request.method << ' ' << request.path << ": " << what << std::endl;
        response.status = 500;
        response.set_content(nlohmann::json{{"message", "Error interno del servidor."}}.dump(),
                             "application/json; charset=UTF-8");
    });
}
