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
  element.dataset.tip = title || text;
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
  const marked = !isFavorite(record);
  if (marked) fav = [record, ...fav].slice(0, MAX_FAVORITES);
  else fav = fav.filter((entry) => entry.file_id !== record.file_id);
  saveCollections();
  // Only the rows of this file change: a redraw of a long list would take a noticeable moment
  // and lose the focus.
  for (const line of rowsOf(record.file_id)) {
    if (view === "favorites" && !marked) dropRow(line);
    else paintHeart(line.querySelector(".fav"), marked);
  }
  if (view === "favorites") setListMeta();
  syncListTools();
}

function addHistory(record) {
  history = [record, ...history.filter((entry) => entry.file_id !== record.file_id)].slice(0, MAX_HISTORY);
  saveCollections();
  if (view === "history") moveToTop(record);
}

// The played row goes to the top of the history as it is: a redraw would take the focus from it.
function moveToTop(record) {
  const list = $("results");
  const focused = document.activeElement;
  const line = rowsOf(record.file_id)[0];
  if (line) list.prepend(line);
  else markRow(list.insertBefore(row(record), list.firstChild));
  while (list.childElementCount > history.length) list.lastElementChild.remove();
  if (line && line.contains(focused) && document.activeElement !== focused) focused.focus();
  setListMeta();
  syncListTools();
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
  for (const line of rowsOf(id)) labelSaved(line.querySelector(".result-text"));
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
  // The wait for the pause in typing is part of the search, and shows as such.
  if ($("query").value.trim().length >= 2) setMeta("Buscando…");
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
  // Disabled, the button loses the focus of a member at the keyboard: it is given back below.
  const fromKeyboard = more && document.activeElement === $("more");
  const drawn = $("results").childElementCount;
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
  if (epoch !== g) return;
  $("more").disabled = false;
  if (fromKeyboard) continueAfterMore(drawn);
}

// On to the first of the rows just added; with none, back to the button, or to the last row
// when the button has gone with the end of the results.
function continueAfterMore(drawn) {
  const rows = $("results").children;
  const next = rows[drawn] || ($("more").hidden ? rows[rows.length - 1] : null);
  if (next) focusInRow(next.querySelector(".play"));
  else $("more").focus();
}

function takePage(answer) {
  const received = member(answer, "hits");
  const entries = Array.isArray(received) ? received : [];
  const page = entries.filter(valid).map(track);
  const known = new Set(hits.map((record) => record.file_id));
  const added = [];
  for (const record of page) {
    if (known.has(record.file_id)) continue;
    known.add(record.file_id);
    hits.push(record);
    added.push(record);
  }
  offset += entries.length;
  hasMore = member(answer, "hasMore") === true && offset < MAX_RECEIVED && page.length > 0;
  if (view !== "search") return;
  // The rows already drawn stay as they are; only the new page's rows are added.
  if ($("results").childElementCount === hits.length - added.length) appendRows(added);
  else render();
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

function rowsOf(id) {
  return [...$("results").children].filter((line) => line.dataset.fileId === id);
}

function paintHeart(heart, marked) {
  const label = marked ? "Quitar favorito" : "Agregar favorito";
  keepText(heart, marked ? "♥" : "♡");
  heart.className = marked ? "icon fav marked" : "icon fav";
  heart.dataset.tip = label;
  heart.setAttribute("aria-label", label);
}

function row(record) {
  const line = document.createElement("div");
  line.className = "result";
  line.dataset.fileId = record.file_id;

  // A current track whose source failed starts again from its row instead of toggling.
  const playing = () => current !== null && current.file_id === record.file_id && !$("media").error;
  const playButton = button("▶", "play", () => (playing() ? togglePlayback() : play(record)), "Reproducir " + record.name);
  line.append(playButton);

  const text = document.createElement("div");
  text.className = "result-text";
  const name = document.createElement("div");
  name.className = "result-name";
  name.textContent = record.name;
  name.dataset.tip = record.name;
  const details = document.createElement("div");
  details.className = "result-details";
  details.textContent = [record.extension.toUpperCase(), size(record.size_bytes)].filter((part) => part !== "")
    .join(" · ");
  text.append(name, details);
  if (downloaded.has(record.file_id)) labelSaved(text);
  line.append(text);

  const heart = button("", "", () => toggleFavorite(record), "");
  paintHeart(heart, isFavorite(record));
  const save = button("↓", "icon", () => download(record), "Descargar " + record.name);
  const later = button("+", "icon", () => enqueue([record], false), "Poner en cola " + record.name);
  heart.tabIndex = -1;
  save.tabIndex = -1;
  later.tabIndex = -1;
  line.append(heart, save, later);
  // One stop per row for the Tab key: the arrows move between the row's buttons.
  playButton.tabIndex = 0;
  return line;
}

function setListMeta() {
  const count = viewList().length;
  if (view === "search") {
    setMeta($("query").value.trim() !== "" ? count + " resultados cargados"
      : "Busca por título, artista o remix para comenzar.");
  } else if (count === 0) {
    setMeta(view === "favorites" ? "Aún no tienes favoritos." : "Aún no hay reproducciones.");
  } else {
    setMeta(count + " archivos");
  }
}

function appendRows(records) {
  const lines = records.map(row);
  $("results").append(...lines);
  for (const line of lines) markRow(line);
  show($("more"), view === "search" && hasMore);
  setListMeta();
  syncListTools();
}

function dropRow(line) {
  // The focus goes on to the row that takes its place, or to the one before it.
  const next = line.nextElementSibling || line.previousElementSibling;
  const focused = line.contains(document.activeElement);
  line.remove();
  if (focused && next) focusInRow(next.querySelector(".play"));
}

function render() {
  $("results").replaceChildren();
  appendRows(viewList());
}

// ---------------------------------------------------------------------------------------------
// The list from the keyboard
// ---------------------------------------------------------------------------------------------

// Moves the row's one tab stop to `target` and focuses it.
function focusInRow(target) {
  const line = target.closest(".result");
  if (!line) return;
  for (const element of line.querySelectorAll("button")) element.tabIndex = element === target ? 0 : -1;
  target.focus();
}

function onListKey(event) {
  const target = event.target;
  const line = target.closest(".result");
  if (!line || target.tagName !== "BUTTON" || event.altKey || event.ctrlKey || event.metaKey) return;
  const buttons = [...line.querySelectorAll("button")];
  const at = buttons.indexOf(target);
  let next = null;
  if (event.key === "ArrowRight") next = buttons[Math.min(buttons.length - 1, at + 1)];
  else if (event.key === "ArrowLeft") next = buttons[Math.max(0, at - 1)];
  else if (event.key === "Home") next = buttons[0];
  else if (event.key === "End") next = buttons[buttons.length - 1];
  else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    const other = event.key === "ArrowDown" ? line.nextElementSibling : line.previousElementSibling;
    if (other) next = other.querySelectorAll("button")[at] || other.querySelector("button");
  } else return;
  event.preventDefault();
  if (next) focusInRow(next);
}

// Ctrl+F, or "/" outside a text field, goes to the search field from any view.
function onFindKey(event) {
  const focus = document.activeElement;
  const typing = focus && focus.matches("input:not([type=range]), textarea, select");
  const find = (event.ctrlKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === "f") ||
    (event.key === "/" && !event.ctrlKey && !event.altKey && !event.metaKey && !typing);
  if (!find || profile === null || !hasAccess()) return;
  event.preventDefault();
  if (view !== "search") showView("search");
  $("query").focus();
  $("query").select();
}

function attachLibraryHandlers() {
  $("results").addEventListener("keydown", onListKey);
  document.addEventListener("keydown", onFindKey);
  $("query").addEventListener("input", onQueryInput);
  for (const element of document.querySelectorAll("[data-filter]")) element.addEventListener("click", onFilter);
  $("more").addEventListener("click", () => search(true));
}
