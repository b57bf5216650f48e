// Practice areas: the cards of the homepage grid and the practice index, each with the intro
// text of its own page. Create, rename (title and address) and delete.

import { h, field, section, slugify } from "../dom.js";
import { Form } from "../form.js";
import { markdownEditor } from "../markdown.js";
import { screenHead, formScreen, deleteButton } from "./common.js";

export async function mount(ctx, arg) {
  const data = await ctx.get("practice");
  const areas = Array.isArray(data.areas) ? data.areas : [];
  if (!arg) return list(ctx, areas);
  if (arg === "new") return editor(ctx, null, areas);
  const area = areas.find((a) => a.slug === arg);
  if (!area) throw new Error("That practice area no longer exists. It may have been renamed or deleted.");
  return editor(ctx, area, areas);
}

function list(ctx, areas) {
  ctx.setPreview("/preview/practice/");
  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead("Practice areas", "Each area is a card on the homepage and the practice page, with a page of its own.", h("a", { class: "btn btn-primary", href: "#/practice/new" }, "New practice area")),
    h(
      "ul",
      { class: "cards-grid", "aria-label": "Practice areas" },
      areas.map((a) =>
        h(
          "li",
          { class: "area-card" },
          a.tag ? h("p", { class: "area-tag" }, a.tag) : null,
          h("h2", { class: "area-title" }, a.title || a.slug),
          h("p", { class: "area-blurb" }, a.blurb),
          h("a", { class: "btn btn-quiet btn-small", href: `#/practice/${encodeURIComponent(a.slug)}`, "aria-label": `Edit ${a.title || a.slug}` }, "Edit"),
        ),
      ),
    ),
  );
  return { el, title: "Practice areas" };
}

function editor(ctx, area, areas) {
  const isNew = !area;
  const a = area || { slug: "", title: "", blurb: "", tag: "", intro: "", has_detail: false };
  let originalSlug = isNew ? "" : a.slug;

  const title = field({ label: "Name of the practice area", value: a.title, errLabel: "Practice title", required: true, max: 300, hint: isNew ? undefined : "The name on the card. The area's own page keeps its heading." });
  const slugField = field({
    label: "Web address",
    value: a.slug,
    errLabel: "Practice slug",
    required: true,
    max: 120,
    hint: "The last part of the page's address. Changing it gives the page a new address; the old page stays until you delete it.",
  });
  const slugPreview = h("p", { class: "slug-preview", "aria-live": "polite" });
  let slugFollows = isNew;
  const showSlug = () => {
    slugPreview.textContent = slugField.value.trim() ? `Address: /practice/${slugify(slugField.value)}/` : "";
  };
  title.control.addEventListener("input", () => {
    if (slugFollows) slugField.value = title.value.trim() ? slugify(title.value) : "";
    showSlug();
  });
  slugField.control.addEventListener("input", () => {
    slugFollows = slugField.value.trim() === "";
    showSlug();
  });
  slugField.wrap.append(slugPreview);
  showSlug();
  const tag = field({ label: "Tag", value: a.tag, max: 300, hint: "A small label on the card, such as Business. Left empty, the card keeps its tag." });
  const blurb = field({ label: "Card text", kind: "textarea", rows: 3, value: a.blurb, errLabel: "Card blurb", required: true, max: 1200, hint: "Two or three sentences on the card." });
  const intro = markdownEditor({
    label: "Page introduction",
    value: a.intro,
    errLabel: "Practice page intro",
    rows: 12,
    hint: isNew ? "The text of the area's own page. Left empty, the page starts with the card text." : "The text of the area's own page. Left empty, the page keeps its current text.",
  });
  const fields = [slugField, title, blurb, tag, intro];
  // The card shows on the practice page; the introduction on the area's own page.
  let showing = "card";
  const showCard = h("button", { type: "button", "aria-pressed": "true" }, "The card");
  const showPage = h("button", { type: "button", "aria-pressed": "false" }, "Its own page");
  const setPreview = () => {
    const own = showing === "page" && originalSlug;
    ctx.setPreview(own ? `/preview/practice/${encodeURIComponent(originalSlug)}/` : "/preview/practice/");
    showCard.setAttribute("aria-pressed", String(!own));
    showPage.setAttribute("aria-pressed", String(!!own));
    showPage.disabled = !originalSlug;
  };
  showCard.addEventListener("click", () => { showing = "card"; setPreview(); });
  showPage.addEventListener("click", () => { showing = "page"; setPreview(); });
  setPreview();
  const previewChoice = h(
    "div",
    { class: "preview-choice" },
    h("span", { class: "hint", id: "practice-preview-choice" }, "Preview shows:"),
    h("div", { class: "seg", role: "group", "aria-labelledby": "practice-preview-choice" }, showCard, showPage),
  );

  const form = new Form(ctx, {
    what: "Practice area",
    route: "practice/save",
    fields: () => fields,
    collect: () => ({ area: { slug: slugField.value, title: title.value, blurb: blurb.value, tag: tag.value, intro: intro.value }, original_slug: originalSlug || null }),
    onSaved: () => {
      const saved = slugify(slugField.value);
      slugField.value = saved;
      slugFollows = false;
      originalSlug = saved;
      form.markClean();
      deleteBtn.hidden = false;
      ctx.replaceRoute(`#/practice/${encodeURIComponent(saved)}`);
      setPreview();
    },
  });

  const deleteBtn = deleteButton(ctx, form, {
    label: "Delete practice area",
    hidden: isNew,
    confirmTitle: "Delete this practice area?",
    confirmBody: () => [`The card “${title.value || originalSlug}” and its page will be removed from your website at the next publish.`, "The deletion is recorded in History, so you can bring it back by restoring the version before it."],
    route: "practice/delete",
    slug: () => originalSlug,
    done: "The practice area was deleted. The preview is updated.",
    back: "#/practice",
  });

  const el = h(
    "div",
    { class: "screen-inner" },
    h("a", { class: "back-link", href: "#/practice" }, "← All practice areas"),
    screenHead(isNew ? "New practice area" : "Edit practice area", isNew ? "It appears as a new card at the end of the list, with a page of its own." : null),
    section("Card", title.wrap, slugField.wrap, tag.wrap, blurb.wrap),
    section("Page", intro.wrap),
    previewChoice,
    form.bar,
    h("div", { class: "danger-zone" }, deleteBtn),
  );
  return formScreen({ title: isNew ? "New practice area" : "Edit practice area", el, form });
}
