// Tooltips drawn by the page for elements with a `data-tip`. The toolkit's own tooltip is a window
// of its own that takes the clicks under it; this one lets every click through to the control
// beneath.
"use strict";

const TIP_DELAY_MS = 600;
const TIP_GAP = 6;
let tipTimer = null;
let tipFor = null;

function hideTip() {
  clearTimeout(tipTimer);
  tipTimer = null;
  tipFor = null;
  show($("tip"), false);
}

function showTip(target) {
  const tip = $("tip");
  if (!target.isConnected || !target.dataset.tip) return;
  tip.textContent = target.dataset.tip;
  show(tip, true);
  const box = target.getBoundingClientRect();
  const size = tip.getBoundingClientRect();
  // Below the control, or above it when the window ends first; always inside the window.
  let top = box.bottom + TIP_GAP;
  if (top + size.height > window.innerHeight) top = box.top - TIP_GAP - size.height;
  const left = Math.min(Math.max(TIP_GAP, box.left + box.width / 2 - size.width / 2),
    window.innerWidth - size.width - TIP_GAP);
  tip.style.top = Math.max(TIP_GAP, top) + "px";
  tip.style.left = Math.max(TIP_GAP, left) + "px";
}

function onTipOver(event) {
  const target = event.target instanceof Element ? event.target.closest("[data-tip]") : null;
  if (target === tipFor) return;
  hideTip();
  if (target === null) return;
  tipFor = target;
  tipTimer = setTimeout(() => showTip(target), TIP_DELAY_MS);
}

function attachTipHandlers() {
  document.addEventListener("pointerover", onTipOver);
  document.documentElement.addEventListener("pointerleave", hideTip);
  window.addEventListener("blur", hideTip);
  for (const type of ["pointerdown", "keydown", "wheel"]) document.addEventListener(type, hideTip, true);
  document.addEventListener("scroll", hideTip, true);
}
