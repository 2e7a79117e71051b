// The view "En este equipo", continued: what the member does with its rows: playing a local
// file, showing it in the file manager, the BPM and key edits, crates, export, the settings, and
// the view's handlers. The state and the rows are in collection.js, which runs first.
"use strict";

// ---------------------------------------------------------------------------------------------
// Playing, the file manager and the member's edits
// ---------------------------------------------------------------------------------------------

function localRecord(id) {
  const track = colTracks.get(id);
  const extension = String(track.path).split(".").pop();
  return { file_id: "local:" + id, name: track.title, extension, local_id: id };
}

// The media element cannot load from the app's scheme, so the file is read from it whole into a
// blob; only the latest one is kept.
async function localMediaUrl(id) {
  const answer = await fetch("/local/" + encodeURIComponent(String(id)));
  if (!answer.ok) throw { status: 404, message: "El archivo ya no está en la carpeta." };
  const blob = await answer.blob();
  if (colBlobUrl !== null) URL.revokeObjectURL(colBlobUrl);
  colBlobUrl = URL.createObjectURL(blob);
  return colBlobUrl;
}

function playSelected() {
  if (colSelectedId === null) return;
  play(localRecord(colSelectedId), colOrder.map(localRecord));
}

function showSelectedInFolder() {
  if (colSelectedId === null) return;
  invoke("collection_show", { id: colSelectedId }).catch((failure) => notice(errorText(failure)));
}

// Edits go one after another: each command runs on a thread of its own, and the last one the
// member made must be the one that stays.
function editSelected(field, value) {
  if (colSelectedId === null) return;
  const args = { id: colSelectedId, field, value };
  colEdits = colEdits
    .then(() => invoke("collection_edit", args))
    .then((track) => {
      putTrack(track);
      drawSelection();
      if (typeof track.tag_failure === "string") notice(track.tag_failure);
    })
    .catch((failure) => notice(errorText(failure)));
}

function scaleSelectedBpm(factor) {
  const track = colSelectedId === null ? null : colTracks.get(colSelectedId);
  if (!track || typeof track.bpm !== "number") return;
  editSelected("bpm", String(Math.round(track.bpm * factor * 100) / 100));
}

function toggleCompatible() {
  colCompatibleWith = colCompatibleWith === null && colSelectedId !== null ? colSelectedId : null;
  $("colCompatible").setAttribute("aria-pressed", String(colCompatibleWith !== null));
  placeRows();
}

// ---------------------------------------------------------------------------------------------
// Crates, export and settings
// ---------------------------------------------------------------------------------------------

function applyCrates(list) {
  colCrates = Array.isArray(list) ? list.filter(isObject) : [];
  if (!colCrates.some((crate) => crate.id === colCrateId)) colCrateId = 0;
  for (const [id, first] of [["colCrate", "Todos los archivos"], ["colAddTo", null]]) {
    const select = $(id);
    const keep = select.value;
    select.replaceChildren();
    if (first !== null) select.appendChild(new Option(first, "0"));
    for (const crate of colCrates) select.appendChild(new Option(crate.name, String(crate.id)));
    if ([...select.options].some((option) => option.value === keep)) select.value = keep;
  }
  $("colCrate").value = String(colCrateId);
  $("colAdd").hidden = colCrates.length === 0;
  $("colAddTo").hidden = colCrates.length === 0;
}

function crateCall(name, args) {
  return invoke(name, args)
    .then((answer) => {
      const list = Array.isArray(answer) ? answer : member(answer, "crates");
      applyCrates(list);
      placeRows();
      return answer;
    })
    .catch((failure) => notice(errorText(failure)));
}

function createCrate() {
  crateCall("crate_create", { name: $("colCrateName").value }).then((answer) => {
    const id = member(answer, "id");
    if (typeof id !== "number") return;
    $("colCrateName").value = "";
    $("colAddTo").value = String(id);
  });
}

function chooseCrate() {
  colCrateId = Number($("colCrate").value) || 0;
  placeRows();
  drawSelection();
}

function moveInCrate(step) {
  const ids = crateIds();
  if (!ids || colSelectedId === null) return;
  const at = ids.indexOf(colSelectedId);
  if (at === -1) return;
  crateCall("crate_move", { crate: colCrateId, id: colSelectedId, position: Math.max(0, at + step) }).then(() =>
    selectRow(colSelectedId));
}

function exportCollection() {
  const [format, paths] = $("colExportFormat").value.split("-");
  const args = { format, paths: paths || "relative", crate: colCrateId, ids: colOrder.join(","), name: "En este equipo" };
  invoke("collection_export", args)
    .then((answer) => notice("Lista exportada: " + member(answer, "name")))
    .catch((failure) => notice(errorText(failure)));
}

function applySettings(settings) {
  if (!isObject(settings)) return;
  colNotation = typeof settings.notation === "string" ? settings.notation : "camelot";
  colWriteTags = settings.write_tags === true;
  $("keyNotation").value = colNotation;
  $("writeTags").checked = colWriteTags;
  for (const [id, row] of colRowsById) if (colTracks.has(id)) fillRow(row, colTracks.get(id));
  drawSelection();
}

function saveCollectionSettings() {
  const args = { notation: $("keyNotation").value, write_tags: $("writeTags").checked };
  invoke("collection_settings", args)
    .then(applySettings)
    .catch((failure) => notice(errorText(failure)));
}

function attachCollectionHandlers() {
  const table = $("colTable");
  table.addEventListener("keydown", onCollectionKey);
  $("main").addEventListener("scroll", showMoreRows, { passive: true });
  $("colRows").addEventListener("click", clickRow);
  $("colRows").addEventListener("dblclick", playSelected);
  for (const button of document.querySelectorAll("#colTable th[data-sort] button")) button.addEventListener("click", sortBy);
  for (const id of ["colQuery", "colBpmMin", "colBpmMax"]) {
    $(id).addEventListener("input", () => placeRows());
    // Clearing a field may send only a change.
    $(id).addEventListener("change", () => placeRows());
  }
  $("colHalfDouble").addEventListener("change", () => placeRows());
  $("colCompatible").addEventListener("click", toggleCompatible);
  $("colPlay").addEventListener("click", playSelected);
  $("colShow").addEventListener("click", showSelectedInFolder);
  $("colHalf").addEventListener("click", () => scaleSelectedBpm(0.5));
  $("colDouble").addEventListener("click", () => scaleSelectedBpm(2));
  $("colBpmEdit").addEventListener("change", () => editSelected("bpm", $("colBpmEdit").value.trim().replace(",", ".")));
  $("colKeyEdit").addEventListener("change", () => editSelected("key", keyCode($("colKeyEdit").value.trim())));
  $("colCrate").addEventListener("change", chooseCrate);
  $("colCrateCreate").addEventListener("click", createCrate);
  $("colCrateRename").addEventListener("click", () => {
    if (colCrateId !== 0) crateCall("crate_rename", { crate: colCrateId, name: $("colCrateName").value });
  });
  $("colCrateDelete").addEventListener("click", () => {
    if (colCrateId !== 0) crateCall("crate_delete", { crate: colCrateId });
  });
  $("colAdd").addEventListener("click", () => {
    const crate = Number($("colAddTo").value);
    if (colSelectedId !== null && crate) crateCall("crate_add", { crate, id: colSelectedId });
  });
  $("colRemove").addEventListener("click", () => {
    if (colSelectedId !== null && colCrateId !== 0) crateCall("crate_remove", { crate: colCrateId, id: colSelectedId });
  });
  $("colUp").addEventListener("click", () => moveInCrate(-1));
  $("colDown").addEventListener("click", () => moveInCrate(1));
  $("colExport").addEventListener("click", exportCollection);
  $("keyNotation").addEventListener("change", saveCollectionSettings);
  $("writeTags").addEventListener("change", saveCollectionSettings);
  drawSelection();
}
