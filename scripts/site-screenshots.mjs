#!/usr/bin/env node
// Looks at the rendered sample website the way a visitor's browser does.
//
//   node scripts/site-screenshots.mjs [dist-dir] [screenshot-dir]
//
// Serves the rendered site (default website/dist, made by `make run`) on 127.0.0.1, opens every
// page of its sitemap in headless Chromium at 390 and 1280 px, and
//  - saves a full-page screenshot of one page of each kind at both widths (default
//    out/site-screenshots/), plus a phone's screen on a post scrolled halfway (with the booking
//    bar), the home page on a phone with scripts off, and the Contact page with a stand-in
//    scheduler opened (checking that it loads only when asked);
//  - runs axe-core on every page at both widths;
//  - fails when a page asks for anything outside the local server while it loads (the site
//    promises visitors that nothing is fetched from other companies), scrolls sideways, or
//    has any axe violation.
// Exit status 0 when every page passes, 1 otherwise (with each finding on standard error).

import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, statSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const DIST = path.resolve(process.argv[2] || path.join(ROOT, "website", "dist"));
const SHOTS = path.resolve(process.argv[3] || path.join(ROOT, "out", "site-screenshots"));
const WIDTHS = [390, 1280];
const HEIGHTS = { 390: 844, 1280: 800 };
const STICKY_HIDDEN = "[data-sticky-bar] { visibility: hidden !important; }";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".xml": "application/xml; charset=utf-8",
  ".txt": "text/plain; charset=utf-8",
  ".jpg": "image/jpeg",
  ".png": "image/png",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
};

// A static server for the rendered tree: "/x/" serves x/index.html, anything missing the site's
// own 404.html (when it has one) with status 404, as the host does.
function serve(dir) {
  const server = createServer((req, res) => {
    let rel = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    if (rel.endsWith("/")) rel += "index.html";
    const file = path.join(dir, path.normalize(rel));
    const inside = file.startsWith(dir + path.sep);
    if (inside && existsSync(file) && statSync(file).isFile()) {
      res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" });
      res.end(readFileSync(file));
      return;
    }
    const notFound = path.join(dir, "404.html");
    res.writeHead(404, { "Content-Type": TYPES[".html"] });
    res.end(existsSync(notFound) ? readFileSync(notFound) : "Not found");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Site-root paths of every page, from the sitemap the build wrote.
function sitemapPaths(dir) {
  const xml = readFileSync(path.join(dir, "sitemap.xml"), "utf8");
  return [...xml.matchAll(/<loc>([^<]+)<\/loc>/g)].map((m) => new URL(m[1]).pathname);
}

// One page of each kind gets its screenshots; the first practice page and the newest post stand
// for theirs.
function pageKinds(paths) {
  const kinds = [
    ["home", "/"],
    ["about", "/about/"],
    ["contact", "/contact/"],
    ["privacy", "/privacy/"],
    ["disclaimer", "/disclaimer/"],
    ["practice-index", "/practice/"],
    ["practice-page", paths.find((p) => /^\/practice\/.+\//.test(p))],
    ["blog-index", "/blog/"],
    ["post", paths.find((p) => /^\/blog\/.+\//.test(p))],
  ];
  return kinds.filter(([, p]) => p && paths.includes(p));
}

async function main() {
  if (!existsSync(path.join(DIST, "sitemap.xml"))) {
    console.error(`no rendered site in ${DIST} (run make run first)`);
    process.exit(1);
  }
  mkdirSync(SHOTS, { recursive: true });
  const server = await serve(DIST);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = mkdtempSync(path.join(tmpdir(), "site-screenshots-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    reducedMotion: "reduce",
  });

  const findings = [];
  const saved = [];
  const paths = sitemapPaths(DIST);
  if (existsSync(path.join(DIST, "404.html"))) paths.push("/no-such-page/");
  const kinds = new Map(pageKinds(paths).map(([name, p]) => [p, name]));

  try {
    const page = await context.newPage();
    const outside = [];
    // Nothing leaves the machine: requests for other hosts are noted and refused.
    await page.route("**/*", (route) => {
      const url = route.request().url();
      if (url.startsWith(origin + "/") || url.startsWith("data:")) return route.continue();
      outside.push(url);
      return route.abort();
    });

    for (const width of WIDTHS) {
      await page.setViewportSize({ width, height: HEIGHTS[width] });
      for (const p of paths) {
        outside.length = 0;
        await page.goto(origin + p, { waitUntil: "load" });
        await page.evaluate(() => document.fonts.ready);
        const where = `${p} at ${width} px`;

        for (const url of outside) findings.push(`${where}: asked for ${url} while loading`);
        const sideways = await page.evaluate(
          () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
        );
        if (sideways > 0) findings.push(`${where}: scrolls sideways by ${sideways} px`);

        await page.evaluate(AXE_SOURCE);
        const result = await page.evaluate(() =>
          // The label-in-name check is off by default in axe; the site promises it too.
          window.axe.run(document, {
            resultTypes: ["violations"],
            rules: { "label-content-name-mismatch": { enabled: true } },
          }),
        );
        for (const v of result.violations) {
          const targets = v.nodes.map((n) => n.target.join(" ")).join(", ");
          findings.push(`${where}: axe ${v.id} (${v.impact}): ${v.help} [${targets}]`);
        }

        const kind = kinds.get(p);
        if (kind) {
          const file = path.join(SHOTS, `${kind}-${width}.png`);
          // In a full-page picture the phone booking bar would hang where the first screen
          // ends; it gets its own picture below.
          await page.screenshot({ path: file, fullPage: true, style: STICKY_HIDDEN });
          saved.push(file);
          if (kind === "post" && width === 390) {
            await page.evaluate(() => window.scrollTo(0, 1600));
            await page.waitForTimeout(400);
            const scrolled = path.join(SHOTS, "post-390-scrolled.png");
            await page.screenshot({ path: scrolled });
            saved.push(scrolled);
          }
        }
      }
    }
    await page.close();

    // The Contact page as it behaves once the firm has a real scheduler: its address is swapped
    // for a stand-in on the local server. Nothing may reach the scheduler until the visitor
    // presses the button; then the frame must load it.
    const contactHtml = readFileSync(path.join(DIST, "contact", "index.html"), "utf8");
    const booking = /class="[^"]*nav-cta" href="([^"]+)"/.exec(contactHtml);
    if (booking && /data-booking-panel>\s*</.test(contactHtml)) {
      const stand_in = origin + "/__scheduler/";
      const asked = [];
      const sched = await context.newPage();
      await sched.setViewportSize({ width: 1280, height: HEIGHTS[1280] });
      await sched.route("**/*", async (route) => {
        const url = route.request().url();
        if (url.startsWith(stand_in)) {
          asked.push(url);
          return route.fulfill({
            contentType: "text/html; charset=utf-8",
            body: "<!doctype html><html lang=en><title>Scheduler</title><p>Available times would appear here.</p>",
          });
        }
        if (url === origin + "/contact/") {
          const response = await route.fetch();
          const body = (await response.text()).split(booking[1]).join(stand_in);
          return route.fulfill({ response, body });
        }
        if (url.startsWith(origin + "/") || url.startsWith("data:")) return route.continue();
        findings.push(`/contact/ with a scheduler: asked for ${url}`);
        return route.abort();
      });
      await sched.goto(origin + "/contact/", { waitUntil: "load" });
      await sched.waitForTimeout(300);
      if (asked.length) findings.push("/contact/ with a scheduler: loaded it before being asked");
      const open = sched.locator("[data-scheduler-open]");
      if ((await open.count()) !== 1) {
        findings.push("/contact/ with a scheduler: no button to open it");
      } else {
        await open.click();
        await sched.waitForSelector("[data-scheduler-frame] iframe");
        await sched.waitForTimeout(500);
        if (!asked.length) findings.push("/contact/ with a scheduler: the button did not load it");
        await sched.evaluate(AXE_SOURCE);
        const result = await sched.evaluate(() =>
          window.axe.run(document, {
            resultTypes: ["violations"],
            rules: { "label-content-name-mismatch": { enabled: true } },
          }),
        );
        for (const v of result.violations) {
          findings.push(`/contact/ with the scheduler open: axe ${v.id} (${v.impact}): ${v.help}`);
        }
        const file = path.join(SHOTS, "contact-1280-scheduler-open.png");
        await sched.screenshot({ path: file, fullPage: true, style: STICKY_HIDDEN });
        saved.push(file);
      }
      await sched.close();
    }

    // A phone without scripts: the first screen must leave every hero button uncovered.
    const noJs = await context.newPage();
    const cdp = await context.newCDPSession(noJs);
    await cdp.send("Emulation.setScriptExecutionDisabled", { value: true });
    await noJs.setViewportSize({ width: 390, height: HEIGHTS[390] });
    await noJs.goto(origin + "/", { waitUntil: "load" });
    const file = path.join(SHOTS, "home-390-noscript.png");
    await noJs.screenshot({ path: file });
    saved.push(file);
    await noJs.close();
  } finally {
    await context.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }

  console.log(`checked ${paths.length} pages at ${WIDTHS.join(" and ")} px`);
  for (const file of saved) console.log(`  ${path.relative(ROOT, file)}`);
  if (findings.length) {
    for (const f of findings) console.error(f);
    console.error(`${findings.length} finding(s)`);
    process.exit(1);
  }
  console.log("no axe violations, no outside requests, no sideways scrolling");
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
