// The document tree changes the disk: documents and folders created, renamed, moved and
// deleted from the sidebar land (or vanish) in the vault folder, and deleted ones land in the
// trash rather than being lost.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {openSession, closeSession, screenshot, waitApp, sampleRoot} from './support.mjs';

let tmp, server, browser, view, post;

before(async () => {
  ({tmp, server, browser, view} = await openSession('tree', {workspace: true}));
  post = path.join(sampleRoot(server), 'personal', 'post');
});

after(() => closeSession({tmp, server, browser, view}));

const row = (p) => `#docTree .tree-row[data-path="${p}"]`;

async function answerPrompt(page, text) {
  await page.waitForSelector('#promptDialog[open]');
  await page.fill('#promptInput', text);
  await page.click('#promptOk');
  await page.waitForSelector('#promptDialog', {state: 'hidden'});
}

async function menu(page, target, item) {
  await page.click(target, {button: 'right'});
  await page.click(`#contextMenu button[data-menu="${item}"]`);
}

test('a folder is created, renamed and deleted with the typed confirmation', async () => {
  const {page} = view;
  await page.click('#docNewDir');
  await answerPrompt(page, '草稿');
  await page.waitForSelector(row('personal/post/草稿'));
  assert.ok(fs.statSync(path.join(post, '草稿')).isDirectory());

  await menu(page, row('personal/post/草稿'), 'rename');
  await answerPrompt(page, '旧稿');
  await page.waitForSelector(row('personal/post/旧稿'));
  assert.ok(!fs.existsSync(path.join(post, '草稿')));
  assert.ok(fs.statSync(path.join(post, '旧稿')).isDirectory());

  await menu(page, row('personal/post/旧稿'), 'newDoc');
  await answerPrompt(page, '片段');
  await page.waitForFunction(() => window.TOLVTabs.active()?.ready);
  assert.equal(fs.readFileSync(path.join(post, '旧稿', '片段.md'), 'utf8'), '# 片段\n\n');

  // A wrong confirmation keeps the dialog open and deletes nothing.
  await menu(page, row('personal/post/旧稿'), 'delete');
  await page.waitForSelector('#promptDialog[open]');
  await page.fill('#promptInput', 'delete');
  await page.click('#promptOk');
  assert.equal(await page.isVisible('#promptError'), true);
  await screenshot(page, 'tree-delete-folder-confirmation');
  assert.ok(fs.existsSync(path.join(post, '旧稿', '片段.md')));
  await page.fill('#promptInput', 'DELETE');
  await page.click('#promptOk');
  await page.waitForSelector(row('personal/post/旧稿'), {state: 'detached'});
  assert.ok(!fs.existsSync(path.join(post, '旧稿')));
  // Its open document closed with it.
  assert.equal(await page.$(`#tabBar .tab[data-path^="personal/post/旧稿/"]`), null);
});

test('a document is created, renamed with its tab following, moved and deleted to the trash', async () => {
  const {page} = view;
  await page.click('#docNewFile');
  await answerPrompt(page, '购物清单');
  const created = 'personal/post/购物清单.md';
  await page.waitForSelector(row(created));
  await page.waitForFunction((p) => window.TOLVTabs.active()?.path === p && window.TOLVTabs.active().ready, created);
  assert.equal(fs.readFileSync(path.join(post, '购物清单.md'), 'utf8'), '# 购物清单\n\n');

  // A name already taken is refused before anything is written.
  await page.click('#docNewFile');
  await page.waitForSelector('#promptDialog[open]');
  await page.fill('#promptInput', '购物清单');
  await page.click('#promptOk');
  assert.equal(await page.isVisible('#promptError'), true);
  await page.click('#promptCancel');

  await menu(page, row(created), 'rename');
  await answerPrompt(page, '采购');
  const renamed = 'personal/post/采购.md';
  await page.waitForSelector(row(renamed));
  assert.ok(!fs.existsSync(path.join(post, '购物清单.md')));
  assert.ok(fs.existsSync(path.join(post, '采购.md')));
  assert.equal(await page.getAttribute('#tabBar .tab.active', 'data-path'), renamed);

  // Saving after the rename writes the new file, never the old name again.
  await page.evaluate(() => window.TOLVTabs.active().save('manual'));
  assert.ok(!fs.existsSync(path.join(post, '购物清单.md')));

  // The move dialog lists this vault's folders; the chosen one receives the document.
  await menu(page, row(renamed), 'move');
  await page.waitForSelector('#moveDialog[open] #moveTree .move-node[data-path="personal/post/项目"]');
  assert.equal(await page.$eval('#moveVault', (s) => s.selectedOptions[0]?.value), sampleRoot(server));
  await page.click('#moveTree .move-node[data-path="personal/post/项目"]');
  await page.click('#moveOk');
  await page.waitForSelector('#moveDialog', {state: 'hidden'});
  const moved = 'personal/post/项目/采购.md';
  await page.waitForSelector(row(moved));
  assert.ok(fs.existsSync(path.join(post, '项目', '采购.md')));
  assert.equal(await page.getAttribute('#tabBar .tab.active', 'data-path'), moved);
  await screenshot(page, 'tree-after-move');

  await menu(page, row(moved), 'delete');
  await page.waitForSelector('#confirmDialog[open]');
  await page.click('#confirmDialogOk');
  await page.waitForSelector(row(moved), {state: 'detached'});
  assert.ok(!fs.existsSync(path.join(post, '项目', '采购.md')));
  const trash = path.join(sampleRoot(server), '.trash');
  assert.ok(fs.existsSync(trash) && fs.readdirSync(trash, {recursive: true}).some((f) => String(f).endsWith('采购.md')),
            'the deleted document is not in the trash');
  assert.equal(await page.$('#tabBar .tab'), null, 'the tab of the deleted document stayed open');
});

test('dragging a document between siblings stores the folder order', async () => {
  const {page} = view;
  await page.waitForSelector(row('personal/post/项目/每周回顾.md'));
  const files = async () => page.$$eval('#docTree .tree-row.is-file', (els) =>
    els.map((e) => e.dataset.path).filter((p) => p.startsWith('personal/post/项目/')));
  const order = await files();
  const [first, second] = order;
  const box = await page.locator(row(second)).boundingBox();
  await page.dragAndDrop(row(first), row(second), {targetPosition: {x: 20, y: box.height - 3}});
  await page.waitForFunction((f) => {
    const l = [...document.querySelectorAll('#docTree .tree-row.is-file')].map((e) => e.dataset.path)
      .filter((p) => p.startsWith('personal/post/项目/'));
    return l[1] === f;
  }, first);
  const names = JSON.parse(fs.readFileSync(path.join(post, '项目', '.tolvorder.json'), 'utf8'));
  assert.ok(names.indexOf(path.basename(second)) >= 0 &&
            names.indexOf(path.basename(second)) < names.indexOf(path.basename(first)),
            JSON.stringify(names));
  // The order survives a reload: the server lists the folder in it.
  await page.reload();
  await waitApp(page, 'workspace');
  assert.deepEqual(await files(), [second, first, ...order.slice(2)]);
});

test('the tree works from the keyboard', async () => {
  const {page} = view;
  const dir = 'personal/post/入门';
  await page.focus(row(dir));
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.getAttribute(row(dir), 'aria-expanded'), 'false');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.getAttribute(row(dir), 'aria-expanded'), 'true');
  await page.keyboard.press('ArrowDown');
  const child = await page.evaluate(() => document.activeElement.dataset.path);
  assert.ok(child.startsWith(dir + '/'), child);
  await page.keyboard.press('Enter');
  await page.waitForFunction((p) => window.TOLVTabs.active()?.path === p && window.TOLVTabs.active().ready, child);
  await page.focus(row(child));
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.path), dir);
});
