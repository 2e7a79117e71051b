/*
 * Finds, verifies and installs a newer release from a feed. The checking, notes and fetching
 * commands each build a fresh Updater with prepare and read the feed again with read_offer, so no
 * offer is kept between calls; the version text the caller passes is what ties one call to the
 * next. Installing adds the download slots, a capped download, the signature check, the folder
 * install and the restart, in that order. Configuration, feed and download errors are replaced by
 * a few fixed messages, so the underlying cause is not passed on.
 */
#include "updates/updater.h"

#include <memory>
#include <mutex>

#include "config/config.h"
#include "failure/try.h"
#include "platform/executable.h"
#include "platform/unnamed_file.h"
#include "service/http_client.h"
#include "service/url.h"
#include "updates/bundle.h"
#include "updates/feed.h"
#include "updates/install.h"
#include "updates/minisign.h"
#include "updates/semver.h"
#include "updates/sweep.h"

namespace {

// version_moved and downloads_running go out with status 409, since they depend on the state of
// the moment; the other texts go out with status 0.
constexpr std::string_view not_configured = "Actualizaciones no configuradas.";
constexpr std::string_view feed_unreadable = "No se pudo comprobar la actualización.";
constexpr std::string_view nothing_newer = "No hay actualización disponible.";
constexpr std::string_view version_moved = "La versión disponible cambió. Comprueba de nuevo.";
constexpr std::string_view not_installed = "No se pudo verificar o instalar la actualización.";
constexpr std::string_view downloads_running = "Espera a que terminen las descargas.";

// A feed is a few hundred bytes of JSON; one without end must not fill the memory.
constexpr std::size_t feed_limit = 1 << 20;

// Exists only once prepare has succeeded: the running version parsed, the feed address is https
// and both clients were created.
struct Updater {
    Semver running;
    std::string feed_url;
    std::shared_ptr<HttpClient> feed_client;
    std::shared_ptr<HttpClient> package_client;
};

std::string user_agent(const UpdaterConfig& config) {
    return "User-Agent: tracknest-desktop-updater/" + config.running_version;
}

// Whatever goes wrong here is the configuration's fault, and the member only learns that.
Result<Updater> prepare(const Data& data, const UpdaterConfig& config) {
    auto running = parse_semver(config.running_version);
    std::string feed_url = feed_address(config.feed_template, config.running_version);
    auto parsed = parse_url(feed_url);
    // The test of parsed comes before parsed->scheme because the || chain stops at the first true
    // part; running is likewise known to hold a value when it is moved out below.
    if (!running || !parsed || parsed->scheme != "https") return std::unexpected(fail(0, not_configured));

    // No limit on the whole exchange, but a service that stops sending must not keep the
    // installer, and with it both download slots, forever.
    HttpPolicy feed_policy{.max_redirects = 8,
                           .connect = data.settings.media_connect,
                           .read_idle = data.settings.media_read_idle,
                           .headers = {"Accept: application/json", user_agent(config)}};
    // Copied so that both clients share the redirect limit and timeouts while the changes below
    // leave the feed's policy alone. The header list is replaced whole, which is why the user
    // agent is given again.
    HttpPolicy package_policy = feed_policy;
    package_policy.plain_http = true;  // the signature, not the scheme, guards the package
    package_policy.headers = {"Accept: application/octet-stream", user_agent(config)};

    auto feed_client = HttpClient::create(feed_policy, "", "", config.extra_trust_pem);
    auto package_client = HttpClient::create(package_policy, "", "", config.extra_trust_pem);
    if (!feed_client || !package_client) return std::unexpected(fail(0, not_configured));
    return Updater{std::move(*running), std::move(feed_url), std::move(*feed_client), std::move(*package_client)};
}

// Has three outcomes: an error when the feed can't be fetched or judged, an empty optional when
// there is nothing newer, and otherwise the offer. The head callback accepts every status because
// judge_feed weighs it together with the body.
Result<std::optional<Offer>> read_offer(const Updater& updater) {
    std::uint16_t status = 0;
    std::string body;
    auto fetched = updater.feed_client->stream(
        updater.feed_url,
        [&status](const HttpHead& head) -> Result<void> {
            status = head.status;
            return {};
        },
        [&body](std::string_view chunk) -> Result<void> {
            // Compares with the room left, which can't wrap because body never grows past
            // feed_limit. With 1,048,000 bytes held, 576 remain: a chunk of 576 is taken and one
            // of 577 is refused.
            if (chunk.size() > feed_limit - body.size()) return std::unexpected(fail(0, feed_unreadable));
            body.append(chunk);
            return {};
        });
    if (!fetched) return std::unexpected(fail(0, feed_unreadable));
    auto judged = judge_feed(status, body, updater.running);
    if (!judged) return std::unexpected(fail(0, feed_unreadable));
    return std::move(*judged);
}

// Streams the package into an unnamed file: no size is held in memory, and nothing unchecked
// ever appears under a name. More than the cap, announced or sent, is refused.
Result<platform::UniqueFd> download(const Updater& updater, const std::string& url, std::uint64_t cap) {
    std::error_code no_folder;
    auto folder = std::filesystem::temp_directory_path(no_folder);
    if (no_folder) return std::unexpected(fail(0, not_installed));
    auto file = platform::make_unnamed_file(folder);
    if (!file) return std::unexpected(fail(0, not_installed));
    std::uint64_t received = 0;
    auto fetched = updater.package_client->stream(
        url,
        [cap](const HttpHead& head) -> Result<void> {
            if (head.status < 200 || head.status > 299) return std::unexpected(fail(0, not_installed));
            // An announced length is optional, so this only refuses early; the count in the chunk
            // callback is what enforces the cap.
            if (head.content_length && *head.content_length > cap) return std::unexpected(fail(0, not_installed));
            return {};
        },
        [&](std::string_view chunk) -> Result<void> {
            // received never exceeds cap, so the subtraction can't wrap, whereas adding first
            // could overflow. With a cap of 100 and 90 received, a chunk of 10 fits and one of 11
            // is refused.
            if (chunk.size() > cap - received) return std::unexpected(fail(0, not_installed));
            received += chunk.size();
            if (!platform::append(*file, std::as_bytes(std::span(chunk.data(), chunk.size()))))
                return std::unexpected(fail(0, not_installed));
            return {};
        });
    if (!fetched) return std::unexpected(fail(0, not_installed));
    // Hands over the descriptor itself, since the file has no name by which a caller could open it
    // again.
    return std::move(*file);
}

}  // namespace

UpdaterConfig builtin_updater_config() {
    auto updater = config::updater();
    return {std::move(updater.feed_template),    std::string(updater.pubkey),
            std::string(config::version()),      std::string(config::dev_cert()),
            platform::running_executable(),      std::filesystem::path(updater.elevate_program),
            updater.package_cap};
}

bool updater_enabled(const UpdaterConfig& config) {
    return config.executable && bundle_root(*config.executable);
}

void sweep_update_leftovers(const UpdaterConfig& config) {
    if (!config.executable) return;
    if (auto bundle = bundle_root(*config.executable)) sweep_stale_folders(*bundle);
}

Result<nlohmann::json> check_update(const Data& data, const UpdaterConfig& config) {
    auto updater = TRY(prepare(data, config));
    auto offer = TRY(read_offer(updater));
    // Becomes a JSON null inside a successful result, so having no update is not reported as a
    // failure.
    if (!offer) return nullptr;
    return offer->version;
}

Result<nlohmann::json> update_notes(const Data& data, const UpdaterConfig& config, std::string_view version) {
    auto updater = TRY(prepare(data, config));
    auto offer = TRY(read_offer(updater));
    // The feed may have moved on since the caller learned the version; null then keeps another
    // release's notes from being shown under it.
    if (!offer || offer->version != version) return nullptr;
    return offer->notes;
}

Result<VerifiedPackage> fetch_verified_package(const Data& data, const UpdaterConfig& config, std::string_view version) {
    auto updater = TRY(prepare(data, config));
    auto offer = TRY(read_offer(updater));
    if (!offer) return std::unexpected(fail(0, nothing_newer));
    // Compared before the download, so a changed release costs no transfer.
    if (offer->version != version) return std::unexpected(fail(409, version_moved));
    auto package = TRY(download(updater, offer->entry.url, config.package_cap));
    if (!minisign::verify_file(config.pubkey, offer->entry.signature, package, offer->version))
        return std::unexpected(fail(0, not_installed));
    // Passes on the same open file that was just verified, so the installer reads what the
    // signature was checked against.
    return VerifiedPackage{std::move(package), std::move(offer->entry.signature), std::move(offer->version)};
}

Result<nlohmann::json> install_update(Data& data, const UpdaterConfig& config, std::string_view version,
                                      Restart& restart) {
    // Both slots or none, for the whole run.
    const auto slots = data.download_slots.try_all();
    if (!slots) return std::unexpected(fail(409, downloads_running));
    // Must come before the two dereferences below: it establishes that the executable is known and
    // lies in a bundle.
    if (!updater_enabled(config)) return std::unexpected(fail(0, not_configured));
    auto package = TRY(fetch_verified_package(data, config, version));
    auto bundle = *bundle_root(*config.executable);
    auto moves = platform::make_folder_moves();
    // The executable's place within the bundle is worked out from the path text alone:
    // /opt/app/bin/x in the bundle /opt/app gives bin/x.
    InstallTools tools{*moves, config.elevate_program, config.executable->lexically_relative(bundle)};
    // A failed install returns from here, so the restart is requested only after a successful one.
    TRY(install_package({package.file, package.signature, package.version}, bundle, tools));
    // The slots stay taken: no download may start in a process that is about to be replaced.
    restart.request_and_wait();
}
