// Page state shared by every view, and the helpers for commands, notices, local storage and
// dates. The scripts run in order, once the document is parsed: state.js, tips.js, shell.js,
// library.js, lists.js, player.js, downloads.js, queue.js, settings.js, collection.js,
// collection_actions.js, then app.js, which starts the page.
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
// The file ids this device saved for the signed-in account, newest first.
let downloaded = new Set();

// Player.
let current = null;
let playQueue = [];
let playerEpoch = 0;
let videoMode = false;
let drag = null;
let seekActive = false;
// Where the last position update left the media, to tell a resumed playback from a standing one.
let lastPosition = 0;
// Whether the last pause was the one that playback reaching the end brings.
let pauseAtEnd = false;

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
  collection: "En este equipo",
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

const NOTICE_LIFE_MS = 8000;
let noticeTimer = null;
let noticeRun = null;
// Where the focus came from into the notice line: it goes back there when the line closes.
let noticeReturn = null;

// Shows a message in the notice line, or clears it when the text is empty. `options.transient`
// marks a confirmation that clears itself, never a failure; `options.action` ({label, run}) adds
// a button beside the message that clears the line and runs.
function notice(text, options) {
  const line = $("notice");
  const message = typeof text === "string" ? text : "";
  const transient = member(options, "transient") === true;
  const action = member(options, "action");
  const bar = $("noticeBar");
  const focused = bar.contains(document.activeElement);
  clearTimeout(noticeTimer);
  noticeTimer = null;
  line.textContent = message;
  show(line, message !== "");
  show(bar, message !== "");

  const runs = message !== "" && typeof member(action, "run") === "function";
  noticeRun = runs ? action.run : null;
  const button = $("noticeAction");
  button.textContent = runs ? String(member(action, "label") || "") : "";
  show(button, runs);
  if (focused && document.activeElement.closest("#noticeBar:not([hidden]) button:not([hidden])") === null) returnFocus();

  // A later notice replaces this one and its timer, so the timer only ever clears its own text.
  if (message !== "" && transient) noticeTimer = setTimeout(() => notice(""), NOTICE_LIFE_MS);
}

// A keyboard user who closed the line, or whose button went with it, goes on where they were.
function returnFocus() {
  const back = noticeReturn;
  noticeReturn = null;
  if (back instanceof HTMLElement && back.isConnected && back.getClientRects().length > 0 && !back.disabled) back.focus();
  else $("heading").focus();
}

function runNoticeAction() {
  const run = noticeRun;
  notice("");
  if (run) run();
}

function onNoticeKey(event) {
  if (event.key !== "Escape" || $("noticeBar").hidden) return;
  notice("");
  event.preventDefault();
}

function attachNoticeHandlers() {
  $("noticeClose").addEventListener("click", () => notice(""));
  $("noticeBar").addEventListener("focusin", (event) => {
    if (!$("noticeBar").contains(event.relatedTarget)) noticeReturn = event.relatedTarget;
  });
  $("noticeAction").addEventListener("click", runNoticeAction);
  document.addEventListener("keydown", onNoticeKey);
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
