// Updates of the tool itself: the check on load and on request, the banner with the new version's
// notes, Update now, and the page state while the tool restarts.

import { get, post } from "./api.js";
import { h } from "./dom.js";

const listeners = new Set();
let last = null; // the last update check record
let checking = null;

const $ = (id) => document.getElementById(id);

export function lastCheck() {
  return last;
}

export function onCheck(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export async function checkForUpdates() {
  if (checking) return checking;
  checking = (async () => {
    try {
      last = await get("update-check");
    } catch (e) {
      last = { ok: false, update_available: false, failed: e.message };
    }
    checking = null;
    renderBadge();
    renderBanner();
    for (const fn of listeners) fn(last);
    return last;
  })();
  return checking;
}

const text = (v) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

function renderBadge() {
  const badge = $("update-badge");
  if (last && last.update_available) {
    badge.hidden = false;
    badge.textContent = "Update available";
    badge.setAttribute("aria-label", `Update available: version ${text(last.latest)}. Show details`);
    badge.onclick = () => {
      const banner = $("update-banner");
      banner.hidden = false;
      dismissed = false;
      banner.querySelector("button")?.focus();
    };
  } else {
    badge.hidden = true;
  }
}

let dismissed = false;

function renderBanner() {
  const banner = $("update-banner");
  if (!last || !last.update_available || dismissed) {
    banner.hidden = true;
    return;
  }
  const msg = h("p", { class: "banner-msg", role: "status" });
  const updateBtn = h("button", { type: "button", class: "btn btn-primary btn-small", onclick: () => applyUpdate(updateBtn, msg) }, "Update now");
  const notes = text(last.notes).trim();
  banner.replaceChildren(
    h(
      "div",
      { class: "banner-inner" },
      h(
        "div",
        { class: "banner-text" },
        h("p", { class: "banner-title" }, `A new version of Kelvane is ready: ${text(last.latest)}`),
        h("p", { class: "banner-sub" }, `You have version ${text(last.current)}. Updating keeps all your website content exactly as it is.`),
        notes ? h("details", { class: "banner-notes" }, h("summary", {}, "What's new"), h("p", {}, notes)) : null,
        msg,
      ),
      h(
        "div",
        { class: "banner-actions" },
        updateBtn,
        h("button", { type: "button", class: "btn btn-quiet btn-small", onclick: () => { dismissed = true; banner.hidden = true; $("update-badge").focus(); } }, "Later"),
      ),
    ),
  );
  banner.hidden = false;
}

export async function applyUpdate(button, msgEl) {
  button.disabled = true;
  button.setAttribute("aria-busy", "true");
  const label = button.textContent;
  button.textContent = "Updating…";
  msgEl.textContent = "Downloading and checking the new version. This can take a minute.";
  msgEl.className = "banner-msg";
  try {
    const answer = await post("apply-update", {});
    if (answer.will_restart) {
      showRestarting(text(answer.message));
      return;
    }
    msgEl.textContent = text(answer.message) || "Kelvane is already up to date.";
  } catch (e) {
    msgEl.textContent = e.message;
    msgEl.className = "banner-msg banner-err";
  }
  button.disabled = false;
  button.removeAttribute("aria-busy");
  button.textContent = label;
}

function showRestarting(message) {
  const port = location.port ? `:${location.port}` : "";
  $("restarting-text").replaceChildren(
    h("span", {}, message || "Kelvane is installing the new version."),
    " ",
    h("span", {}, `It will close, then reopen by itself in a new browser tab, at an address like http://127.0.0.1${port}/. You can close this tab once the new one is open. Your website content is not affected.`),
  );
  $("restarting").hidden = false;
  document.body.classList.add("is-restarting");
  for (const el of document.querySelectorAll("body > :not(#restarting)")) el.inert = true;
  $("restarting").querySelector("h1").focus();
}

export function initUpdates() {
  $("restarting").querySelector("h1").tabIndex = -1;
  checkForUpdates();
}
