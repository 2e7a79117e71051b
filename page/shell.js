// The shell: view switching, the session refresh, failure routing, pairing, logout and the
// collapsed navigation.
"use strict";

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
  // The local library.
  show($("collection"), signedIn && next === "collection");
  if (next === "collection") showCollection();

  if ((next === "search" && signedIn && hasAccess()) || next === "favorites" || next === "history") render();
  if (next === "downloads") renderJobs();
}

function navigate(event) {
  // Signed out, the navigation is inert: the login section is the only view.
  if (profile === null) return;
  showView(event.currentTarget.dataset.view);
}

// A desktop notification the member clicked asks for the view it tells of.
function onShowView(payload) {
  const next = member(payload, "view");
  if (profile !== null && (next === "downloads" || next === "settings")) showView(next);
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
    fav = readCollection("fav", MAX_FAVORITES);
    history = readCollection("history", MAX_HISTORY);
    downloaded = readDownloaded(savedKey());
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
  downloaded = new Set();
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
    // Never past the deadline, nor past the longest timer: a longer one fires at once.
    await wait(Math.min(pause, deadline - Date.now(), 2147483647));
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
