// Pieces that several screens share.

import { h } from "../dom.js";

export function screenHead(title, intro, ...extra) {
  return h("header", { class: "screen-head" }, h("div", { class: "screen-head-text" }, h("h1", {}, title), intro ? h("p", { class: "lede" }, intro) : null), ...extra);
}

// The object the shell needs from an editing screen built around one Form.
export function formScreen({ title, el, form, ready }) {
  return {
    el,
    title,
    isDirty: () => form.isDirty(),
    save: () => form.save(),
    ready() {
      form.ready(el);
      if (ready) ready();
    },
  };
}

// The "Delete …" button of an edit screen: asks first, then posts the delete of slug() (read at the
// click, since a save can rename) and goes back to the list; a failure shows on the form's save
// bar and the button can be pressed again.
export function deleteButton(ctx, form, { label, hidden, confirmTitle, confirmBody, route, slug, done, back }) {
  const btn = h("button", { type: "button", class: "btn btn-danger-quiet", hidden }, label);
  btn.addEventListener("click", async () => {
    const ok = await ctx.confirm({ title: confirmTitle, body: confirmBody(), ok: label, danger: true });
    if (!ok) return;
    btn.disabled = true;
    try {
      await ctx.post(route, { slug: slug() });
      form.markClean();
      ctx.toast(done);
      ctx.navigate(back);
    } catch (e) {
      form.showError(e.message);
      btn.disabled = false;
    }
  });
  return btn;
}
