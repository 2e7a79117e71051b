/*
 * Ties a transfer to the session generation it started under, both while chunks arrive and at the
 * final move, whose outcome is turned into a Failure.
 */
#include "downloads/transfer_steps.h"


#include "downloads/access.h"
#include "failure/try.h"

Failure session_changed() { return Session::changed(); }

std::optional<std::filesystem::path> current_download_folder(Data& data) {
    return data.download_folder.current();
}

Result<void> check_while_streaming(Data& data, std::uint64_t start_generation,
                                   std::chrono::steady_clock::time_point& last_check) {
    TRY(data.session.still(start_generation));
    if (std::chrono::steady_clock::now() - last_check >= data.settings.access_recheck) {
        TRY(check_download_access(data, start_generation));
        // Set once the check has succeeded, so the interval runs from its end and a slow request
        // does not use it up. A failed check returns above and leaves the old time.
        last_check = std::chrono::steady_clock::now();
    }
    return {};
}

Result<std::filesystem::path> save_while_session_holds(
    Data& data, std::uint64_t start_generation,
    const std::function<std::expected<std::filesystem::path, SaveFailure>()>& move) {
    return data.session.while_still(start_generation, [&]() -> Result<std::filesystem::path> {
        auto saved = move();
        if (saved) return *saved;
        if (saved.error() == SaveFailure::AllNamesTaken)
            return std::unexpected(fail(0, "No se pudo asignar un nombre.").because("the name and 999 numbered ones are taken"));
        // Quitting and a failed move show the member one message; only the cause tells them apart.
        return std::unexpected(fail(0, "No se pudo guardar el archivo final sin sobrescribir.")
                                   .because(saved.error() == SaveFailure::Quitting ? "the program is quitting"
                                                                                   : "move to the final name failed"));
    });
}
