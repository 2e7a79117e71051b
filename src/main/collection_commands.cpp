/*
 * Builds the table of commands over the local index: listing, edits, settings, crates, export and
 * showing a file. Each entry pairs a name and its typed arguments with a function; nearly all go
 * through with(), which hands over the Collection or answers that there is no index. TRY ends a
 * command at its first failure. Commands that change a crate answer with the crate list read
 * afresh, while collection_show gets a Reply and may answer from a callback. The closures keep the
 * collection pointer and references to data and opener, so these must outlive the table.
 */
#include "main/collection_commands.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "collection/export.h"
#include "collection/keys.h"
#include "config/config.h"
#include "failure/try.h"
#include "platform/file_manager.h"

namespace {

using Run = std::function<Result<nlohmann::json>(Collection&, const Args&)>;

Failure no_index() { return fail(500, "El índice local no está disponible."); }

// The pointer is tested at each call, not when the table is built, so without an index the
// commands still exist and answer 500.
TaskFn with(Collection* collection, Run run) {
    return [collection, run = std::move(run)](const Args& args) -> Result<nlohmann::json> {
        if (collection == nullptr) return std::unexpected(no_index());
        return run(*collection, args);
    };
}

// Settings are stored as text: one never set reads as "camelot" or "0", and write_tags is true
// only for exactly "1".
Result<nlohmann::json> settings_of(Index& index) {
    auto notation = TRY(index.setting("key_notation")).value_or("camelot");
    auto write_tags = TRY(index.setting("write_tags")).value_or("0") == "1";
    return nlohmann::json{{"notation", notation}, {"write_tags", write_tags}};
}

Result<nlohmann::json> crates_json(Index& index) {
    auto crates = TRY(index.crates());
    // Starts as an array, so an index without crates answers [] and not null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& crate : crates) list.push_back({{"id", crate.id}, {"name", crate.name}, {"tracks", crate.tracks}});
    return list;
}

// Empty text succeeds with no value, which is passed on to lock_bpm; it is not the same as a
// refused entry.
Result<std::optional<double>> bpm_value(const std::string& text) {
    if (text.empty()) return std::optional<double>();
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "128x" and "127,5" are refused. The range test is
    // negated because from_chars accepts "nan", for which both comparisons are false.
    if (error != std::errc() || end != text.data() + text.size() || !(value >= 40 && value <= 300))
        return std::unexpected(fail(400, "Escribe un BPM entre 40 y 300."));
    // Keeps two decimals: 127.456 becomes 12745.6, rounds to 12746 and gives 127.46.
    return std::optional<double>(std::round(value * 100) / 100);
}

// Empty text means no key, as in bpm_value; other text is reduced to the code camelot_from_text
// finds, so the index gets that code and not the member's spelling.
Result<std::optional<std::string>> key_value(const std::string& text) {
    if (text.empty()) return std::optional<std::string>();
    auto code = camelot_from_text(text);
    if (!code) return std::unexpected(fail(400, "Tonalidad no reconocida. Escribe, por ejemplo, 8A o La menor."));
    return std::optional<std::string>(*code);
}

// The member's edit, written into the file too when they asked for it.
Result<nlohmann::json> edit(Collection& collection, const Args& args) {
    auto id = static_cast<std::int64_t>(args.u32("id"));
    auto& index = collection.index();
    const auto& field = args.text("field");
    // The inner TRY checks the value first, so a refused BPM or key returns before the index is
    // touched.
    if (field == "bpm") TRY(index.lock_bpm(id, TRY(bpm_value(args.text("value")))));
    else if (field == "key") TRY(index.lock_key(id, TRY(key_value(args.text("value")))));
    else return std::unexpected(fail(400, "Campo desconocido."));
    // Read after the lock call, so the answer and the tags carry the track as the index now holds
    // it.
    auto track = TRY(index.track(id));
    if (!track) return std::unexpected(fail(404, "Archivo no encontrado en el índice."));
    auto settings = TRY(settings_of(index));
    nlohmann::json answer = track_json(*track);
    if (settings["write_tags"] == true) {
        // The index already has the edit, so a failed tag write does not fail the command: the
        // answer keeps the track and adds the reason as tag_failure.
        if (auto written = collection.write_tags_of(*track); !written) answer["tag_failure"] = written.error().message;
    }
    collection.changed(id);
    return answer;
}

// Keeps the order and any duplicates, and skips parts that do not start with a positive number:
// "7,,x,0,3" gives 7 and 3.
std::vector<std::int64_t> id_list(const std::string& text) {
    std::vector<std::int64_t> ids;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (std::int64_t id = 0; std::from_chars(part.data(), part.data() + part.size(), id).ec == std::errc() && id > 0)
            ids.push_back(id);
    return ids;
}

Result<nlohmann::json> export_list(Collection& collection, PartFiles& parts, const Args& args) {
    auto folder = collection.folder();
    if (!folder) return std::unexpected(fail(0, "Selecciona una carpeta."));
    auto& index = collection.index();
    std::vector<std::int64_t> ids;
    std::string name = args.text("name");
    // Crate 0 stands for no crate: the tracks then come from "ids" and the title from "name". For
    // a real crate its own tracks and name replace both arguments.
    if (auto crate = args.u32("crate"); crate != 0) {
        auto crates = TRY(index.crates());
        auto found = std::ranges::find_if(crates, [&](const Crate& c) { return c.id == crate; });
        if (found == crates.end()) return std::unexpected(fail(404, "Lista no encontrada."));
        ids = found->tracks;
        name = found->name;
    } else {
        ids = id_list(args.text("ids"));
    }
    if (name.empty()) name = "En este equipo";
    auto tracks = TRY(index.tracks_by_id(ids));
    // Stops before any text is built, so an export without tracks leaves no file.
    if (tracks.empty()) return std::unexpected(fail(400, "La lista está vacía."));
    const auto& format = args.text("format");
    std::string text;
    std::string file_name;
    if (format == "m3u8") {
        // Any value of "paths" other than "absolute" gives relative paths.
        text = m3u8_text(*folder, tracks, args.text("paths") == "absolute" ? PathStyle::Absolute : PathStyle::Relative);
        file_name = name + ".m3u8";
    } else if (format == "xml") {
        text = dj_xml_text(*folder, tracks, name, config::version());
        file_name = name + ".xml";
    } else {
        return std::unexpected(fail(400, "Formato desconocido."));
    }
    auto saved = TRY(save_export(*folder, file_name, text, parts));
    // The name comes from the path save_export returned, which is where the file really is, not
    // from file_name.
    return nlohmann::json{{"path", saved.string()}, {"name", saved.filename().string()}};
}

}  // namespace

std::vector<Command> collection_commands(Data& data, Collection* collection, platform::Opener& opener) {
    // Wraps a crate step so that its own result is dropped and the whole crate list is answered;
    // if the step fails, its failure is returned and the list is not read.
    auto crates_after = [](Run step) {
        return [step = std::move(step)](Collection& c, const Args& args) -> Result<nlohmann::json> {
            TRY(step(c, args));
            return crates_json(c.index());
        };
    };
    // Arguments arrive as unsigned 32-bit numbers and the index takes signed 64-bit ids, so
    // widening never loses a value. The commands below copy these two helpers with [=], since they
    // run after this function has returned.
    auto crate_id = [](const Args& args) { return static_cast<std::int64_t>(args.u32("crate")); };
    auto track_id = [](const Args& args) { return static_cast<std::int64_t>(args.u32("id")); };
    return {
        {"collection", {}, with(collection, [](Collection& c, const Args&) -> Result<nlohmann::json> {
             auto listing = TRY(c.listing());
             listing["settings"] = TRY(settings_of(c.index()));
             listing["crates"] = TRY(crates_json(c.index()));
             return listing;
         })},
        {"collection_edit", {{"id", ArgType::U32}, {"field", ArgType::Text}, {"value", ArgType::Text}},
         with(collection, edit)},
        {"collection_settings", {{"notation", ArgType::Text}, {"write_tags", ArgType::Bool}},
         with(collection, [](Collection& c, const Args& args) -> Result<nlohmann::json> {
             const auto& notation = args.text("notation");
             // Tested before either write, so an unknown notation leaves both settings as they
             // were.
             if (notation != "camelot" && notation != "open_key" && notation != "musical")
                 return std::unexpected(fail(400, "Notación desconocida."));
             TRY(c.index().set_setting("key_notation", notation));
             TRY(c.index().set_setting("write_tags", args.flag("write_tags") ? "1" : "0"));
             // Answers what the index now holds, in the same form as the "settings" member of the
             // listing.
             return settings_of(c.index());
         })},
        {"crate_create", {{"name", ArgType::Text}}, with(collection, [](Collection& c, const Args& args) -> Result<nlohmann::json> {
             // Not wrapped in crates_after, which would drop the new id that this answer carries
             // beside the list.
             auto id = TRY(c.index().crate_create(args.text("name")));
             return nlohmann::json{{"id", id}, {"crates", TRY(crates_json(c.index()))}};
         })},
        {"crate_rename", {{"crate", ArgType::U32}, {"name", ArgType::Text}},
         with(collection, crates_after([=](Collection& c, const Args& args) -> Result<nlohmann::json> {
             TRY(c.index().crate_rename(crate_id(args), args.text("name")));
             return nullptr;
         }))},
        {"crate_delete", {{"crate", ArgType::U32}},
         with(collection, crates_after([=](Collection& c, const Args& args) -> Result<nlohmann::json> {
             TRY(c.index().crate_delete(crate_id(args)));
             return nullptr;
         }))},
        {"crate_add", {{"crate", ArgType::U32}, {"id", ArgType::U32}},
         with(collection, crates_after([=](Collection& c, const Args& args) -> Result<nlohmann::json> {
             TRY(c.index().crate_add(crate_id(args), track_id(args)));
             return nullptr;
         }))},
        {"crate_remove", {{"crate", ArgType::U32}, {"id", ArgType::U32}},
         with(collection, crates_after([=](Collection& c, const Args& args) -> Result<nlohmann::json> {
             TRY(c.index().crate_remove(crate_id(args), track_id(args)));
             return nullptr;
         }))},
        {"crate_move", {{"crate", ArgType::U32}, {"id", ArgType::U32}, {"position", ArgType::U32}},
         with(collection, crates_after([=](Collection& c, const Args& args) -> Result<nlohmann::json> {
             TRY(c.index().crate_move(crate_id(args), track_id(args), args.u32("position")));
             return nullptr;
         }))},
        {"collection_export",
         {{"format", ArgType::Text}, {"crate", ArgType::U32}, {"ids", ArgType::Text}, {"paths", ArgType::Text}, {"name", ArgType::Text}},
         with(collection, [&data](Collection& c, const Args& args) { return export_list(c, data.part_files, args); })},
        {"collection_show", {{"id", ArgType::U32}}, DirectFn([collection, &opener](const Args& args, Reply reply) {
             // A DirectFn does not pass through with(), so the missing index is handled here.
             if (collection == nullptr) return reply(std::unexpected(no_index()));
             auto file = collection->file_path(static_cast<std::int64_t>(args.u32("id")));
             if (!file) return reply(std::unexpected(fail(404, "Archivo no encontrado en el índice.")));
             // Both callbacks below need the one reply, so they share its ownership. Each outcome
             // calls it once: here when the file was shown, otherwise in the opener's callback.
             auto shared = std::make_shared<Reply>(std::move(reply));
             // The folder is copied into the callback because the local path may be gone by the
             // time it runs.
             platform::show_in_file_manager(*file, [shared, &opener, folder = file->parent_path()](bool shown) {
                 if (shown) return (*shared)(nlohmann::json(nullptr));
                 // No file manager takes the request: the folder alone, in whatever opens folders.
                 opener.open(folder.string(), [shared](platform::OpenOutcome outcome) {
                     if (outcome == platform::OpenOutcome::Opened) (*shared)(nlohmann::json(nullptr));
                     else (*shared)(std::unexpected(fail(0, "No se pudo abrir la carpeta.")));
                 });
             });
         })},
    };
}
