// The setup screen and the vault manager: opening another vault by path reloads the page onto
// it, a nesting conflict shows the server's message, aliases and removal change the list, and
// the English locale turns both the page and the server's errors into English.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {openSession, closeSession, screenshot, waitApp, sampleRoot} from './support.mjs';

let tmp, server, browser, view;

before(async () => {
  ({tmp, server, browser, view} = await openSession('setup', {workspace: true}));
});

after(() => closeSession({tmp, server, browser, view}));

async function openSetupFromManager(page) {
  await page.click('#vaultSwitcher');
  await page.waitForSelector('#vaultManager[open] .vault-row');
  await page.click('#vaultOpenOther');
  await page.waitForSelector('#setupScreen:not([hidden])');
}

test('a folder inside the open vault is refused with the server\'s nesting message', async () => {
  const {page} = view;
  await openSetupFromManager(page);
  await page.fill('#setupPath', path.join(sampleRoot(server), 'personal'));
  await page.click('#setupOpen');
  await page.waitForSelector('#setupError:not([hidden])');
  const shown = await page.textContent('#setupError');
  assert.ok(shown.length > 0);
  assert.equal(shown, await serverNestingText(page));
  await screenshot(page, 'setup-nesting-conflict');
  await page.click('#setupClose');
});

// The message the server itself gives for the same request.
async function serverNestingText(page) {
  return page.evaluate((p) => fetch('/api/setup/open', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify({path: p})})
    .then((r) => r.json()).then((b) => b.error), path.join(sampleRoot(server), 'personal'));
}

test('another vault opened by path replaces the workspace after a reload', async () => {
  const {page} = view;
  const other = tmp.join('第二个仓库');
  await openSetupFromManager(page);
  await screenshot(page, 'setup-screen');
  await page.fill('#setupPath', other);
  await Promise.all([page.waitForNavigation(), page.click('#setupCreate')]);
  await waitApp(page, 'workspace');
  assert.equal(await page.textContent('#vaultName'), '第二个仓库');
  assert.ok(fs.statSync(path.join(other, '.tolv')).isDirectory());
  assert.equal(await page.$$eval('#docTree .tree-row', (r) => r.length), 0);
  await screenshot(page, 'workspace-empty-vault');
});

test('the vault manager lists both vaults, sets an alias and switches back', async () => {
  const {page} = view;
  await page.click('#vaultSwitcher');
  await page.waitForSelector('#vaultManager[open] .vault-row');
  const paths = await page.$$eval('#vaultList .vault-row', (r) => r.map((e) => e.dataset.path));
  assert.ok(paths.includes(sampleRoot(server)), paths.join(', '));
  assert.equal(await page.getAttribute('#vaultList .vault-row.current', 'data-path'), tmp.join('第二个仓库'));
  await screenshot(page, 'vault-manager');

  await page.click('#vaultList .vault-row.current .vault-alias');
  await page.waitForSelector('#promptDialog[open]');
  await page.fill('#promptInput', '  工作笔记 ');
  await page.click('#promptOk');
  await page.waitForSelector('#vaultManager[open] .vault-row');
  await page.waitForFunction(() => document.querySelector('#vaultList .vault-row.current .vault-name')
    ?.textContent.startsWith('工作笔记'));
  assert.equal(await page.textContent('#vaultName'), '工作笔记');

  const sampleRow = `#vaultList .vault-row[data-path="${sampleRoot(server)}"]`;
  await Promise.all([page.waitForNavigation(), page.click(`${sampleRow} .vault-switch`)]);
  await waitApp(page, 'workspace');
  const status = await page.evaluate(() => fetch('/api/setup/status').then((r) => r.json()));
  assert.equal(status.vault, sampleRoot(server));
  assert.equal(await page.textContent('#vaultName'), status.vault_name);

  // Removing the other vault from the list leaves its folder in place.
  await page.click('#vaultSwitcher');
  const otherRow = `#vaultList .vault-row[data-path="${tmp.join('第二个仓库')}"]`;
  await page.waitForSelector(otherRow);
  await page.click(`${otherRow} .vault-forget`);
  await page.waitForSelector('#confirmDialog[open]');
  await page.click('#confirmDialogOk');
  await page.waitForSelector(otherRow, {state: 'detached'});
  assert.ok(fs.existsSync(tmp.join('第二个仓库')));
  await page.click('#vaultManager .dialog-close');
});

test('a page left on a vault that another page switched away from reloads instead of writing', async () => {
  const {page} = view;
  const doc = 'personal/post/项目/菜园计划.md';
  const file = path.join(sampleRoot(server), doc);
  const before = fs.readFileSync(file, 'utf8');
  await page.click(`#docTree .tree-row[data-path="${doc}"]`);
  await page.waitForFunction((p) => window.TOLVTabs.active()?.path === p && window.TOLVTabs.active().ready, doc);
  const other = await view.context.newPage();
  await other.goto(server.url);
  await waitApp(other, 'workspace');
  const third = tmp.join('third');
  const reply = await other.evaluate((p) => fetch('/api/setup/open', {method: 'POST',
    headers: {'Content-Type': 'application/json'}, body: JSON.stringify({path: p})}).then((r) => r.json()), third);
  assert.equal(reply.switched, true);
  // The first request that names the old vault is refused and the page reloads: that may be
  // one of the page's own editor reports (every 500 ms, when its editors change) before the
  // save is even sent, so the wait starts before the edit.
  const reloaded = page.waitForNavigation();
  await page.click(`.doc-pane[data-path="${doc}"] .vditor-reset h1`);
  await page.keyboard.press('End');
  await page.keyboard.type('（过期页面）');
  await page.keyboard.press('Control+s');
  await reloaded;
  await waitApp(page, 'workspace');
  assert.equal(await page.evaluate(() => window.TOLVVaultListSeed.current), third);
  assert.equal(fs.readFileSync(file, 'utf8'), before, 'the stale page wrote into the closed vault');
  assert.ok(!fs.existsSync(path.join(third, doc)), 'the stale page wrote into the new vault');
  await other.close();
  // Back to the sample for the next test.
  await page.click('#vaultSwitcher');
  const sampleRow = `#vaultList .vault-row[data-path="${sampleRoot(server)}"]`;
  await page.waitForSelector(sampleRow);
  await Promise.all([page.waitForNavigation(), page.click(`${sampleRow} .vault-switch`)]);
  await waitApp(page, 'workspace');
});

test('English shows English page texts and English server errors', async () => {
  const {page} = view;
  await page.click('#btnLanguage');
  await Promise.all([page.waitForNavigation(), page.click('#contextMenu button[data-menu="en-US"]')]);
  await waitApp(page, 'workspace');
  assert.equal(await page.getAttribute('html', 'lang'), 'en-US');
  assert.equal(await page.textContent('#viewDocs .section-head h2'), 'Documents');
  assert.equal(await page.getAttribute('#docNewFile', 'title'), 'New document');
  await openSetupFromManager(page);
  assert.equal(await page.textContent('#setupOpen'), 'Open folder');
  await page.fill('#setupPath', path.join(sampleRoot(server), 'personal'));
  await page.click('#setupOpen');
  await page.waitForSelector('#setupError:not([hidden])');
  assert.equal(await page.textContent('#setupError'),
               'This directory is inside a vault. Open the containing vault or choose another location.');
  await screenshot(page, 'setup-english');
  // A failed save in English: the document vanished behind the page's back.
  await page.click('#setupClose');
  const doc = 'personal/post/项目/每周回顾.md';
  await page.click(`#docTree .tree-row[data-path="${doc}"]`);
  await page.waitForFunction((p) => window.TOLVTabs.active()?.path === p && window.TOLVTabs.active().ready, doc);
  fs.rmSync(path.join(sampleRoot(server), doc));
  await page.evaluate(() => window.TOLVTabs.active().save('manual'));
  await page.waitForSelector('#toast:not([hidden])');
  assert.match(await page.textContent('#toast'),
               /^Could not save the document: The document was deleted or moved\. Please reopen it\./);
  assert.ok(!fs.existsSync(path.join(sampleRoot(server), doc)), 'a save recreated a deleted document');
  await screenshot(page, 'workspace-english-save-error');
  // Closing the tab of text that could not be saved asks first; keeping it keeps the text.
  await page.click(`.doc-pane[data-path="${doc}"] .vditor-reset h1`);
  await page.keyboard.press('End');
  await page.keyboard.type(' kept');
  await page.click(`#tabBar .tab[data-path="${doc}"] .tab-close`);
  await page.waitForSelector('#confirmDialog[open]');
  assert.match(await page.textContent('#confirmDialogText'), /could not be saved/);
  await page.click('#confirmDialogCancel');
  assert.ok(await page.$(`#tabBar .tab[data-path="${doc}"]`), 'the tab closed and dropped its text');
  assert.match(await page.evaluate(() => window.TOLVTabs.active().getValue()), / kept/);
});
