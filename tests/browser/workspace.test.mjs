// The workspace on a fresh configuration home: the sample vault, its tree, a document that
// renders every kind of block, and typing that reaches the file on disk.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {openSession, closeSession, screenshot, waitApp, eventually, sampleRoot} from './support.mjs';

const DOC = 'personal/post/入门/用 Markdown 写作.md';
let tmp, server, browser, view;

before(async () => {
  ({tmp, server, browser, view} = await openSession('workspace'));
});

after(() => closeSession({tmp, server, browser, view}));

test('a fresh configuration home shows the sample vault and its tree', async () => {
  const {page} = view;
  await page.goto(server.url);
  await waitApp(page, 'workspace');
  const status = await page.evaluate(() => fetch('/api/setup/status').then((r) => r.json()));
  assert.equal(status.sample_locale, 'zh-CN');
  assert.equal(await page.textContent('#vaultName'), status.vault_name);
  const rows = await page.$$eval('#docTree .tree-row', (els) =>
    els.map((e) => [e.dataset.type, e.dataset.path]));
  const paths = rows.map((r) => r[1]);
  for (const p of ['personal/post/入门', 'personal/post/项目', DOC, 'personal/post/项目/菜园计划.md']) {
    assert.ok(paths.includes(p), `tree lacks ${p}: ${paths.join(', ')}`);
  }
  // Folders come before the documents of their level.
  assert.equal(rows[0][0], 'dir');
  await screenshot(page, 'workspace-tree');
});

test('a document renders its heading, table, code, formula and diagram', async () => {
  const {page, errors} = view;
  await page.click(`#docTree .tree-row[data-path="${DOC}"]`);
  await page.waitForFunction((p) => window.TOLVTabs.active()?.path === p && window.TOLVTabs.active().ready, DOC);
  const pane = `.doc-pane[data-path="${DOC}"]`;
  await page.waitForSelector(`${pane} .vditor-reset h1`);
  assert.match(await page.textContent(`${pane} .vditor-reset h1`), /用 Markdown 写作/);
  assert.ok(await page.$(`${pane} .vditor-reset table td`), 'no table');
  await page.waitForSelector(`${pane} .vditor-reset .katex`, {timeout: 15000});
  await page.waitForSelector(`${pane} .vditor-reset code.hljs, ${pane} .vditor-reset .hljs`, {timeout: 15000});
  await page.waitForSelector(`${pane} .vditor-reset .language-mermaid svg`, {timeout: 20000});
  assert.equal(await page.$$eval('#tabBar .tab', (t) => t.length), 1);
  assert.equal(await page.getAttribute('#tabBar .tab.active', 'data-path'), DOC);
  await screenshot(page, 'workspace-document');
  await page.evaluate((sel) => document.querySelector(sel)?.scrollIntoView({block: 'center'}),
                      `${pane} .vditor-reset .language-mermaid`);
  await screenshot(page, 'workspace-document-formula-diagram');
  assert.deepEqual(errors, []);
});

test('typed text is saved to disk with Ctrl+S and is there after a reload', async () => {
  const {page} = view;
  const file = path.join(sampleRoot(server), DOC);
  const before = fs.readFileSync(file, 'utf8');
  const pane = `.doc-pane[data-path="${DOC}"]`;
  await page.click(`${pane} .vditor-reset h1`);
  await page.keyboard.press('End');
  await page.keyboard.type('（浏览器测试）');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.TOLVTabs.active().status === 'saved' &&
                                   !window.TOLVTabs.active().pendingSave());
  const text = fs.readFileSync(file, 'utf8');
  assert.notEqual(text, before);
  assert.match(text.split('\n')[0], /^# 用 Markdown 写作（浏览器测试）/);
  assert.match(text, /## 表格/);
  assert.match(text, /```mermaid/);
  await page.reload();
  await waitApp(page, 'workspace');
  await page.waitForFunction((p) => window.TOLVTabs.active()?.path === p && window.TOLVTabs.active().ready, DOC);
  assert.match(await page.textContent(`${pane} .vditor-reset h1`), /（浏览器测试）/);
});

test('auto-save writes a change without Ctrl+S, and the source view shows the file text', async () => {
  const {page} = view;
  const file = path.join(sampleRoot(server), DOC);
  const pane = `.doc-pane[data-path="${DOC}"]`;
  await page.click(`${pane} .vditor-reset h1`);
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  await eventually(() => /（浏览器测试）!$/.test(fs.readFileSync(file, 'utf8').split('\n')[0]),
                   10000, 'the auto-save');
  await page.waitForFunction(() => window.TOLVTabs.active().status === 'saved' &&
                                   !window.TOLVTabs.active().pendingSave());
  await page.click(`${pane} .doc-mode`);
  await page.waitForSelector(`${pane} .doc-source .cm-content`);
  const shown = await page.evaluate(() => window.TOLVTabs.active().getValue());
  assert.equal(shown, fs.readFileSync(file, 'utf8'));
  await screenshot(page, 'workspace-source-view');
  await page.click(`${pane} .doc-mode`);
  assert.equal(await page.evaluate(() => window.TOLVTabs.active().isDirty()), false);
});

test('the tabs of the last visit come back after a reload, the active one shown', async () => {
  const {page} = view;
  const second = 'personal/post/阅读/间隔重复.md';
  await page.click(`#docTree .tree-row[data-path="${second}"]`);
  await page.waitForFunction((p) => window.TOLVTabs.active()?.path === p && window.TOLVTabs.active().ready, second);
  await page.reload();
  await waitApp(page, 'workspace');
  await page.waitForFunction(() => document.querySelectorAll('#tabBar .tab').length === 2 &&
                                   window.TOLVTabs.editors().every((e) => e.ready));
  assert.equal(await page.getAttribute('#tabBar .tab.active', 'data-path'), second);
  assert.deepEqual(await page.$$eval('#tabBar .tab', (t) => t.map((e) => e.dataset.path)), [DOC, second]);
  const visible = await page.$$eval('.doc-pane', (panes) =>
    panes.filter((p) => !p.hidden).map((p) => p.dataset.path));
  assert.deepEqual(visible, [second]);
  assert.equal(await page.getAttribute('#docTree .tree-row.selected', 'data-path'), second);
  await screenshot(page, 'workspace-two-tabs');
});

test('the page reports its open documents with ready hashes, and reads name the page as their editor', async () => {
  const {page} = view;
  const reports = [];
  const reads = [];
  const onRequest = (req) => {
    const u = new URL(req.url());
    if (u.pathname === '/api/editor-checkpoint') reports.push({body: JSON.parse(req.postData()), headers: req.headers()});
    if (u.pathname === '/api/doc' && req.method() === 'GET') reads.push(req.headers());
  };
  page.on('request', onRequest);
  await page.reload();
  await waitApp(page, 'workspace');
  await page.waitForFunction(() => window.TOLVTabs.editors().length === 2 &&
                                   window.TOLVTabs.editors().every((e) => e.ready));
  const files = await page.evaluate(() => window.TOLVTabs.editors().map((e) => e.path).sort());
  await eventually(() => reports.some((r) => Object.keys(r.body.editor_ready).length === 2), 10000,
                   'a report with both documents ready');
  page.off('request', onRequest);
  const last = reports.findLast((r) => Object.keys(r.body.editor_ready).length === 2);
  assert.match(last.body.editor_id, /^[0-9a-f]{64}$/);
  assert.deepEqual(last.body.paths, files);
  assert.deepEqual(last.body.checkpoints, []);
  assert.equal(last.headers['x-tolv-vault'], await page.evaluate(() => window.TOLV_VAULT_TOKEN));
  for (const p of files) {
    const sha = crypto.createHash('sha256').update(fs.readFileSync(path.join(sampleRoot(server), p))).digest('hex');
    assert.equal(last.body.editor_ready[p], sha, p);
  }
  // Reports and reads share one rising sequence under one identity.
  const seqs = reports.map((r) => r.body.editor_seq);
  assert.deepEqual([...seqs].sort((a, b) => a - b), seqs);
  assert.ok(reads.length >= 2);
  for (const h of reads) {
    assert.equal(h['x-sync-editor'], last.body.editor_id);
    assert.match(h['x-sync-editor-sequence'], /^\d+$/);
  }
});
