// What every editing screen shares: the save bar, the busy state, the answer shown in plain words,
// the error placed on the field it names, and the unsaved-changes test.

import { post } from "./api.js";
import { h, charCount, hasMarkup } from "./dom.js";

// The sentence that tells what a save did, from the snapshot record of the answer.
export function describeSave(what, answer) {
  const snap = (answer && answer.snapshot) || {};
  if (snap.committed === true) {
    if (snap.backend === "file-backup") {
      return `${what} saved. The preview is updated, and a backup copy of this version was kept in your history.`;
    }
    const id = typeof snap.commit === "string" && snap.commit ? ` (version ${snap.commit})` : "";
    return `${what} saved. The preview is updated, and this version was recorded in your history${id}.`;
  }
  const reason = typeof snap.reason === "string" ? snap.reason : "";
  if (reason === "no changes to commit" || reason === "no files changed" || reason === "") {
    return `${what} saved. The preview is updated. No new version was recorded, because nothing had changed since the last one.`;
  }
  return `${what} saved and the preview is updated, but no version was recorded: ${reason}`;
}

// Picks, among fields that share one label (rows of a list), the one the message is about.
function pickField(candidates, message) {
  if (candidates.length < 2) return candidates[0];
  const tooLong = /too long \(max (\d+) characters\)/.exec(message);
  const test = / is required\.$/.test(message)
    ? (v) => charCount(v) === 0
    : tooLong
      ? (v) => charCount(v) > Number(tooLong[1])
      : / cannot contain HTML or markup\.$/.test(message)
        ? (v) => hasMarkup(v)
        : null;
  return (test && candidates.find((f) => test(f.control.value))) || candidates[0];
}

// The field a message names: the longest label that begins the message, followed by a blank.
export function fieldForMessage(fields, message) {
  let best = [];
  let bestLen = 0;
  for (const f of fields) {
    const labels = Array.isArray(f.errLabel) ? f.errLabel : [f.errLabel];
    for (const label of labels) {
      if (!label || label.length < bestLen) continue;
      if (message.startsWith(label + " ")) {
        if (label.length > bestLen) best = [];
        bestLen = label.length;
        best.push(f);
      }
    }
  }
  return best.length ? pickField(best, message) : null;
}

export class Form {
  // what: the name used in the confirmation ("Blog post"); route: POST route; collect: () => body;
  // fields: () => the current list of fields; onSaved(answer): after a successful save.
  // describe(answer): the confirmation, when it is not a save tail's answer.
  constructor(ctx, { what, route, collect, fields, onSaved, describe, saveLabel = "Save changes" }) {
    Object.assign(this, { ctx, what, route, collect, fields, onSaved, describe });
    this.button = h("button", { type: "button", class: "btn btn-primary", onclick: () => this.save() }, saveLabel);
    this.saveLabel = saveLabel;
    this.dirtyNote = h("span", { class: "save-state" }, "All changes saved");
    this.ok = h("div", { class: "msg msg-ok", role: "status" });
    this.err = h("div", { class: "msg msg-err", role: "alert" });
    this.bar = h(
      "div",
      { class: "savebar" },
      h("div", { class: "savebar-msgs" }, this.ok, this.err),
      h("div", { class: "savebar-actions" }, this.dirtyNote, this.button),
    );
    this.baseline = null;
    this.busy = false;
  }

  // Call once the fields hold the loaded values; watches them for changes from then on.
  ready(root) {
    this.baseline = JSON.stringify(this.collect());
    const refresh = () => this.showDirty(this.isDirty());
    root.addEventListener("input", refresh);
    root.addEventListener("change", refresh);
    root.addEventListener("kelvane-change", refresh);
    root.addEventListener("input", (e) => this.clearFieldError(e.target));
    refresh();
  }

  isDirty() {
    return this.baseline !== null && JSON.stringify(this.collect()) !== this.baseline;
  }

  showDirty(dirty) {
    this.dirtyNote.textContent = dirty ? "Unsaved changes" : "All changes saved";
    this.dirtyNote.classList.toggle("dirty", dirty);
  }

  markClean() {
    this.baseline = JSON.stringify(this.collect());
    this.showDirty(false);
  }

  showOk(text) {
    this.err.replaceChildren();
    this.err.hidden = true;
    this.ok.hidden = false;
    this.ok.replaceChildren(h("span", { class: "msg-icon", "aria-hidden": "true" }, "✓"), h("span", {}, text));
  }

  showError(text) {
    this.ok.replaceChildren();
    this.ok.hidden = true;
    this.err.hidden = false;
    this.err.replaceChildren(h("span", { class: "msg-icon", "aria-hidden": "true" }, "!"), h("span", { class: "msg-text" }, text));
  }

  clearMessages() {
    this.ok.replaceChildren();
    this.err.replaceChildren();
    this.ok.hidden = this.err.hidden = true;
  }

  clearFieldError(control) {
    const wrap = control && control.closest ? control.closest(".field") : null;
    if (!wrap || !wrap.classList.contains("has-error")) return;
    wrap.classList.remove("has-error");
    control.removeAttribute("aria-invalid");
    const err = wrap.querySelector(".field-error");
    err.hidden = true;
    const ids = (control.getAttribute("aria-describedby") || "").split(" ").filter((x) => x && x !== err.id);
    if (ids.length) control.setAttribute("aria-describedby", ids.join(" "));
    else control.removeAttribute("aria-describedby");
  }

  clearFieldErrors() {
    for (const f of this.fields()) this.clearFieldError(f.control);
  }

  // Puts a refusal on the field it names and moves the focus there; false when none is named.
  markField(message) {
    const f = fieldForMessage(this.fields(), message);
    if (!f) return false;
    const wrap = f.control.closest(".field");
    if (wrap) {
      const err = wrap.querySelector(".field-error");
      err.textContent = message;
      err.hidden = false;
      wrap.classList.add("has-error");
      const ids = (f.control.getAttribute("aria-describedby") || "").split(" ").filter(Boolean);
      if (!ids.includes(err.id)) ids.push(err.id);
      f.control.setAttribute("aria-describedby", ids.join(" "));
    }
    f.control.setAttribute("aria-invalid", "true");
    const details = f.control.closest("details");
    if (details) details.open = true;
    f.control.focus();
    f.control.scrollIntoView({ block: "center", behavior: "auto" });
    return true;
  }

  setBusy(on) {
    this.busy = on;
    this.button.disabled = on;
    this.button.setAttribute("aria-busy", on ? "true" : "false");
    this.button.textContent = on ? "Saving…" : this.saveLabel;
  }

  async save() {
    if (this.busy) return null;
    this.clearFieldErrors();
    this.clearMessages();
    this.setBusy(true);
    try {
      const answer = await post(this.route, this.collect());
      this.markClean();
      this.showOk(this.describe ? this.describe(answer) : describeSave(this.what, answer));
      if (answer.preview_url) this.ctx.reloadPreview(answer.preview_url);
      if (this.onSaved) await this.onSaved(answer);
      return answer;
    } catch (e) {
      this.showError(e.message);
      if (e.status === 400) this.markField(e.message);
      return null;
    } finally {
      this.setBusy(false);
    }
  }
}
