#include "downloads/transfer_steps.h"

#include <mutex>

#include "downloads/access.h"
#include "failure/try.h"

Failure session_changed() { return fail(409, "La sesión o el acceso ha cambiado."); }

std::optional<std::filesystem::path> current_download_folder(Data& data) {
    std::lock_guard lock(data.download_folder_lock);
    return data.download_folder;
}

Result<void> check_while_streaming(Data& data, std::uint64_t start_generation,
                                   std::chrono::steady_clock::time_point& last_check) {
    if (data.generation.load() != start_generation) return std::unexpected(session_changed());
    if (std::chrono::steady_clock::now() - last_check >= data.settings.access_recheck) {
        TRY(check_download_access(data, start_generation));
        last_check = std::chrono::steady_clock::now();
    }
    return {};
}

Result<std::filesystem::path> save_while_session_holds(
    Data& data, std::uint64_t start_generation,
    const std::function<std::expected<std::filesystem::path, SaveFailure>()>& move) {
    std::lock_guard lock(data.token_lock);
    if (data.generation.load() != start_generation) return std::unexpected(session_changed());
    auto saved = move();
    if (saved) return *saved;
    if (saved.error() == SaveFailure::AllNamesTaken)
        return std::unexpected(fail(0, "No se pudo asignar un nombre.").because("the name and 999 numbered ones are taken"));
    return std::unexpected(fail(0, "No se pudo guardar el archivo final sin sobrescribir.")
                               .because(saved.error() == SaveFailure::Quitting ? "the program is quitting" : "move to the final name failed"));
}
