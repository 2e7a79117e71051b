/*
 * Downloads one file into the member's folder and returns the saved path. `download` claims a
 * slot, notes the session generation, gets the link and streams it through a `Transfer`, whose
 * `on_head` makes the temporary file and whose `on_chunk` fills it. The final name is given only
 * after the size is checked, the bytes are synced and the service confirms access. The generation
 * is compared along the way, so a transfer begun in one session does not finish in another.
 */
#include "downloads/download.h"

#include <chrono>

#include "downloads/access.h"
#include "downloads/folder.h"
#include "downloads/safe_name.h"
#include "downloads/temp_file.h"
#include "downloads/transfer_steps.h"
#include "downloads/utf8.h"
#include "failure/try.h"
#include "library/file_url.h"
#include "service/api.h"
#include "service/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// What one running download keeps between the answer's head and its last chunk.
struct Transfer {
    Transfer(Data& data, platform::Events& events, const DownloadRequest& request, std::uint64_t start_generation,
             std::filesystem::path folder)
        : data(data), events(events), request(request), start_generation(start_generation), folder(std::move(folder)) {}

    Data& data;
    platform::Events& events;
    // A reference, as are `data` and `events`: the caller's objects must outlive the transfer,
    // which lives inside one call of `download`.
    const DownloadRequest& request;
    std::uint64_t start_generation;
    std::filesystem::path folder;

    std::optional<std::uint64_t> expected_size;
    std::string final_name;
    // Empty until `on_head` accepts the answer, so a refused status leaves no file behind.
    std::optional<TempFile> file;
    std::uint64_t received = 0;
    Clock::time_point started, last_event, last_check;

    Result<void> on_head(const HttpHead& head) {
        if (head.status != 200) return std::unexpected(fail(0, "Box no pudo entregar el archivo completo."));
        TRY(ensure_generation(data, start_generation));
        expected_size = head.content_length;
        final_name = safe_name(request.name);
        auto created = TempFile::create_in(folder, data.part_files);
        if (!created) return std::unexpected(fail(0, "No se puede escribir en la carpeta."));
        file.emplace(std::move(*created));
        if (!file->reopen()) return std::unexpected(fail(0, "No se pudo abrir el archivo temporal."));
        started = last_event = last_check = Clock::now();
        return {};
    }

    Result<void> on_chunk(std::string_view chunk) {
        // Comes before the write, so a chunk that arrives after the check fails is not added to
        // the file.
        TRY(check_while_streaming(data, start_generation, last_check));
        if (auto appended = file->append(chunk); !appended)
            return std::unexpected(fail(0, "Error de escritura. Comprueba el espacio disponible.").because(cause_of("write", appended.error())));
        received += chunk.size();
        // Progress is sent only when a chunk arrives and the interval has passed. The last event
        // can therefore show less than the total; the end of the download is told by the result.
        if (const auto now = Clock::now(); now - last_event >= data.settings.progress_interval) {
            send_progress(now);
            last_event = now;
        }
        return {};
    }

    void send_progress(Clock::time_point now) {
        // The speed is the average since the head arrived. The floor of 0.1 s tames the first
        // moments: 50,000 bytes after 0.01 s show as 500,000 per second, not 5,000,000.
        const double seconds = std::chrono::duration<double>(now - started).count();
        events.emit("download-progress",
                    {{"job", request.job},
                     {"received", received},
                     {"speed", static_cast<double>(received) / std::max(0.1, seconds)},
                     {"total", expected_size ? nlohmann::json(*expected_size) : nlohmann::json(nullptr)}});
    }
};

}  // namespace

Result<std::string> download(Data& data, platform::Events& events, const DownloadRequest& request) {
    // A queued job makes room for the member's own download; two direct ones still refuse a third.
    const auto slot = data.download_slots.claim(std::chrono::seconds(5));
    if (!slot) return std::unexpected(fail(429, "Hay dos descargas activas."));
    // Taken before the link is asked for, so every later comparison is with the session that
    // started the download.
    const std::uint64_t start_generation = data.session.generation();

    // A download keeps the folder it started with, even when the member picks another one.
    auto folder = current_download_folder(data);
    if (!folder || folder->empty()) return std::unexpected(fail(0, "Selecciona una carpeta de descargas."));

    const Url link = TRY(file_url(data, request.id));
    // The session may have changed while the link was fetched; a link from another session is not
    // used.
    if (data.session.generation() != start_generation) return std::unexpected(session_changed());

    make_default_folder(data, *folder);
    Transfer t(data, events, request, start_generation, *folder);
    TRY(data.media_client->stream(
        link.href(), [&t](const HttpHead& head) { return t.on_head(head); },
        [&t](std::string_view chunk) { return t.on_chunk(chunk); }));
    // A stream ends well only after its head, and the head made the file.
    TempFile& file = *t.file;

    // An empty body is refused even if the head announced zero bytes. Without an announced length
    // this is the only size check; with one, 999 of 1,000 bytes is a failure.
    if (t.received == 0 || (t.expected_size && t.received != *t.expected_size))
        return std::unexpected(fail(0, "Descarga incompleta."));
    if (!file.flush()) return std::unexpected(fail(0, "Error al guardar."));
    // Flushed first, since a sync covers only what has left the program's own buffer. Both come
    // before `save_as`, so the final name does not appear on unsynced bytes.
    if (!file.sync()) return std::unexpected(fail(0, "Error al confirmar la escritura."));
    file.close();

    TRY(check_download_access(data, start_generation));
    // The generation goes along once more, because the session can still change between the access
    // answer and the save.
    const auto saved = TRY(save_while_session_holds(data, start_generation, [&] { return file.save_as(t.final_name); }));
    // The name itself must survive a crash too. The file is saved already, so a folder that
    // refuses this sync changes nothing about the outcome.
    (void)platform::sync_folder(*folder);
    return to_valid_utf8(saved.native());
}
