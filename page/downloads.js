// The downloads view: the job list and its progress.
"use strict";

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
