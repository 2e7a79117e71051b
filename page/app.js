// Start-up of the page: handlers first, then the first contact with the application.
"use strict";

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

function attachPlayerHandlers() {
  $("volume").addEventListener("input", changeVolume);
  attachTransportHandlers();
  attachVideoHandlers();
  restoreVolume();
  applyCollapsed(getLocal("tn:collapsed", false) === true);
  $("recheck").addEventListener("click", () => refreshSession(true));
  $("renew").addEventListener("click", openSite);
  syncTransport();
}

function attachShellHandlers() {
  $("connect").addEventListener("click", connect);
  attachLibraryHandlers();
  attachListHandlers();
  $("cancel").addEventListener("click", cancelPairing);
  $("logout").addEventListener("click", logout);
  $("collapseNav").addEventListener("click", toggleCollapsed);
  for (const button of document.querySelectorAll(".nav [data-view]")) button.addEventListener("click", navigate);
  $("stop").addEventListener("click", stop);
  $("chooseFolder").addEventListener("click", chooseFolder);
  $("openFolder").addEventListener("click", openFolder);
  attachQueueHandlers();
  $("checkSession").addEventListener("click", () => refreshSession(false));
  $("renewSettings").addEventListener("click", openSite);
  $("checkUpdate").addEventListener("click", () => checkUpdates(false));
  $("installUpdate").addEventListener("click", askUpdate);
  $("cancelUpdate").addEventListener("click", cancelUpdate);
  $("confirmUpdate").addEventListener("click", confirmUpdate);
  $("theme").addEventListener("change", changeTheme);
  restoreTheme();
  attachCollectionHandlers();
}

function connectToApp() {
  if (!bridge) {
    notice("Vista local de desarrollo. " + NO_BRIDGE_TEXT);
    return;
  }
  Promise.resolve()
    .then(() => bridge.listen("download-progress", onProgress))
    .then(() => bridge.listen("queue-job", onQueueJob))
    .then(() => bridge.listen("media-control", onMediaControl))
    .then(() => bridge.listen("show-view", onShowView))
    .then(() => bridge.listen("collection-changed", onCollectionChanged))
    .catch((failure) => notice(errorText(failure)));
  refreshSession(true);
  showVersion();
  updateFolder();
  loadQueue();
  setInterval(() => {
    if (profile !== null) refreshSession(false);
  }, REFRESH_MS);
}

// The running program's version: after an update it is the new one.
function showVersion() {
  invoke("app_version").then((version) => {
    if (typeof version === "string" && version !== "") $("appVersion").textContent = "Versión " + version + " beta";
  }, () => {});
}

function start() {
  attachNoticeHandlers();
  attachTipHandlers();
  attachPlayerHandlers();
  attachShellHandlers();
  connectToApp();
  startUpdater();
}

start();
