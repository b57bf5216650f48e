// The body editor: a plain textarea with a toolbar for exactly the Markdown the site supports,
// a short help, and a text preview rendered by the site's own renderer on the server.

import { post } from "./api.js";
import { h, field, nextId } from "./dom.js";

// [label, text on the button, action]
const TOOLS = [
  ["Heading", "H", (ed) => ed.linePrefix("## ", /^#{1,6}\s+/)],
  ["Bold", "B", (ed) => ed.wrap("**", "**", "bold text")],
  ["Italic", "I", (ed) => ed.wrap("*", "*", "italic text")],
  ["Link", "Link", (ed) => ed.wrap("[", "](https://)", "link text")],
  ["Image", "Image", (ed) => ed.wrap("![", "](/assets/)", "description of the image")],
  ["Bullets", "Bullets", (ed) => ed.linePrefix("- ", /^[-*]\s+/)],
  ["Numbered", "Numbered", (ed) => ed.linePrefix("1. ", /^\d+\.\s+/)],
  ["Quote", "Quote", (ed) => ed.linePrefix("> ", /^>\s?/)],
  ["Rule", "Rule", (ed) => ed.insertBlock("---")],
  ["Code", "Code", (ed) => ed.wrap("`", "`", "code")],
];

const TITLES = {
  Heading: "Heading (## at the start of a line)",
  Bold: "Bold (Ctrl+B)",
  Italic: "Italic (Ctrl+I)",
  Link: "Link",
  Image: "Image",
  Bullets: "Bulleted list",
  Numbered: "Numbered list",
  Quote: "Quotation",
  Rule: "Dividing line",
  Code: "Code",
};

const HELP = [
  ["## Heading", "a section heading (### for a smaller one)"],
  ["**bold**  and  *italic*", "emphasis inside a sentence"],
  ["[words](https://example.com)", "a link"],
  ["![description](/assets/photo.jpg)", "an image"],
  ["- item  or  1. item", "a list, one item per line"],
  ["> text", "a quotation"],
  ["---", "a dividing line"],
  ["`text`", "code or a form name, such as `I-130`"],
];

// Sanitises the renderer's fragment for showing it here: links and images keep only ordinary
// addresses, and links do not navigate away from the editor.
function safeFragment(html) {
  const tpl = document.createElement("template");
  tpl.innerHTML = html;
  for (const el of tpl.content.querySelectorAll("*")) {
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith("on")) el.removeAttribute(attr.name);
      if ((name === "href" || name === "src") && /^\s*(javascript|data|vbscript):/i.test(attr.value)) el.removeAttribute(attr.name);
    }
    if (el.tagName === "A") {
      el.setAttribute("tabindex", "-1");
      el.addEventListener("click", (e) => e.preventDefault());
    }
  }
  return tpl.content;
}

export function markdownEditor({ label, value = "", hint, errLabel, rows = 16 }) {
  const f = field({ label, value, kind: "textarea", hint, errLabel, rows });
  const ta = f.control;
  ta.classList.add("md-input");
  ta.spellcheck = true;

  const ed = {
    replace(start, end, text, selStart, selEnd) {
      ta.focus();
      ta.setSelectionRange(start, end);
      // execCommand keeps the browser's undo history; fall back to setRangeText.
      if (!document.execCommand || !document.execCommand("insertText", false, text)) {
        ta.setRangeText(text, start, end, "end");
        ta.dispatchEvent(new Event("input", { bubbles: true }));
      }
      ta.setSelectionRange(selStart, selEnd);
    },
    wrap(before, after, placeholder) {
      const { selectionStart: s, selectionEnd: e, value: v } = ta;
      const inner = v.slice(s, e) || placeholder;
      ed.replace(s, e, before + inner + after, s + before.length, s + before.length + inner.length);
    },
    linePrefix(prefix, existing) {
      const v = ta.value;
      const s = v.lastIndexOf("\n", ta.selectionStart - 1) + 1;
      let e = v.indexOf("\n", Math.max(ta.selectionEnd - (ta.selectionEnd > ta.selectionStart ? 1 : 0), s));
      if (e < 0) e = v.length;
      const lines = v.slice(s, e).split("\n");
      const all = lines.every((l) => existing.test(l));
      const out = lines
        .map((l, i) => {
          if (all) return l.replace(existing, "");
          const bare = l.replace(existing, "");
          const p = prefix === "1. " ? `${i + 1}. ` : prefix;
          return p + bare;
        })
        .join("\n");
      ed.replace(s, e, out, s, s + out.length);
    },
    insertBlock(text) {
      const v = ta.value;
      const s = ta.selectionStart;
      const before = s === 0 || v.slice(0, s).endsWith("\n\n") ? "" : v.slice(0, s).endsWith("\n") ? "\n" : "\n\n";
      const after = v.slice(s).startsWith("\n") ? "\n" : "\n\n";
      const insert = before + text + after;
      ed.replace(s, ta.selectionEnd, insert, s + insert.length, s + insert.length);
    },
  };

  const buttons = TOOLS.map(([name, text, action], i) =>
    h("button", {
      type: "button",
      class: "tool",
      "aria-label": name === text ? undefined : name,
      title: TITLES[name],
      tabindex: i === 0 ? "0" : "-1",
      onclick: () => action(ed),
    }, text),
  );
  const toolbar = h("div", { class: "md-toolbar", role: "toolbar", "aria-label": `Formatting for ${label}`, "aria-controls": ta.id }, buttons);
  // Arrow keys move between the tools; Tab leaves the toolbar.
  toolbar.addEventListener("keydown", (e) => {
    const i = buttons.indexOf(document.activeElement);
    if (i < 0) return;
    let j = null;
    if (e.key === "ArrowRight") j = (i + 1) % buttons.length;
    else if (e.key === "ArrowLeft") j = (i - 1 + buttons.length) % buttons.length;
    else if (e.key === "Home") j = 0;
    else if (e.key === "End") j = buttons.length - 1;
    if (j === null) return;
    e.preventDefault();
    buttons[i].tabIndex = -1;
    buttons[j].tabIndex = 0;
    buttons[j].focus();
  });
  ta.addEventListener("keydown", (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const k = e.key.toLowerCase();
    if (k === "b") { e.preventDefault(); TOOLS[1][2](ed); }
    if (k === "i") { e.preventDefault(); TOOLS[2][2](ed); }
  });

  const help = h(
    "details",
    { class: "md-help" },
    h("summary", {}, "What formatting can I use?"),
    h("p", {}, "The site shows exactly these. Anything else, including HTML, appears as plain text or is removed when you save."),
    h("dl", {}, HELP.map(([code, what]) => [h("dt", {}, h("code", {}, code)), h("dd", {}, what)])),
  );

  const previewId = nextId("mdp");
  const out = h("div", { class: "md-preview-body prose", id: previewId, tabindex: "0", role: "region", "aria-label": `Rendered ${label}` });
  const state = h("p", { class: "md-preview-state" });
  const preview = h(
    "section",
    { class: "md-preview", "aria-label": `Text preview of ${label}` },
    h("div", { class: "md-preview-head" }, h("h3", {}, "Text preview"), state),
    out,
  );

  let timer = 0;
  let seq = 0;
  async function render() {
    const mine = ++seq;
    try {
      const answer = await post("render-markdown", { markdown: ta.value });
      if (mine !== seq) return;
      const html = typeof answer.html === "string" ? answer.html : "";
      out.replaceChildren(html ? safeFragment(html) : h("p", { class: "muted" }, "Nothing to show yet."));
      state.textContent = "";
    } catch (e) {
      if (mine !== seq) return;
      state.textContent = "The text preview is not available right now. Your text is still here.";
    }
  }
  ta.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(render, 250);
  });
  render();

  const wrap = h("div", { class: "md-editor" }, f.wrap, preview);
  // The toolbar sits between the label and the textarea.
  f.wrap.insertBefore(toolbar, ta);
  f.wrap.insertBefore(help, ta.nextSibling);
  return { ...f, wrap, field: f, get value() { return ta.value; }, set value(v) { ta.value = v ?? ""; render(); } };
}
