// The workspace panels against the disk: the trash view restores a deleted document to its
// place, the history panel previews and restores an earlier version, favourites and manual
// tags outlive a reload and a server restart, the sidebar width and the theme are kept, and
// the clean export downloads a zip that unzip accepts.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {openSession, closeSession, startServer, openPage, screenshot, waitApp, openDoc, sampleRoot,
        eventually} from './support.mjs';

let tmp, server, browser, view, post;

before(async () => {
  ({tmp, server, browser, view} = await openSession('panels', {workspace: true}));
  post = path.join(sampleRoot(server), 'personal', 'post');
});

after(() => closeSession({tmp, server, browser, view}));

const row = (p) => `#docTree .tree-row[data-path="${p}"]`;

// A document of our own, written through the API so the test knows every byte of it.
async function writeDoc(page, rel, content) {
  await page.evaluate(([p, c]) => window.TOLVApi.post('/api/doc', {path: p, content: c}), [rel, content]);
}

async function confirm(page) {
  await page.waitForSelector('#confirmDialog[open]');
  await page.click('#confirmDialogOk');
  await page.waitForSelector('#confirmDialog', {state: 'hidden'});
}

test('a document deleted from the tree is listed in the trash and restores to its place', async () => {
  const {page} = view;
  const rel = 'personal/post/阅读/回收测试.md';
  const file = path.join(post, '阅读', '回收测试.md');
  await writeDoc(page, rel, '# 回收测试\n\n留下的字。\n');
  await page.click('#docRefresh');
  await page.waitForSelector(row(rel));
  await page.click(row(rel), {button: 'right'});
  await page.click('#contextMenu button[data-menu="delete"]');
  await confirm(page);
  await page.waitForSelector(row(rel), {state: 'detached'});
  assert.ok(!fs.existsSync(file));

  await page.click('#btnTrash');
  const item = `#trashView [data-section="docs"] .trash-row[data-path="${rel}"]`;
  await page.waitForSelector(item);
  assert.match(await page.textContent(item), /回收测试/);
  await screenshot(page, 'trash-view');

  // Cancelling the purge keeps the record.
  await page.click(`${item} .trash-purge`);
  await page.waitForSelector('#confirmDialog[open]');
  await page.click('#confirmDialogCancel');
  assert.ok(await page.$(item));

  await page.click(`${item} .trash-restore`);
  await page.waitForSelector(item, {state: 'detached'});
  assert.equal(fs.readFileSync(file, 'utf8'), '# 回收测试\n\n留下的字。\n');
  await page.click('#trashView [data-dialog-close]');
  await page.waitForSelector(row(rel));
});

test('a purge confirmed in the trash view removes the item for good', async () => {
  const {page} = view;
  const rel = 'personal/post/短命.md';
  await writeDoc(page, rel, '# 短命\n');
  await page.evaluate((p) => window.TOLVApi.del(window.TOLVApi.query('/api/doc', {path: p})), rel);
  await page.evaluate(() => window.TOLVTrash.show());
  const item = `#trashView .trash-row[data-path="${rel}"]`;
  await page.waitForSelector(item);
  await page.click(`${item} .trash-purge`);
  await confirm(page);
  await page.waitForSelector(item, {state: 'detached'});
  const trash = path.join(sampleRoot(server), '.trash');
  assert.ok(!fs.readdirSync(trash, {recursive: true}).some((f) => String(f).endsWith('短命.md')));
  await page.click('#trashView [data-dialog-close]');
});

test('an earlier version of a saved document is listed, previewed and restored', async () => {
  const {page} = view;
  const rel = 'personal/post/版本测试.md';
  const file = path.join(post, '版本测试.md');
  await writeDoc(page, rel, '# 版本测试\n\n第一稿。\n');
  await writeDoc(page, rel, '# 版本测试\n\n第二稿。\n');
  await page.click('#docRefresh');
  await openDoc(page, rel);
  await page.click(`.doc-pane[data-path="${rel}"] .doc-history`);
  await page.waitForFunction(() => !document.getElementById('historyPanel').dataset.loading);
  const rows = await page.$$('#historyList .history-row');
  assert.ok(rows.length >= 1, 'no version listed');
  // The version holding the first draft, found by its preview.
  let found = false;
  for (const r of rows) {
    await r.click();
    await page.waitForFunction(() => !document.getElementById('historyRestore').disabled);
    if ((await page.textContent('#historyPreview')).includes('第一稿')) { found = true; break; }
  }
  assert.ok(found, 'the first draft is not among the versions');
  await screenshot(page, 'history-panel');
  await page.click('#historyRestore');
  await confirm(page);
  await eventually(() => fs.readFileSync(file, 'utf8') === '# 版本测试\n\n第一稿。\n', 10000,
                   'the restored text on disk');
  await page.waitForFunction((p) => window.TOLVTabs.active().path === p &&
                             window.TOLVTabs.active().getValue().includes('第一稿'), rel);
  // The text it replaced became a version of its own.
  await page.waitForFunction(() => document.querySelectorAll('#historyList .history-row').length >= 2);

  // A named version appears under its name.
  await page.click('#historySaveVersion');
  await page.waitForSelector('#promptDialog[open]');
  await page.fill('#promptInput', '定稿');
  await page.click('#promptOk');
  await page.waitForFunction(() => [...document.querySelectorAll('#historyList .history-row.named')]
    .some((e) => e.textContent.includes('定稿')));
  await page.click('#historyPanel [data-dialog-close]');
});

test('the local-history settings refuse a bad policy and store a good one', async () => {
  const {page} = view;
  await page.evaluate(() => window.TOLVHistory.show());
  await page.click('#historyLocal summary');
  await page.waitForFunction(() => document.getElementById('historyDays').value !== '');
  assert.match(await page.textContent('#historyUsed'), /\d/);
  await page.fill('#historyDays', '0');
  await page.click('#historyPolicy button[type="submit"]');
  await page.waitForSelector('#toast.error');
  await page.fill('#historyDays', '12');
  await page.fill('#historyPerFile', '7');
  await page.click('#historyPolicy button[type="submit"]');
  const policy = path.join(sampleRoot(server), '.tolv', 'local-history', 'policy.json');
  const stored = await eventually(() => fs.existsSync(policy) && JSON.parse(fs.readFileSync(policy, 'utf8')),
                                  5000, 'the stored policy');
  assert.equal(stored.days, 12);
  assert.equal(stored.per_file, 7);
  await page.click('#historyPanel [data-dialog-close]');
});

test('the sidebar width set by dragging and a document read as source survive a reload', async () => {
  const {page} = view;
  const doc = 'personal/post/阅读/间隔重复.md';
  await openDoc(page, doc);
  const viewSaved = page.waitForResponse((r) => r.url().endsWith('/api/config/ui') && r.request().method() === 'POST');
  await page.click(`.doc-pane[data-path="${doc}"] .doc-mode`);
  await viewSaved;
  const width = () => page.$eval('#sidebar', (e) => Math.round(e.getBoundingClientRect().width));
  const before = await width();
  const box = await page.locator('#sidebarResizer').boundingBox();
  const saved = page.waitForResponse((r) => r.url().endsWith('/api/config/ui') && r.request().method() === 'POST');
  await page.mouse.move(box.x + box.width / 2, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + 60, box.y + 200, {steps: 4});
  await page.mouse.move(box.x + 90, box.y + 200, {steps: 4});
  await page.mouse.up();
  await saved;
  const after = await width();
  assert.ok(Math.abs(after - (before + 90)) <= 4, `${before} -> ${after}`);
  await page.reload();
  await waitApp(page, 'workspace');
  await page.waitForFunction((w) => Math.abs(document.getElementById('sidebar')
    .getBoundingClientRect().width - w) <= 1, after);
  await openDoc(page, doc);
  await page.waitForFunction((p) => document.querySelector(`.doc-pane[data-path="${p}"]`).dataset.mode === 'source', doc);
  // Back to the editor view, so the other tests open documents as they expect. Its save is
  // waited for, or it could pass for the fold's save below.
  const viewBack = page.waitForResponse((r) => r.url().endsWith('/api/config/ui') && r.request().method() === 'POST');
  await page.click(`.doc-pane[data-path="${doc}"] .doc-mode`);
  await viewBack;

  // A folded folder and the width come from the vault's record for a browser that stored nothing.
  const dir = 'personal/post/项目';
  const folded = page.waitForResponse((r) => r.url().endsWith('/api/config/ui') && r.request().method() === 'POST');
  await page.focus(row(dir));
  await page.keyboard.press('ArrowLeft');
  await folded;
  const fresh = await openPage(browser);
  try {
    await fresh.page.goto(server.url);
    await waitApp(fresh.page, 'workspace');
    assert.equal(await fresh.page.getAttribute(row(dir), 'aria-expanded'), 'false');
    await fresh.page.waitForFunction((w) => Math.abs(document.getElementById('sidebar')
      .getBoundingClientRect().width - w) <= 1, after);
  } finally {
    await fresh.context.close();
  }
});

test('the theme and the language chosen on the settings page are applied and kept', async () => {
  const {page} = view;
  await page.goto(server.url + 'settings');
  await page.waitForFunction(() => document.documentElement.dataset.app === 'settings');
  const saved = page.waitForResponse((r) => r.url().endsWith('/api/config/ui') && r.request().method() === 'POST');
  await page.click('#themeGrid .theme-swatch[data-theme="dark"]');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await page.getAttribute('html', 'data-dark'), '1');
  assert.equal((await saved).status(), 200);
  await screenshot(page, 'settings-page');
  await page.reload();
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');

  // A browser with nothing stored gets the theme from the server, on both pages.
  const fresh = await openPage(browser);
  try {
    await fresh.page.goto(server.url);
    await waitApp(fresh.page, 'workspace');
    assert.equal(await fresh.page.getAttribute('html', 'data-theme'), 'dark');
    await fresh.page.goto(server.url + 'settings');
    assert.equal(await fresh.page.getAttribute('html', 'data-theme'), 'dark');
    assert.deepEqual(fresh.errors, []);
  } finally {
    await fresh.context.close();
  }
  const prefs = fs.readFileSync(path.join(server.globalDir, 'ui_config.yml'), 'utf8');
  assert.match(prefs, /theme: "?dark"?/);

  // The language is saved and the page comes back in it; then back to Chinese.
  for (const [locale, title] of [['en-US', 'Settings'], ['zh-CN', '设置']]) {
    await Promise.all([page.waitForNavigation(), page.click(`.segmented [data-locale="${locale}"]`)]);
    await page.waitForFunction(() => document.documentElement.dataset.app === 'settings');
    assert.equal(await page.getAttribute('html', 'lang'), locale);
    assert.equal(await page.textContent('.settings-head h1'), title);
  }

  // Back to light for the pictures of the other tests.
  await page.click('#themeGrid .theme-swatch[data-theme="light"]');
  await page.waitForFunction(() => document.getElementById('settingsState').textContent !== '');
  await page.goto(server.url);
  await waitApp(page, 'workspace');
});

test('the clean export downloads a zip that unzip accepts, and reveal reports its outcome', async () => {
  const {page} = view;
  const rel = 'personal/post/入门';
  const docs = fs.readdirSync(path.join(post, '入门')).filter((f) => f.endsWith('.md'));
  await openDoc(page, `${rel}/${docs[0]}`);
  const download = page.waitForEvent('download');
  await page.click('.doc-pane:not([hidden]) .doc-more');
  await page.click('#contextMenu button[data-menu="export"]');
  const file = tmp.join('export.zip');
  const d = await download;
  assert.match(d.suggestedFilename(), /-clean\.zip$/);
  await d.saveAs(file);
  const r = spawnSync('unzip', ['-t', file], {encoding: 'utf8'});
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout, new RegExp(docs[0].replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));

  // Showing the document in the file manager names it to the server, and the page reports
  // the outcome (this machine may have no file manager: then its error text).
  const revealed = page.waitForResponse((res) => res.url().endsWith('/api/reveal'));
  await page.click('.doc-pane:not([hidden]) .doc-more');
  await page.click('#contextMenu button[data-menu="reveal"]');
  const res = await revealed;
  assert.deepEqual(JSON.parse(res.request().postData()), {path: `${rel}/${docs[0]}`});
  const body = await res.json();
  await page.waitForFunction((text) => document.getElementById('toast').textContent === text,
                             body.message || body.error);
});

test('a favourite and a manual tag survive a reload and a server restart', async () => {
  let {page} = view;
  const rel = 'personal/post/收藏测试.md';
  await writeDoc(page, rel, '# 收藏测试\n');
  await page.click('#docRefresh');
  await openDoc(page, rel);
  const pane = `.doc-pane[data-path="${rel}"]`;
  await page.click(`${pane} .doc-fav`);
  await page.waitForSelector(`#docFavList .fav-row[data-path="${rel}"]`);
  await page.click(`${pane} .doc-tag`);
  await page.waitForSelector('#promptDialog[open]');
  await page.fill('#promptInput', '旅行, 计划，旅行');
  await page.click('#promptOk');
  await page.waitForFunction((s) => document.querySelector(s + ' .doc-tags-list').textContent === '#旅行#计划',
                             pane);

  const check = async () => {
    await waitApp(page, 'workspace');
    await page.waitForSelector(`#docFavList .fav-row[data-path="${rel}"]`);
    await openDoc(page, rel);
    await page.waitForSelector(`${pane} .doc-fav.active`);
    await page.waitForFunction((s) => document.querySelector(s + ' .doc-tags-list').textContent === '#旅行#计划',
                               pane);
  };
  await page.reload();
  await check();

  await server.stop();
  server = await startServer(tmp);
  await page.goto(server.url);
  await check();
  // A removed favourite leaves the list.
  await page.click(`${pane} .doc-fav`);
  await page.waitForSelector(`#docFavList .fav-row[data-path="${rel}"]`, {state: 'detached'});
});
