// The editor page: navigation between screens with the unsaved-changes guard, the preview frame,
// the header actions (Preview, Publish, updates) and the keyboard shortcut for saving.

import { get, post } from "./api.js";
import { h } from "./dom.js";
import { initUpdates } from "./updates.js";
import * as home from "./screens/home.js";
import * as blog from "./screens/blog.js";
import * as practice from "./screens/practice.js";
import * as testimonials from "./screens/testimonials.js";
import * as pages from "./screens/pages.js";
import * as historyScreen from "./screens/history.js";
import * as publishing from "./screens/publishing.js";

const SCREENS = {
  home: home.mount,
  blog: blog.mount,
  practice: practice.mount,
  testimonials: testimonials.mount,
  about: pages.mountAbout,
  contact: pages.mountContact,
  settings: pages.mountSettings,
  history: historyScreen.mount,
  publishing: publishing.mount,
};

const $ = (id) => document.getElementById(id);
const screenEl = $("screen");
const frame = $("preview-frame");
let current = null; // {isDirty(), save(), title}
let currentHash = "";
let previewPath = "/preview/";
let ignoreHash = false;
let loadSeq = 0;

function parseHash(hash) {
  const parts = hash.replace(/^#\/?/, "").split("/");
  const name = SCREENS[parts[0]] ? parts[0] : "home";
  return { name, arg: parts.slice(1).map(decodeURIComponent).join("/") };
}

// ---- confirmation dialog -------------------------------------------------------------------

const dialog = $("confirm-dialog");
export function confirmDialog({ title, body, ok, cancel = "Cancel", danger = false }) {
  $("confirm-title").textContent = title;
  $("confirm-body").replaceChildren(...(Array.isArray(body) ? body : [body]).map((p) => (p instanceof Node ? p : h("p", {}, p))));
  $("confirm-ok").textContent = ok;
  $("confirm-ok").className = danger ? "btn btn-danger" : "btn btn-primary";
  $("confirm-cancel").textContent = cancel;
  const opener = document.activeElement;
  return new Promise((resolve) => {
    dialog.returnValue = "cancel";
    dialog.addEventListener(
      "close",
      () => {
        resolve(dialog.returnValue === "ok");
        if (opener && opener.isConnected) opener.focus();
      },
      { once: true },
    );
    dialog.showModal();
    $("confirm-cancel").focus();
  });
}

async function mayLeave() {
  if (!current || !current.isDirty || !current.isDirty()) return true;
  return confirmDialog({
    title: "Leave without saving?",
    body: "You have changes on this screen that are not saved yet. If you leave now, they will be lost.",
    ok: "Leave without saving",
    cancel: "Stay and keep editing",
    danger: true,
  });
}

// ---- toasts --------------------------------------------------------------------------------

export function toast(text, kind = "ok") {
  const el = h("div", { class: `toast toast-${kind}` }, text);
  $("toast-region").append(el);
  setTimeout(() => el.remove(), 6000);
}

// ---- preview -------------------------------------------------------------------------------

function setPreview(path, note = "") {
  previewPath = path || "/preview/";
  $("preview-path").textContent = previewPath.replace(/^\/preview/, "") || "/";
  $("preview-note").textContent = note;
  $("preview-note").hidden = !note;
  frame.src = previewPath;
}

function reloadPreview(url) {
  if (typeof url === "string" && url && !previewPath.startsWith(url)) previewPath = url;
  // Reload what the frame shows (keeping its scroll position); load the screen's page when the
  // frame shows nothing yet.
  try {
    const win = frame.contentWindow;
    if (win && win.location.href !== "about:blank") {
      win.location.reload();
      return;
    }
  } catch {
    /* not readable: load it afresh below */
  }
  frame.src = previewPath;
}

// The frame renders the page at a real desktop (1280 px) or phone (390 px) width and is scaled
// down to fit the pane, so the preview shows the layout visitors get.
const stage = $("preview-stage");
let phoneWidth = false;
function layoutFrame() {
  const pad = 12;
  const width = phoneWidth ? 390 : 1280;
  const availW = stage.clientWidth - pad * 2;
  const availH = stage.clientHeight - pad * 2;
  if (availW <= 0 || availH <= 0) return;
  const scale = Math.min(1, availW / width);
  frame.style.width = `${width}px`;
  frame.style.height = `${Math.floor(availH / scale)}px`;
  frame.style.transform = `scale(${scale})`;
  frame.style.left = `${pad + Math.max(0, (availW - width * scale) / 2)}px`;
  frame.style.top = `${pad}px`;
}
new ResizeObserver(layoutFrame).observe(stage);

function setWidth(phone) {
  phoneWidth = phone;
  stage.classList.toggle("phone", phone);
  $("width-phone").setAttribute("aria-pressed", String(phone));
  $("width-desktop").setAttribute("aria-pressed", String(!phone));
  layoutFrame();
}

// A project opened for the first time may have no preview yet: build it once.
async function ensurePreview() {
  try {
    const r = await fetch("/preview/", { cache: "no-store" });
    if (r.status !== 404) return;
    const answer = await post("preview", {});
    reloadPreview(answer.preview_url);
  } catch {
    /* the frame shows the server's own note; the Preview button retries */
  }
}

// ---- screens -------------------------------------------------------------------------------

const ctx = {
  get,
  post,
  confirm: confirmDialog,
  toast,
  setPreview,
  reloadPreview,
  navigate: (hash) => navigate(hash),
  // Changes the address without leaving the screen (a new post got its slug).
  replaceRoute(hash) {
    ignoreHash = true;
    history.replaceState(null, "", hash);
    currentHash = hash;
    ignoreHash = false;
  },
  setFirmName(name) {
    if (name) $("firm-name").textContent = name;
  },
  startPublish: () => navigate("#/publishing/now"),
};

async function show(hash) {
  const { name, arg } = parseHash(hash);
  currentHash = hash;
  for (const a of document.querySelectorAll(".sidenav a")) {
    if (a.dataset.screen === name) a.setAttribute("aria-current", "page");
    else a.removeAttribute("aria-current");
  }
  closeMenu();
  const mine = ++loadSeq;
  screenEl.setAttribute("aria-busy", "true");
  screenEl.replaceChildren(h("p", { class: "loading" }, "Loading…"));
  let screen;
  try {
    screen = await SCREENS[name](ctx, arg);
  } catch (e) {
    screen = {
      el: h("div", { class: "load-failed" }, h("h1", {}, "This screen could not be opened"), h("p", { role: "alert" }, e.message),
        h("button", { type: "button", class: "btn btn-primary", onclick: () => show(currentHash) }, "Try again")),
      title: "Could not open",
    };
  }
  if (mine !== loadSeq) return;
  if (current && current.leave) current.leave();
  current = screen;
  screenEl.replaceChildren(screen.el);
  screenEl.removeAttribute("aria-busy");
  document.title = `${screen.title || "Editor"} · Kelvane`;
  if (screen.ready) screen.ready();
}

async function navigate(hash) {
  if (hash === currentHash) return show(hash);
  if (!(await mayLeave())) return;
  ignoreHash = true;
  location.hash = hash;
  ignoreHash = false;
  await show(hash);
  focusHeading();
}

function focusHeading() {
  const heading = screenEl.querySelector("h1");
  if (heading) {
    heading.tabIndex = -1;
    heading.focus();
  }
}

window.addEventListener("hashchange", async () => {
  if (ignoreHash) return;
  const target = location.hash;
  if (target === currentHash) return;
  if (!(await mayLeave())) {
    ignoreHash = true;
    history.replaceState(null, "", currentHash);
    ignoreHash = false;
    return;
  }
  await show(target);
  focusHeading();
});

document.querySelector(".sidenav").addEventListener("click", (e) => {
  const a = e.target.closest("a[data-screen]");
  if (!a || e.ctrlKey || e.metaKey || e.shiftKey) return;
  e.preventDefault();
  navigate(a.getAttribute("href"));
});

window.addEventListener("beforeunload", (e) => {
  if (current && current.isDirty && current.isDirty()) {
    e.preventDefault();
    e.returnValue = "";
  }
});

document.addEventListener("keydown", (e) => {
  if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "s") {
    e.preventDefault();
    if (dialog.open) return;
    if (current && current.save) current.save();
  }
});

// ---- header --------------------------------------------------------------------------------

function closeMenu() {
  $("menu-toggle").setAttribute("aria-expanded", "false");
  document.body.classList.remove("menu-open");
}
$("menu-toggle").addEventListener("click", () => {
  const open = $("menu-toggle").getAttribute("aria-expanded") !== "true";
  $("menu-toggle").setAttribute("aria-expanded", String(open));
  document.body.classList.toggle("menu-open", open);
  if (open) document.querySelector(".sidenav a").focus();
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && document.body.classList.contains("menu-open")) {
    closeMenu();
    $("menu-toggle").focus();
  }
});

$("width-desktop").addEventListener("click", () => setWidth(false));
$("width-phone").addEventListener("click", () => setWidth(true));

$("preview-btn").addEventListener("click", async () => {
  const btn = $("preview-btn");
  if (btn.disabled) return;
  btn.disabled = true;
  btn.setAttribute("aria-busy", "true");
  btn.textContent = "Building…";
  try {
    const answer = await post("preview", {});
    reloadPreview(answer.preview_url);
    toast("The preview is rebuilt from your saved content.");
  } catch (e) {
    toast(e.message, "err");
  } finally {
    btn.disabled = false;
    btn.removeAttribute("aria-busy");
    btn.textContent = "Preview";
  }
});

$("publish-btn").addEventListener("click", () => navigate("#/publishing/now"));

async function loadFirmName() {
  try {
    const s = await get("settings");
    ctx.setFirmName(s.firm_name);
  } catch {
    /* the header keeps its neutral name */
  }
}

setWidth(window.matchMedia("(max-width: 820px)").matches);
loadFirmName();
initUpdates();
ensurePreview();
show(location.hash || "#/home");
