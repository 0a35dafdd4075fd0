// A start without an open vault: the setup screen comes first and says why (here the named
// vault lies inside another one), a new vault is created from it, and the sample vault opens
// from the same screen later.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {openSession, closeSession, screenshot, waitApp, sampleRoot} from './support.mjs';

let tmp, server, browser, view;

before(async () => {
  ({tmp, server, browser, view} = await openSession('first-start', {
    prepare: (t) => {
      fs.mkdirSync(t.join('outer', '.tolv'), {recursive: true});
      fs.mkdirSync(t.join('outer', 'inner'), {recursive: true});
    },
    env: (t) => ({TOLV_VAULT: t.join('outer', 'inner')}),
  }));
});

after(() => closeSession({tmp, server, browser, view}));

test('the setup screen shows the start-up conflict and creates the first vault', async () => {
  const {page} = view;
  await page.goto(server.url);
  await waitApp(page, 'setup');
  assert.equal(await page.isVisible('#workspace'), false);
  assert.equal(await page.isVisible('#setupClose'), false, 'nothing to go back to without a vault');
  const status = await page.evaluate(() => fetch('/api/setup/status').then((r) => r.json()));
  assert.equal(await page.textContent('#setupError'), status.nesting_conflict.error);
  await screenshot(page, 'setup-at-start');

  await page.click('#setupCreate');
  assert.equal(await page.isVisible('#setupError'), true, 'an empty path was sent');
  const fresh = tmp.join('笔记');
  await page.fill('#setupPath', fresh);
  await Promise.all([page.waitForNavigation(), page.click('#setupCreate')]);
  await waitApp(page, 'workspace');
  assert.ok(fs.statSync(path.join(fresh, '.tolv')).isDirectory());
  assert.equal(await page.textContent('#vaultName'), '笔记');
});

test('the sample vault opens from the setup screen', async () => {
  const {page} = view;
  await page.click('#vaultSwitcher');
  await page.click('#vaultOpenOther');
  await Promise.all([page.waitForNavigation(), page.click('#setupSample')]);
  await waitApp(page, 'workspace');
  const status = await page.evaluate(() => fetch('/api/setup/status').then((r) => r.json()));
  assert.equal(status.vault, sampleRoot(server));
  assert.ok(await page.$('#docTree .tree-row[data-path="personal/post/入门"]'));
});
