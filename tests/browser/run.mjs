// Runs every *.test.mjs of this folder with node's test runner. Fails when there is none:
// the runner itself would report success for an empty run.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const files = fs.readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort()
  .map((f) => path.join(here, f));
if (!files.length) {
  console.error(`no browser test files (*.test.mjs) in ${here}`);
  process.exit(1);
}
if (!['/usr/bin/chromium', '/usr/bin/chromium-browser'].some((p) => fs.existsSync(p))) {
  console.error('chromium is not installed (scripts/setup.sh installs it)');
  process.exit(1);
}
// The timing tests run alone after the others, so that no other browser shares the CPU.
const timing = files.filter((f) => path.basename(f).startsWith('perf'));
const rest = files.filter((f) => !timing.includes(f));
let status = 0;
for (const group of [rest, timing]) {
  if (!group.length) continue;
  const r = spawnSync(process.execPath, ['--test', '--test-reporter=tap', '--test-concurrency=4', ...group],
                      {stdio: 'inherit'});
  if (r.status !== 0) status = 1;
}
process.exit(status);
