// Publishing: the Cloudflare connection (the token is never shown back), the masked status,
// publishing with its progress, and the result.

import { h, field, toggle, section } from "../dom.js";
import { Form } from "../form.js";
import { screenHead } from "./common.js";

const STAGES = {
  building: "Building your website…",
  snapshot: "Recording this version…",
  collecting: "Gathering the files of your website…",
  "upload-token": "Connecting to Cloudflare…",
  checking: "Checking which files Cloudflare needs…",
  uploading: "Uploading files…",
  deploying: "Putting the new version live…",
};

function statusList(s) {
  const rows = s.configured
    ? [
        ["Account ID", s.account_id_masked || "—"],
        ["API token", s.token_masked || "—"],
        ["Project", s.project || "—"],
        ["Search engines", s.review ? "Kept out of search results while you review" : "Allowed to list the site"],
      ]
    : [["Project", s.project || "—"]];
  return h("dl", { class: "status-list" }, rows.map(([k, v]) => [h("dt", {}, k), h("dd", { class: k === "Search engines" ? "" : "code" }, v)]));
}

export async function mount(ctx, arg) {
  let status = await ctx.get("deploy");
  ctx.setPreview("/preview/");

  const statusBox = h("div", { class: "status-box" });
  function renderStatus() {
    statusBox.replaceChildren(
      h(
        "p",
        { class: status.configured ? "status-line ok" : "status-line off" },
        h("span", { class: "dot", "aria-hidden": "true" }),
        status.configured ? "Connected to Cloudflare" : "Not connected yet",
      ),
      statusList(status),
    );
  }
  renderStatus();

  // ---- publish ----
  const publishBtn = h("button", { type: "button", class: "btn btn-primary btn-large" }, "Publish to the web");
  const progressText = h("p", { class: "progress-text" });
  const bar = h("progress", { class: "progress", max: 100, "aria-label": "Publishing progress" });
  const progress = h("div", { class: "progress-box", role: "status", hidden: true }, progressText, bar);
  const result = h("div", { class: "publish-result", tabindex: "-1" });
  let polling = false;

  async function poll() {
    polling = true;
    while (polling) {
      await new Promise((r) => setTimeout(r, 500));
      if (!polling) break;
      let p;
      try {
        p = await ctx.get("publish-status");
      } catch {
        return; // No progress reports: the plain "Publishing…" stays.
      }
      if (!polling || !p.running) continue;
      const stage = STAGES[p.stage];
      if (!stage) continue;
      const files = Number(p.files) || 0;
      const uploaded = Number(p.uploaded) || 0;
      const remaining = Number(p.remaining) || 0;
      if (p.stage === "uploading" && uploaded + remaining > 0) {
        progressText.textContent = `Uploading changed files: ${uploaded} of ${uploaded + remaining}…`;
        bar.value = Math.round((uploaded / (uploaded + remaining)) * 100);
      } else {
        progressText.textContent = p.stage === "collecting" && files ? `Gathering ${files} files…` : stage;
        bar.removeAttribute("value");
      }
    }
  }

  async function publish() {
    if (publishBtn.disabled) return;
    publishBtn.disabled = true;
    publishBtn.setAttribute("aria-busy", "true");
    publishBtn.textContent = "Publishing…";
    result.replaceChildren();
    progress.hidden = false;
    progressText.textContent = "Building your website and publishing it. This can take a minute.";
    bar.removeAttribute("value");
    poll();
    try {
      const r = await ctx.post("publish", {});
      polling = false;
      const message = typeof r.message === "string" ? r.message : "";
      if (r.deployed) {
        const url = typeof r.url === "string" ? r.url : "";
        result.className = "publish-result result-ok";
        result.replaceChildren(
          h("h3", {}, "Your website is live"),
          h("p", {}, message),
          url ? h("p", {}, h("a", { href: url, target: "_blank", rel: "noopener" }, `Open ${url}`, h("span", { class: "sr-only" }, " (opens in a new tab)"))) : null,
          r.review
            ? h("p", { class: "note" }, "Review mode is on: search engines are asked not to list these pages. When the site is ready for the public, switch review mode off below, save, and publish again.")
            : null,
        );
      } else if (r.needs_connect) {
        result.className = "publish-result result-warn";
        result.replaceChildren(h("h3", {}, "Connect Cloudflare to publish"), h("p", {}, message));
      } else {
        result.className = "publish-result result-err";
        result.replaceChildren(h("h3", {}, "Publishing did not finish"), h("p", {}, message || "Publishing did not finish. Please try again."));
      }
      if (r.needs_connect) {
        connectNote.hidden = false;
        connectSection.classList.add("attention");
        connectSection.scrollIntoView({ block: "start" });
        account.control.focus();
      } else {
        result.focus();
      }
    } catch (e) {
      polling = false;
      result.className = "publish-result result-err";
      result.replaceChildren(h("h3", {}, "Publishing did not finish"), h("p", {}, e.message));
      result.focus();
    } finally {
      polling = false;
      progress.hidden = true;
      publishBtn.disabled = false;
      publishBtn.removeAttribute("aria-busy");
      publishBtn.textContent = "Publish to the web";
    }
  }
  publishBtn.addEventListener("click", publish);

  // ---- connect ----
  const account = field({ label: "Account ID", errLabel: ["Cloudflare Account ID", "Account ID"], autocomplete: "off", hint: "32 letters and digits, shown in your Cloudflare dashboard under Account details." });
  const tokenHint = () => (status.configured ? `A token is saved (${status.token_masked}). Leave this empty to keep it, or paste a new one to replace it.` : "Create one in Cloudflare with permission to edit Cloudflare Pages, then paste it here.");
  const token = field({ label: "API token", kind: "password", errLabel: ["Cloudflare API token", "That API token"], hint: tokenHint() });
  const project = field({ label: "Project name", value: status.project, errLabel: "Project name", hint: "The name of your Cloudflare Pages project: lower-case letters, digits and hyphens." });
  const review = toggle({
    label: "Review mode: keep the site out of search engines",
    checked: !!status.review,
    hint: "While this is on, every published page asks Google and other search engines not to list it, so you can check the live site in peace. Switch it off when the site is ready for the public.",
  });
  if (status.configured) account.control.placeholder = `Saved (${status.account_id_masked}). Leave empty to keep it.`;
  const fields = [account, token, project, review];
  const connectForm = new Form(ctx, {
    what: "Connection",
    route: "deploy/connect",
    saveLabel: "Save connection",
    fields: () => fields,
    collect: () => ({ account_id: account.value, api_token: token.value, project: project.value, review: review.value }),
    describe: (s) => (s.configured ? "Connection saved. You can publish now." : "Connection saved."),
    onSaved: (s) => {
      status = s;
      renderStatus();
      // The token is never shown again; the fields start empty with the saved values masked.
      account.value = "";
      token.value = "";
      account.control.placeholder = s.configured ? `Saved (${s.account_id_masked}). Leave empty to keep it.` : "";
      token.control.closest(".field").querySelector(".hint").textContent = tokenHint();
      project.value = s.project || "";
      review.value = !!s.review;
      connectSection.classList.remove("attention");
      connectNote.hidden = true;
      connectForm.markClean();
    },
  });
  const connectNote = h("p", { class: "connect-note", hidden: true }, "To publish, connect your Cloudflare account once: enter the details below and save. Your changes are saved in the meantime.");
  const connectSection = section(
    "Connect to Cloudflare",
    connectNote,
    h("p", { class: "hint" }, "Your website is published to a Cloudflare Pages project. You enter these details once; the token stays on this computer and is never shown again."),
    h("form", { class: "connect-form", autocomplete: "off", onsubmit: (e) => { e.preventDefault(); connectForm.save(); } }, account.wrap, token.wrap, project.wrap, review.wrap),
    connectForm.bar,
  );
  connectSection.id = "connect";
  connectForm.bar.classList.add("inline");

  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead("Publishing", "Put your saved changes on the live website."),
    section("Status", statusBox),
    section("Publish", h("p", { class: "hint" }, "Publishing builds the website from everything you have saved and uploads what changed. Unsaved changes on other screens are not included."), h("div", { class: "button-row" }, publishBtn), progress, result),
    connectSection,
  );
  return {
    el,
    title: "Publishing",
    isDirty: () => connectForm.isDirty(),
    save: () => connectForm.save(),
    leave: () => {
      polling = false;
    },
    ready() {
      connectForm.ready(connectSection);
      if (arg === "now") {
        ctx.replaceRoute("#/publishing");
        publish();
      }
    },
  };
}
