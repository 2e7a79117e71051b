// Tracknest Desktop page script. Sections follow the order of the views: shell and session,
// library, player, downloads and settings, then start-up. The whole state lives in the shared
// variables below; nothing but the "tn:" keys of local storage survives a reload.
"use strict";

// ---------------------------------------------------------------------------------------------
// Shared state
// ---------------------------------------------------------------------------------------------

const bridge = window.__TRACKNEST__;

// Shell and session.
let profile = null;
let view = "search";
let sessionEpoch = 0;
let pairEpoch = 0;
let sessionCheck = null;

// Library.
let filter = "all";
let hits = [];
let offset = 0;
let hasMore = false;
let epoch = 0;
let searchTimer = null;
let fav = [];
let history = [];

// Player.
let current = null;
let playQueue = [];
let playerEpoch = 0;
let videoMode = false;
let drag = null;
let seekActive = false;

// Downloads and updates.
let jobs = new Map();
let activeJobs = 0;
let downloadSeq = 0;
let updateVersion = null;
let updateBusy = false;
let updaterOn = false;
let pendingVersion = null;

const HEADINGS = {
  search: "Search Pool",
  favorites: "Favoritos",
  history: "Historial",
  downloads: "Descargas",
  settings: "Ajustes",
};
const LIBRARY_VIEWS = ["search", "favorites", "history"];
const NO_ACCESS_NOTICE = "Tu cuenta no tiene acceso a la biblioteca. Comprueba tu membresía.";
const EXPIRED_NOTICE = "La sesión ha caducado. Conecta tu cuenta de nuevo.";
const STORAGE_NOTICE = "No se pudieron guardar las preferencias locales.";
const NO_BRIDGE_TEXT = "Abre la aplicación de escritorio compilada para conectar tu cuenta.";
const LOGOUT_WARNING = "Sesión local cerrada, pero no se pudo confirmar la revocación remota o el borrado seguro. " +
  "Revoca el dispositivo en TN Desktop.";
const REFRESH_MS = 60000;
const VIDEO_EXTENSIONS = ["mp4", "mov", "webm", "m4v", "avi", "mkv"];

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

function $(id) {
  return document.getElementById(id);
}

function show(element, visible) {
  element.hidden = !visible;
}

function isObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A member of a value that may not be an object at all, as an answer from outside may be.
function member(value, name) {
  return isObject(value) ? value[name] : undefined;
}

// Without the bridge every command is refused the way the shell refuses one: with a text.
function invoke(name, args) {
  if (!bridge) return Promise.reject(NO_BRIDGE_TEXT);
  try {
    return Promise.resolve(bridge.invoke(name, args || {}));
  } catch (error) {
    return Promise.reject(String(error));
  }
}

function statusOf(failure) {
  const status = member(failure, "status");
  return typeof status === "number" ? status : null;
}

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// ---------------------------------------------------------------------------------------------
// Notice line and failures
// ---------------------------------------------------------------------------------------------

function notice(text) {
  const line = $("notice");
  line.textContent = typeof text === "string" ? text : "";
  show(line, line.textContent !== "");
}

function errorText(failure) {
  // An empty text would clear the notice and hide that anything went wrong.
  if (typeof failure === "string" && failure !== "") return failure;
  const message = member(failure, "message");
  if (typeof message === "string" && message !== "") return message;
  return "No se pudo completar la solicitud.";
}

// ---------------------------------------------------------------------------------------------
// Local storage
// ---------------------------------------------------------------------------------------------

function getLocal(key, fallback) {
  try {
    const text = window.localStorage.getItem(key);
    if (text === null) return fallback;
    const value = JSON.parse(text);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

function setLocal(key, value) {
  try {
    window.localStorage.setItem(key, JSON.stringify(value));
  } catch {
    notice(STORAGE_NOTICE);
  }
}

function storeKey(name) {
  return "tn:" + String(member(member(profile, "user"), "id")) + ":" + name;
}

// ---------------------------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------------------------

function fmtDate(value) {
  const missing = "Sin fecha indicada";
  if ((typeof value !== "string" && typeof value !== "number") || value === "") return missing;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return missing;
  return date.toLocaleDateString("es");
}

// ---------------------------------------------------------------------------------------------
// Views
// ---------------------------------------------------------------------------------------------

function hasAccess() {
  return member(profile, "access_allowed") === true;
}

function showView(next) {
  if (!Object.hasOwn(HEADINGS, next)) return;
  view = next;
  for (const button of document.querySelectorAll(".nav [data-view]")) {
    const selected = button.dataset.view === next;
    button.classList.toggle("selected", selected);
    if (selected) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  }
  $("heading").textContent = HEADINGS[next];

  const library = LIBRARY_VIEWS.includes(next);
  const signedIn = profile !== null;
  show($("login"), !signedIn);
  show($("accessBlocked"), signedIn && !hasAccess() && library);
  show($("library"), signedIn && hasAccess() && library);
  show($("searchTools"), next === "search");
  show($("downloads"), signedIn && next === "downloads");
  show($("settings"), signedIn && next === "settings");
  show($("player"), signedIn && hasAccess());

  if ((next === "search" && signedIn && hasAccess()) || next === "favorites" || next === "history") render();
  if (next === "downloads") renderJobs();
}

function navigate(event) {
  // Signed out, the navigation is inert: the login section is the only view.
  if (profile === null) return;
  showView(event.currentTarget.dataset.view);
}

function setSideStatus(text) {
  $("sideStatus").textContent = text;
}

// ---------------------------------------------------------------------------------------------
// Session refresh
// ---------------------------------------------------------------------------------------------

function refreshSession(initial = false) {
  if (sessionCheck) return sessionCheck;
  const task = doRefreshSession(initial).finally(() => {
    if (sessionCheck === task) sessionCheck = null;
  });
  sessionCheck = task;
  return task;
}

async function doRefreshSession(initial) {
  const g = sessionEpoch;
  let answer;
  try {
    answer = await invoke("session");
  } catch (failure) {
    if (sessionEpoch === g) sessionFailed(failure, initial);
    return;
  }
  if (sessionEpoch !== g) return;
  // An answer that is not an object cannot be a profile: keep the one there is.
  if (!isObject(answer)) {
    notice("Respuesta inesperada del servidor.");
    return;
  }
  applyProfile(answer, initial);
}

function sessionFailed(failure, initial) {
  const status = statusOf(failure);
  if (status === 409) return;
  if (status === 401) {
    clearProfile();
    // Start-up without a kept session is answered with 401: that lands silently on the login.
    if (!initial) notice(errorText(failure));
    return;
  }
  notice(errorText(failure));
}

function applyProfile(next, initial) {
  const changed = profile === null || member(profile.user, "id") !== member(next.user, "id");
  if (changed) {
    stop();
    resetSearch();
    jobs.clear();
    renderJobs();
  }
  profile = next;
  if (changed) {
    fav = readCollection("fav", 1000);
    history = readCollection("history", 100);
  }

  const name = member(next.user, "name");
  $("accountName").textContent = typeof name === "string" && name !== "" ? name : "Mi cuenta";
  show($("account"), true);
  setSideStatus(hasAccess() ? "Conectado" : "Sin acceso");
  $("membership").textContent = membershipText();
  $("sessionExpiry").textContent = "Sesión válida hasta: " + fmtDate(next.session_expires_at);
  applyMediaFilters(next.media_filters === true);

  if (!hasAccess()) {
    stop();
    resetSearch();
    notice(NO_ACCESS_NOTICE);
    showView("search");
    return;
  }
  show($("player"), true);
  if (initial || changed || !$("accessBlocked").hidden) showView("search");
  if ($("notice").textContent === NO_ACCESS_NOTICE) notice("");
}

function membershipText() {
  if (!hasAccess()) return "Membresía sin acceso";
  const list = member(profile, "memberships");
  if (!Array.isArray(list) || list.length === 0) return "Acceso autorizado";
  return list.map((entry) => {
    const name = member(entry, "name");
    return (typeof name === "string" ? name : "") + " · vence " + fmtDate(member(entry, "expires_at"));
  }).join(" / ");
}

function applyMediaFilters(allowed) {
  for (const button of document.querySelectorAll("[data-filter]")) {
    if (button.dataset.filter !== "all") show(button, allowed);
  }
  if (!allowed) selectFilter("all");
}

// ---------------------------------------------------------------------------------------------
// Failure routing and sign-out
// ---------------------------------------------------------------------------------------------

function accessError(failure) {
  const status = statusOf(failure);
  if (status === 409) return;
  if (status === 401) {
    clearProfile();
    notice(EXPIRED_NOTICE);
    return;
  }
  if (status === 403) {
    stop();
    resetSearch();
    if (profile !== null) profile = { ...profile, access_allowed: false };
    show($("player"), false);
    setSideStatus("Sin acceso");
    showView("search");
    notice(errorText(failure));
    refreshSession(false);
    return;
  }
  notice(errorText(failure));
}

function clearProfile() {
  sessionEpoch += 1;
  sessionCheck = null;
  jobs.clear();
  renderJobs();
  profile = null;
  fav = [];
  history = [];
  resetSearch();
  stop();
  show($("account"), false);
  show($("player"), false);
  setSideStatus("Sin sesión");
  show($("login"), true);
  showView("search");
}

// ---------------------------------------------------------------------------------------------
// Pairing
// ---------------------------------------------------------------------------------------------

async function connect() {
  if (!bridge) {
    notice(NO_BRIDGE_TEXT);
    return;
  }
  pairEpoch += 1;
  const g = pairEpoch;
  sessionEpoch += 1;
  sessionCheck = null;
  $("connect").disabled = true;
  notice("");
  try {
    const started = await invoke("pair_start");
    if (pairEpoch !== g) return;
    await awaitAuthorization(started, g);
  } catch (failure) {
    if (pairEpoch === g) notice(errorText(failure));
  }
  if (pairEpoch === g) {
    $("connect").disabled = false;
    show($("pair"), false);
  }
}

function codeText(code) {
  if (code === undefined || code === null) return "";
  return typeof code === "string" ? code : JSON.stringify(code);
}

// Polls until the browser approves, the request's life ends or the attempt is replaced. A poll
// failure that ends the attempt is thrown to `connect`.
async function awaitAuthorization(started, g) {
  const life = member(started, "expires_in");
  const interval = member(started, "poll_interval");
  const pause = Math.max(5, Number.isFinite(interval) ? interval : 5) * 1000;
  const deadline = Date.now() + (Number.isFinite(life) ? life : 600) * 1000;
  $("code").textContent = codeText(member(started, "verification_code"));
  $("pairStatus").textContent = "Esperando autorización…";
  show($("pair"), true);

  while (pairEpoch === g && Date.now() < deadline) {
    await wait(pause);
    if (pairEpoch !== g) return;
    // A poll after the deadline could only be told by the service that the request is over.
    if (Date.now() >= deadline) break;
    let answer;
    try {
      answer = await invoke("pair_poll");
    } catch (failure) {
      if (pairEpoch !== g) return;
      const status = statusOf(failure);
      if (status === 0 || status === 429) {
        $("pairStatus").textContent = "Reconectando…";
        continue;
      }
      throw failure;
    }
    if (pairEpoch !== g) return;
    if (member(answer, "state") === "authorized") {
      show($("pair"), false);
      await refreshSession(true);
      if (member(answer, "remembered") !== true) {
        notice("La sesión funciona, pero no se pudo guardar en el almacén seguro.");
      }
      return;
    }
  }
  if (pairEpoch === g) notice("La autorización caducó. Inicia una nueva solicitud.");
}

async function cancelPairing() {
  pairEpoch += 1;
  show($("pair"), false);
  try {
    await invoke("pair_cancel");
    await invoke("logout");
  } catch (failure) {
    notice(errorText(failure));
  }
  $("connect").disabled = false;
}

// ---------------------------------------------------------------------------------------------
// Logout and the access-blocked view
// ---------------------------------------------------------------------------------------------

async function logout() {
  if (activeJobs > 0 && !window.confirm("Cerrar sesión cancelará las descargas activas. ¿Continuar?")) return;
  const button = $("logout");
  button.disabled = true;
  sessionEpoch += 1;
  sessionCheck = null;
  stop();
  try {
    const answer = await invoke("logout");
    clearProfile();
    notice(member(answer, "revoked") === true && member(answer, "cleared") === true ? "" : LOGOUT_WARNING);
  } catch (failure) {
    notice(errorText(failure));
  }
  button.disabled = false;
}

function openSite() {
  invoke("open_site").catch((failure) => notice(errorText(failure)));
}

// ---------------------------------------------------------------------------------------------
// Collapsed navigation
// ---------------------------------------------------------------------------------------------

function applyCollapsed(collapsed) {
  $("shell").classList.toggle("collapsed", collapsed);
  $("collapseNav").setAttribute("aria-pressed", String(collapsed));
}

function toggleCollapsed() {
  const collapsed = !$("shell").classList.contains("collapsed");
  applyCollapsed(collapsed);
  setLocal("tn:collapsed", collapsed);
  clampVideo();
}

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

// ---------------------------------------------------------------------------------------------
// Player
// ---------------------------------------------------------------------------------------------

function isVideo(record) {
  const extension = String(member(record, "extension") || "").toLowerCase().replace(/^\./, "");
  return VIDEO_EXTENSIONS.includes(extension);
}

function stop() {
  playerEpoch += 1;
  current = null;
  playQueue = [];
  videoMode = false;
  const media = $("media");
  media.pause();
  if (media.hasAttribute("src")) {
    media.removeAttribute("src");
    media.load();
  }
  show($("videoPanel"), false);
  show($("showVideo"), false);
  $("trackName").textContent = "Ningún archivo";
  $("trackState").textContent = "Selecciona un archivo";
  syncTransport();
}

// Brings the controls into step with the media element; with no track nothing can be used.
function syncTransport() {
  const ready = current !== null;
  for (const id of ["togglePlay", "prev", "next", "back10", "forward10", "seek", "fullPlay", "fullBack",
    "fullForward", "fullSeek"]) {
    $(id).disabled = !ready;
  }
}

// Keeps the floating video panel inside the window; the panel only floats once a video plays.
function clampVideo() {
  if ($("videoPanel").hidden) return;
}

function restoreVolume() {
  const stored = getLocal("tn:volume", 100);
  const number = typeof stored === "number" && Number.isFinite(stored) ? stored : 0;
  const volume = Math.min(100, Math.max(0, number));
  $("volume").value = String(volume);
  $("media").volume = volume / 100;
}

function changeVolume() {
  const volume = Number($("volume").value);
  $("media").volume = volume / 100;
  setLocal("tn:volume", volume);
}

// ---------------------------------------------------------------------------------------------
// Downloads
// ---------------------------------------------------------------------------------------------

function renderJobs() {
  $("count").textContent = activeJobs > 0 ? String(activeJobs) : "";
  const list = $("jobs");
  list.replaceChildren();
  if (jobs.size === 0) {
    const empty = document.createElement("p");
    empty.className = "muted";
    empty.textContent = "No hay descargas en esta sesión.";
    list.append(empty);
  }
}

// Progress of a running job; the job blocks that show it come with the downloads view.
function onProgress(payload) {
  const job = jobs.get(member(payload, "job"));
  if (!job || !job.running) return;
  job.total = member(payload, "total");
  job.received = member(payload, "received");
  job.speed = member(payload, "speed");
  renderJobs();
}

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

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

function attachPlayerHandlers() {
  $("volume").addEventListener("input", changeVolume);
  restoreVolume();
  applyCollapsed(getLocal("tn:collapsed", false) === true);
  $("recheck").addEventListener("click", () => refreshSession(true));
  $("renew").addEventListener("click", openSite);
  syncTransport();
}

function attachShellHandlers() {
  $("connect").addEventListener("click", connect);
  $("cancel").addEventListener("click", cancelPairing);
  $("logout").addEventListener("click", logout);
  $("collapseNav").addEventListener("click", toggleCollapsed);
  for (const button of document.querySelectorAll(".nav [data-view]")) button.addEventListener("click", navigate);
  $("stop").addEventListener("click", stop);
  $("chooseFolder").addEventListener("click", chooseFolder);
  $("openFolder").addEventListener("click", openFolder);
  $("checkSession").addEventListener("click", () => refreshSession(false));
  $("renewSettings").addEventListener("click", openSite);
  $("checkUpdate").addEventListener("click", () => checkUpdates(false));
  $("theme").addEventListener("change", changeTheme);
  restoreTheme();
}

function connectToApp() {
  if (!bridge) {
    notice("Vista local de desarrollo. " + NO_BRIDGE_TEXT);
    return;
  }
  Promise.resolve()
    .then(() => bridge.listen("download-progress", onProgress))
    .catch((failure) => notice(errorText(failure)));
  refreshSession(true);
  updateFolder();
  setInterval(() => {
    if (profile !== null) refreshSession(false);
  }, REFRESH_MS);
}

function start() {
  attachPlayerHandlers();
  attachShellHandlers();
  connectToApp();
  startUpdater();
}

start();
