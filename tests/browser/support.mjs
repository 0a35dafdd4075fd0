// Helpers of the browser tests: the built program started as `tolv server --port 0` with a
// scratch configuration home, Debian's Chromium driven by playwright-core with every request
// outside 127.0.0.1 refused and recorded, and screenshots into <build>/screenshots/.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {createRequire} from 'node:module';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.TOLV_SOURCE_DIR || path.resolve(here, '..', '..');
export const binaryDir = process.env.TOLV_BINARY_DIR || path.join(sourceDir, 'build', 'dev');
const require = createRequire(path.join(sourceDir, 'node_modules', 'noop.js'));
const {chromium} = require('playwright-core');

export const chromiumPath = ['/usr/bin/chromium', '/usr/bin/chromium-browser']
  .find((p) => fs.existsSync(p));
export const shotDir = path.join(binaryDir, 'screenshots');

// A scratch folder removed by cleanup(); `join` names paths inside it.
export function scratch(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tolv-browser-${name}-`));
  return {
    dir,
    join: (...p) => path.join(dir, ...p),
    cleanup: () => fs.rmSync(dir, {recursive: true, force: true}),
  };
}

// Starts the server; resolves to {url, port, configHome, stop()} once it prints its port.
export async function startServer(tmp, {lang = 'zh_CN.UTF-8', env = {}} = {}) {
  const configHome = tmp.join('cfg');
  const work = tmp.join('work');
  for (const d of [configHome, work, tmp.join('home'), tmp.join('tmp')]) fs.mkdirSync(d, {recursive: true});
  const exe = path.join(binaryDir, 'src', 'cmd', 'tolv');
  const child = spawn(exe, ['server', '--port', '0'], {
    cwd: work,
    env: {PATH: process.env.PATH, HOME: tmp.join('home'), TMPDIR: tmp.join('tmp'), LANG: lang,
          LC_ALL: '', LC_MESSAGES: '', TOLV_CONFIG_HOME: configHome, TOLV_VAULT: '', ...env},
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${out}`)), 30000);
    const onData = (chunk) => {
      out += chunk;
      const m = /serving at http:\/\/127\.0\.0\.1:(\d+)\//.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (c) => { out += c; });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`server exited ${code}:\n${out}`)); });
  });
  child.removeAllListeners('exit');
  return {
    port,
    url: `http://127.0.0.1:${port}/`,
    configHome,
    globalDir: path.join(configHome, 'tolv'),
    output: () => out,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      const kill = setTimeout(() => child.kill('SIGKILL'), 5000);
      child.on('exit', () => { clearTimeout(kill); resolve(); });
      child.kill('SIGTERM');
    }),
  };
}

// Launches Chromium with a scratch profile; nothing it resolves leaves 127.0.0.1.
export async function launchBrowser(tmp) {
  const home = tmp.join('browser-home');
  for (const d of ['', '.config', '.cache', 'tmp']) fs.mkdirSync(path.join(home, d), {recursive: true});
  const args = ['--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1', '--disable-gpu',
                '--disable-background-networking', '--disable-component-update', '--no-first-run',
                '--disable-sync', '--disable-quic', '--lang=zh-CN'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args,
    env: {...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
          XDG_CACHE_HOME: path.join(home, '.cache'), TMPDIR: path.join(home, 'tmp')},
  });
}

// A page whose requests to any host but 127.0.0.1 are refused and listed in `foreign`.
export async function openPage(browser, {locale = 'zh-CN'} = {}) {
  const context = await browser.newContext({viewport: {width: 1360, height: 860}, locale,
                                            deviceScaleFactor: 1});
  const foreign = [];
  await context.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if ((u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '127.0.0.1') {
      foreign.push(u.href);
      return route.abort('blockedbyclient');
    }
    return route.continue();
  });
  await context.routeWebSocket(/.*/, (ws) => {
    const u = new URL(ws.url());
    if (u.hostname !== '127.0.0.1') { foreign.push(u.href); ws.close(); } else ws.connectToServer();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return {context, page, foreign, errors};
}

export async function screenshot(page, name) {
  fs.mkdirSync(shotDir, {recursive: true});
  // Web fonts swap in when they arrive; the picture shows the page as it settles.
  await page.evaluate(() => document.fonts.ready.then(() => true));
  await page.screenshot({path: path.join(shotDir, `${name}.png`)});
}

// Waits until the boot script says which screen it shows.
export async function waitApp(page, which) {
  await page.waitForFunction((w) => document.documentElement.dataset.app === w, which,
                             {timeout: 20000});
}

// Resolves to the editor of `path` once it shows its text.
export async function openDoc(page, rel) {
  await page.evaluate((p) => window.TOLVTabs.open(p).then(() => true), rel);
  await page.waitForFunction((p) => {
    const e = window.TOLVTabs.active();
    return e && e.path === p && e.ready;
  }, rel, {timeout: 30000});
}

export function sampleRoot(server, locale = 'zh-CN') {
  return path.join(server.globalDir, locale === 'en-US' ? 'sample_vault_en' : 'sample_vault');
}

// Polls `check` until it returns a truthy value or `ms` pass; resolves to that value.
export async function eventually(check, ms = 10000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One test file's world: a scratch folder, the server (after `prepare(tmp)` when given), the
// browser and one page; with `workspace`, the page has the workspace open already. `env(tmp)`
// gives the server's extra environment.
export async function openSession(name, {env, prepare, workspace = false} = {}) {
  const tmp = scratch(name);
  prepare?.(tmp);
  const server = await startServer(tmp, {env: env?.(tmp)});
  const browser = await launchBrowser(tmp);
  const view = await openPage(browser);
  if (workspace) {
    await view.page.goto(server.url);
    await waitApp(view.page, 'workspace');
  }
  return {tmp, server, browser, view};
}

// Ends what openSession started (whatever part of it did start) and fails the file when the
// page asked for anything outside 127.0.0.1 or threw.
export async function closeSession({tmp, server, browser, view}) {
  await browser?.close();
  await server?.stop();
  tmp?.cleanup();
  assert.deepEqual(view?.foreign ?? [], [], 'requests left 127.0.0.1');
  assert.deepEqual(view?.errors ?? [], [], 'the page threw');
}
