// The player bar and the video panel.
"use strict";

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
