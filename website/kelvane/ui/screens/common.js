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
