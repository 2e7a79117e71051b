// The library views: track records, the search state and the stored favorites and history.
"use strict";

// ---------------------------------------------------------------------------------------------
// Library: track records, search state and the stored collections
// ---------------------------------------------------------------------------------------------

function valid(entry) {
  const id = member(entry, "file_id");
  if (typeof id !== "string" && typeof id !== "number") return false;
  return /^[0-9]{1,25}$/.test(String(id));
}

function track(entry) {
  const name = member(entry, "name");
  const extension = member(entry, "extension");
  const size = member(entry, "size_bytes");
  return {
    file_id: String(entry.file_id),
    name: name === undefined || name === null || name === "" ? "Archivo" : String(name),
    extension: extension === undefined || extension === null ? "" : String(extension),
    size_bytes: typeof size === "number" && Number.isFinite(size) ? size : 0,
  };
}

function readCollection(name, limit) {
  const stored = getLocal(storeKey(name), []);
  if (!Array.isArray(stored)) return [];
  return stored.filter(valid).slice(0, limit).map(track);
}

function selectFilter(next) {
  filter = next;
  for (const button of document.querySelectorAll("[data-filter]")) {
    button.classList.toggle("selected", button.dataset.filter === next);
  }
}

function resetSearch() {
  epoch += 1;
  clearTimeout(searchTimer);
  searchTimer = null;
  hits = [];
  offset = 0;
  hasMore = false;
  $("query").value = "";
  selectFilter("all");
}

// Draws the list of the present view. The rows themselves come with the library views.
function render() {
  $("results").replaceChildren();
  show($("more"), view === "search" && hasMore);
}
