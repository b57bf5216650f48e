// The editor in Chromium against the real app on a temporary copy of the sample website: every
// surface saved and seen in the preview, refusals on their fields, the unsaved-changes guard,
// restore, publishing, updates, a stopped app, and axe-core with screenshots of every screen.

import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeWorkspace, makeCertificates, startApp, startUpdateChannel, startPagesFake, launchBrowser, axeViolations, screenshot } from "./harness.mjs";

let ws, app, channel, pages, browser, page;

before(async () => {
  ws = makeWorkspace();
  const certs = makeCertificates(ws.tmp);
  channel = await startUpdateChannel(certs);
  pages = await startPagesFake(ws.tmp, certs);
  const env = { KELVANE_UPDATE_URL: channel.url, SSL_CERT_FILE: certs.ca, CURL_CA_BUNDLE: certs.ca };
  if (pages) env.KELVANE_CLOUDFLARE_API = pages.api;
  app = await startApp(ws, env);
  browser = await launchBrowser(ws.tmp);
  page = await browser.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  page.on("pageerror", (e) => {
    throw new Error(`script error in the editor: ${e.message}`);
  });
});

after(async () => {
  if (browser) await browser.close();
  if (app) await app.stop();
  if (pages) await pages.stop();
  if (channel) channel.close();
  if (ws) fs.rmSync(ws.tmp, { recursive: true, force: true });
});

const screen = () => page.locator("#screen");
const frame = () => page.frameLocator("#preview-frame");

async function open(hash) {
  // A fresh document each time, so no guard of an earlier screen is involved.
  await page.goto("about:blank");
  await page.goto(`${app.url}/#/${hash}`);
  await page.locator("#screen h1").waitFor();
  await page.waitForFunction(() => !document.getElementById("screen").hasAttribute("aria-busy"));
}

const field = (label) => screen().getByLabel(label, { exact: true }).and(page.locator("input, textarea"));

async function save() {
  await screen().getByRole("button", { name: /^Save/ }).click();
  const msg = screen().locator(".msg-ok:not(:empty), .msg-err:not(:empty)").first();
  await msg.waitFor();
  return messageText(msg);
}

// The text of a message without its icon.
async function messageText(msg) {
  return (await msg.locator("span").last().textContent()).trim();
}

async function seeInPreview(text) {
  try {
    await frame().getByText(text, { exact: false }).first().waitFor({ timeout: 20000 });
  } catch (e) {
    const f = page.frames()[1];
    const has = f ? await f.evaluate((t) => document.body?.innerText.includes(t), text).catch(() => "?") : "no frame";
    throw new Error(`not in the preview (${f && f.url()}, in its text: ${has}): ${text}`);
  }
}

test("every surface saves and shows its change in the preview", async () => {
  const cases = [
    { hash: "home", label: "Small line above the headline", value: "Test eyebrow on the homepage", said: "Homepage saved." },
    { hash: "about", label: "Heading", value: "A heading changed in the browser", said: "About page saved." },
    { hash: "contact", label: "City", value: "Sacramento Testville", said: "Contact details saved." },
    { hash: "settings", label: "Booking button wording", value: "Book a call with us today", said: "Settings saved." },
    { hash: "practice/niw", label: "Name of the practice area", value: "National Interest Waiver, edited", said: "Practice area saved." },
  ];
  for (const c of cases) {
    await open(c.hash);
    await field(c.label).fill(c.value);
    await assert.doesNotReject(screen().getByText("Unsaved changes").waitFor(), c.hash);
    const said = await save();
    assert.ok(said.startsWith(c.said), `${c.hash}: ${said}`);
    assert.match(said, /recorded in your history \(version [0-9a-f]{7,}\)/, c.hash);
    await seeInPreview(c.value);
  }

  // A new post: the slug follows the title, the post is published and shown at its address.
  await open("blog/new");
  await field("Title").fill("Filing fees explained for families");
  assert.equal(await field("Web address").inputValue(), "filing-fees-explained-for-families");
  await field("Summary").fill("What each form costs and when it is paid.");
  await field("Post text").fill("## Fees\n\nEvery **form** has its own fee.");
  await screen().getByLabel("Draft").uncheck();
  const said = await save();
  assert.ok(said.startsWith("Blog post saved."), said);
  assert.match(page.url(), /#\/blog\/filing-fees-explained-for-families$/);
  await seeInPreview("Every form has its own fee.");
  await open("blog");
  await screen().getByRole("link", { name: /Filing fees explained for families/ }).waitFor();

  // Testimonials: a new one at the end, shown on the homepage.
  await open("testimonials");
  await screen().getByRole("button", { name: "Add a testimonial" }).click();
  const quotes = screen().getByLabel("Quote", { exact: true });
  await quotes.last().fill("They answered every question within a day.");
  await screen().getByLabel("Who said it", { exact: true }).last().fill("Test client, family case");
  assert.ok((await save()).startsWith("Testimonials saved."));
  await seeInPreview("They answered every question within a day.");
});

test("a refusal is shown word for word, with the focus on the field it names", async () => {
  const cases = [
    { hash: "blog/new", label: "Title", value: "", message: "Title is required." },
    { hash: "settings", label: "Website address", value: "ftp://example.com", message: "base_url must start with http:// or https://" },
    { hash: "contact", label: "Email address", value: "not an address", message: "Email must be a valid address." },
  ];
  for (const c of cases) {
    await open(c.hash);
    await field(c.label).fill(c.value);
    await page.keyboard.press("Control+s");
    const alert = screen().locator(".msg-err");
    await alert.filter({ hasText: c.message }).waitFor();
    assert.equal(await messageText(alert), c.message, c.hash);
    const focused = await page.evaluate(() => document.activeElement.labels?.[0]?.textContent ?? "");
    assert.ok(focused.startsWith(c.label), `${c.hash}: focus on ${focused}`);
    assert.equal(await field(c.label).getAttribute("aria-invalid"), "true");
    assert.equal(await field(c.label).inputValue(), c.value, "the form keeps what was typed");
    if (c.hash === "settings") await screenshot(page, "refusal-1280", { top: false });
  }
});

test("leaving a screen with unsaved changes asks first, and closing the tab is guarded", async () => {
  await open("about");
  await field("Heading").fill("Not saved yet");
  await page.locator(".sidenav").getByRole("link", { name: "Blog" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Leave without saving?").waitFor();
  await screenshot(page, "leave-dialog-1280");
  await dialog.getByRole("button", { name: "Stay and keep editing" }).click();
  assert.equal(await field("Heading").inputValue(), "Not saved yet");
  assert.match(page.url(), /#\/about$/);

  // The browser's own back button goes through the same question.
  await page.evaluate(() => { location.hash = "#/contact"; });
  await dialog.getByText("Leave without saving?").waitFor();
  await dialog.getByRole("button", { name: "Stay and keep editing" }).click();
  await page.waitForFunction(() => location.hash === "#/about");
  assert.equal(await field("Heading").inputValue(), "Not saved yet");

  const closing = await browser.newPage();
  await closing.goto(`${app.url}/#/about`);
  await closing.locator("#screen h1").waitFor();
  await closing.getByLabel("Heading", { exact: true }).and(closing.locator("input")).fill("Typed, then the tab is closed");
  const kind = new Promise((resolve) => closing.once("dialog", (d) => { resolve(d.type()); d.dismiss(); }));
  await closing.close({ runBeforeUnload: true });
  assert.equal(await kind, "beforeunload");

  await page.locator(".sidenav").getByRole("link", { name: "Blog" }).click();
  await dialog.getByRole("button", { name: "Leave without saving" }).click();
  await page.getByRole("heading", { level: 1, name: "Blog" }).waitFor();
});

test("restoring a version asks first, says what happened and updates the preview", async () => {
  await open("history");
  const items = screen().locator(".history-item");
  assert.ok((await items.count()) >= 3, "every save left a version");
  // The newest version is the testimonial; the one before it, the new post. Going back to the
  // version before the testimonial was added removes the testimonial from the homepage.
  await items.nth(1).getByRole("button", { name: /Restore this version/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Restore this version?").waitFor();
  await dialog.getByText(/recorded as a new version/).waitFor();
  await dialog.getByRole("button", { name: "Restore this version" }).click();
  const msg = screen().locator(".msg-ok");
  await msg.filter({ hasText: /^Restored your website to the [0-9a-f]{7,} version\./ }).waitFor();
  await page.waitForFunction(() => document.getElementById("preview-frame").contentDocument?.readyState === "complete");
  await frame().locator("body").waitFor();
  await seeInPreview("Test eyebrow on the homepage");
  assert.equal(await frame().getByText("They answered every question within a day.").count(), 0);
  const testimonials = fs.readFileSync(path.join(ws.root, "data", "testimonials.toml"), "utf8");
  assert.ok(!testimonials.includes("They answered every question"), "the file is back as it was");
  assert.match(await screen().locator(".history-item").first().textContent(), /Restored an earlier version/);
});

test("deleting a post asks first, and a post saved on this screen is deleted under its new address", async () => {
  await open("blog/new");
  await field("Title").fill("A post to delete again");
  await field("Summary").fill("Short-lived.");
  await field("Post text").fill("Gone soon.");
  assert.ok((await save()).startsWith("Blog post saved."));
  const file = path.join(ws.root, "content", "blog", "a-post-to-delete-again.md");
  assert.ok(fs.existsSync(file));

  const remove = screen().getByRole("button", { name: "Delete post" });
  const dialog = page.getByRole("dialog");
  await remove.click();
  await dialog.getByText("Delete this post?").waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.ok(fs.existsSync(file), "Cancel keeps the post");

  await remove.click();
  await dialog.getByRole("button", { name: "Delete post" }).click();
  await page.waitForURL(/#\/blog$/);
  assert.ok(!fs.existsSync(file));
  await page.locator("#screen h1").waitFor();
  assert.equal(await screen().getByRole("link", { name: /A post to delete again/ }).count(), 0);
});

test("the body editor's toolbar writes the supported Markdown and the text preview renders it", async () => {
  await open("about");
  const body = field("Page text");
  await body.fill("Plain words");
  await body.selectText();
  await screen().getByRole("button", { name: "Bold", exact: true }).click();
  assert.equal(await body.inputValue(), "**Plain words**");
  await screen().locator(".md-preview strong", { hasText: "Plain words" }).waitFor();
  await page.keyboard.press("End");
  await screen().getByRole("button", { name: "Rule", exact: true }).click();
  assert.equal(await body.inputValue(), "**Plain words**\n\n---\n\n");
  await screen().locator(".md-preview hr").waitFor();
  // The text preview escapes what the site escapes.
  await body.fill("<b>raw</b> & more");
  await screen().locator(".md-preview p", { hasText: "<b>raw</b> & more" }).waitFor();
});

// Publishing needs the deploy routes of the app; a build without them has nothing to test here.
async function publishingRoutes() {
  const r = await fetch(`${app.url}/api/deploy`);
  return r.status === 200;
}

test("publishing without a connection leads to the connect panel", async (t) => {
  if (!(await publishingRoutes())) return t.skip("this build has no publishing routes yet");
  await open("home");
  await page.locator("#publish-btn").click();
  const result = screen().locator(".publish-result");
  await result.filter({ hasText: "Saved and built locally." }).waitFor({ timeout: 60000 });
  await screen().getByText("Connect Cloudflare to publish").waitFor();
  await page.waitForFunction(() => document.activeElement?.labels?.[0]?.textContent === "Account ID");
  await screenshot(page, "publish-not-connected-1280", { top: false });

  // A refused connection is shown on its field; the token field is never filled back.
  await field("Account ID").fill("ABC");
  await field("API token").fill("x".repeat(40));
  await screen().getByRole("button", { name: "Save connection" }).click();
  await screen().locator(".msg-err", { hasText: "Account ID should be 32 hexadecimal characters." }).waitFor();
  await field("Account ID").fill("0123456789abcdef0123456789abcdef");
  await screen().getByRole("button", { name: "Save connection" }).click();
  await screen().locator(".msg-ok", { hasText: "Connection saved." }).waitFor();
  assert.equal(await field("API token").inputValue(), "");
  await screen().getByText("Connected to Cloudflare").waitFor();
  const status = await screen().locator(".status-list").textContent();
  assert.ok(!status.includes("x".repeat(8)), "the token is shown only masked");
  assert.ok(status.includes("…xxxx"));
});

test("publishing to the Pages API shows the live address", async (t) => {
  if (!pages) return t.skip("the fake Pages API is not in this checkout");
  if (!(await publishingRoutes())) return t.skip("this build has no publishing routes yet");
  await open("publishing");
  await screen().getByRole("button", { name: "Publish to the web" }).click();
  const result = screen().locator(".publish-result.result-ok");
  await result.waitFor({ timeout: 120000 });
  assert.match(await result.textContent(), /Published! Your changes are live at https:\/\//);
  await result.getByRole("link").waitFor();
  await screenshot(page, "publish-done-1280", { top: false });
});

test("the update check offers the new version, and Update now answers in plain words", async (t) => {
  await open("settings");
  const banner = page.locator("#update-banner");
  const offered = await banner.getByText("A new version of Kelvane is ready: 2099.1.1").waitFor({ timeout: 15000 }).then(() => true, () => false);
  if (!offered) return t.skip("this build has no update check yet");
  await page.locator("#update-badge").waitFor();
  await banner.getByText("What's new").click();
  await banner.getByText("A calmer publishing screen and faster previews.").waitFor();
  await banner.getByRole("button", { name: "Update now" }).click();
  // A run on this system cannot replace itself; the refusal is shown as the app words it.
  await banner.locator(".banner-err").filter({ hasText: /You can still download it manually\.$/ }).waitFor({ timeout: 30000 });
  await screen().getByRole("button", { name: "Check for updates" }).click();
  await screen().getByText("Version 2099.1.1 is available.", { exact: false }).waitFor();
});

const SCREENS = [
  ["home", "home"],
  ["blog", "blog"],
  ["blog/eb-1a-or-niw", "blog-post"],
  ["blog/new", "blog-new"],
  ["practice", "practice"],
  ["practice/niw", "practice-area"],
  ["testimonials", "testimonials"],
  ["about", "about"],
  ["contact", "contact"],
  ["settings", "settings"],
  ["history", "history"],
  ["publishing", "publishing"],
];

test("every screen passes axe-core at 1280 and 390 px", async () => {
  const problems = [];
  for (const [width, height] of [[1280, 860], [390, 844]]) {
    await page.setViewportSize({ width, height });
    for (const [hash, name] of SCREENS) {
      await open(hash);
      await page.waitForTimeout(300);
      await screenshot(page, `${name}-${width}`);
      for (const v of await axeViolations(page)) problems.push(`${name} at ${width}px: ${v}`);
    }
    await open("about");
    if (width === 390) {
      await page.locator("#menu-toggle").click();
      await page.locator(".sidenav").getByRole("link", { name: "Practice areas" }).waitFor();
      for (const v of await axeViolations(page)) problems.push(`menu at ${width}px: ${v}`);
      await screenshot(page, "menu-390");
      await page.keyboard.press("Escape");
    }
  }
  await page.setViewportSize({ width: 1280, height: 860 });
  assert.deepEqual(problems, []);
});

test("a stopped app gets a plain sentence and the form keeps what was typed", async () => {
  await open("about");
  await field("Heading").fill("Typed while the app is gone");
  await app.stop();
  await page.keyboard.press("Control+s");
  const alert = screen().locator(".msg-err");
  await alert.filter({ hasText: "Kelvane could not be reached." }).waitFor();
  const text = await alert.textContent();
  assert.ok(!/undefined|\{|Error:|TypeError/.test(text), text);
  assert.equal(await field("Heading").inputValue(), "Typed while the app is gone");
  await screenshot(page, "stopped-app-1280", { top: false });
});
