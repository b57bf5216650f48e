// Small DOM helpers: element creation and the form fields every screen is built from.

let uid = 0;
export const nextId = (prefix) => `${prefix}-${++uid}`;

// h("div", {class: "x", onclick: fn}, child, "text", [children]) builds one element.
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on") && typeof value === "function") el.addEventListener(key.slice(2), value);
    else if (key === "class") el.className = value;
    else if (key === "text") el.textContent = value;
    else if (key in el && typeof value !== "string") el[key] = value;
    else el.setAttribute(key, value === true ? "" : String(value));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(el, child);
    else el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

// Length as the content store counts it: characters (code points) after trimming.
export const charCount = (text) => [...String(text).trim()].length;
export const hasMarkup = (text) => /<\/?[A-Za-z][^>]*>/.test(String(text));

// One labelled field. kind: "text" | "textarea" | "email" | "url" | "date" | "password".
// `errLabel` is the name the content store uses for this field in its messages.
export function field({ label, value = "", kind = "text", hint, errLabel, rows = 3, max, autocomplete, required, placeholder }) {
  const id = nextId("f");
  const hintId = hint ? `${id}-hint` : undefined;
  const errId = `${id}-err`;
  const control =
    kind === "textarea"
      ? h("textarea", { id, rows, "aria-describedby": hintId })
      : h("input", {
          id,
          type: kind,
          "aria-describedby": hintId,
          autocomplete: autocomplete || (kind === "password" ? "new-password" : "off"),
          spellcheck: kind === "text" ? "true" : undefined,
          placeholder,
        });
  if (required) control.setAttribute("aria-required", "true");
  control.value = value ?? "";
  const counter = max ? h("span", { class: "counter", "aria-hidden": "true" }) : null;
  const updateCounter = () => {
    if (!counter) return;
    const n = charCount(control.value);
    counter.textContent = `${n} / ${max}`;
    counter.classList.toggle("over", n > max);
  };
  updateCounter();
  control.addEventListener("input", updateCounter);
  const wrap = h(
    "div",
    { class: `field field-${kind}` },
    h("div", { class: "field-head" }, h("span", { class: "label-wrap" }, h("label", { for: id }, label), required ? h("span", { class: "req", "aria-hidden": "true" }, " *") : null), counter),
    hint ? h("p", { class: "hint", id: hintId }, hint) : null,
    control,
    h("p", { class: "field-error", id: errId, hidden: true }),
  );
  return { wrap, control, errLabel: errLabel ?? label, get value() { return control.value; }, set value(v) { control.value = v ?? ""; updateCounter(); } };
}

// A switch-like checkbox with a label and an explanation.
export function toggle({ label, checked = false, hint }) {
  const id = nextId("t");
  const hintId = hint ? `${id}-hint` : undefined;
  const control = h("input", { id, type: "checkbox", class: "switch-input", "aria-describedby": hintId });
  control.checked = !!checked;
  const wrap = h(
    "div",
    { class: "field field-toggle" },
    h("div", { class: "toggle-row" }, control, h("label", { for: id }, label)),
    hint ? h("p", { class: "hint", id: hintId }, hint) : null,
  );
  return { wrap, control, errLabel: label, get value() { return control.checked; }, set value(v) { control.checked = !!v; } };
}

export function section(title, ...children) {
  const id = nextId("s");
  return h("section", { class: "card", "aria-labelledby": id }, h("h2", { id, class: "card-title" }, title), ...children);
}

export function iconButton(label, text, onclick, extra = {}) {
  return h("button", { type: "button", class: "btn btn-small btn-quiet", "aria-label": label, title: label, onclick, ...extra }, text);
}

// Readable local date of a "YYYY-MM-DD HH:MM:SS +hhmm" text or a backup stamp; the text itself
// when it has neither form.
export function friendlyDate(text) {
  let m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2})$/.exec(text || "");
  let date = null;
  if (m) {
    date = new Date(`${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}${m[7]}${m[8]}:${m[9]}`);
  } else if ((m = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-\d{6}$/.exec(text || ""))) {
    date = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  }
  if (!date || Number.isNaN(date.getTime())) return text || "";
  return date.toLocaleString("en-US", { year: "numeric", month: "long", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export function friendlyDay(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso || "");
  if (!m) return iso || "No date";
  return new Date(+m[1], +m[2] - 1, +m[3]).toLocaleDateString("en-US", { year: "numeric", month: "long", day: "numeric" });
}

// The slug rule of the content store, as near as the browser can follow it: lower case, letters
// and digits of any script kept, punctuation dropped, blanks and underscores become one hyphen.
export function slugify(text) {
  let s = String(text).trim().toLowerCase();
  s = s.replace(/[^\p{L}\p{N}_\s-]/gu, "");
  s = s.replace(/[\s_]+/gu, "-").replace(/-{2,}/g, "-").replace(/^-+|-+$/g, "");
  return s || "post";
}
