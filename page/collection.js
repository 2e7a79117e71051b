// The view "En este equipo": the member's own files from the local index, with sorting, filters,
// compatible keys, the selection and the keyboard. A row is made when first shown and then only
// updated or moved, and the table holds the first rows of the order, so thousands stay quick.
"use strict";

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

const COL_FIRST_ROWS = 200;
const COL_BATCH_ROWS = 200;
// How close to the end of the table, in pixels, scrolling brings the next rows in.
const COL_MORE_MARGIN = 800;
const TYPE_AHEAD_MS = 800;
// One collator for every comparison: making one per call costs more than the sort itself.
const COLLATOR = new Intl.Collator("es", { sensitivity: "base" });
// Camelot code to the musical name, major keys (B) and minor keys (A).
const KEY_NAMES = {
  "1B": "Si mayor", "2B": "Fa♯ mayor", "3B": "Re♭ mayor", "4B": "La♭ mayor", "5B": "Mi♭ mayor", "6B": "Si♭ mayor",
  "7B": "Fa mayor", "8B": "Do mayor", "9B": "Sol mayor", "10B": "Re mayor", "11B": "La mayor", "12B": "Mi mayor",
  "1A": "Sol♯ menor", "2A": "Mi♭ menor", "3A": "Si♭ menor", "4A": "Fa menor", "5A": "Do menor", "6A": "Sol menor",
  "7A": "Re menor", "8A": "La menor", "9A": "Mi menor", "10A": "Si menor", "11A": "Fa♯ menor", "12A": "Do♯ menor",
};

let colTracks = new Map();   // id -> track from the index
let colRowsById = new Map(); // id -> its table row, made once
let colOrder = [];           // ids in the order shown
let colSort = { column: "added", descending: true };
let colSelectedId = null;
let colCompatibleWith = null;
let colCrates = [];
let colCrateId = 0;
let colNotation = "camelot";
let colWriteTags = false;
let colLoaded = false;
let colHasFolder = true;
let colLoading = null;
let colTyped = "";
let colTypedAt = 0;
let colShown = 0;
let colBlobUrl = null;
let colEdits = Promise.resolve();

// ---------------------------------------------------------------------------------------------
// Keys and values as the member reads them
// ---------------------------------------------------------------------------------------------

function parseCamelot(code) {
  const match = /^(\d{1,2})([AB])$/.exec(typeof code === "string" ? code : "");
  if (!match) return null;
  const number = Number(match[1]);
  return number >= 1 && number <= 12 ? { number, letter: match[2] } : null;
}

function keyText(code) {
  const key = parseCamelot(code);
  if (key === null) return "";
  if (colNotation === "open_key") return String(((key.number + 4) % 12) + 1) + (key.letter === "A" ? "m" : "d");
  if (colNotation === "musical") return KEY_NAMES[code] || code;
  return code;
}

// Same key, a neighbour on the wheel (same letter, one hour either way) or the relative key.
function compatibleKeys(code) {
  const key = parseCamelot(code);
  if (key === null) return new Set();
  const around = (step) => String(((key.number - 1 + step + 12) % 12) + 1);
  const other = key.letter === "A" ? "B" : "A";
  return new Set([code, around(1) + key.letter, around(-1) + key.letter, key.number + other]);
}

// What the member typed in the notation they see, as the native side reads keys.
function keyCode(text) {
  const named = Object.keys(KEY_NAMES).find((code) => KEY_NAMES[code].toLowerCase() === text.toLowerCase());
  return named || text;
}

function bpmText(bpm) {
  return typeof bpm === "number" ? bpm.toFixed(1) : "";
}

function durationText(seconds) {
  return typeof seconds === "number" ? timeText(seconds) : "";
}

// ---------------------------------------------------------------------------------------------
// Loading and changes
// ---------------------------------------------------------------------------------------------

function showCollection() {
  if (!colLoaded) loadCollection();
  else drawCount();
}

function loadCollection() {
  if (colLoading) return colLoading;
  colLoading = invoke("collection")
    .then((answer) => {
      colLoaded = true;
      applySettings(member(answer, "settings"));
      applyCrates(member(answer, "crates"));
      if (member(answer, "rebuilt") === true)
        notice("El índice local estaba dañado y se ha reconstruido a partir de la carpeta.");
      colHasFolder = member(answer, "folder") === true;
      const tracks = member(answer, "tracks");
      applyListing(Array.isArray(tracks) ? tracks : []);
    })
    .catch((failure) => notice(errorText(failure)))
    .finally(() => {
      colLoading = null;
    });
  return colLoading;
}

// A whole listing: rows of files no longer there go, new files get rows, the rest are updated.
function applyListing(tracks) {
  const seen = new Set();
  for (const track of tracks) {
    seen.add(track.id);
    putTrack(track);
  }
  for (const id of [...colTracks.keys()]) if (!seen.has(id)) dropTrack(id);
  placeRows(true);
}

function onCollectionChanged(payload) {
  if (!colLoaded) return;
  const tracks = member(payload, "tracks");
  const removed = member(payload, "removed");
  if (Array.isArray(tracks)) for (const track of tracks) putTrack(track);
  if (Array.isArray(removed)) for (const id of removed) dropTrack(id);
  if (member(payload, "added") === true) loadCollection();
  else placeRows(true);
}

function putTrack(track) {
  if (!isObject(track) || typeof track.id !== "number") return;
  colTracks.set(track.id, track);
  // A row is made the first time it is shown; one already made is updated in place.
  const row = colRowsById.get(track.id);
  if (row) fillRow(row, track);
}

function rowFor(id) {
  let row = colRowsById.get(id);
  if (!row) {
    row = makeRow(id);
    fillRow(row, colTracks.get(id));
    colRowsById.set(id, row);
  }
  return row;
}

function dropTrack(id) {
  colTracks.delete(id);
  const row = colRowsById.get(id);
  if (row) row.remove();
  colRowsById.delete(id);
  if (colSelectedId === id) selectRow(null);
}

// ---------------------------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------------------------

function makeRow(id) {
  const row = document.createElement("tr");
  row.id = "colRow-" + id;
  row.dataset.id = String(id);
  row.setAttribute("aria-selected", "false");
  for (let i = 0; i < 7; i += 1) row.appendChild(document.createElement("td"));
  return row;
}

function setCell(cell, text) {
  if (cell.textContent !== text) cell.textContent = text;
}

function fillRow(row, track) {
  const cells = row.cells;
  setCell(cells[0], track.title || "");
  setCell(cells[1], track.artist || "");
  setCell(cells[2], bpmText(track.bpm) + (track.bpm_locked ? " •" : ""));
  setCell(cells[3], keyText(track.key) + (track.key_locked ? " •" : ""));
  setCell(cells[4], durationText(track.duration));
  setCell(cells[5], track.genre || "");
  setCell(cells[6], track.added || "");
  row.classList.toggle("failed", track.state === "failed");
  // What the analysis found may show nothing (a silent file), so its end is marked apart.
  row.dataset.analysed = String(track.analysed === true);
  row.title = track.state === "failed" ? "No se pudo leer: " + track.reason : track.path;
}

function compareTracks(a, b) {
  const column = colSort.column;
  const x = a[column];
  const y = b[column];
  let order;
  if (column === "key") order = keyRank(x) - keyRank(y);
  else if (typeof x === "number" || typeof y === "number") order = (typeof x === "number" ? x : -1) - (typeof y === "number" ? y : -1);
  else order = COLLATOR.compare(String(x || ""), String(y || ""));
  if (order === 0) order = a.id - b.id;
  return colSort.descending ? -order : order;
}

function keyRank(code) {
  const key = parseCamelot(code);
  return key === null ? -1 : key.number * 2 + (key.letter === "B" ? 1 : 0);
}

function crateIds() {
  const crate = colCrates.find((entry) => entry.id === colCrateId);
  return crate ? crate.tracks : null;
}

function passesFilters(track, words, min, max, halfDouble, compatible) {
  if (words.length > 0) {
    const text = [track.title, track.artist, track.album, track.genre, track.comment].join(" ").toLowerCase();
    if (!words.every((word) => text.includes(word))) return false;
  }
  if (min !== null || max !== null) {
    if (typeof track.bpm !== "number") return false;
    const inRange = (bpm) => (min === null || bpm >= min) && (max === null || bpm <= max);
    if (!inRange(track.bpm) && !(halfDouble && (inRange(track.bpm * 2) || inRange(track.bpm / 2)))) return false;
  }
  if (compatible !== null && !compatible.has(track.key)) return false;
  return true;
}

function numberOrNull(element) {
  const value = element.value.trim() === "" ? NaN : Number(element.value);
  return Number.isFinite(value) ? value : null;
}

// The order and visibility the controls ask for, with existing rows moved rather than remade. A
// change of the listing keeps as many rows shown as there were; a new sort or filter starts over
// at the top.
function placeRows(keepShown = false) {
  const inCrate = crateIds();
  let ids;
  if (inCrate) ids = inCrate.filter((id) => colTracks.has(id));
  else ids = [...colTracks.values()].sort(compareTracks).map((track) => track.id);
  const words = $("colQuery").value.trim().toLowerCase().split(/\s+/).filter((word) => word !== "");
  const min = numberOrNull($("colBpmMin"));
  const max = numberOrNull($("colBpmMax"));
  const halfDouble = $("colHalfDouble").checked;
  const reference = colCompatibleWith === null ? null : colTracks.get(colCompatibleWith);
  const compatible = reference ? compatibleKeys(reference.key) : null;
  colOrder = ids.filter((id) => passesFilters(colTracks.get(id), words, min, max, halfDouble, compatible));
  drawRows(keepShown ? Math.max(colShown, COL_FIRST_ROWS) : COL_FIRST_ROWS);
  drawSortMarks();
  drawCount();
  if (colSelectedId !== null && !colOrder.includes(colSelectedId)) selectRow(null);
}

// The table holds the first `count` rows of the order: rows already in their place stay, the
// others are moved in, and what lies past them leaves. More are appended as the member scrolls.
function drawRows(count) {
  const body = $("colRows");
  const wanted = Math.min(colOrder.length, count);
  let cursor = body.firstElementChild;
  for (let at = 0; at < wanted; at += 1) {
    const row = rowFor(colOrder[at]);
    if (row === cursor) cursor = cursor.nextElementSibling;
    else body.insertBefore(row, cursor);
  }
  while (cursor) {
    const next = cursor.nextElementSibling;
    cursor.remove();
    cursor = next;
  }
  colShown = wanted;
}

function showMoreRows() {
  const main = $("main");
  if (colShown >= colOrder.length || $("collection").hidden) return;
  if (main.scrollTop + main.clientHeight < main.scrollHeight - COL_MORE_MARGIN) return;
  drawRows(colShown + COL_BATCH_ROWS);
}

// Makes sure the row at `index` of the order is in the table, for the keyboard and type-ahead.
function showRowAt(index) {
  if (index >= colShown) drawRows(index + COL_BATCH_ROWS);
}

function drawSortMarks() {
  for (const head of document.querySelectorAll("#colTable th[data-sort]")) {
    const sorted = crateIds() === null && head.dataset.sort === colSort.column;
    if (sorted) head.setAttribute("aria-sort", colSort.descending ? "descending" : "ascending");
    else head.removeAttribute("aria-sort");
  }
}

function drawCount() {
  const total = colTracks.size;
  $("colCount").textContent = colOrder.length === total ? total + " archivos" : colOrder.length + " de " + total + " archivos";
  $("colEmpty").textContent = colHasFolder ? "No hay archivos de audio en la carpeta de descargas."
    : "Selecciona una carpeta de descargas en Ajustes.";
  show($("colEmpty"), colLoaded && total === 0);
}

function sortBy(event) {
  const column = event.currentTarget.closest("th").dataset.sort;
  if (colSort.column === column) colSort = { column, descending: !colSort.descending };
  else colSort = { column, descending: column === "added" || column === "bpm" };
  placeRows();
}

// ---------------------------------------------------------------------------------------------
// Selection and the keyboard
// ---------------------------------------------------------------------------------------------

function selectRow(id) {
  const before = colSelectedId === null ? null : colRowsById.get(colSelectedId);
  if (before) {
    before.setAttribute("aria-selected", "false");
    before.classList.remove("selected");
  }
  colSelectedId = id;
  const row = id === null ? null : colRowsById.get(id);
  const table = $("colTable");
  if (row) {
    row.setAttribute("aria-selected", "true");
    row.classList.add("selected");
    table.setAttribute("aria-activedescendant", row.id);
    row.scrollIntoView({ block: "nearest" });
  } else {
    table.removeAttribute("aria-activedescendant");
  }
  drawSelection();
}

function drawSelection() {
  const track = colSelectedId === null ? null : colTracks.get(colSelectedId);
  $("colSelected").textContent = track ? track.title + (track.artist ? " · " + track.artist : "") : "Ningún archivo seleccionado";
  for (const id of ["colPlay", "colShow", "colHalf", "colDouble", "colAdd"]) $(id).disabled = !track;
  // A field the member is typing in keeps what they typed.
  const put = (id, text) => {
    if (document.activeElement !== $(id)) $(id).value = text;
  };
  put("colBpmEdit", track && typeof track.bpm === "number" ? bpmText(track.bpm) : "");
  put("colKeyEdit", track ? keyText(track.key) : "");
  const inCrate = colCrateId !== 0;
  for (const id of ["colRemove", "colUp", "colDown"]) show($(id), inCrate);
}

function moveSelection(step) {
  if (colOrder.length === 0) return;
  const at = colOrder.indexOf(colSelectedId);
  let next;
  if (step === Infinity) next = colOrder.length - 1;
  else if (step === -Infinity) next = 0;
  else next = at === -1 ? 0 : Math.min(colOrder.length - 1, Math.max(0, at + step));
  showRowAt(next);
  selectRow(colOrder[next]);
}

function typeAhead(letter) {
  const now = Date.now();
  colTyped = now - colTypedAt > TYPE_AHEAD_MS ? letter : colTyped + letter;
  colTypedAt = now;
  const wanted = colTyped.toLowerCase();
  const found = colOrder.findIndex((id) => String(colTracks.get(id).title || "").toLowerCase().startsWith(wanted));
  if (found === -1) return;
  showRowAt(found);
  selectRow(colOrder[found]);
}

function onCollectionKey(event) {
  const steps = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10, Home: -Infinity, End: Infinity };
  if (event.key in steps) {
    event.preventDefault();
    moveSelection(steps[event.key]);
  } else if (event.key === "Enter") {
    event.preventDefault();
    playSelected();
  } else if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey && event.key !== " ") {
    event.preventDefault();
    typeAhead(event.key);
  }
}

function clickRow(event) {
  const row = event.target.closest("tr");
  if (row && row.dataset.id) selectRow(Number(row.dataset.id));
}
