// What the browser tests stand on: a temporary workspace holding a copy of the sample website in
// a git repository, the packaged app run against it, the fake services it talks to, and
// Debian's chromium driven by playwright-core.

import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const APP_DIR = process.env.KELVANE_APP_DIR || path.join(REPO, "out", "Tolvenor");
export const SHOTS = process.env.KELVANE_UI_SHOTS || path.join(REPO, "out", "ui-screenshots");
const AXE = path.join(REPO, "node_modules", "axe-core", "axe.min.js");

// Copies the sample website (without its output trees and private directory) and the packaged
// app folder into <tmp>/website, and makes <tmp> a git repository with one commit.
export function makeWorkspace() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "kelvane-ui-"));
  const site = path.join(REPO, "website");
  const skip = new Set(["dist", ".preview", ".kelvane", "node_modules"].map((x) => x));
  fs.cpSync(site, path.join(tmp, "website"), {
    recursive: true,
    filter: (src) => !skip.has(path.basename(src)) && !src.includes(`${path.sep}derived`),
  });
  fs.cpSync(APP_DIR, path.join(tmp, "website", "Tolvenor"), { recursive: true });
  fs.writeFileSync(path.join(tmp, ".gitignore"), "website/Tolvenor/\nwebsite/dist/\nwebsite/.preview/\nwebsite/kelvane/.kelvane/\nwebsite/assets/img/derived/\n");
  const git = (...args) => execFileSync("git", ["-C", tmp, ...args], { stdio: "pipe" });
  git("init", "-q");
  git("config", "user.name", "Kelvane Test");
  git("config", "user.email", "test@kelvane.invalid");
  git("config", "commit.gpgsign", "false");
  git("add", "-A");
  git("commit", "-q", "-m", "Sample site");
  // The app opens a browser through xdg-open; here that does nothing.
  const bin = path.join(tmp, "bin");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  return { tmp, root: path.join(tmp, "website"), bin, git };
}

// Starts the packaged app in the workspace; resolves with its address once the banner shows it.
export function startApp(ws, env = {}) {
  return new Promise((resolve, reject) => {
    const exe = path.join(ws.root, "Tolvenor", "Tolvenor");
    const child = spawn(exe, [], {
      cwd: ws.root,
      env: { ...process.env, PATH: `${ws.bin}:${process.env.PATH}`, HOME: ws.tmp, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let out = "";
    const timer = setTimeout(() => reject(new Error(`the app printed no address: ${out}`)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: `http://127.0.0.1:${m[1]}`, stop: () => stopChild(child) });
      }
    });
    child.stderr.on("data", (d) => (out += d));
    child.on("exit", (code) => reject(new Error(`the app ended (${code}): ${out}`)));
  });
}

export function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", () => resolve());
    process.kill(child.pid, "SIGKILL");
  });
}

// An update channel over TLS on 127.0.0.1 that offers a newer version.
export function startUpdateChannel(certs) {
  return new Promise((resolve) => {
    const tls = { cert: fs.readFileSync(certs.cert), key: fs.readFileSync(certs.key) };
    const server = https.createServer(tls, (req, res) => {
      const body = JSON.stringify({ version: "2099.1.1", notes: "A calmer publishing screen and faster previews." });
      res.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) });
      res.end(body);
    });
    server.listen(0, "127.0.0.1", () => resolve({ url: `https://127.0.0.1:${server.address().port}/version.json`, close: () => server.close() }));
  });
}

// Makes a test authority and a server certificate for 127.0.0.1 with the openssl command line.
export function makeCertificates(dir) {
  const run = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
    "-subj", "/CN=Kelvane browser test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  fs.writeFileSync(path.join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf");
  return { ca: path.join(dir, "ca.pem"), cert: path.join(dir, "server.pem"), key: path.join(dir, "server.key") };
}

// Starts the fake Pages API of the publishing tests, when the checkout has it.
export function startPagesFake(dir, certs) {
  const script = path.join(REPO, "tests", "support", "pages_fake.py");
  if (!fs.existsSync(script)) return Promise.resolve(null);
  const state = path.join(dir, "pages-state");
  fs.mkdirSync(state);
  return new Promise((resolve, reject) => {
    const child = spawn("python3", [script, certs.cert, certs.key, state], { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve({ child, ca: certs.ca, api: `https://127.0.0.1:${m[1]}/client/v4`, state, stop: () => stopChild(child) });
    });
    child.on("exit", (code) => reject(new Error(`the Pages fake ended (${code})`)));
  });
}

export async function launchBrowser(tmp) {
  const profile = fs.mkdtempSync(path.join(tmp, "chromium-"));
  return chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

// Runs axe-core on the editor (the preview frame holds the website, which is checked on its own)
// and returns the violations as readable lines.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(async () => {
    const r = await window.axe.run({ exclude: [["#preview-frame"]] }, { iframes: false, resultTypes: ["violations"] });
    return r.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).slice(0, 4).join(", ")})`);
  });
  return result;
}

// What the screen shows from its top, as the author first sees it.
export async function screenshot(page, name, { top = true } = {}) {
  fs.mkdirSync(SHOTS, { recursive: true });
  if (top) {
    await page.evaluate(() => {
      window.scrollTo(0, 0);
      document.getElementById("main")?.scrollTo(0, 0);
    });
  }
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}
