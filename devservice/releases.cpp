/*
 * Publishes one update release at a time and serves it back as a JSON feed and a package download.
 * release_control checks a control request, reads the files it names and stores the result in
 * state.release; release_file later answers from that record, building the feed afresh for each
 * request. release_file takes state.mutex itself, whereas release_control expects it to be held
 * already, so release_control must not call release_file.
 */
#include "releases.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>

namespace {

constexpr std::string_view feed_path = "/desktop-updates/linux-x86_64.json";
constexpr std::string_view packages_path = "/desktop-updates/packages/";

// An empty file yields an empty string; only a failed open gives nullopt.
std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string base64(std::string_view bytes) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, which the resize drops
    // because the returned length leaves it out: 10 bytes need 4 * 4 + 1 = 17 and end up as 16
    // characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

nlohmann::json feed(const Release& release, const std::string& origin) {
    const nlohmann::json& asked = release.request;
    // Const operator[] requires the key to exist; the at() check in release_control guarantees it.
    const std::string version = asked["version"];
    const std::string url = asked.value("url", origin + std::string(packages_path) + version + ".tar.gz");
    const nlohmann::json entry = {{"url", url}, {"signature", release.signature}};

    nlohmann::json out = nlohmann::json::object();
    out[asked.value("version_key", "version")] = version;
    out["notes"] = asked.value("notes", "Mejoras y correcciones.");
    // Absent means the default date and null means no field, so the two cases need separate tests.
    if (!asked.contains("pub_date")) out["pub_date"] = "2026-12-01T12:00:00Z";
    else if (!asked["pub_date"].is_null()) out["pub_date"] = asked["pub_date"];
    if (asked.value("form", "platforms") == "single") {
        out.update(entry);
    } else {
        out["platforms"] = nlohmann::json::object();
        for (const auto& key : asked.value("keys", nlohmann::json::array({"linux-x86_64-app"})))
            out["platforms"][key.get<std::string>()] = entry;
    }
    return out;
}

}  // namespace

Answer release_file(State& state, const Call& call) {
    const std::string& path = call.request.path;
    std::scoped_lock lock(state.mutex);
    if (path == feed_path) {
        if (!state.release) {
            Answer none;
            none.status = 204;
            none.content_type = "text/plain";
            return none;
        }
        return json_answer(200, feed(*state.release, call.origin));
    }
    // Whatever name follows the prefix gets the current package.
    if (path.starts_with(packages_path) && state.release) {
        Answer answer;
        answer.content_type = "application/octet-stream";
        if (auto size = state.release->package_size) {
            // Every byte is the same, so the offset can be ignored and a range gets consistent
            // data without the package being held in memory.
            answer.source = BodySource{*size, [](std::uint64_t, char* out, std::size_t length) {
                                           std::fill_n(out, length, '\x1f');
                                       }};
        } else {
            answer.body = state.release->package;
        }
        return answer;
    }
    return error_answer(404, "No encontrado.");
}

Answer release_control(State& state, const nlohmann::json& body) {
    if (body.value("none", false)) {
        state.release.reset();
        return json_answer(200, {{"published", false}});
    }
    // Filled aside and moved into state only at the end, so a rejected request leaves the earlier
    // release published.
    Release release;
    try {
        release.request = body;
        (void)body.at("version").get<std::string>();
        if (body.contains("package_size")) {
            release.package_size = body["package_size"].get<std::uint64_t>();
        } else {
            auto package = read_whole(body.at("package_file").get<std::string>());
            if (!package) return error_answer(400, "release: cannot read package_file");
            release.package = std::move(*package);
        }
        if (body.contains("signature")) {
            release.signature = body["signature"].get<std::string>();
        } else {
            auto signature = read_whole(body.at("signature_file").get<std::string>());
            if (!signature) return error_answer(400, "release: cannot read signature_file");
            release.signature = base64(*signature);
        }
        (void)body.value("url", std::string());
        (void)body.value("version_key", std::string());
        (void)body.value("form", std::string());
        // Reading these optional fields now turns a wrong type into a 400 here; otherwise feed
        // would throw on a later request.
        for (const auto& key : body.value("keys", nlohmann::json::array())) (void)key.get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        return error_answer(400, std::string("release: ") + e.what());
    }
    state.release = std::move(release);
    return json_answer(200, {{"published", true}});
}
