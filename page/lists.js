// Favorites and history as whole lists: emptied after a confirmation, or exported as CSV.
"use strict";

const LIST_NAMES = {
  favorites: { file: "favoritos", clear: "Borrar favoritos", ask: "¿Borrar todos los favoritos de esta cuenta?",
    cleared: "Favoritos borrados." },
  history: { file: "historial", clear: "Borrar historial", ask: "¿Borrar todo el historial de esta cuenta?",
    cleared: "Historial borrado." },
};

// The list tools show in the two stored views only, and do nothing with an empty list.
function syncListTools() {
  const names = LIST_NAMES[view];
  show($("listTools"), names !== undefined);
  if (!names) return;
  $("clearList").textContent = names.clear;
  const empty = viewList().length === 0;
  $("clearList").disabled = empty;
  $("exportList").disabled = empty;
}

function clearList() {
  const names = LIST_NAMES[view];
  if (!names || profile === null || !window.confirm(names.ask)) return;
  if (view === "favorites") fav = [];
  else history = [];
  saveCollections();
  render();
  // Its button is now disabled with nothing left to clear: the focus goes on from the view's top.
  const focus = document.activeElement;
  if (focus === null || focus === document.body || focus.disabled) $("heading").focus();
  notice(names.cleared, { transient: true });
}

// A cell a spreadsheet would take for a formula starts with an apostrophe, so that a name from
// the service is only ever read as text.
function csvCell(value) {
  let text = String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = "'" + text;
  return '"' + text.replace(/"/g, '""') + '"';
}

function listCsv(records) {
  const lines = [["id", "nombre", "extension", "tamano_bytes"]]
    .concat(records.map((record) => [record.file_id, record.name, record.extension, record.size_bytes]));
  return lines.map((cells) => cells.map(csvCell).join(",")).join("\r\n") + "\r\n";
}

// A second export while one is being written would only save the same list twice. The button
// stays enabled meanwhile, so that it keeps the focus of a member at the keyboard.
let exporting = false;

async function exportList() {
  const names = LIST_NAMES[view];
  if (!names || profile === null || exporting) return;
  exporting = true;
  try {
    const path = await invoke("export_list", { list: names.file, csv: listCsv(viewList()) });
    notice("Lista exportada: " + path, { transient: true, action: { label: "Abrir carpeta", run: openFolder } });
  } catch (failure) {
    notice(errorText(failure));
  }
  exporting = false;
}

function attachListHandlers() {
  $("clearList").addEventListener("click", clearList);
  $("exportList").addEventListener("click", exportList);
}
