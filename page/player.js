// The player bar and the video panel: starting a track and its queue, the transport, the
// keyboard, and the floating panel with its cinema, fullscreen and compact modes.
"use strict";

// ---------------------------------------------------------------------------------------------
// Tracks and the queue
// ---------------------------------------------------------------------------------------------

const FULLSCREEN_NOTICE = "Pantalla completa no disponible en este sistema. Usa el modo cine.";
const EDGE = 4;

function isVideo(record) {
  const extension = String(member(record, "extension") || "").toLowerCase().replace(/^\./, "");
  return VIDEO_EXTENSIONS.includes(extension);
}

function setState(text) {
  $("trackState").textContent = text;
}

function hasSource() {
  return $("media").hasAttribute("src");
}

function queueIndex() {
  if (current === null) return -1;
  return playQueue.findIndex((entry) => entry.file_id === current.file_id);
}

async function play(record, queue) {
  if (profile === null || !hasAccess()) return;
  const list = Array.isArray(queue) ? queue : viewList().slice();
  stop();
  playQueue = list.some((entry) => entry.file_id === record.file_id) ? list : [record];
  current = record;
  pauseAtEnd = false;
  playerEpoch += 1;
  const g = playerEpoch;
  notice("");
  show($("player"), true);
  $("trackName").textContent = record.name;
  $("trackName").dataset.tip = record.name;
  setState("Conectando…");
  videoMode = isVideo(record);
  if (videoMode) showVideo();
  syncTransport();
  markCurrent();

  let link;
  try {
    // The member's own files come from the app's origin; the pool's, from a link it hands out.
    if (record.local_id) link = await localMediaUrl(record.local_id);
    else link = await invoke("media_url", { id: record.file_id });
  } catch (failure) {
    if (playerEpoch !== g) return;
    stop();
    accessError(failure);
    return;
  }
  if (playerEpoch !== g) return;
  const media = $("media");
  media.src = typeof link === "string" ? link : "";
  setState("Listo para reproducir");
  syncTransport();
  try {
    await media.play();
  } catch (error) {
    // A source that cannot be played refuses too; its error text is the one that tells why.
    if (playerEpoch === g && !media.error && !ownAbort(error)) setState("Pulsa reproducir para iniciar.");
    if (playerEpoch === g) syncTransport();
  }
  if (playerEpoch !== g) return;
  if (!record.local_id) addHistory(record);
}

function stop() {
  playerEpoch += 1;
  current = null;
  playQueue = [];
  videoMode = false;
  const media = $("media");
  media.pause();
  if (hasSource()) {
    media.removeAttribute("src");
    media.load();
  }
  if (document.fullscreenElement === $("videoPanel")) leaveFullscreen();
  show($("videoPanel"), false);
  setCinema(false);
  makeRoomForVideo();
  show($("showVideo"), false);
  show($("player"), profile !== null && hasAccess());
  $("trackName").textContent = "Ningún archivo";
  delete $("trackName").dataset.tip;
  setState("Selecciona un archivo");
  syncTransport();
  markCurrent();
}

function togglePlayback() {
  if (current === null || profile === null || !hasAccess() || !hasSource()) return;
  const media = $("media");
  // A source that failed starts again, with a fresh link in place of one that may have expired.
  if (media.error) {
    play(current, playQueue);
    return;
  }
  if (media.paused) {
    // A refusal that comes after another track was started is that of a source no longer playing.
    const g = playerEpoch;
    Promise.resolve(media.play()).catch((error) => {
      if (g !== playerEpoch) return;
      if (!ownAbort(error)) setState("No se pudo iniciar la reproducción.");
      syncTransport();
    });
  } else {
    media.pause();
  }
}

// A pending play() is aborted by our own pause or change of source: that is no refusal, and the
// pause has already set the state.
function ownAbort(error) {
  return member(error, "name") === "AbortError";
}

// The element can report not paused after a failure, with nothing playing.
function isPlaying() {
  const media = $("media");
  return current !== null && hasSource() && !media.paused && !media.ended && !media.error;
}

function jump(seconds) {
  const media = $("media");
  if (!Number.isFinite(media.duration) || media.duration <= 0) return;
  media.currentTime = Math.min(media.duration, Math.max(0, media.currentTime + seconds));
}

function moveTrack(step) {
  const index = queueIndex();
  if (index < 0 || index + step < 0 || index + step >= playQueue.length) return;
  play(playQueue[index + step], playQueue);
}

// ---------------------------------------------------------------------------------------------
// Controls in step with the media element
// ---------------------------------------------------------------------------------------------

function timeText(n) {
  if (typeof n !== "number" || !Number.isFinite(n) || n < 0) return "0:00";
  const t = Math.floor(n);
  const h = Math.floor(t / 3600);
  const m = Math.floor(t / 60) % 60;
  const s = String(t % 60).padStart(2, "0");
  return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + s : m + ":" + s;
}

function setLabel(element, text) {
  element.dataset.tip = text;
  element.setAttribute("aria-label", text);
}

// Writes a text only when it changes. Position updates redraw the bar several times a second, and
// WebKit drops a click whose pressed text node was replaced before the release.
function keepText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function syncTransport() {
  const media = $("media");
  const ready = current !== null && hasSource();
  const timed = ready && Number.isFinite(media.duration) && media.duration > 0;
  const playing = isPlaying();

  const toggle = $("togglePlay");
  keepText(toggle, playing ? "❚❚" : "▶");
  setLabel(toggle, playing ? "Pausar" : "Reproducir");
  toggle.disabled = !ready;
  keepText($("fullPlay"), toggle.textContent);
  $("fullPlay").disabled = !ready;

  for (const id of ["seek", "fullSeek"]) {
    const slider = $(id);
    slider.disabled = !timed;
    if (!seekActive) slider.value = String(timed ? Math.round((media.currentTime / media.duration) * 1000) : 0);
  }
  if (!seekActive || !timed) $("elapsed").textContent = timeText(media.currentTime);
  $("duration").textContent = timeText(media.duration);
  for (const id of ["back10", "forward10", "fullBack", "fullForward"]) $(id).disabled = !timed;

  const index = queueIndex();
  $("prev").disabled = index <= 0;
  $("next").disabled = index < 0 || index >= playQueue.length - 1;

  keepText($("mute"), media.muted ? "×" : "◖))");
  $("mute").setAttribute("aria-label", media.muted ? "Activar sonido" : "Silenciar");
  keepText($("fullMute"), media.muted ? "Sin sonido" : "Sonido");
  reportPlayback(false);
}

function markRow(line) {
  const mine = current !== null && line.dataset.fileId === current.file_id;
  line.classList.toggle("current", mine);
  const playButton = line.querySelector(".play");
  if (playButton) keepText(playButton, mine && isPlaying() ? "❚❚" : "▶");
}

function markCurrent() {
  for (const line of $("results").children) markRow(line);
}

function onMediaEvent(event) {
  switch (event.type) {
    case "playing":
      // An event the old source queued before a stop must not overwrite the next track's state.
      if (hasSource()) setState("Reproduciendo");
      markCurrent();
      break;
    case "pause":
      // The pause that playback reaching the end brings comes with the element already ended; a
      // pause of the member's does not, and a jump to the end after it does not play on.
      pauseAtEnd = $("media").ended;
      if (hasSource()) setState("Pausado");
      markCurrent();
      break;
    case "error":
      if (hasSource()) setState("No se puede reproducir este formato o el enlace caducó.");
      break;
    case "ended":
      // A list plays through, audio and video alike; only its last track ends there.
      if (current !== null && pauseAtEnd && queueIndex() >= 0 && queueIndex() < playQueue.length - 1) {
        moveTrack(1);
        return;
      }
      if (current !== null) setState("Finalizado");
      break;
    case "timeupdate": {
      const media = $("media");
      // After "waiting" WebKit can resume without ever firing "playing": a position that moves
      // while not paused is playback all the same.
      if (hasSource() && !media.paused && media.currentTime > lastPosition &&
          $("trackState").textContent !== "Reproduciendo") {
        setState("Reproduciendo");
        markCurrent();
      }
      lastPosition = media.currentTime;
      break;
    }
    default:
      break;
  }
  syncTransport();
  if (event.type === "seeked") reportPlayback(true);
}

// ---------------------------------------------------------------------------------------------
// The desktop's media keys and media panel
// ---------------------------------------------------------------------------------------------

let reportedPlayback = "";

// Tells the application what plays, each time that changes; in between it counts the position on.
function reportPlayback(seeked) {
  if (!bridge) return;
  const media = $("media");
  const ready = current !== null && hasSource();
  const timed = ready && Number.isFinite(media.duration) && media.duration > 0;
  const index = queueIndex();
  const state = {
    track: current === null ? "" : String(current.file_id),
    title: current === null ? "" : String(current.name),
    status: !ready ? "Stopped" : isPlaying() ? "Playing" : "Paused",
    length_ms: timed ? Math.min(0xffffffff, Math.round(media.duration * 1000)) : 0,
    volume: media.muted ? 0 : Math.round(media.volume * 100),
    can_play: ready,
    can_pause: ready,
    can_seek: timed,
    can_next: index >= 0 && index < playQueue.length - 1,
    can_previous: index > 0,
  };
  const key = JSON.stringify(state);
  if (key === reportedPlayback && !seeked) return;
  reportedPlayback = key;
  const position = Math.min(state.length_ms || 0xffffffff, Math.max(0, Math.round(media.currentTime * 1000)));
  invoke("media_state", { ...state, position_ms: ready ? position : 0, seeked }).catch(() => {});
}

// The desktop asks; the player's own controls act.
function onMediaControl(payload) {
  const media = $("media");
  const seconds = Number(member(payload, "seconds"));
  switch (member(payload, "action")) {
    case "play":
      if (media.paused || media.error) togglePlayback();
      break;
    case "pause":
      if (!media.paused && !media.error) togglePlayback();
      break;
    case "toggle":
      togglePlayback();
      break;
    case "stop":
      if (current !== null) stop();
      break;
    case "next":
      moveTrack(1);
      break;
    case "previous":
      moveTrack(-1);
      break;
    case "seek":
      if (Number.isFinite(seconds)) jump(seconds);
      break;
    case "position":
      if (Number.isFinite(seconds)) jump(seconds - media.currentTime);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Sliders, volume and mute
// ---------------------------------------------------------------------------------------------

function previewSeek(event) {
  seekActive = true;
  const media = $("media");
  if (event.currentTarget.id === "seek" && Number.isFinite(media.duration)) {
    $("elapsed").textContent = timeText((media.duration * Number(event.currentTarget.value)) / 1000);
  }
}

function commitSeek(event) {
  const media = $("media");
  if (Number.isFinite(media.duration)) media.currentTime = (media.duration * Number(event.currentTarget.value)) / 1000;
  seekActive = false;
  syncTransport();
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

function toggleMute() {
  const media = $("media");
  media.muted = !media.muted;
  syncTransport();
}

// ---------------------------------------------------------------------------------------------
// Keyboard
// ---------------------------------------------------------------------------------------------

function onKey(event) {
  const focus = document.activeElement;
  if (focus && focus.closest("input, button, select, textarea")) return;
  if (current === null) return;
  if (event.code === "Space") togglePlayback();
  else if (event.key === "ArrowLeft") jump(-10);
  else if (event.key === "ArrowRight") jump(10);
  else return;
  event.preventDefault();
}

// ---------------------------------------------------------------------------------------------
// Video panel
// ---------------------------------------------------------------------------------------------

function inCinema() {
  return $("videoPanel").classList.contains("cinema");
}

function setCinema(on) {
  $("videoPanel").classList.toggle("cinema", on);
  $("cinema").setAttribute("aria-pressed", String(on));
}

function showVideo() {
  if (!isVideo(current)) return;
  show($("videoPanel"), true);
  show($("showVideo"), false);
  clampVideo();
}

function leaveFullscreen() {
  if (!document.fullscreenElement) return Promise.resolve();
  return Promise.resolve()
    .then(() => document.exitFullscreen())
    .catch(() => {});
}

function hideVideo() {
  leaveFullscreen();
  setCinema(false);
  show($("videoPanel"), false);
  makeRoomForVideo();
  show($("showVideo"), isVideo(current));
}

function toggleCinema() {
  setCinema(!inCinema());
  clampVideo();
}

function toggleFullscreen() {
  const panel = $("videoPanel");
  Promise.resolve()
    .then(() => (document.fullscreenElement ? document.exitFullscreen() : panel.requestFullscreen()))
    .catch(() => notice(FULLSCREEN_NOTICE));
}

function toggleMini() {
  const compact = !$("shell").classList.contains("compact-player");
  $("shell").classList.toggle("compact-player", compact);
  $("mini").setAttribute("aria-pressed", String(compact));
  clampVideo();
}

function startDrag(event) {
  if (event.target.closest("button") || inCinema() || document.fullscreenElement) return;
  const panel = $("videoPanel");
  const box = panel.getBoundingClientRect();
  drag = { x: event.clientX - box.left, y: event.clientY - box.top };
  try {
    $("videoHandle").setPointerCapture(event.pointerId);
  } catch {
    // A pointer that is no longer active cannot be captured; the drag follows the handle alone.
  }
  event.preventDefault();
}

function moveDrag(event) {
  if (drag === null) return;
  const panel = $("videoPanel");
  const shell = $("shell").getBoundingClientRect();
  panel.style.left = event.clientX - shell.left - drag.x + "px";
  panel.style.top = event.clientY - shell.top - drag.y + "px";
  panel.style.right = "auto";
  panel.style.bottom = "auto";
  clampVideo();
}

function endDrag() {
  drag = null;
}

// The floating panel must not cover the list's buttons: the main area keeps a margin on the side
// the panel floats on, as wide as the panel reaches into it.
function makeRoomForVideo() {
  const panel = $("videoPanel");
  const main = $("main");
  let left = 0;
  let right = 0;
  if (!panel.hidden && !inCinema() && !document.fullscreenElement) {
    const box = panel.getBoundingClientRect();
    const area = main.getBoundingClientRect();
    const overlap = Math.min(box.right, area.right) - Math.max(box.left, area.left);
    if (overlap > 0 && box.left + box.width / 2 >= area.left + area.width / 2) right = area.right - box.left + 8;
    else if (overlap > 0) left = box.right - area.left + 8;
  }
  // A panel made very wide would leave the list no room at all: it then floats over it.
  if ($("main").clientWidth - left - right < 420) left = right = 0;
  main.style.setProperty("--video-room-left", Math.max(0, Math.round(left)) + "px");
  main.style.setProperty("--video-room-right", Math.max(0, Math.round(right)) + "px");
}

// Keeps the floating panel inside the shell and above the player bar.
function clampVideo() {
  const panel = $("videoPanel");
  makeRoomForVideo();
  if (panel.hidden || inCinema() || document.fullscreenElement) return;
  const shell = $("shell").getBoundingClientRect();
  const bar = $("player");
  // A hidden player bar (signed out) leaves the whole shell height.
  const barTop = bar.hidden ? shell.bottom : bar.getBoundingClientRect().top;
  const highest = Math.max(120, barTop - shell.top - 12);
  if (panel.getBoundingClientRect().height > highest) panel.style.height = highest + "px";

  const box = panel.getBoundingClientRect();
  const left = Math.max(EDGE, Math.min(box.left - shell.left, shell.width - box.width - EDGE));
  const top = Math.max(EDGE, Math.min(box.top - shell.top, barTop - shell.top - box.height - EDGE));
  panel.style.left = left + "px";
  panel.style.top = top + "px";
  panel.style.right = "auto";
  panel.style.bottom = "auto";
  makeRoomForVideo();
}

function attachVideoHandlers() {
  const panel = $("videoPanel");
  const handle = $("videoHandle");
  handle.addEventListener("pointerdown", startDrag);
  handle.addEventListener("pointermove", moveDrag);
  for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) handle.addEventListener(type, endDrag);
  $("cinema").addEventListener("click", toggleCinema);
  $("fullscreen").addEventListener("click", toggleFullscreen);
  $("hideVideo").addEventListener("click", hideVideo);
  $("closeVideo").addEventListener("click", stop);
  $("showVideo").addEventListener("click", showVideo);
  $("mini").addEventListener("click", toggleMini);
  document.addEventListener("fullscreenchange", clampVideo);
  window.addEventListener("resize", clampVideo);
  if (typeof ResizeObserver === "function") new ResizeObserver(() => clampVideo()).observe(panel);
}

function attachTransportHandlers() {
  const media = $("media");
  for (const type of ["playing", "pause", "error", "ended", "timeupdate", "loadedmetadata",
    "durationchange", "volumechange", "emptied", "seeked"]) {
    media.addEventListener(type, onMediaEvent);
  }
  media.addEventListener("click", togglePlayback);
  $("togglePlay").addEventListener("click", togglePlayback);
  $("fullPlay").addEventListener("click", togglePlayback);
  $("prev").addEventListener("click", () => moveTrack(-1));
  $("next").addEventListener("click", () => moveTrack(1));
  $("back10").addEventListener("click", () => jump(-10));
  $("fullBack").addEventListener("click", () => jump(-10));
  $("forward10").addEventListener("click", () => jump(10));
  $("fullForward").addEventListener("click", () => jump(10));
  for (const id of ["seek", "fullSeek"]) {
    $(id).addEventListener("input", previewSeek);
    $(id).addEventListener("change", commitSeek);
  }
  $("mute").addEventListener("click", toggleMute);
  $("fullMute").addEventListener("click", toggleMute);
  document.addEventListener("keydown", onKey);
}
