// The About page, the contact details and the site settings (with the tool's own updates).

import { h, field, section } from "../dom.js";
import { Form } from "../form.js";
import { markdownEditor } from "../markdown.js";
import { screenHead, formScreen } from "./common.js";
import { checkForUpdates, lastCheck, onCheck, applyUpdate } from "../updates.js";

export async function mountAbout(ctx) {
  const data = await ctx.get("about");
  ctx.setPreview("/preview/about/");
  const heading = field({ label: "Heading", value: data.heading, required: true, max: 300, hint: "The large title at the top of the About page." });
  const lede = field({ label: "Intro", kind: "textarea", rows: 3, value: data.lede, max: 1200, hint: "One or two sentences under the heading." });
  const body = markdownEditor({ label: "Page text", value: data.body, errLabel: ["About body", "The About page body"] });
  const fields = [heading, lede, body];
  const form = new Form(ctx, {
    what: "About page",
    route: "about",
    fields: () => fields,
    collect: () => ({ heading: heading.value, lede: lede.value, body: body.value }),
  });
  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead("About", "The page that introduces you and your firm."),
    section("Top of the page", heading.wrap, lede.wrap),
    section("Page text", body.wrap),
    form.bar,
  );
  return formScreen({ title: "About", el, form });
}

export async function mountContact(ctx) {
  const data = await ctx.get("contact");
  ctx.setPreview("/preview/contact/");
  const email = field({ label: "Email address", kind: "email", value: data.email, errLabel: "Email", max: 300, autocomplete: "email", hint: "Shown on the site for clients to write to you." });
  const street = field({ label: "Street address", value: data.address_street, errLabel: "address_street", max: 300, autocomplete: "off" });
  const city = field({ label: "City", value: data.address_city, errLabel: "address_city", max: 300 });
  const region = field({ label: "State", value: data.address_region, errLabel: "address_region", max: 300, hint: "For example CA." });
  const heading = field({ label: "Heading", value: data.heading, required: true, max: 300 });
  const lede = field({ label: "Intro", kind: "textarea", rows: 3, value: data.lede, max: 1200 });
  const body = markdownEditor({ label: "Page text", value: data.body, errLabel: "Contact body", hint: "If you clear this text completely, the page keeps its current text." });
  const fields = [email, street, city, region, heading, lede, body];
  const form = new Form(ctx, {
    what: "Contact details",
    route: "contact",
    fields: () => fields,
    collect: () => ({
      email: email.value,
      address_street: street.value,
      address_city: city.value,
      address_region: region.value,
      heading: heading.value,
      lede: lede.value,
      body: body.value,
    }),
  });
  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead("Contact", "How clients reach you: your details appear on the Contact page and in the footer of every page."),
    section("Your details", email.wrap, street.wrap, h("div", { class: "row-2" }, city.wrap, region.wrap)),
    section("Contact page", heading.wrap, lede.wrap, body.wrap),
    form.bar,
  );
  return formScreen({ title: "Contact", el, form });
}

function updatesSection() {
  const status = h("p", { class: "update-status", role: "status" });
  const msg = h("p", { class: "banner-msg", role: "status" });
  const checkBtn = h("button", { type: "button", class: "btn btn-quiet" }, "Check for updates");
  const updateBtn = h("button", { type: "button", class: "btn btn-primary", hidden: true }, "Update now");
  const show = (c) => {
    if (!c) {
      status.textContent = "Checking for updates…";
      return;
    }
    const cur = typeof c.current === "string" ? c.current : "";
    if (c.failed || !c.ok) {
      status.textContent = `You have version ${cur || "unknown"}. Kelvane could not reach the update service just now, so it cannot tell whether a newer version exists. You can check again later.`;
      updateBtn.hidden = true;
    } else if (c.update_available) {
      status.textContent = `Version ${c.latest} is available. You have version ${cur}.`;
      updateBtn.hidden = false;
    } else {
      status.textContent = `Kelvane is up to date (version ${cur}).`;
      updateBtn.hidden = true;
    }
  };
  checkBtn.addEventListener("click", async () => {
    checkBtn.disabled = true;
    checkBtn.setAttribute("aria-busy", "true");
    checkBtn.textContent = "Checking…";
    show(await checkForUpdates());
    checkBtn.disabled = false;
    checkBtn.removeAttribute("aria-busy");
    checkBtn.textContent = "Check for updates";
  });
  updateBtn.addEventListener("click", () => applyUpdate(updateBtn, msg));
  show(lastCheck());
  const off = onCheck(show);
  const sec = section("Kelvane updates", status, h("div", { class: "button-row" }, checkBtn, updateBtn), msg);
  return { sec, off };
}

export async function mountSettings(ctx) {
  const data = await ctx.get("settings");
  ctx.setPreview("/preview/");
  const firm = field({ label: "Firm name", value: data.firm_name, errLabel: "firm_name", required: true, max: 300, hint: "Shown in the header and footer of every page and in page titles." });
  const attorney = field({ label: "Attorney's name", value: data.attorney, errLabel: "attorney", required: true, max: 300, hint: "Keep the given name first: the homepage greets visitors with it." });
  const bookingUrl = field({ label: "Booking page address", kind: "url", value: data.booking_url, errLabel: "booking_url", required: true, max: 300, hint: "Where every “book” button leads. Starts with https://" });
  const bookingLabel = field({ label: "Booking button wording", value: data.booking_label, errLabel: "booking_label", required: true, max: 300, hint: "Keep it short: it also sits in the booking bar on phones." });
  const baseUrl = field({ label: "Website address", kind: "url", value: data.base_url, errLabel: "base_url", required: true, max: 300, hint: "Your live address, starting with https://, without a slash at the end." });
  const fields = [firm, attorney, bookingUrl, bookingLabel, baseUrl];
  const form = new Form(ctx, {
    what: "Settings",
    route: "settings",
    fields: () => fields,
    collect: () => ({ firm_name: firm.value, attorney: attorney.value, booking_url: bookingUrl.value, booking_label: bookingLabel.value, base_url: baseUrl.value }),
    onSaved: () => ctx.setFirmName(firm.value.trim()),
  });
  const updates = updatesSection();
  const el = h(
    "div",
    { class: "screen-inner" },
    screenHead("Settings", "Your firm's name, the booking button and the site's address."),
    section("Firm", firm.wrap, attorney.wrap),
    section("Booking", bookingUrl.wrap, bookingLabel.wrap),
    section("Website", baseUrl.wrap),
    form.bar,
    updates.sec,
  );
  const screen = formScreen({ title: "Settings", el, form });
  screen.leave = updates.off;
  return screen;
}
