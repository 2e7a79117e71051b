// "search" pages through the catalog; "file-url" hands out a link to the file host.
#include "answer.h"

#include <algorithm>

namespace {

constexpr std::size_t page_size = 20;

// Whatever is not listed here counts as video for the filters in search, including an unknown
// extension. The comparison is case-sensitive, so "MP3" would be video.
bool is_audio(const Track& track) {
    return track.extension == "mp3" || track.extension == "wav" || track.extension == "m4a" ||
           track.extension == "aiff" || track.extension == "flac";
}

// Case folding for ASCII and the Latin-1 capitals (two-byte UTF-8 forms), enough for the
// Spanish and European names of the catalog.
std::string fold(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            auto next = static_cast<unsigned char>(out[i + 1]);
            // É is C3 89 and becomes C3 A9, which is é. 0x97 is the multiplication sign and 0x9F
            // is ß, so neither is shifted. The length never changes, and other scripts pass
            // through as they are.
            if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 32);
            ++i;
        }
    }
    return out;
}

// Null means the account may not use the library. The key must exist, as at() throws otherwise,
// and the pointer leads into state.accounts.
const Account* library_account(const State& state, const std::string& key) {
    const Account& account = state.accounts.at(key);
    return account.access_allowed ? &account : nullptr;
}

}  // namespace

Answer search(State& state, const Call& call) {
    return with_bearer(state, call, [&](nlohmann::json& body, const Bearer& who) {
        const Account* account = library_account(state, who.account);
        if (!account) return error_answer(403, "Tu membresía no permite acceder a la biblioteca.");

        // On an object body, [] adds a null for a missing field, so the type test below answers
        // 400 for it. A negative or fractional offset fails is_number_unsigned() too.
        const auto& q = body["q"];
        const auto& media = body["media"];
        const auto& offset = body["offset"];
        if (!q.is_string() || !media.is_string() || !offset.is_number_unsigned())
            return error_answer(400, "Búsqueda inválida.");
        std::string filter = media.get<std::string>();
        if (filter != "" && filter != "all" && filter != "audio" && filter != "video")
            return error_answer(400, "Búsqueda inválida.");
        // Accounts without media filters search everything, whatever they ask for.
        if (!account->media_filters) filter = "all";

        // Both sides are folded, so "BEYONCÉ" finds "Beyoncé", but "beyonce" does not, as accents
        // stay. An empty needle matches every name.
        const std::string needle = fold(q.get<std::string>());
        std::vector<const Track*> found;
        for (const Track& track : state.catalog) {
            if (filter == "audio" && !is_audio(track)) continue;
            if (filter == "video" && is_audio(track)) continue;
            if (fold(track.name).find(needle) == std::string::npos) continue;
            found.push_back(&track);
        }
        // Clamping first keeps from + page_size from overflowing. With 50 matches, offset 40 gives
        // 40 to 50 and no more pages; offset 90 gives an empty page rather than an error.
        const auto from = std::min<std::uint64_t>(offset.get<std::uint64_t>(), found.size());
        const auto to = std::min<std::uint64_t>(from + page_size, found.size());
        auto hits = nlohmann::json::array();
        for (auto i = from; i < to; ++i)
            hits.push_back({{"file_id", found[i]->file_id},
                            {"name", found[i]->name},
                            {"extension", found[i]->extension},
                            {"size_bytes", found[i]->size_bytes}});
        return json_answer(200, {{"hits", hits}, {"hasMore", to < found.size()}});
    });
}

Answer file_url(State& state, const Call& call) {
    return with_bearer(state, call, [&](nlohmann::json& body, const Bearer& who) {
        if (!library_account(state, who.account)) return error_answer(403, "Tu membresía no permite acceder a la biblioteca.");
        const auto& id = body["file_id"];
        if (!id.is_string()) return error_answer(400, "Archivo inválido.");
        // Ids are compared as whole strings, so "42" does not find "0042".
        auto track = std::ranges::find(state.catalog, id.get<std::string>(), &Track::file_id);
        if (track == state.catalog.end()) return error_answer(404, "Archivo no encontrado.");
        // The id in the path is what file_body looks up; sig is drawn anew for each link.
        return json_answer(200, {{"url", call.origin + "/files/" + track->file_id + "?sig=" + random_hex(16)}});
    });
}
