#include "downloads/download.h"

#include <chrono>
#include <mutex>

#include "downloads/access.h"
#include "downloads/folder.h"
#include "downloads/safe_name.h"
#include "downloads/temp_file.h"
#include "downloads/utf8.h"
#include "failure/try.h"
#include "library/file_url.h"
#include "service/api.h"
#include "service/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view session_changed = "La sesión o el acceso ha cambiado.";

Failure changed() { return fail(409, session_changed); }

// What one running download keeps between the answer's head and its last chunk.
struct Transfer {
    Transfer(Data& data, platform::Events& events, const DownloadRequest& request, std::uint64_t start_generation,
             std::filesystem::path folder)
        : data(data), events(events), request(request), start_generation(start_generation), folder(std::move(folder)) {}

    Data& data;
    platform::Events& events;
    const DownloadRequest& request;
    std::uint64_t start_generation;
    std::filesystem::path folder;

    std::optional<std::uint64_t> expected_size;
    std::string final_name;
    std::optional<TempFile> file;
    std::uint64_t received = 0;
    Clock::time_point started, last_event, last_check;

    Result<void> on_head(const HttpHead& head) {
        if (head.status != 200) return std::unexpected(fail(0, "Box no pudo entregar el archivo completo.").because("file host answered HTTP " + std::to_string(head.status)));
        TRY(ensure_generation(data, start_generation));
        expected_size = head.content_length;
        final_name = safe_name(request.name);
        auto created = TempFile::create_in(folder, data.part_files);
        if (!created) return std::unexpected(fail(0, "No se puede escribir en la carpeta.").because(cause_of("create the temporary file", created.error())));
        file.emplace(std::move(*created));
        if (auto reopened = file->reopen(); !reopened) return std::unexpected(fail(0, "No se pudo abrir el archivo temporal.").because(cause_of("reopen the temporary file", reopened.error())));
        started = last_event = last_check = Clock::now();
        return {};
    }

    Result<void> on_chunk(std::string_view chunk) {
        if (data.generation.load() != start_generation) return std::unexpected(changed());
        if (Clock::now() - last_check >= data.settings.access_recheck) {
            TRY(check_download_access(data, start_generation));
            last_check = Clock::now();
        }
        if (auto appended = file->append(chunk); !appended) return std::unexpected(fail(0, "Error de escritura. Comprueba el espacio disponible.").because(cause_of("write", appended.error())));
        received += chunk.size();
        if (const auto now = Clock::now(); now - last_event >= data.settings.progress_interval) {
            send_progress(now);
            last_event = now;
        }
        return {};
    }

    void send_progress(Clock::time_point now) {
        const double seconds = std::chrono::duration<double>(now - started).count();
        events.emit("download-progress",
                    {{"job", request.job},
                     {"received", received},
                     {"speed", static_cast<double>(received) / std::max(0.1, seconds)},
                     {"total", expected_size ? nlohmann::json(*expected_size) : nlohmann::json(nullptr)}});
    }
};

std::optional<std::filesystem::path> folder_copy(Data& data) {
    std::lock_guard lock(data.download_folder_lock);
    return data.download_folder;
}

// Moves the verified file to its name while the session cannot change: a logout or a lost access
// either happens before (no file) or after (the file is saved).
Result<std::filesystem::path> finalise(Data& data, std::uint64_t start_generation, TempFile& file,
                                       const std::string& name) {
    std::lock_guard lock(data.token_lock);
    if (data.generation.load() != start_generation) return std::unexpected(changed());
    auto saved = file.save_as(name);
    if (saved) return *saved;
    if (saved.error() == SaveFailure::AllNamesTaken) return std::unexpected(fail(0, "No se pudo asignar un nombre.").because("the name and 999 numbered ones are taken"));
    return std::unexpected(fail(0, "No se pudo guardar el archivo final sin sobrescribir.").because(saved.error() == SaveFailure::Quitting ? "the program is quitting" : "move to the final name failed"));
}

}  // namespace

Result<std::string> download(Data& data, platform::Events& events, const DownloadRequest& request) {
    // A queued job makes room for the member's own download; two direct ones still refuse a third.
    const auto slot = data.download_slots.claim(std::chrono::seconds(5));
    if (!slot) return std::unexpected(fail(429, "Hay dos descargas activas."));
    const std::uint64_t start_generation = data.generation.load();

    // A download keeps the folder it started with, even when the member picks another one.
    auto folder = folder_copy(data);
    if (!folder || folder->empty()) return std::unexpected(fail(0, "Selecciona una carpeta de descargas."));

    const Url link = TRY(file_url(data, request.id));
    if (data.generation.load() != start_generation) return std::unexpected(changed());

    make_default_folder(data, *folder);
    Transfer t(data, events, request, start_generation, *folder);
    TRY(data.media_client->stream(
        link.href(), [&t](const HttpHead& head) { return t.on_head(head); },
        [&t](std::string_view chunk) { return t.on_chunk(chunk); }));
    // A stream ends well only after its head, and the head made the file.
    TempFile& file = *t.file;

    if (t.received == 0 || (t.expected_size && t.received != *t.expected_size))
        return std::unexpected(fail(0, "Descarga incompleta.").because("received " + std::to_string(t.received) + " of " + (t.expected_size ? std::to_string(*t.expected_size) : "?") + " bytes"));
    if (auto flushed = file.flush(); !flushed) return std::unexpected(fail(0, "Error al guardar.").because(cause_of("write", flushed.error())));
    if (auto synced = file.sync(); !synced) return std::unexpected(fail(0, "Error al confirmar la escritura.").because(cause_of("sync", synced.error())));
    file.close();

    TRY(check_download_access(data, start_generation));
    const auto saved = TRY(finalise(data, start_generation, file, t.final_name));
    // The name itself must survive a crash too. The file is saved already, so a folder that
    // refuses this sync changes nothing about the outcome.
    (void)platform::sync_folder(*folder);
    return to_valid_utf8(saved.native());
}
