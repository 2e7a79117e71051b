// The download queue on the page: its list in the downloads view, bulk and single queueing with
// their confirmation, and the totals. The queue itself lives in the application.
"use strict";

const QUEUE_STATES = {
  queued: "En cola",
  running: "Descargando",
  paused: "En pausa",
  failed: "Error",
  done: "Descargado",
  cancelled: "Cancelada",
};

// Queue jobs by key, in the order the application added them.
const queueJobs = new Map();
let bulkPending = null;

function queueRecord(record) {
  return { id: record.file_id, name: record.name, size: record.size_bytes };
}

function waitingIds() {
  const ids = new Set();
  for (const job of queueJobs.values()) {
    if (["queued", "running", "paused"].includes(job.state)) ids.add(job.id);
  }
  for (const job of jobs.values()) if (job.running) ids.add(job.id);
  return ids;
}

function loadQueue() {
  invoke("queue_list").then((answer) => {
    queueJobs.clear();
    const list = member(answer, "jobs");
    for (const job of Array.isArray(list) ? list : []) queueJobs.set(job.job, job);
    renderQueue();
    const text = member(answer, "notice");
    if (typeof text === "string" && text !== "") notice(text);
  }, (failure) => notice(errorText(failure)));
}

function onQueueJob(payload) {
  const key = member(payload, "job");
  if (typeof key !== "string") return;
  if (member(payload, "state") === "removed") queueJobs.delete(key);
  else {
    const before = queueJobs.get(key);
    queueJobs.set(key, payload);
    if (member(payload, "state") === "done" && (!before || before.state !== "done")) {
      rememberDownload(savedKey(), String(member(payload, "id")));
    }
  }
  renderQueue();
}

// Asks before queueing what the member may not mean: a whole list, or files already saved here.
function enqueue(records, bulk) {
  if (profile === null || !hasAccess()) return;
  const busy = waitingIds();
  const open = records.filter((record) => !busy.has(record.file_id));
  if (open.length === 0) {
    notice(records.length === 1 ? "Este archivo ya está en la cola." : "Todos estos archivos ya están en la cola.");
    return;
  }
  const again = open.filter((record) => downloaded.has(record.file_id));
  if (!bulk && again.length === 0) {
    addToQueue(open);
    return;
  }
  askQueue(open, again);
}

function bytesOf(records) {
  return records.reduce((sum, record) => sum + (known(record.size_bytes) ? record.size_bytes : 0), 0);
}

function askQueue(open, again) {
  const fresh = open.filter((record) => !again.includes(record));
  bulkPending = { fresh, again };
  $("bulkText").textContent = fresh.length === 0 ? "Todos estos archivos ya están descargados en este equipo."
    : fresh.length + (fresh.length === 1 ? " archivo" : " archivos") + " · " + (size(bytesOf(fresh)) || "0 MB");
  show($("bulkAgainRow"), again.length > 0);
  $("bulkAgain").checked = false;
  $("bulkAgainText").textContent = "Incluir " + again.length + (again.length === 1 ? " archivo ya descargado" :
    " archivos ya descargados") + " (" + (size(bytesOf(again)) || "0 MB") + ")";
  $("bulkDialog").showModal();
}

function confirmQueue() {
  const pending = bulkPending;
  bulkPending = null;
  $("bulkDialog").close();
  if (!pending) return;
  const records = $("bulkAgain").checked ? [...pending.fresh, ...pending.again] : pending.fresh;
  if (records.length > 0) addToQueue(records);
}

function addToQueue(records) {
  invoke("queue_add", { files: records.map(queueRecord) }).then((answer) => {
    for (const job of Array.isArray(answer) ? answer : []) queueJobs.set(job.job, job);
    renderQueue();
    notice(records.length === 1 ? "En cola: " + records[0].name : records.length + " archivos en cola.",
      { transient: true });
  }, (failure) => {
    notice(errorText(failure));
    accessError(failure);
  });
}

function downloadAll() {
  enqueue(viewList(), true);
}

function queueStep(name, key) {
  const args = key === undefined ? {} : { job: key };
  invoke(name, args).then((answer) => {
    for (const job of Array.isArray(answer) ? answer : [answer]) {
      if (member(job, "job")) queueJobs.set(job.job, job);
    }
    if (name === "queue_remove") queueJobs.delete(key);
    if (name === "queue_clear") {
      queueJobs.clear();
      for (const job of answer) queueJobs.set(job.job, job);
    }
    renderQueue();
  }, (failure) => notice(errorText(failure)));
}

// Files left, bytes left and the time they take at the speed of the running jobs.
function queueTotals() {
  let files = 0;
  let bytes = 0;
  let speed = 0;
  for (const job of queueJobs.values()) {
    if (!["queued", "running", "paused"].includes(job.state)) continue;
    files += 1;
    const whole = known(job.total) ? job.total : known(job.size) ? job.size : 0;
    bytes += Math.max(0, whole - (known(job.received) ? job.received : 0));
    if (job.state === "running" && known(job.speed)) speed += job.speed;
  }
  if (files === 0) return "No hay archivos en la cola.";
  let text = files + (files === 1 ? " archivo pendiente" : " archivos pendientes");
  if (bytes > 0) text += " · " + size(bytes);
  if (speed > 0 && bytes > 0) text += " · restante " + timeText(bytes / speed);
  return text;
}

// A job's block stays the same element while the job is listed, and its buttons stay while its
// steps do: progress comes several times a second, and a button drawn anew between the press
// and the release of the mouse, or under the keyboard's focus, would lose the member's press.
function renderQueue() {
  $("queueTotals").textContent = queueTotals();
  const list = $("queue");
  const focused = document.activeElement && list.contains(document.activeElement) ? document.activeElement : null;
  for (const block of [...list.children]) {
    if (!queueJobs.has(block.dataset.key)) block.remove();
  }
  let place = list.firstElementChild;
  for (const job of queueJobs.values()) {
    let block = [...list.children].find((element) => element.dataset.key === job.job);
    if (!block) block = newQueueBlock(job.job);
    fillQueueBlock(block, job);
    if (block !== place) list.insertBefore(block, place);
    place = block.nextElementSibling;
  }
  show($("queueBar"), queueJobs.size > 0);
  if (focused && !focused.isConnected) {
    // Its job's state changed under it: the same step if the job still offers it, else the
    // job's first button, else the list's.
    const again = [...list.querySelectorAll("button")].filter((b) => b.dataset.key === focused.dataset.key);
    (again.find((b) => b.textContent === focused.textContent) || again[0] || list.querySelector("button") ||
      $("pauseAll")).focus();
  }
}

function newQueueBlock(key) {
  const block = document.createElement("div");
  block.className = "job queue-job";
  block.dataset.key = key;
  const name = document.createElement("strong");
  name.className = "job-name";
  const status = document.createElement("p");
  status.className = "muted job-status";
  const bar = document.createElement("progress");
  bar.className = "job-bar";
  const row = document.createElement("div");
  row.className = "job-actions";
  block.append(name, status, bar, row);
  return block;
}

function fillQueueBlock(block, job) {
  block.dataset.state = job.state;
  block.querySelector(".job-name").textContent = job.name;
  block.querySelector(".job-status").textContent = queueStatus(job);
  const bar = block.querySelector(".job-bar");
  const measured = job.state === "running" && known(job.total) && job.total > 0;
  show(bar, measured);
  if (measured) {
    bar.setAttribute("aria-label", "Progreso de " + job.name);
    bar.max = job.total;
    bar.value = Math.min(known(job.received) ? job.received : 0, job.total);
  }
  const row = block.querySelector(".job-actions");
  const actions = queueActions(job);
  const labels = actions.map((action) => action.label).join("|");
  // Waiting and running offer the same steps: a job that starts keeps its buttons.
  if (row.dataset.actions !== labels) {
    row.dataset.actions = labels;
    row.replaceChildren(...actions.map((action) => queueButton(action.label, job.job, action.run)));
  }
}

function queueStatus(job) {
  const state = QUEUE_STATES[job.state] || job.state;
  if (job.state === "failed") return state + ": " + (job.error || "No se pudo completar la descarga.");
  if (job.state === "running" || job.state === "paused") {
    let text = state + " · " + (size(job.received) || "0 MB");
    if (known(job.total) && job.total > 0) text += " / " + size(job.total);
    if (job.state === "running" && known(job.speed) && job.speed > 0) text += " · " + size(job.speed) + "/s";
    return text;
  }
  if (job.state === "done" && job.saved) return state + ": " + job.saved;
  return state;
}

function queueButton(text, key, action) {
  const element = button(text, "secondary small", action, text);
  element.dataset.key = key;
  return element;
}

// The steps a job in its state offers, in the order they are shown.
function queueActions(job) {
  const key = job.job;
  const actions = [];
  const step = (label, name) => actions.push({ label, run: () => queueStep(name, key) });
  if (job.state === "queued" || job.state === "running") step("Pausar", "queue_pause");
  if (job.state === "paused" || job.state === "failed") step("Reanudar", "queue_resume");
  if (job.state === "done") actions.push({ label: "Mostrar en la carpeta", run: openFolder });
  if (["queued", "running", "paused"].includes(job.state)) step("Cancelar", "queue_cancel");
  if (["paused", "failed", "done", "cancelled"].includes(job.state)) step("Quitar", "queue_remove");
  return actions;
}

// "Descargar todo" shows where there is a list to take: results and favorites.
function syncDownloadAll() {
  show($("downloadAll"), (view === "search" || view === "favorites") && viewList().length > 0);
}

function attachQueueHandlers() {
  $("downloadAll").addEventListener("click", downloadAll);
  $("pauseAll").addEventListener("click", () => queueStep("queue_pause_all"));
  $("resumeAll").addEventListener("click", () => queueStep("queue_resume_all"));
  $("clearDone").addEventListener("click", () => queueStep("queue_clear"));
  $("bulkConfirm").addEventListener("click", confirmQueue);
  $("bulkCancel").addEventListener("click", () => {
    bulkPending = null;
    $("bulkDialog").close();
  });
  $("bulkDialog").addEventListener("close", () => {
    bulkPending = null;
  });
  // Escape closes the dialog only: the notice line beneath keeps its text.
  $("bulkDialog").addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    $("bulkDialog").close();
  });
  new MutationObserver(syncDownloadAll).observe($("results"), { childList: true });
  new MutationObserver(syncDownloadAll).observe($("resultMeta"), { childList: true, characterData: true, subtree: true });
}
