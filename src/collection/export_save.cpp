// Saving an export through the same steps as a download: hidden file, sync, no-replace move.
#include "collection/export.h"
#include "downloads/safe_name.h"
#include "downloads/temp_file.h"

Result<std::filesystem::path> save_export(const std::filesystem::path& folder, const std::string& name,
                                          std::string_view bytes, PartFiles& parts) {
    auto unsaved = [] { return std::unexpected(fail(500, "No se pudo guardar la lista exportada.")); };
    auto file = TempFile::create_in(folder, parts);
    if (!file) return unsaved();
    if (!file->reopen() || !file->append(bytes) || !file->flush() || !file->sync()) return unsaved();
    file->close();
    // A long name is cut to fit, and the cut must not take the extension with it.
    auto dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    auto saved = file->save_as(safe_name(std::string_view(name).substr(0, dot)) + name.substr(dot));
    if (!saved) return unsaved();
    return *saved;
}
