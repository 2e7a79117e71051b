// The update commands against the devservice's release feed: what the feed offers, what each
// failure tells the page, the download slots, and the package that only passes when signed.
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "integration/devservice.h"
#include "integration/service_data.h"
#include "minisign_tool.h"
#include "print_failure.h"
#include "platform/unnamed_file.h"
#include "updates/bundle.h"
#include "updates/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The texts are what the commands must return word for word. Of these six, only the moved version
// and the running downloads carry 409; the others carry 0.
const Failure not_configured = fail(0, "Actualizaciones no configuradas.");
const Failure feed_unreadable = fail(0, "No se pudo comprobar la actualización.");
const Failure nothing_newer = fail(0, "No hay actualización disponible.");
const Failure version_moved = fail(409, "La versión disponible cambió. Comprueba de nuevo.");
const Failure not_installed = fail(0, "No se pudo verificar o instalar la actualización.");
const Failure downloads_running = fail(409, "Espera a que terminen las descargas.");

// The feed address in config() has placeholders, and for this build they must come out as this
// path. It keeps the leading slash because the request log has it, while scenarios name paths
// without one.
constexpr std::string_view feed_path = "/desktop-updates/linux-x86_64.json";

// The service, both keys and the signed package are made once for the suite and shared; each test
// gets its own Data, and so its own download slots. A test publishes a release or sets a scenario,
// runs a command with config(), then compares the result and often the request log. Tests that
// count requests need that log empty when they start, and loops over cases reset the service
// themselves so that one case can't colour the next.
class Updates : public DevServiceSuite {
protected:
    // Hides the base suite's own set-up, so the service is created here, with the plain http port
    // that some tests need. The package must be on disk before it is signed, since the signature
    // is made from the file.
    static void SetUpTestSuite() {
        service = new DevService(/*plain_http=*/true);
        key = new MinisignTool();
        other_key = new MinisignTool();
        std::string pattern = (fs::temp_directory_path() / "tn-updates-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs a writable buffer, and dir can
        // be taken from it only afterwards.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
        package = "a package of release 0.4.0\n" + std::string(100000, '\x7f');
        write_bytes(dir / "package.tar.gz", package);
        // One byte longer than what was signed, so the signature of package.tar.gz can't match it.
        write_bytes(dir / "modified.tar.gz", package + "!");
        // The signature's comment names the version it is for. Verification compares that too: a
        // case below signs the same bytes for 0.3.9 and must be refused.
        signature = key->sign(dir / "package.tar.gz", MinisignTool::Form::Prehashed, "timestamp:1766100000\tversion:0.4.0");
        fs::create_directories(dir / "Tracknest/bin");
        // The marker is what makes this tree count as a bundle. No executable is written into
        // bin/, so the tree holds just two entries, which a later test counts.
        write_bytes(dir / "Tracknest" / bundle_marker, "");
    }
    // This hides the base suite's tear-down as well, so that one has to be called by hand, after
    // the suite's own files and keys are gone.
    static void TearDownTestSuite() {
        fs::remove_all(dir);
        delete key;
        delete other_key;
        DevServiceSuite::TearDownTestSuite();
    }

    // The updater as a bundled build of the given version would be configured.
    static UpdaterConfig config(std::string running = "0.3.4") {
        // The public key is the first tool's, so whatever other_key signs must fail. The
        // executable's path lies inside the marked tree, which is what turns installing on.
        return {service->origin() + "/desktop-updates/{{target}}-{{arch}}.json", key->public_key_base64(),
                std::move(running), service->cert_pem(), dir / "Tracknest/bin/tracknest-desktop"};
    }

    // Publishes a release of the signed package; `more` adds or replaces members of the request.
    static void publish(std::string version, json more = json::object()) {
        json body = {{"version", std::move(version)},
                     {"package_file", (dir / "package.tar.gz").string()},
                     {"signature_file", signature.string()}};
        // Members of the same name are replaced and the rest stay: {"signature_file", ...} swaps
        // the signature but keeps the package. The argument must be an object, since update()
        // throws on null.
        body.update(more);
        service->control("release", body);
    }

    static void scenario(json body) { service->control("scenario", body); }

    // Lets a failed expectation be reported as a mismatch: a success becomes an empty Failure,
    // where calling error() on a result that holds a value would be undefined.
    template <class T>
    static Failure failure_of(const Result<T>& result) {
        return result ? Failure{} : result.error();
    }

    // Reads block by block at its own offset until nothing more comes. The 100027-byte package
    // takes a full block of 65536 and then 34491 bytes, if each read fills what it can. A read
    // error also ends the loop, and shows up as contents that differ.
    static std::string contents(const platform::UniqueFd& file) {
        std::string out;
        std::array<std::byte, 65536> block;
        for (std::uint64_t at = 0;;) {
            auto n = platform::read_at(file, block, at);
            if (!n || *n == 0) return out;
            out.append(reinterpret_cast<const char*>(block.data()), *n);
            at += *n;
        }
    }

    // The requests for the feed and for packages, in order.
    static std::vector<json> update_requests() {
        // Feed and packages share this prefix, so one filter catches both and anything else the
        // service logged stays out of the counts.
        std::vector<json> out;
        for (const auto& entry : service->log())
            if (entry["path"].get<std::string>().starts_with("/desktop-updates/")) out.push_back(entry);
        return out;
    }

    // gtest builds a new fixture object for each test, so slots taken in one test can't be missing
    // in the next.
    std::shared_ptr<Data> owned = offline_data();
    Data& data = *owned;
    // Never asked for: no installation here gets as far as a restart.
    Restart restart{{}, {}, [] {}};
    static inline MinisignTool* key = nullptr;
    static inline MinisignTool* other_key = nullptr;
    static inline fs::path dir;
    static inline fs::path signature;
    static inline std::string package;
};

TEST_F(Updates, ReportsANewerReleaseInEveryFeedForm) {
    // A null `expected` means no update is offered; otherwise it is the version text the page
    // gets, without a leading v.
    struct Case {
        std::string name, version;
        json more;
        std::string running = "0.3.4";
        json expected;
    };
    // The order is that of semantic versioning: numeric parts compare as numbers, so rc.10 is
    // above rc.2; words compare as text, so beta is below rc; a pre-release is below its release;
    // and what follows a plus sign doesn't count.
    const Case cases[] = {
        {"nothing published: 204", "", nullptr, "0.3.4", nullptr},
        {"newer", "0.4.0", json::object(), "0.3.4", "0.4.0"},
        {"equal", "0.3.4", json::object(), "0.3.4", nullptr},
        {"lower", "0.3.3", json::object(), "0.3.4", nullptr},
        {"leading v", "v0.4.0", json::object(), "0.3.4", "0.4.0"},
        {"the name key", "0.4.0", {{"version_key", "name"}}, "0.3.4", "0.4.0"},
        {"single-platform form", "0.4.0", {{"form", "single"}}, "0.3.4", "0.4.0"},
        {"second platform key only", "0.4.0", {{"keys", {"linux-x86_64"}}}, "0.3.4", "0.4.0"},
        {"no pub_date", "0.4.0", {{"pub_date", nullptr}}, "0.3.4", "0.4.0"},
        {"pre-release above the release before it", "0.4.0-rc.1", json::object(), "0.3.4", "0.4.0-rc.1"},
        {"release above its own pre-release", "0.4.0", json::object(), "0.4.0-rc.2", "0.4.0"},
        {"later pre-release", "0.4.0-rc.10", json::object(), "0.4.0-rc.2", "0.4.0-rc.10"},
        {"earlier pre-release", "0.4.0-beta", json::object(), "0.4.0-rc.2", nullptr},
        {"pre-release below the running release", "0.4.0-rc.1", json::object(), "0.4.0", nullptr},
        {"build metadata alone is not newer", "0.3.4+7", json::object(), "0.3.4", nullptr},
    };
    for (const auto& c : cases) {
        service->control("reset");
        // The first case stops here with nothing published, which also keeps its null `more` away
        // from publish().
        if (!c.version.empty()) publish(c.version, c.more);
        EXPECT_EQ(check_update(data, config(c.running)), Result<json>(c.expected)) << c.name;
    }
}

TEST_F(Updates, AsksForTheFeedAsAnUpdater) {
    publish("0.4.0");
    ASSERT_TRUE(check_update(data, config()));
    ASSERT_TRUE(fetch_verified_package(data, config(), "0.4.0"));
    const auto requests = update_requests();
    // One request comes from the check and two from the fetch, which reads the feed again before
    // it asks for the package. The indexing below relies on this count, hence the ASSERT.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(requests[0]["path"], feed_path);
    EXPECT_EQ(requests[1]["path"], feed_path);
    EXPECT_EQ(requests[2]["path"], "/desktop-updates/packages/0.4.0.tar.gz");
    EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(requests[2]["headers"]["accept"], "application/octet-stream");
    const json agent = requests[0]["headers"]["user-agent"];
    ASSERT_TRUE(agent.is_string());
    EXPECT_TRUE(agent.get<std::string>().starts_with("tracknest-desktop-updater/")) << agent;
    EXPECT_EQ(requests[2]["headers"]["user-agent"], agent);
}

TEST_F(Updates, AFeedThatCannotBeReadTellsOnlyThat) {
    // Scenarios take the path without its leading slash.
    const std::string path(feed_path.substr(1));
    const json entry = {{"url", "https://localhost/p.tar.gz"}, {"signature", "c2ln"}};
    struct Case {
        std::string name;
        json scenario;  // null: publish a release with `more` instead
        json more = json::object();
    };
    // Some cases make the service answer badly, others publish a release that can't be used, such
    // as one with only darwin keys or with a mebibyte of notes. The page must get the same text
    // for all of them.
    const Case cases[] = {
        {"404", {{"path", path}, {"status", 404}}},
        {"500", {{"path", path}, {"status", 500}, {"body", R"({"message": "Fallo del servidor de pruebas."})"}}},
        {"not JSON", {{"path", path}, {"body", "<html>Mantenimiento</html>"}}},
        {"bad pub_date", nullptr, {{"pub_date", "1 de diciembre de 2026"}}},
        {"no entry for this build", nullptr, {{"keys", {"darwin-x86_64-app", "darwin-x86_64"}}}},
        {"single form without a signature",
         {{"path", path}, {"body", json{{"version", "0.4.0"}, {"url", "https://localhost/p.tar.gz"}}.dump()}}},
        {"connection cut", {{"path", path}, {"drop_after", 0}}},
        {"larger than any feed", nullptr, {{"notes", std::string(1 << 20, 'n')}}},
    };
    for (const auto& c : cases) {
        service->control("reset");
        // A newer release is published in the scenario cases too. If the bad answer were not
        // served, the check would return 0.4.0 and the case would fail instead of passing by
        // accident.
        publish("0.4.0", c.more);
        if (!c.scenario.is_null()) scenario(c.scenario);
        EXPECT_EQ(check_update(data, config()), Result<json>(std::unexpected(feed_unreadable))) << c.name;
        // The check has already made its request, so the scenario is set again for the one the
        // install makes.
        if (!c.scenario.is_null()) scenario(c.scenario);
        EXPECT_EQ(install_update(data, config(), "0.4.0", restart), Result<json>(std::unexpected(feed_unreadable))) << c.name;
    }
}

TEST_F(Updates, AnUpdaterThatCannotBePreparedSaysSo) {
    publish("0.4.0");
    UpdaterConfig plain = config();
    // Same service and same release, but without TLS. The feed must come over https, whereas a
    // package may come over plain http because its signature is checked.
    plain.feed_template = "http://127.0.0.1:" + std::to_string(service->http_port()) + std::string(feed_path);
    // Two numbers are not a full version, so there is nothing to compare a release with.
    UpdaterConfig bad_version = config("0.3");
    for (const auto& c : {plain, bad_version}) {
        EXPECT_EQ(check_update(data, c), Result<json>(std::unexpected(not_configured)));
        EXPECT_EQ(install_update(data, c, "0.4.0", restart), Result<json>(std::unexpected(not_configured)));
    }
    // Both configurations must be refused before anything is sent, not after a failed request.
    EXPECT_TRUE(update_requests().empty());
}

TEST_F(Updates, OutsideABundleUpdatesAreOffAndInstallingIsNotConfigured) {
    publish("0.4.0");
    UpdaterConfig build_tree = config();
    // There is no marker around this path, as when the program runs from its build folder.
    build_tree.executable = dir / "build/tracknest-desktop";
    UpdaterConfig unknown = config();
    unknown.executable.reset();
    EXPECT_TRUE(updater_enabled(config()));
    for (const auto& c : {build_tree, unknown}) {
        EXPECT_FALSE(updater_enabled(c));
        EXPECT_EQ(check_update(data, c), Result<json>("0.4.0"));  // the feed is read wherever it runs
        EXPECT_EQ(install_update(data, c, "0.4.0", restart), Result<json>(std::unexpected(not_configured)));
        // The slot check comes first.
        {
            // The slot is held only within this block. Were it kept longer, the next configuration
            // would be refused for the running download and never reach the not_configured answer.
            auto one = data.download_slots.try_one();
            ASSERT_TRUE(one);
            EXPECT_EQ(install_update(data, c, "0.4.0", restart), Result<json>(std::unexpected(downloads_running)));
        }
    }
}

TEST_F(Updates, InstallingComparesTheConfirmedVersionWithTheFeedsAgain) {
    // The confirmed text matches the feed here, yet it is the running version, so being newer is
    // still required.
    publish("0.3.4");
    EXPECT_EQ(install_update(data, config(), "0.3.4", restart), Result<json>(std::unexpected(nothing_newer)));
    service->control("release", {{"none", true}});
    EXPECT_EQ(install_update(data, config(), "0.4.0", restart), Result<json>(std::unexpected(nothing_newer)));

    publish("v0.4.0");
    ASSERT_EQ(check_update(data, config()), Result<json>("0.4.0"));
    // The member confirmed 0.4.0 but the feed now has 0.4.1; installing either one silently would
    // be wrong, so the answer is to check again.
    publish("0.4.1");  // the feed moves on before the member confirms
    EXPECT_EQ(install_update(data, config(), "0.4.0", restart), Result<json>(std::unexpected(version_moved)));
    // Byte for byte: the same version written differently is another text.
    EXPECT_EQ(install_update(data, config(), "v0.4.1", restart), Result<json>(std::unexpected(version_moved)));
    EXPECT_EQ(install_update(data, config(), "0.4.1 ", restart), Result<json>(std::unexpected(version_moved)));
    for (const auto& request : update_requests())
        EXPECT_EQ(request["path"], feed_path) << "no package is fetched for a version that moved";
}

TEST_F(Updates, InstallingWhileADownloadRunsIsRefusedBeforeTheFeed) {
    publish("0.4.0");
    {
        auto one = data.download_slots.try_one();
        ASSERT_TRUE(one);
        EXPECT_EQ(install_update(data, config(), "0.4.0", restart), Result<json>(std::unexpected(downloads_running)));
        // The refusal comes from the slots alone, so not even the feed is asked for.
        EXPECT_TRUE(update_requests().empty());
    }
    // Both slots came back whole: two downloads can start again.
    EXPECT_TRUE(data.download_slots.try_all());
}

TEST_F(Updates, AnInstallationHoldsBothSlotsUntilItEnds) {
    publish("0.4.0");
    // The slow package keeps the installation in the middle of its work long enough for the checks
    // below to run against it.
    scenario({{"path", "desktop-updates/packages/0.4.0.tar.gz"}, {"delay_ms", 1500}});
    // Needs launch::async: a deferred call would not start until get(), and the loop below would
    // wait out its deadline. If an ASSERT leaves the test early, the future's destructor still
    // waits for the thread, so the fixture outlives it.
    auto running = std::async(std::launch::async, [this] { return install_update(data, config(), "0.4.0", restart); });
    // Once the package is asked for, the installer holds both slots: a download is refused.
    const auto deadline = std::chrono::steady_clock::now() + 30s;  // a loaded machine may be slow to ask
    while (update_requests().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Two requests mean the feed has been read and the package asked for.
    ASSERT_EQ(update_requests().size(), 2u);
    EXPECT_FALSE(data.download_slots.try_one());
    // A second installer is refused as a download would be.
    EXPECT_EQ(install_update(data, config(), "0.4.0", restart), Result<json>(std::unexpected(downloads_running)));
    // get() waits for the end, after which both slots must be free again.
    EXPECT_EQ(running.get(), Result<json>(std::unexpected(not_installed)));
    EXPECT_TRUE(data.download_slots.try_all());
}

TEST_F(Updates, OnlyASignedPackageForThisReleasePassesAndItIsNotInstalledYet) {
    const std::string http_url = "http://127.0.0.1:" + std::to_string(service->http_port()) +
                                 "/desktop-updates/packages/0.4.0.tar.gz";
    struct Case {
        std::string name;
        json more;
        bool verified;
    };
    // Each refused case has one flaw. Dropping eight characters of base64 removes six whole bytes,
    // so the text still decodes and it is the signature inside that is broken. Nothing is expected
    // to listen on port 1.
    const Case cases[] = {
        {"signed, over https", json::object(), true},
        {"signed, over plain http", {{"url", http_url}}, true},
        {"signed, legacy form", {{"signature_file", key->sign(dir / "package.tar.gz", MinisignTool::Form::Legacy).string()}},
         true},
        {"signed by another key", {{"signature_file", other_key->sign(dir / "package.tar.gz").string()}}, false},
        {"modified package", {{"package_file", (dir / "modified.tar.gz").string()}}, false},
        {"damaged signature text", {{"signature", base64_of(read_bytes(signature)).substr(8)}}, false},
        {"signature of another version",
         {{"signature_file", key->sign(dir / "package.tar.gz", MinisignTool::Form::Prehashed, "version:0.3.9").string()}}, false},
        {"package missing", {{"url", service->origin() + "/desktop-updates/nothing/here"}}, false},
        {"package host unreachable", {{"url", "https://127.0.0.1:1/p.tar.gz"}}, false},
    };
    for (const auto& c : cases) {
        service->control("reset");
        publish("0.4.0", c.more);
        auto fetched = fetch_verified_package(data, config(), "0.4.0");
        if (c.verified) {
            ASSERT_TRUE(fetched) << c.name;
            EXPECT_EQ(contents(fetched->file), package) << c.name;
        } else {
            EXPECT_EQ(failure_of(fetched), not_installed) << c.name;
        }
        // Installing is not built yet, so even a verified package ends in the failure the page
        // shows for it, and the bundle stays as it was.
        EXPECT_EQ(install_update(data, config(), "0.4.0", restart), Result<json>(std::unexpected(not_installed))) << c.name;
    }
    // The walk goes into subfolders, so a file left behind in bin/ would be counted too.
    std::vector<fs::path> bundle;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "Tracknest")) bundle.push_back(entry.path());
    EXPECT_EQ(bundle.size(), 2u);  // bin/ and the marker
}

// The process's resident memory now and at its peak since the last reset of the peak, in KiB.
std::uint64_t status_kib(std::string_view field) {
    // A line looks like "VmRSS:", a tab, padding and a number in kB. The field is passed with its
    // colon, one more character is skipped, and stoull passes over the padding and stops at the
    // unit.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1));
    return 0;
}

TEST_F(Updates, APackageAnswerPastTheCapIsRefusedWithMemoryBounded) {
    const std::string package_path = "desktop-updates/packages/0.4.0.tar.gz";
    const std::string http_url = "http://127.0.0.1:" + std::to_string(service->http_port()) + "/" + package_path;
    struct Case {
        std::string name;
        json more, scenario;
    };
    // The petabyte answers never finish, so only a limit applied while reading can end them. The
    // last case sends 1048577 bytes against a cap of 1048576.
    const Case cases[] = {
        {"without end and without a length", {{"package_size", 1ull << 50}}, {{"path", package_path}, {"no_length", true}}},
        {"without end over plain http", {{"package_size", 1ull << 50}, {"url", http_url}},
         {{"path", package_path}, {"no_length", "close"}}},
        {"announcing 4 GiB", {{"package_size", 4ull << 30}}, {{"path", package_path}}},
        {"one byte past the cap", {{"package_size", (1ull << 20) + 1}}, {{"path", package_path}, {"no_length", true}}},
    };
    for (const auto& c : cases) {
        service->control("reset");
        publish("0.4.0", c.more);
        scenario(c.scenario);
        auto settings = config();
        if (c.name == "one byte past the cap") settings.package_cap = 1 << 20;
        // Writing 5 sets the kernel's peak (VmHWM) back to the present resident size. The
        // temporary stream closes at the end of the statement, so the reset is done before memory
        // is read.
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        auto before = status_kib("VmRSS:");
        auto began = std::chrono::steady_clock::now();
        auto fetched = fetch_verified_package(data, settings, "0.4.0");
        auto took = std::chrono::steady_clock::now() - began;
        auto growth = status_kib("VmHWM:") - before;
        EXPECT_EQ(failure_of(fetched), not_installed) << c.name;
        // The limit is 64 MiB, as the figures are in KiB. An answer gathered in memory up to a
        // large cap would go past it.
        EXPECT_LT(growth, 64u << 10) << c.name;
        std::printf("%s: refused after %lld ms, peak RSS growth %llu KiB\n", c.name.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    static_cast<unsigned long long>(growth));
    }
    // At the cap itself the package is read whole, and then judged by its signature.
    service->control("reset");
    publish("0.4.0");
    auto settings = config();
    // The cap is inclusive: 100027 bytes pass under a cap of 100027 and are refused under 100026.
    settings.package_cap = package.size();
    EXPECT_TRUE(fetch_verified_package(data, settings, "0.4.0"));
    settings.package_cap = package.size() - 1;
    EXPECT_EQ(failure_of(fetch_verified_package(data, settings, "0.4.0")), not_installed);
}

}  // namespace
