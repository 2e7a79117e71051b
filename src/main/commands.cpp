/*
 * Builds the table of native commands, each a name, its declared arguments and the code that
 * answers it. `command_table` makes and starts the download queue, then joins the commands of
 * `base_commands`, which already include the collection's, with those that steer the queue. A
 * `TaskFn` returns its result, while a `DirectFn` passes it to a `Reply`, at once or later. The
 * choice matters beyond this table: `after_token_load` makes task commands wait for the session
 * token and leaves direct ones alone, so a command that touches the session must be a task.
 */
#include "main/commands.h"

#include "account/pairing.h"
#include "account/session.h"
#include "config/config.h"
#include "downloads/download.h"
#include "downloads/folder.h"
#include "downloads/list_export.h"
#include "downloads/queue.h"
#include "library/search.h"
#include "library/site.h"
#include "main/collection_commands.h"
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
        // `Answer` is a `std::function`, which accepts only copyable callables; behind a shared
        // pointer the reply can be captured whether or not `Reply` itself can be copied.
        auto shared = std::make_shared<Reply>(std::move(reply));
        start([shared](Result<nlohmann::json> outcome) { (*shared)(std::move(outcome)); });
    };
}

// The queue's commands; the queue lives as long as the commands that reach it.
std::vector<Command> queue_commands(const std::shared_ptr<Queue>& queue) {
    using Step = Result<nlohmann::json> (Queue::*)(const std::string&);
    // `per_job` reaches `queue` by reference only while the table is being built; the inner lambda
    // copies the shared pointer, so the finished command keeps the queue alive by itself.
    auto per_job = [&queue](std::string name, Step step) {
        return Command{std::move(name), {{"job", ArgType::Text}},
                       TaskFn([queue, step](const Args& args) { return ((*queue).*step)(args.text("job")); })};
    };
    return {
        {"queue_add", {{"files", ArgType::List}}, TaskFn([queue](const Args& args) { return queue->add(args.list("files")); })},
        {"queue_list", {}, task([queue]() -> Result<nlohmann::json> { return queue->list(); })},
        per_job("queue_pause", &Queue::pause),
        per_job("queue_resume", &Queue::resume),
        per_job("queue_cancel", &Queue::cancel),
        per_job("queue_remove", &Queue::remove),
        {"queue_clear", {}, task([queue]() -> Result<nlohmann::json> { return queue->clear_finished(); })},
        {"queue_pause_all", {}, task([queue]() -> Result<nlohmann::json> { return queue->pause_all(); })},
        {"queue_resume_all", {}, task([queue]() -> Result<nlohmann::json> { return queue->resume_all(); })},
    };
}

// `facilities` is a local copy that ends with this call, so the lambdas must not capture it by
// reference. Captures such as `&opener = facilities.opener` bind to the object the member refers
// to, which outlives the call, and the collection is captured as a copied pointer.
std::vector<Command> base_commands(Data& data, Facilities facilities, const std::shared_ptr<Queue>& queue) {
    auto table = std::vector<Command>{
        {"pair_start", {}, task([&data, &opener = facilities.opener] { return pair_start(data, opener); })},
        {"pair_poll", {}, task([&data, &store = facilities.credentials] { return pair_poll(data, store); })},
        {"pair_cancel", {}, task([&data] { return pair_cancel(data); })},
        {"session", {}, task([&data] { return session(data); })},
        {"download",
         {{"id", ArgType::Text}, {"name", ArgType::Text}, {"job", ArgType::Text}},
         TaskFn([&data, &events = facilities.events, &notices = facilities.notices](const Args& args) -> Result<nlohmann::json> {
             auto saved = download(data, events, {args.text("id"), args.text("name"), args.text("job")});
             // Told of failures as well as successes, since the whole outcome is passed on before
             // it is returned to the page.
             notices.download_finished(args.text("name"), saved);
             return saved;
         })},
        {"logout", {}, task([&data, &store = facilities.credentials, queue]() -> Result<nlohmann::json> {
             // The outcome is held back rather than returned directly, so the queue's session ends
             // even when `logout` reports a failure, and the page still gets that failure.
             auto ended = logout(data, store);
             // No partial file and no list of the ended session stays on the device.
             queue->end_session();
             return ended;
         })},
        {"search", {{"q", ArgType::Text}, {"media", ArgType::Text}, {"offset", ArgType::U32}},
         TaskFn([&data](const Args& args) { return search(data, args.text("q"), args.text("media"), args.u32("offset")); })},
        {"media_url", {{"id", ArgType::Text}}, TaskFn([&data](const Args& args) { return media_url(data, args.text("id")); })},
        {"open_site", {}, answered_later([&opener = facilities.opener](Answer done) {
             open_site(opener, config::service_origin(), std::move(done));
         })},
        {"folder", {}, DirectFn([&data](const Args&, Reply reply) { reply(folder(data)); })},
        {"choose_folder", {}, task([&data, &dialog = facilities.folder_dialog, collection = facilities.collection] {
             auto chosen = choose_folder(data, dialog);
             // The scan comes after the choice because the index asks `Data` for the current
             // folder. A failed choice requests none, and the pointer is null when the index could
             // not be opened.
             if (chosen && collection) collection->request_scan();
             return chosen;
         })},
        {"export_list", {{"list", ArgType::Text}, {"csv", ArgType::Text}},
         TaskFn([&data](const Args& args) { return export_list(data, args.text("list"), args.text("csv")); })},
        {"open_folder", {}, answered_later([&data, &opener = facilities.opener](Answer done) {
             open_folder(data, opener, std::move(done));
         })},
        {"app_version", {}, DirectFn([](const Args&, Reply reply) { reply(nlohmann::json(std::string(config::version()))); })},
        {"updater_enabled", {}, DirectFn([updater = builtin_updater_config()](const Args&, Reply reply) {
             reply(nlohmann::json(updater_enabled(updater)));
         })},
        {"check_update", {}, task([&data, &notices = facilities.notices, updater = builtin_updater_config()] {
             auto found = check_update(data, updater);
             // The type test must come first, as `get_ref` throws on a value that is not a string.
             // A null or "" result therefore notifies nobody, while "1.2.0" does.
             if (found && found->is_string() && !found->get_ref<const std::string&>().empty())
                 notices.update_found(found->get<std::string>());
             return found;
         })},
        {"update_notes", {{"version", ArgType::Text}},
         TaskFn([&data, updater = builtin_updater_config()](const Args& args) {
             return update_notes(data, updater, args.text("version"));
         })},
        {"media_state", playback_args(), DirectFn([&media = facilities.media](const Args& args, Reply reply) {
             auto playback = playback_from(args);
             // A status that cannot be read answers with the failure and leaves the media controls
             // as they were.
             if (!playback) return reply(std::unexpected(playback.error()));
             media.show(*playback, args.flag("seeked"));
             reply(nlohmann::json(nullptr));
         })},
        {"install_update", {{"version", ArgType::Text}},
         TaskFn([&data, &restart = facilities.restart, updater = builtin_updater_config()](const Args& args) {
             return install_update(data, updater, args.text("version"), restart);
         })},
    };
    // Added even when the collection pointer is null, so the page gets a failure from these names
    // rather than finding them absent.
    for (auto& command : collection_commands(data, facilities.collection, facilities.opener)) table.push_back(std::move(command));
    return table;
}

}  // namespace

// The local handle on the queue goes at return; from then on the copies inside the commands own
// it, including the one held by `logout`.
std::vector<Command> command_table(Data& data, Facilities facilities) {
    auto queue = std::make_shared<Queue>(data, facilities.events, data.queue_file);
    queue->start();
    auto commands = base_commands(data, facilities, queue);
    for (auto& command : queue_commands(queue)) commands.push_back(std::move(command));
    return commands;
}
