#include "downloads/folder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "downloads/utf8.h"
#include "failure/try.h"
#include "platform/file_replace.h"

namespace {

constexpr std::string_view not_saved = "No se pudieron guardar las preferencias.";

// The stream buffer throws on a read error (a folder in the file's place, an I/O error) even
// without exceptions enabled on the stream, and start-up must not end for that.
std::optional<std::string> read_whole(const std::filesystem::path& file) noexcept try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
} catch (...) {
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> load_download_folder(const std::filesystem::path& folder_file,
                                                          std::optional<std::filesystem::path> fallback) {
    if (auto text = read_whole(folder_file)) {
        auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
        if (value.is_string()) {
            const auto& kept = value.get_ref<const std::string&>();
            std::error_code error;
            // An escaped NUL would cut the path short at every system call.
            std::filesystem::path path(kept);
            if (kept.find('\0') == std::string::npos && path.is_absolute() && std::filesystem::is_directory(path, error))
                return path;
        }
    }
    return fallback;
}

void make_default_folder(const Data& data, const std::filesystem::path& folder) {
    if (!data.download_folder.is_default(folder)) return;
    // A failure shows when the download then cannot write there.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
}

std::optional<std::string> folder_file_json(const std::filesystem::path& folder) {
    const std::string& bytes = folder.native();
    if (!is_valid_utf8(bytes)) return std::nullopt;
    std::string out = "\"";
    for (char c : bytes) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

Result<void> persist_folder(const std::filesystem::path& folder_file, const std::filesystem::path& folder) {
    const std::filesystem::path dir = folder_file.parent_path();
    if (dir.empty()) return std::unexpected(fail(0, not_saved));
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return std::unexpected(fail(0, not_saved));

    auto json = folder_file_json(folder);
    if (!json) return std::unexpected(fail(0, "Ruta de carpeta no compatible."));
    if (!platform::replace_file(folder_file, *json)) return std::unexpected(fail(0, not_saved));
    return {};
}

std::string display_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

nlohmann::json folder(Data& data) {
    auto current = data.download_folder.current();
    if (!current) return nullptr;
    return display_text(*current);
}

Result<nlohmann::json> choose_folder(Data& data, platform::FolderDialog& dialog) {
    // No lock while the member looks at the dialog: downloads and the other commands go on.
    auto chosen = dialog.choose_and_wait("Carpeta de descargas");
    if (!chosen) return nullptr;
    std::string text = display_text(*chosen);

    TRY(data.download_folder.choose(std::move(*chosen), persist_folder));
    return text;
}

void open_folder(Data& data, platform::Opener& opener, std::function<void(Result<nlohmann::json>)> done) {
    std::optional<std::filesystem::path> folder;
    {
        folder = data.download_folder.current();
    }
    if (!folder) return done(std::unexpected(fail(0, "Selecciona una carpeta.")));
    const Failure cannot_open = fail(0, "No se pudo abrir la carpeta.");
    // Only a folder goes to the opener: a file in its place would be opened with whatever
    // program handles it.
    std::error_code error;
    if (!std::filesystem::is_directory(*folder, error)) return done(std::unexpected(cannot_open));
    opener.open(folder->string(), [done = std::move(done), cannot_open](platform::OpenOutcome outcome) {
        if (outcome == platform::OpenOutcome::Opened) done(nullptr);
        else done(std::unexpected(cannot_open));
    });
}
