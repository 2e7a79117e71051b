#include "downloads/list_export.h"


#include "downloads/folder.h"
#include "downloads/temp_file.h"
#include "downloads/utf8.h"
#include "platform/files.h"

namespace {

// A thousand favorites take some 150 KiB; anything far above that is not one of our lists.
constexpr std::size_t most_bytes = 4u << 20;

}  // namespace

Result<nlohmann::json> export_list(Data& data, std::string_view list, std::string_view csv) {
    // The name comes from the page, so it is one of two words and never a path.
    if (list != "favoritos" && list != "historial") return std::unexpected(fail(400, "Lista inválida."));
    if (csv.size() > most_bytes) return std::unexpected(fail(400, "La lista es demasiado grande."));
    std::optional<std::filesystem::path> folder;
    {
        folder = data.download_folder.current();
    }
    if (!folder || folder->empty()) return std::unexpected(fail(0, "Selecciona una carpeta de descargas."));
    make_default_folder(data, *folder);

    // Written beside the downloads the same way: hidden until complete, then moved to a free name.
    auto file = TempFile::create_in(*folder, data.part_files);
    if (!file) return std::unexpected(fail(0, "No se puede escribir en la carpeta."));
    const Failure not_saved = fail(0, "No se pudo guardar la lista.");
    if (!file->reopen() || !file->append(csv) || !file->flush() || !file->sync()) return std::unexpected(not_saved);
    file->close();
    auto saved = file->save_as(std::string(list) + ".csv");
    if (!saved) return std::unexpected(not_saved);
    (void)platform::sync_folder(*folder);
    return to_valid_utf8(saved->native());
}
