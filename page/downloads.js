// The downloads view: download jobs, their progress and the list that shows them.
"use strict";

// ---------------------------------------------------------------------------------------------
// Downloads
// ---------------------------------------------------------------------------------------------

const JOB_LIMIT = 200;

// Starts the download of a track record; the result rows' download button calls this.
function download(record) {
  if (profile === null || !hasAccess()) return;
  if (activeJobs >= 2) {
    notice("Ya hay dos descargas activas.", { action: { label: "Poner en cola", run: () => enqueue([record], false) } });
    return;
  }
  const id = String(member(record, "file_id"));
  for (const job of jobs.values()) {
    if (job.running && job.id === id) {
      notice("Este archivo ya se está descargando.");
      return;
    }
  }
  trimJobs();
  const g = sessionEpoch;
  const owner = savedKey();
  downloadSeq += 1;
  const key = String(downloadSeq);
  const name = String(member(record, "name"));
  const job = { key, track: record, id, name, status: "Conectando con Box…", running: true,
    total: undefined, received: undefined, speed: undefined, path: null, note: "" };
  jobs.set(key, job);
  activeJobs += 1;
  renderJobs();
  notice("Descarga iniciada: " + name, { transient: true });
  invoke("download", { id, name, job: key }).then((path) => {
    job.path = typeof path === "string" ? path : "";
    job.status = "Guardado: " + job.path;
    job.note = copyNote(name, job.path);
    // Before the notice, so that a storage failure's notice does not hide the completion.
    rememberDownload(owner, id);
    if (sessionEpoch === g) notice("Descarga completada: " + name, { transient: true });
  }, (failure) => {
    job.status = errorText(failure);
    if (sessionEpoch === g) accessError(failure);
  }).finally(() => {
    job.running = false;
    activeJobs = Math.max(0, activeJobs - 1);
    renderJobs();
  });
}

// A numbered name that the service's name did not carry means a copy was there already. The
// status line keeps its text; this is a line of its own beneath it.
function copyNote(name, path) {
  const base = path.split("/").pop();
  const numbered = /^([1-9][0-9]{0,2})_./.exec(base);
  if (numbered && !name.startsWith(numbered[1] + "_")) return "Guardado como " + base + ": ya había una copia";
  return "";
}

// Finished jobs go first, oldest first, until the list has room; running jobs always stay.
function trimJobs() {
  for (const [key, job] of jobs) {
    if (jobs.size < JOB_LIMIT) return;
    if (!job.running) jobs.delete(key);
  }
}

function known(value) {
  return typeof value === "number" && Number.isFinite(value);
}

function onProgress(payload) {
  const job = jobs.get(member(payload, "job"));
  if (!job || !job.running) return;
  job.total = member(payload, "total");
  job.received = member(payload, "received");
  job.speed = member(payload, "speed");
  let status = size(job.received);
  if (known(job.total) && job.total !== 0) status += " / " + size(job.total);
  job.status = status + " · " + size(job.speed) + "/s";
  renderJobs();
}

function renderJobs() {
  $("count").textContent = activeJobs > 0 ? String(activeJobs) : "";
  const list = $("jobs");
  list.replaceChildren();
  if (jobs.size === 0) {
    const empty = document.createElement("p");
    empty.className = "muted";
    empty.textContent = "No hay descargas en esta sesión.";
    list.append(empty);
    return;
  }
  list.append(...[...jobs.values()].reverse().map(jobBlock));
}

function jobBlock(job) {
  const block = document.createElement("div");
  block.className = "job";
  // The key the shell's progress events name; the list shows nothing else that tells two
  // downloads of one file apart.
  block.dataset.job = job.key;
  const name = document.createElement("strong");
  name.className = "job-name";
  name.textContent = job.name;
  const status = document.createElement("p");
  status.className = "muted job-status";
  status.textContent = job.status;
  block.append(name, status);
  if (job.note) {
    const note = document.createElement("p");
    note.className = "muted job-note";
    note.textContent = job.note;
    block.append(note);
  }
  if (job.running) block.append(...progressParts(job));
  else block.append(jobActions(job));
  return block;
}

function progressParts(job) {
  const bar = document.createElement("progress");
  bar.className = "job-bar";
  bar.setAttribute("aria-label", "Progreso de " + job.name);
  const parts = [bar];
  if (known(job.total) && job.total > 0) {
    bar.max = job.total;
    bar.value = known(job.received) ? Math.min(job.received, job.total) : 0;
  }
  if (known(job.total) && job.total > 0 && known(job.received) && known(job.speed) && job.speed > 0) {
    const line = document.createElement("p");
    line.className = "muted job-rest";
    const left = Math.max(0, (job.total - job.received) / job.speed);
    line.textContent = Math.round((job.received / job.total) * 100) + "% · restante " + timeText(left);
    parts.push(line);
  }
  return parts;
}

function jobActions(job) {
  const row = document.createElement("div");
  row.className = "job-actions";
  if (job.path) row.append(button("Abrir carpeta", "secondary small", openFolder));
  else row.append(button("Reintentar", "secondary small", () => download(job.track)));
  row.append(button("Quitar de la lista", "secondary small", () => {
    jobs.delete(job.key);
    renderJobs();
  }));
  return row;
}
