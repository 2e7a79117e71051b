// Crates: the member's named, ordered lists of indexed files.
#include <algorithm>

#include "collection/index.h"
#include "failure/try.h"

namespace {

Failure no_crate() { return fail(404, "Lista no encontrada."); }

// The name without spaces and tabs at its ends: "  Techno " has first 2 and last 7, so 6 bytes are
// kept. The limit of 120 counts bytes after trimming, so an accented letter in UTF-8 uses up two
// or more.
Result<std::string> crate_name(std::string_view name) {
    auto first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::unexpected(fail(400, "Escribe un nombre para la lista."));
    auto last = name.find_last_not_of(" \t");
    if (last - first + 1 > 120) return std::unexpected(fail(400, "El nombre de la lista es demasiado largo."));
    return std::string(name.substr(first, last - first + 1));
}

}  // namespace

Result<std::vector<Crate>> Index::crates() {
    // The public crate methods take the lock; crate_order, write_order and require_crate do not,
    // and rely on the caller holding it.
    std::lock_guard lock(m_lock);
    auto query = TRY(m_db.prepare("SELECT id, name FROM crates ORDER BY name COLLATE NOCASE, id"));
    std::vector<Crate> crates;
    while (TRY(query.step())) crates.push_back({query.integer(0), query.text(1), {}});
    for (auto& crate : crates) crate.tracks = TRY(crate_order(crate.id));
    return crates;
}

Result<std::vector<std::int64_t>> Index::crate_order(std::int64_t crate) {
    auto query = TRY(m_db.prepare("SELECT track FROM crate_tracks WHERE crate = ? ORDER BY position"));
    query.bind(1, crate);
    std::vector<std::int64_t> order;
    while (TRY(query.step())) order.push_back(query.integer(0));
    return order;
}

// Replaces the crate's whole list inside one transaction. Positions are numbered afresh from 0, so
// {7, 3, 9} is stored at 0, 1 and 2 with no gaps left by earlier edits.
Result<void> Index::write_order(std::int64_t crate, const std::vector<std::int64_t>& order) {
    return in_transaction(m_db, [&]() -> Result<void> {
        auto clear = TRY(m_db.prepare("DELETE FROM crate_tracks WHERE crate = ?"));
        TRY(clear.bind(1, crate).run());
        auto add = TRY(m_db.prepare("INSERT INTO crate_tracks(crate, track, position) VALUES(?, ?, ?)"));
        // One prepared statement serves every row: run resets it and clears its bindings, so all
        // three values are bound again each time.
        for (std::size_t i = 0; i < order.size(); ++i)
            TRY(add.bind(1, crate).bind(2, order[i]).bind(3, static_cast<std::int64_t>(i)).run());
        return {};
    });
}

Result<void> Index::require_crate(std::int64_t crate) {
    auto query = TRY(m_db.prepare("SELECT 1 FROM crates WHERE id = ?"));
    query.bind(1, crate);
    if (!TRY(query.step())) return std::unexpected(no_crate());
    return {};
}

Result<std::int64_t> Index::crate_create(std::string_view name) {
    auto clean = TRY(crate_name(name));
    std::lock_guard lock(m_lock);
    auto insert = TRY(m_db.prepare("INSERT INTO crates(name) VALUES(?)"));
    TRY(insert.bind(1, clean).run());
    // Read under the same lock as the insert, since the connection remembers only its latest
    // inserted row.
    return m_db.last_insert_id();
}

Result<void> Index::crate_rename(std::int64_t id, std::string_view name) {
    auto clean = TRY(crate_name(name));
    std::lock_guard lock(m_lock);
    auto update = TRY(m_db.prepare("UPDATE crates SET name = ? WHERE id = ?"));
    TRY(update.bind(1, clean).bind(2, id).run());
    // SQLite counts the rows matched, so renaming a crate to the name it already has counts 1, and
    // 0 means there is no such id.
    if (m_db.changes() == 0) return std::unexpected(no_crate());
    return {};
}

Result<void> Index::crate_delete(std::int64_t id) {
    std::lock_guard lock(m_lock);
    auto remove = TRY(m_db.prepare("DELETE FROM crates WHERE id = ?"));
    TRY(remove.bind(1, id).run());
    if (m_db.changes() == 0) return std::unexpected(no_crate());
    return {};
}

Result<void> Index::crate_add(std::int64_t crate, std::int64_t track) {
    std::lock_guard lock(m_lock);
    TRY(require_crate(crate));
    auto order = TRY(crate_order(crate));
    // Adding a track twice succeeds and keeps its first place, so a list holds each track at most
    // once.
    if (std::ranges::find(order, track) != order.end()) return {};
    auto exists = TRY(m_db.prepare("SELECT 1 FROM tracks WHERE id = ?"));
    exists.bind(1, track);
    if (!TRY(exists.step())) return std::unexpected(fail(404, "Archivo no encontrado en el índice."));
    order.push_back(track);
    return write_order(crate, order);
}

Result<void> Index::crate_remove(std::int64_t crate, std::int64_t track) {
    std::lock_guard lock(m_lock);
    TRY(require_crate(crate));
    auto order = TRY(crate_order(crate));
    // A track that is not in the list is no error: the same order is written back.
    std::erase(order, track);
    return write_order(crate, order);
}

Result<void> Index::crate_move(std::int64_t crate, std::int64_t track, std::int64_t position) {
    std::lock_guard lock(m_lock);
    TRY(require_crate(crate));
    auto order = TRY(crate_order(crate));
    auto at = std::ranges::find(order, track);
    if (at == order.end()) return std::unexpected(fail(404, "El archivo no está en la lista."));
    order.erase(at);
    // The position counts in the list without the track. Moving 5 to position 2 in {5, 6, 7, 8}
    // leaves {6, 7, 8} and then gives {6, 7, 5, 8}. Negative positions go to the front, and those
    // past the end to the back.
    auto index = std::clamp<std::int64_t>(position, 0, static_cast<std::int64_t>(order.size()));
    order.insert(order.begin() + index, track);
    return write_order(crate, order);
}
