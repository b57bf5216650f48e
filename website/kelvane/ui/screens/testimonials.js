// Client testimonials: add, remove, reorder, and mark the real, consented ones as approved.

import { h, field, toggle, iconButton } from "../dom.js";
import { Form } from "../form.js";
import { screenHead, formScreen } from "./common.js";

export async function mount(ctx) {
  const data = await ctx.get("testimonials");
  ctx.setPreview("/preview/#voices-title");
  let rows = [];
  const listEl = h("ol", { class: "testimonial-list", "aria-label": "Testimonials" });
  const announce = h("p", { class: "sr-only", role: "status" });

  function makeRow(t) {
    const row = {
      quote: field({ label: "Quote", kind: "textarea", rows: 3, value: t.quote, required: true, max: 1200 }),
      cite: field({ label: "Who said it", value: t.cite, errLabel: "Author / attribution", required: true, max: 300, hint: "For example Marina S., family petition client." }),
      source: field({ label: "Where it comes from", value: t.source, errLabel: "Source", max: 300, hint: "Your own record of the consent, such as “Google review, March 2024”. Not shown on the site." }),
      approved: toggle({
        label: "Real client review, published with consent",
        checked: !!t.approved,
        hint: "On: the site shows it with the badge “Verified”. Off: it is a sample for layout and shows the badge “Illustrative” with a note that results vary.",
      }),
    };
    row.badge = h("span", { class: "badge" });
    const setBadge = () => {
      row.badge.textContent = row.approved.value ? "Verified" : "Illustrative";
      row.badge.className = row.approved.value ? "badge badge-live" : "badge badge-sample";
    };
    row.approved.control.addEventListener("change", setBadge);
    setBadge();
    return row;
  }

  function render(focusIndex, focusWhat) {
    listEl.replaceChildren(
      ...rows.map((row, i) => {
        const n = i + 1;
        const up = iconButton(`Move testimonial ${n} up`, "↑ Up", () => move(i, -1), { disabled: i === 0 });
        const down = iconButton(`Move testimonial ${n} down`, "↓ Down", () => move(i, 1), { disabled: i === rows.length - 1 });
        const remove = iconButton(`Remove testimonial ${n}`, "Remove", () => removeAt(i));
        row.buttons = { up, down, remove };
        const headId = `tm-head-${n}`;
        return h(
          "li",
          { class: "card testimonial", "aria-labelledby": headId },
          h("div", { class: "testimonial-head" }, h("h2", { class: "card-title", id: headId }, `Testimonial ${n}`), row.badge, h("div", { class: "row-tools" }, up, down, remove)),
          row.quote.wrap,
          row.cite.wrap,
          row.source.wrap,
          row.approved.wrap,
        );
      }),
    );
    if (!rows.length) listEl.append(h("li", { class: "empty" }, "No testimonials. The homepage section stays empty until you add one."));
    if (focusIndex !== undefined && rows.length) {
      const row = rows[Math.min(focusIndex, rows.length - 1)];
      const b = focusWhat && row.buttons[focusWhat];
      (b && !b.disabled ? b : row.quote.control).focus();
    } else if (focusIndex !== undefined) {
      addBtn.focus();
    }
    listEl.dispatchEvent(new Event("kelvane-change", { bubbles: true }));
  }
  function move(i, d) {
    const j = i + d;
    [rows[i], rows[j]] = [rows[j], rows[i]];
    render(j, d < 0 ? "up" : "down");
    announce.textContent = `Testimonial moved to position ${j + 1}.`;
  }
  async function removeAt(i) {
    const ok = await ctx.confirm({
      title: "Remove this testimonial?",
      body: "It disappears from this list now and from the website after you save and publish.",
      ok: "Remove",
      danger: true,
    });
    if (!ok) return;
    rows.splice(i, 1);
    render(Math.max(0, i - 1), "remove");
    announce.textContent = "Testimonial removed. Save to keep this change.";
  }
  const addBtn = h("button", { type: "button", class: "btn btn-quiet" }, "Add a testimonial");
  addBtn.addEventListener("click", () => {
    rows.push(makeRow({ quote: "", cite: "", source: "", approved: false }));
    render(rows.length - 1);
  });

  rows = (Array.isArray(data.testimonials) ? data.testimonials : []).map(makeRow);
  render();

  const form = new Form(ctx, {
    what: "Testimonials",
    route: "testimonials",
    fields: () => rows.flatMap((r) => [r.quote, r.cite, r.source, r.approved]),
    collect: () => ({ testimonials: rows.map((r) => ({ quote: r.quote.value, cite: r.cite.value, source: r.source.value, approved: r.approved.value })) }),
  });
  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead(
      "Testimonials",
      "Client reviews on the homepage, in this order. Mark a review as real only when the client agreed to its publication: the bar's advertising rules apply.",
    ),
    listEl,
    announce,
    h("div", { class: "button-row" }, addBtn),
    form.bar,
  );
  return formScreen({ title: "Testimonials", el, form });
}
