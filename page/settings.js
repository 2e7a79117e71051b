// The settings view: download folder, theme and updates.
"use strict";

// ---------------------------------------------------------------------------------------------
// Settings: folder, theme and updates
// ---------------------------------------------------------------------------------------------

async function updateFolder() {
  try {
    const path = await invoke("folder");
    const known = typeof path === "string" && path !== "";
    $("folderPath").textContent = known ? path : "No seleccionada";
    $("downloadFolder").textContent = known ? path : "Selecciona una carpeta en Ajustes.";
  } catch (failure) {
    notice(errorText(failure));
  }
}

async function chooseFolder() {
  try {
    await invoke("choose_folder");
  } catch (failure) {
    notice(errorText(failure));
  }
  await updateFolder();
}

function openFolder() {
  invoke("open_folder").catch((failure) => notice(errorText(failure)));
}

function applyTheme(theme) {
  document.body.classList.toggle("light", theme === "light");
}

function restoreTheme() {
  const stored = getLocal("tn:theme", "dark");
  // A stored value of neither kind leaves the selector without a choice and the dark theme on.
  $("theme").value = stored;
  applyTheme(stored);
}

function changeTheme() {
  const theme = $("theme").value;
  applyTheme(theme);
  setLocal("tn:theme", theme);
}

async function startUpdater() {
  const state = $("updateState");
  if (!bridge) {
    state.textContent = "Vista local de desarrollo.";
    return;
  }
  try {
    updaterOn = (await invoke("updater_enabled")) === true;
  } catch {
    state.textContent = "Actualizador no disponible.";
    return;
  }
  state.textContent = updaterOn ? "Actualizaciones firmadas habilitadas." : "Esta compilación requiere actualizaciones manuales.";
  $("checkUpdate").disabled = !updaterOn;
  if (!updaterOn) return;
  setTimeout(() => checkUpdates(true), 3000);
  setInterval(() => checkUpdates(true), 6 * 60 * 60 * 1000);
}

async function checkUpdates(quiet) {
  if (!updaterOn || updateBusy || pendingVersion !== null) return;
  updateBusy = true;
  updateVersion = null;
  $("checkUpdate").disabled = true;
  show($("installUpdate"), false);
  showNotes("");
  const state = $("updateState");
  state.textContent = "Buscando actualizaciones…";
  try {
    const version = await invoke("check_update");
    if (typeof version === "string" && version !== "") {
      updateVersion = version;
      state.textContent = "Nueva versión " + version + " disponible.";
      show($("installUpdate"), true);
      if (!quiet) notice("Nueva versión de Tracknest Desktop disponible.");
      readNotes(version);
    } else {
      state.textContent = "Tienes la última versión disponible.";
    }
  } catch (failure) {
    state.textContent = errorText(failure);
  }
  updateBusy = false;
  $("checkUpdate").disabled = false;
}

// The notes are the feed's text, shown as text: markup in them is never read as such.
function showNotes(text) {
  $("updateNotes").textContent = text;
  show($("updateNotesBox"), text !== "");
}

async function readNotes(version) {
  try {
    const notes = await invoke("update_notes", { version });
    // A later check may have found another version meanwhile.
    if (updateVersion === version) showNotes(typeof notes === "string" ? notes.trim() : "");
  } catch {
    // The notes are extra: without them the panel still offers the update.
  }
}

const WAIT_FOR_DOWNLOADS = "Espera a que terminen las descargas antes de actualizar.";

function askUpdate() {
  if (updateVersion === null || updateBusy || pendingVersion !== null) return;
  if (activeJobs > 0) {
    $("updateState").textContent = WAIT_FOR_DOWNLOADS;
    return;
  }
  pendingVersion = updateVersion;
  $("updateQuestion").textContent = "¿Instalar Tracknest Desktop " + pendingVersion + "?";
  show($("updateConfirm"), true);
  $("installUpdate").disabled = true;
  $("checkUpdate").disabled = true;
  $("confirmUpdate").focus();
}

function resetUpdateConfirm() {
  pendingVersion = null;
  show($("updateConfirm"), false);
  $("installUpdate").disabled = updateBusy;
}

function cancelUpdate() {
  resetUpdateConfirm();
  $("checkUpdate").disabled = false;
  $("installUpdate").focus();
}

async function confirmUpdate() {
  if (pendingVersion === null || updateBusy) return;
  const state = $("updateState");
  if (activeJobs > 0) {
    resetUpdateConfirm();
    $("checkUpdate").disabled = false;
    state.textContent = WAIT_FOR_DOWNLOADS;
    return;
  }
  const version = pendingVersion;
  updateBusy = true;
  resetUpdateConfirm();
  $("installUpdate").disabled = true;
  $("checkUpdate").disabled = true;
  state.textContent = "Descargando y verificando la firma…";
  try {
    await invoke("install_update", { version });
    state.textContent = "Actualización instalada. Reiniciando…";
  } catch (failure) {
    state.textContent = "No se pudo actualizar: " + errorText(failure);
    notice(errorText(failure));
  }
  updateBusy = false;
  $("installUpdate").disabled = false;
  $("checkUpdate").disabled = false;
}
