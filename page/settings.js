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
  const state = $("updateState");
  state.textContent = "Buscando actualizaciones…";
  try {
    const version = await invoke("check_update");
    if (typeof version === "string" && version !== "") {
      updateVersion = version;
      state.textContent = "Nueva versión " + version + " disponible.";
      show($("installUpdate"), true);
      if (!quiet) notice("Nueva versión de Tracknest Desktop disponible.");
    } else {
      state.textContent = "Tienes la última versión disponible.";
    }
  } catch (failure) {
    state.textContent = errorText(failure);
  }
  updateBusy = false;
  $("checkUpdate").disabled = false;
}
