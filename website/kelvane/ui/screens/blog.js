// The blog: the list of posts (newest first, drafts marked) and the post editor.

import { h, field, toggle, section, slugify, friendlyDay } from "../dom.js";
import { Form } from "../form.js";
import { markdownEditor } from "../markdown.js";
import { screenHead, formScreen, deleteButton } from "./common.js";

export async function mount(ctx, arg) {
  if (!arg) return list(ctx);
  return editor(ctx, arg === "new" ? null : arg);
}

async function list(ctx) {
  const data = await ctx.get("blog");
  ctx.setPreview("/preview/blog/");
  const posts = Array.isArray(data.posts) ? data.posts : [];
  const newBtn = h("a", { class: "btn btn-primary", href: "#/blog/new" }, "New post");
  const items = posts.map((p) =>
    h(
      "li",
      { class: "list-item" },
      h(
        "a",
        { class: "list-link", href: `#/blog/${encodeURIComponent(p.slug)}` },
        h("span", { class: "list-title" }, p.title || p.slug),
        h("span", { class: "list-meta" }, friendlyDay(p.date), " · ", p.category || "Insights"),
      ),
      p.draft ? h("span", { class: "badge badge-draft" }, "Draft") : h("span", { class: "badge badge-live" }, "Published"),
    ),
  );
  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead("Blog", "Your articles, newest first. Drafts stay off the website until you switch “Draft” off.", newBtn),
    posts.length
      ? h("ul", { class: "list", "aria-label": "Posts" }, items)
      : h("div", { class: "empty" }, h("p", {}, "There are no posts yet."), h("a", { class: "btn btn-primary", href: "#/blog/new" }, "Write the first post")),
  );
  return { el, title: "Blog" };
}

function today() {
  const d = new Date();
  const pad = (n) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

async function editor(ctx, slug) {
  const isNew = slug === null;
  const data = isNew
    ? { slug: "", title: "", summary: "", category: "Insights", date: today(), draft: true, body: "" }
    : await ctx.get(`blog/${encodeURIComponent(slug)}`);
  let originalSlug = isNew ? "" : data.slug;

  const title = field({ label: "Title", value: data.title, required: true, max: 300 });
  const slugField = field({
    label: "Web address",
    value: data.slug,
    errLabel: "Slug",
    hint: "The last part of the post's address, made from the title. You can change it; changing it later moves the post to a new address.",
  });
  const slugPreview = h("p", { class: "slug-preview", "aria-live": "polite" });
  // The slug follows the title until it is typed by hand.
  let slugFollows = isNew;
  const showSlug = () => {
    slugPreview.textContent = `Address: /blog/${slugify(slugField.value || title.value)}/`;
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

  const date = field({ label: "Publish date", kind: "date", value: data.date, required: true });
  const category = field({ label: "Category", value: data.category, max: 300, hint: "Groups related posts, for example Insights or Family immigration. Left empty, it becomes Insights." });
  const summary = field({ label: "Summary", kind: "textarea", rows: 3, value: data.summary, required: true, max: 1200, hint: "One or two sentences shown in the post list and in search results." });
  const draft = toggle({ label: "Draft", checked: !!data.draft, hint: "While this is on, the post is saved but does not appear on the website." });
  const body = markdownEditor({ label: "Post text", value: data.body, errLabel: "Post body" });

  const fields = [title, slugField, date, category, summary, draft, body];
  const previewFor = (s, isDraft) => {
    if (isDraft || !s) ctx.setPreview("/preview/blog/", isDraft ? "Drafts are not on the website, so the preview shows the blog page. Switch “Draft” off and save to see the post." : "");
    else ctx.setPreview(`/preview/blog/${encodeURIComponent(s)}/`);
  };
  previewFor(originalSlug, !!data.draft);

  const collect = () => ({
    post: { title: title.value, slug: slugField.value, summary: summary.value, category: category.value, date: date.value, draft: draft.value, body: body.value },
    original_slug: originalSlug || null,
  });
  const form = new Form(ctx, {
    what: "Blog post",
    route: "blog/save",
    fields: () => fields,
    collect,
    onSaved: () => {
      const saved = slugify(slugField.value || title.value);
      slugField.value = saved;
      slugFollows = false;
      originalSlug = saved;
      form.markClean();
      deleteBtn.hidden = false;
      ctx.replaceRoute(`#/blog/${encodeURIComponent(saved)}`);
      previewFor(saved, draft.value);
    },
  });

  const deleteBtn = deleteButton(ctx, form, {
    label: "Delete post",
    hidden: isNew,
    confirmTitle: "Delete this post?",
    confirmBody: () => [`“${title.value || originalSlug}” will be removed from your website at the next publish.`, "The deletion is recorded in History, so you can bring the post back by restoring the version before it."],
    route: "blog/delete",
    slug: () => originalSlug,
    done: "The post was deleted. The preview is updated.",
    back: "#/blog",
  });

  const back = h("a", { class: "back-link", href: "#/blog" }, "← All posts");
  const el = h(
    "div",
    { class: "screen-inner" },
    back,
    screenHead(isNew ? "New post" : "Edit post", isNew ? "Write the post, then save. It starts as a draft so you can check it first." : "Changes go live at your next publish."),
    section("Post details", title.wrap, slugField.wrap, date.wrap, category.wrap, summary.wrap, draft.wrap),
    section("Post text", body.wrap),
    form.bar,
    h("div", { class: "danger-zone" }, deleteBtn),
  );
  return formScreen({ title: isNew ? "New post" : "Edit post", el, form });
}
