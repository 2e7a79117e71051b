#include "main/commands.h"

#include "account/pairing.h"
#include "account/session.h"
#include "config/config.h"
#include "downloads/download.h"
#include "downloads/folder.h"
#include "library/search.h"
#include "main/collection_commands.h"
#include "library/site.h"
#include "updates/updater.h"

namespace {

// A task command without arguments.
TaskFn task(std::function<Result<nlohmann::json>()> run) {
    return [run = std::move(run)](const Args&) { return run(); };
}

// A direct command that answers later, from the main loop, through the callback it is handed.
using Answer = std::function<void(Result<nlohmann::json>)>;
DirectFn answered_later(std::function<void(Answer)> start) {
    return [start = std::move(start)](const Args&, Reply reply) {
        auto shared = std::make_shared<Reply>(std::move(reply));
        start([shared](Result<nlohmann::json> outcome) { (*shared)(std::move(outcome)); });
    };
}

}  // namespace

std::vector<Command> command_table(Data& data, Facilities facilities) {
    auto table = std::vector<Command>{
        {"pair_start", {}, task([&data, &opener = facilities.opener] { return pair_start(data, opener); })},
        {"pair_poll", {}, task([&data, &store = facilities.credentials] { return pair_poll(data, store); })},
        {"pair_cancel", {}, task([&data] { return pair_cancel(data); })},
        {"session", {}, task([&data] { return session(data); })},
        {"download",
         {{"id", ArgType::Text}, {"name", ArgType::Text}, {"job", ArgType::Text}},
         TaskFn([&data, &events = facilities.events, &notices = facilities.notices](const Args& args) -> Result<nlohmann::json> {
             auto saved = download(data, events, {args.text("id"), args.text("name"), args.text("job")});
             notices.download_finished(args.text("name"), saved);
             return saved;
         })},
        {"logout", {}, task([&data, &store = facilities.credentials]() -> Result<nlohmann::json> { return logout(data, store); })},
        {"search", {{"q", ArgType::Text}, {"media", ArgType::Text}, {"offset", ArgType::U32}},
         TaskFn([&data](const Args& args) { return search(data, args.text("q"), args.text("media"), args.u32("offset")); })},
        {"media_url", {{"id", ArgType::Text}}, TaskFn([&data](const Args& args) { return media_url(data, args.text("id")); })},
        {"open_site", {}, answered_later([&opener = facilities.opener](Answer done) {
             open_site(opener, config::service_origin(), std::move(done));
         })},
        {"folder", {}, DirectFn([&data](const Args&, Reply reply) { reply(folder(data)); })},
        {"choose_folder", {}, task([&data, &dialog = facilities.folder_dialog, collection = facilities.collection] {
             auto chosen = choose_folder(data, dialog);
             if (chosen && collection) collection->request_scan();
             return chosen;
         })},
        {"open_folder", {}, answered_later([&data, &opener = facilities.opener](Answer done) {
             open_folder(data, opener, std::move(done));
         })},
        {"updater_enabled", {}, DirectFn([updater = builtin_updater_config()](const Args&, Reply reply) {
             reply(nlohmann::json(updater_enabled(updater)));
         })},
        {"check_update", {}, task([&data, &notices = facilities.notices, updater = builtin_updater_config()] {
             auto found = check_update(data, updater);
             if (found && found->is_string() && !found->get_ref<const std::string&>().empty())
                 notices.update_found(found->get<std::string>());
             return found;
         })},
        {"media_state", playback_args(), DirectFn([&media = facilities.media](const Args& args, Reply reply) {
             auto playback = playback_from(args);
             if (!playback) return reply(std::unexpected(playback.error()));
             media.show(*playback, args.flag("seeked"));
             reply(nlohmann::json(nullptr));
         })},
        {"install_update", {{"version", ArgType::Text}},
         TaskFn([&data, &restart = facilities.restart, updater = builtin_updater_config()](const Args& args) {
             return install_update(data, updater, args.text("version"), restart);
         })},
    };
    for (auto& command : collection_commands(data, facilities.collection, facilities.opener)) table.push_back(std::move(command));
    return table;
}
