// The homepage: the hero and "meet the attorney" texts, the value propositions, the trust bar and
// the consultations panel, saved together.

import { h, field, section, iconButton } from "../dom.js";
import { Form } from "../form.js";
import { screenHead, formScreen } from "./common.js";

// [key, label, limit, hint]
const HERO = [
  ["eyebrow", "Small line above the headline", 300],
  ["hero_headline_lead", "Headline, first part", 300],
  ["hero_headline_grad_pre", "Headline, highlighted part", 300, "Shown in the accent colour."],
  ["hero_headline_grad_post", "Headline, last part", 300],
  ["hero_sub", "Text under the headline", 1200],
  ["hero_secondary_cta", "Second button wording", 300],
  ["consult_cue", "Line next to the booking button", 300],
];
const MEET = [
  ["meet_eyebrow", "Small line above the title", 300],
  ["meet_title", "Title", 300],
  ["meet_body", "Text", 1200],
  ["meet_cta", "Button wording", 300],
];
const CONS = [
  ["answers_label", "First column: title", 300],
  ["answers_body", "First column: text", 1200],
  ["options_label", "Second column: title", 300],
  ["options_body", "Second column: text", 1200],
  ["plan_label", "Third column: title", 300],
  ["plan_body", "Third column: text", 1200],
  ["fee_sentence", "Fee sentence", 1200],
  ["book_note", "Note under the booking button", 1200],
];

const textField = (values, [key, label, max, hint]) =>
  field({ label, value: values[key], errLabel: key, max, hint, kind: max > 300 ? "textarea" : "text", rows: 3 });

export async function mount(ctx) {
  const data = await ctx.get("homepage");
  ctx.setPreview("/preview/");
  const hero = data.hero || {};
  const cons = data.consultations || {};
  const heroFields = HERO.map((d) => [d[0], textField(hero, d)]);
  const meetFields = MEET.map((d) => [d[0], textField(hero, d)]);
  const consFields = CONS.map((d) => [d[0], textField(cons, d)]);

  const valueprops = (data.valueprops || []).map((vp, i) => ({
    title: field({ label: `Point ${i + 1}: title`, value: vp.title, errLabel: "Value prop title", required: true, max: 300 }),
    body: field({ label: `Point ${i + 1}: text`, value: vp.body, errLabel: "Value prop body", required: true, max: 1200, kind: "textarea", rows: 3 }),
  }));

  // The trust bar: an ordered list of short items that can be added, removed and moved.
  const trustList = h("ol", { class: "edit-list" });
  const trustAnnounce = h("p", { class: "sr-only", role: "status" });
  let trust = [];
  const addTrustBtn = h("button", { type: "button", class: "btn btn-quiet btn-small" }, "Add an item");
  function renderTrust(focusIndex, focusWhat) {
    trustList.replaceChildren(
      ...trust.map((item, i) => {
        item.field.wrap.querySelector("label").textContent = `Item ${i + 1}`;
        const up = iconButton(`Move item ${i + 1} up`, "↑", () => move(i, -1), { disabled: i === 0 });
        const down = iconButton(`Move item ${i + 1} down`, "↓", () => move(i, 1), { disabled: i === trust.length - 1 });
        const remove = iconButton(`Remove item ${i + 1}`, "Remove", () => removeAt(i), { disabled: trust.length === 1 });
        item.buttons = { up, down, remove };
        return h("li", { class: "edit-row" }, item.field.wrap, h("div", { class: "row-tools" }, up, down, remove));
      }),
    );
    if (focusIndex !== undefined) {
      const item = trust[Math.min(focusIndex, trust.length - 1)];
      const target = focusWhat && item.buttons[focusWhat] && !item.buttons[focusWhat].disabled ? item.buttons[focusWhat] : item.field.control;
      target.focus();
    }
    trustList.dispatchEvent(new Event("kelvane-change", { bubbles: true }));
  }
  const makeTrust = (text) => ({ field: field({ label: "Item", value: text, errLabel: "Trust-bar item", required: true, max: 300 }) });
  function move(i, d) {
    const j = i + d;
    [trust[i], trust[j]] = [trust[j], trust[i]];
    renderTrust(j, d < 0 ? "up" : "down");
    trustAnnounce.textContent = `Item moved to position ${j + 1}.`;
  }
  function removeAt(i) {
    trust.splice(i, 1);
    renderTrust(Math.max(0, i - 1), "remove");
    trustAnnounce.textContent = "Item removed.";
  }
  addTrustBtn.addEventListener("click", () => {
    trust.push(makeTrust(""));
    renderTrust(trust.length - 1);
  });
  trust = (data.trust_bar || []).map(makeTrust);
  renderTrust();

  const fields = () => [
    ...heroFields.map((x) => x[1]),
    ...meetFields.map((x) => x[1]),
    ...valueprops.flatMap((v) => [v.title, v.body]),
    ...trust.map((t) => t.field),
    { control: addTrustBtn, errLabel: "The trust bar" },
    ...consFields.map((x) => x[1]),
  ];
  const form = new Form(ctx, {
    what: "Homepage",
    route: "homepage",
    fields,
    collect: () => ({
      hero: Object.fromEntries([...heroFields, ...meetFields].map(([k, f]) => [k, f.value])),
      valueprops: valueprops.map((v) => ({ title: v.title.value, body: v.body.value })),
      trust_bar: trust.map((t) => t.field.value),
      consultations: Object.fromEntries(consFields.map(([k, f]) => [k, f.value])),
    }),
  });

  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead("Home page", "The first page visitors see. Everything here is saved together."),
    section("Top of the page", heroFields.map((x) => x[1].wrap)),
    section(
      "Trust bar",
      h("p", { class: "hint" }, "Short, factual credentials shown under the headline. No superlatives or promises of results."),
      trustList,
      trustAnnounce,
      h("div", { class: "button-row" }, addTrustBtn),
    ),
    valueprops.length
      ? section("Why clients choose you", h("p", { class: "hint" }, "The number of points is fixed by the page design; edit their words here."), valueprops.map((v) => h("div", { class: "pair" }, v.title.wrap, v.body.wrap)))
      : null,
    section("Meet the attorney", meetFields.map((x) => x[1].wrap)),
    section("Consultations panel", consFields.map((x) => x[1].wrap)),
    form.bar,
  );
  return formScreen({ title: "Home page", el, form });
}
