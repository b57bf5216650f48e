// History: the recorded versions of the website's content, each restorable behind a confirmation.

import { h, friendlyDate } from "../dom.js";
import { screenHead } from "./common.js";

const STORE = { git: "Version history", "file-backup": "Backup copy" };

function describe(subject) {
  const s = subject || "";
  if (s.startsWith("Edit: ")) return `Saved: ${s.charAt(6).toUpperCase()}${s.slice(7)}`;
  if (s.startsWith("Restore content to ")) return `Restored an earlier version (${s.slice(19)})`;
  return s || "Saved changes";
}

export async function mount(ctx) {
  ctx.setPreview("/preview/");
  const msg = h("div", { class: "msg", role: "status" });
  const list = h("ol", { class: "history-list", "aria-label": "Versions, newest first" });
  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead("History", "Every save is kept as a version. Restoring one brings your pages, posts and settings back to how they were; it is itself recorded, so it can be undone. The live site changes only when you publish."),
    msg,
    list,
  );

  async function load() {
    const data = await ctx.get("history");
    const entries = Array.isArray(data.history) ? data.history : [];
    list.replaceChildren(
      ...entries.map((e, i) => {
        const when = friendlyDate(e.date);
        const btn = h("button", { type: "button", class: "btn btn-quiet btn-small", "aria-label": `Restore this version: ${describe(e.subject)}, ${when}` }, "Restore this version");
        btn.addEventListener("click", () => restore(e, when, btn));
        return h(
          "li",
          { class: "history-item" },
          h(
            "div",
            { class: "history-main" },
            h("p", { class: "history-what" }, describe(e.subject)),
            h("p", { class: "history-meta" }, h("time", {}, when), i === 0 ? h("span", { class: "badge badge-live" }, "Latest") : null),
            h("p", { class: "history-store" }, e.backend === "git" ? `Version ${e.commit}` : STORE[e.backend] || e.backend),
          ),
          i === 0 ? null : btn,
        );
      }),
    );
    if (!entries.length) list.append(h("li", { class: "empty" }, "No versions yet. Each time you save, a version appears here."));
  }

  async function restore(entry, when, btn) {
    const ok = await ctx.confirm({
      title: "Restore this version?",
      body: [
        `Your pages, blog posts, practice areas, testimonials and settings go back to how they were on ${when}, after “${describe(entry.subject)}”.`,
        "The restore is recorded as a new version, so you can undo it by restoring the version before it. Your live website changes only when you publish.",
      ],
      ok: "Restore this version",
    });
    if (!ok) return;
    btn.disabled = true;
    btn.setAttribute("aria-busy", "true");
    btn.textContent = "Restoring…";
    msg.className = "msg";
    msg.textContent = "";
    try {
      const answer = await ctx.post("restore", { ref: entry.commit, backend: entry.backend });
      msg.className = "msg msg-ok";
      msg.textContent = `${typeof answer.message === "string" ? answer.message : "Restored."} The preview is updated.`;
      ctx.reloadPreview(answer.preview_url);
      await load();
    } catch (e) {
      msg.className = "msg msg-err";
      msg.textContent = e.message;
      btn.disabled = false;
      btn.removeAttribute("aria-busy");
      btn.textContent = "Restore this version";
    }
    msg.tabIndex = -1;
    msg.focus();
  }

  await load();
  return { el, title: "History" };
}
