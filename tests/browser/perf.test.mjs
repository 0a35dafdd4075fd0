// The cost of opening the workspace on a long document: the time from navigation to an
// editor that shows a 10,000-character document and takes input (the median of three loads
// without a browser cache), and the compressed size of the script the page loads, first
// without and then with the editor. The figures are printed and written to
// <build>/browser-figures.json.
import {test, before, after} from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {openSession, closeSession, screenshot, waitApp, binaryDir, sampleRoot} from './support.mjs';

const DOC = 'personal/post/长文档.md';
let tmp, server, browser, view;

before(async () => {
  ({tmp, server, browser, view} = await openSession('perf'));
});

after(() => closeSession({tmp, server, browser, view}));

function longDocument(chars) {
  const parts = ['# 长文档\n\n'];
  for (let i = 1; parts.join('').length < chars; i++) {
    parts.push(`## 第 ${i} 节\n\n`);
    parts.push('知识库里的一段文字，用来衡量编辑器打开长文档的速度。' +
               'A paragraph of mixed text with **bold**, `code` and a [link](https://example.com).\n\n');
    parts.push(`- 要点 ${i}.1\n- 要点 ${i}.2\n\n`);
  }
  return parts.join('').slice(0, chars);
}

// Sums the bytes that crossed the wire for the scripts of the page so far.
function scriptBytes(seen) {
  return [...seen.values()].filter((r) => r.type === 'Script' && r.done)
    .reduce((a, r) => a + r.encoded, 0);
}

test('navigation to an interactive editor on a 10,000-character document', async () => {
  const {page, context} = view;
  const text = longDocument(10000);
  assert.equal(text.length, 10000);
  // First visit: the workspace alone, without any document open.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', {cacheDisabled: true});
  const seen = new Map();
  cdp.on('Network.responseReceived', (e) => {
    seen.set(e.requestId, {type: e.type, url: e.response.url, encoded: 0, done: false,
                           gzip: /gzip/.test(e.response.headers['Content-Encoding'] ||
                                             e.response.headers['content-encoding'] || '')});
  });
  cdp.on('Network.loadingFinished', (e) => {
    const r = seen.get(e.requestId);
    if (r) { r.encoded = e.encodedDataLength; r.done = true; }
  });
  await page.goto(server.url);
  await waitApp(page, 'workspace');
  await page.waitForLoadState('networkidle');
  const firstLoad = scriptBytes(seen);
  const scripts = [...seen.values()].filter((r) => r.type === 'Script');
  assert.ok(scripts.length > 0);
  for (const r of scripts) assert.ok(r.gzip, `${r.url} was not compressed`);

  fs.writeFileSync(path.join(sampleRoot(server), DOC), text);
  // Three cold navigations (no browser cache); the median is the figure.
  const runs = [];
  for (let i = 0; i < 3; i++) {
    seen.clear();
    await page.goto('about:blank');
    await page.goto(server.url + '#doc=' + encodeURIComponent(DOC));
    await page.waitForFunction((p) => {
      const e = window.TOLVTabs && window.TOLVTabs.active();
      return e && e.path === p && e.ready;
    }, DOC, {timeout: 30000});
    runs.push(await page.evaluate(() => window.TOLVTabs.active().readyAt));
    await page.waitForLoadState('networkidle');
  }
  const ms = [...runs].sort((a, b) => a - b)[1];
  // Interactive: a key typed now lands in the document.
  await page.click(`.doc-pane[data-path="${DOC}"] .vditor-reset h1`);
  await page.keyboard.press('End');
  await page.keyboard.type('X');
  assert.match(await page.evaluate(() => window.TOLVTabs.active().getValue()), /^# 长文档X/);
  const withEditor = scriptBytes(seen);
  await screenshot(page, 'perf-long-document');
  const figures = {navigation_to_interactive_editor_ms: Math.round(ms),
                   runs_ms: runs.map(Math.round),
                   first_load_script_bytes_gzip: firstLoad,
                   load_with_editor_script_bytes_gzip: withEditor};
  fs.writeFileSync(path.join(binaryDir, 'browser-figures.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log('figures', JSON.stringify(figures));
  assert.ok(firstLoad < 3 * 1024 * 1024, `first load ${firstLoad} bytes of script`);
  assert.ok(ms < 10000, `editor took ${ms} ms`);
});
