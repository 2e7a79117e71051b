// Tracknest Desktop page script.

const bridge = window.__TRACKNEST__;

function $(id) {
  return document.getElementById(id);
}

function start() {
  if (!bridge) {
    $("bridgeState").textContent = "Sin conexión con la aplicación.";
    return;
  }
  $("bridgeState").textContent = "Listo.";
  bridge.listen("download-progress", () => {});
}

start();
