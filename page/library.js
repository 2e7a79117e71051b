// The library views: track records, the search with its pages, and the stored favorites and
// history, all drawn into one list.
"use strict";

// ---------------------------------------------------------------------------------------------
// Track records
// ---------------------------------------------------------------------------------------------

const SEARCH_DELAY_MS = 380;
const MAX_RECEIVED = 1000;
const MAX_FAVORITES = 1000;
const MAX_HISTORY = 100;
const MAX_DOWNLOADED = 1000;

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

function size(n) {
  if (typeof n !== "number" || !Number.isFinite(n) || n <= 0) return "";
  if (n >= 1073741824) return (n / 1073741824).toFixed(2) + " GB";
  return (n / 1048576).toFixed(1) + " MB";
}

function button(text, style, action, title) {
  const element = document.createElement("button");
  element.type = "button";
  element.className = style;
  element.textContent = text;
  element.title = title || text;
  element.setAttribute("aria-label", title || text);
  element.addEventListener("click", action);
  return element;
}

// ---------------------------------------------------------------------------------------------
// Favorites and history
// ---------------------------------------------------------------------------------------------

function readCollection(name, limit) {
  const stored = getLocal(storeKey(name), []);
  if (!Array.isArray(stored)) return [];
  return stored.filter(valid).slice(0, limit).map(track);
}

function saveCollections() {
  if (profile === null) return;
  setLocal(storeKey("fav"), fav);
  setLocal(storeKey("history"), history);
}

function isFavorite(record) {
  return fav.some((entry) => entry.file_id === record.file_id);
}

function toggleFavorite(record) {
  if (isFavorite(record)) fav = fav.filter((entry) => entry.file_id !== record.file_id);
  else fav = [record, ...fav].slice(0, MAX_FAVORITES);
  saveCollections();
  render();
}

function addHistory(record) {
  history = [record, ...history.filter((entry) => entry.file_id !== record.file_id)].slice(0, MAX_HISTORY);
  saveCollections();
  if (view === "history") render();
}

// ---------------------------------------------------------------------------------------------
// Files saved on this device
// ---------------------------------------------------------------------------------------------

function savedKey() {
  return profile === null ? null : storeKey("downloaded");
}

// Anything but a list reads as empty; entries that are not file ids, and repeats, are dropped.
function readDownloaded(key) {
  const stored = getLocal(key, []);
  const ids = new Set();
  if (!Array.isArray(stored)) return ids;
  for (const id of stored) {
    if (ids.size === MAX_DOWNLOADED) break;
    if (valid({ file_id: id })) ids.add(String(id));
  }
  return ids;
}

// `key` is that of the account that started the download, which may have signed out since.
function rememberDownload(key, id) {
  const mine = key === savedKey();
  const ids = [...new Set([id, ...(mine ? downloaded : readDownloaded(key))])].slice(0, MAX_DOWNLOADED);
  setLocal(key, ids);
  if (!mine) return;
  downloaded = new Set(ids);
  // Only the label is added: a redraw would reset the status line and the focus.
  for (const line of $("results").querySelectorAll(".result")) {
    if (line.dataset.fileId === id) labelSaved(line.querySelector(".result-text"));
  }
}

function labelSaved(text) {
  if (text.querySelector(".result-saved")) return;
  const label = document.createElement("span");
  label.className = "result-saved";
  label.textContent = "Descargado";
  text.classList.add("saved");
  text.append(label);
}

// ---------------------------------------------------------------------------------------------
// Search
// ---------------------------------------------------------------------------------------------

function setMeta(text) {
  $("resultMeta").textContent = text;
}

function onQueryInput() {
  epoch += 1;
  hasMore = false;
  show($("more"), false);
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    searchTimer = null;
    search(false);
  }, SEARCH_DELAY_MS);
}

function onFilter(event) {
  selectFilter(event.currentTarget.dataset.filter);
  clearTimeout(searchTimer);
  searchTimer = null;
  search(false);
}

async function search(more) {
  if (profile === null || !hasAccess()) return;
  const q = $("query").value.trim();
  epoch += 1;
  const g = epoch;
  if (q.length < 2) {
    hits = [];
    offset = 0;
    hasMore = false;
    render();
    setMeta("Escribe al menos dos caracteres.");
    return;
  }
  if (!more) {
    hits = [];
    offset = 0;
    hasMore = false;
    render();
  }
  setMeta("Buscando…");
  $("more").disabled = true;
  try {
    const answer = await invoke("search", { q, media: filter, offset });
    if (epoch === g) takePage(answer);
  } catch (failure) {
    if (epoch === g) {
      accessError(failure);
      if (statusOf(failure) !== 409) setMeta("No se pudo completar la búsqueda.");
    }
  }
  if (epoch === g) $("more").disabled = false;
}

function takePage(answer) {
  const received = member(answer, "hits");
  const entries = Array.isArray(received) ? received : [];
  const page = entries.filter(valid).map(track);
  const known = new Set(hits.map((record) => record.file_id));
  for (const record of page) {
    if (known.has(record.file_id)) continue;
    known.add(record.file_id);
    hits.push(record);
  }
  offset += entries.length;
  hasMore = member(answer, "hasMore") === true && offset < MAX_RECEIVED && page.length > 0;
  if (view !== "search") return;
  render();
  if (hits.length === 0) setMeta("No se encontraron archivos.");
}

function selectFilter(next) {
  filter = next;
  for (const element of document.querySelectorAll("[data-filter]")) {
    element.classList.toggle("selected", element.dataset.filter === next);
    element.setAttribute("aria-pressed", String(element.dataset.filter === next));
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

// ---------------------------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------------------------

function viewList() {
  if (view === "favorites") return fav;
  if (view === "history") return history;
  return hits;
}

function row(record) {
  const line = document.createElement("div");
  line.className = "result";
  line.dataset.fileId = record.file_id;

  // A current track whose source failed starts again from its row instead of toggling.
  const playing = () => current !== null && current.file_id === record.file_id && !$("media").error;
  line.append(button("▶", "play", () => (playing() ? togglePlayback() : play(record)), "Reproducir " + record.name));

  const text = document.createElement("div");
  text.className = "result-text";
  const name = document.createElement("div");
  name.className = "result-name";
  name.textContent = record.name;
  name.title = record.name;
  const details = document.createElement("div");
  details.className = "result-details";
  details.textContent = [record.extension.toUpperCase(), size(record.size_bytes)].filter((part) => part !== "")
    .join(" · ");
  text.append(name, details);
  if (downloaded.has(record.file_id)) labelSaved(text);
  line.append(text);

  const marked = isFavorite(record);
  const heart = button(marked ? "♥" : "♡", marked ? "icon fav marked" : "icon fav", () => toggleFavorite(record),
    marked ? "Quitar favorito" : "Agregar favorito");
  line.append(heart, button("↓", "icon", () => download(record), "Descargar " + record.name));
  return line;
}

function render() {
  const data = viewList();
  const list = $("results");
  list.replaceChildren(...data.map(row));
  show($("more"), view === "search" && hasMore);
  if (view === "search") {
    setMeta($("query").value.trim() !== "" ? data.length + " resultados cargados"
      : "Busca por título, artista o remix para comenzar.");
  } else {
    setMeta(data.length + " archivos");
  }
  markCurrent();
  if (data.length === 0 && view === "favorites") setMeta("Aún no tienes favoritos.");
  if (data.length === 0 && view === "history") setMeta("Aún no hay reproducciones.");
}

function attachLibraryHandlers() {
  $("query").addEventListener("input", onQueryInput);
  for (const element of document.querySelectorAll("[data-filter]")) element.addEventListener("click", onFilter);
  $("more").addEventListener("click", () => search(true));
}
