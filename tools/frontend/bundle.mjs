// Builds the served vendor tree from the pinned npm packages: esbuild bundles of the
// libraries our scripts call, and the parts of Vditor's distribution (with its Lute engine,
// KaTeX, Mermaid and highlight.js) and of the two font packages that pages load.
// Usage: node bundle.mjs <node_modules> <out-dir> <list-file>
// Writes the tree below <out-dir> and, last, <list-file> with one "<file>\tvendor/<rel>" line
// per file for the embedding step; a failed run leaves no list file behind.
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {createRequire} from 'node:module';

const [modules, outDir, listFile] = process.argv.slice(2);
if (!modules || !outDir || !listFile) {
  console.error('usage: node bundle.mjs <node_modules> <out-dir> <list-file>');
  process.exit(2);
}
const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(modules, 'noop.js'));
const esbuild = require('esbuild');

fs.rmSync(listFile, {force: true});
fs.rmSync(outDir, {recursive: true, force: true});
fs.mkdirSync(outDir, {recursive: true});

function copy(from, rel) {
  const to = path.join(outDir, rel);
  fs.mkdirSync(path.dirname(to), {recursive: true});
  fs.copyFileSync(from, to);
}

function copyTree(from, rel, keep = () => true) {
  for (const entry of fs.readdirSync(from, {withFileTypes: true})) {
    const src = path.join(from, entry.name);
    const dst = path.posix.join(rel, entry.name);
    if (entry.isDirectory()) copyTree(src, dst, keep);
    else if (keep(dst)) copy(src, dst);
  }
}

// Bundles of the libraries our own scripts call.
for (const name of ['codemirror', 'i18next']) {
  esbuild.buildSync({
    entryPoints: [path.join(here, 'entries', name + '.js')],
    outfile: path.join(outDir, name + '.js'),
    bundle: true,
    minify: true,
    format: 'iife',
    target: ['chrome110'],
    legalComments: 'none',
    nodePaths: [modules],
    logLevel: 'warning',
  });
}

// Vditor loads <cdn>/dist/... on demand; serve its core with Lute, and at the places where it
// looks for them the renderers a note uses, from their own pinned packages.
const vditor = path.join(modules, 'vditor', 'dist');
const v = (rel) => path.join(vditor, rel);
const vd = (rel) => path.posix.join('vditor/dist', rel);
for (const rel of ['index.min.js', 'index.css', 'css/content-theme/light.css',
  'css/content-theme/dark.css', 'js/lute/lute.min.js', 'js/highlight.js/third-languages.js',
  'js/i18n/zh_CN.js', 'js/i18n/en_US.js', 'js/icons/ant.js', 'images/img-loading.svg']) {
  copy(v(rel), vd(rel));
}
const katex = path.join(modules, 'katex', 'dist');
for (const f of ['katex.min.js', 'katex.min.css']) copy(path.join(katex, f), vd('js/katex/' + f));
copy(path.join(katex, 'contrib', 'mhchem.min.js'), vd('js/katex/mhchem.min.js'));
copyTree(path.join(katex, 'fonts'), vd('js/katex/fonts'), (rel) => rel.endsWith('.woff2'));
copy(path.join(modules, 'mermaid', 'dist', 'mermaid.min.js'), vd('js/mermaid/mermaid.min.js'));
esbuild.buildSync({
  entryPoints: [path.join(here, 'entries', 'highlight.js')],
  outfile: path.join(outDir, vd('js/highlight.js/highlight.min.js')),
  bundle: true, minify: true, format: 'iife', target: ['chrome110'], legalComments: 'none',
  nodePaths: [modules], logLevel: 'warning',
});
for (const f of ['github.min.css', 'github-dark.min.css']) {
  copy(path.join(modules, 'highlight.js', 'styles', f), vd('js/highlight.js/styles/' + f));
}

// Fonts: the screen cut of LXGW WenKai and ZCOOL KuaiLe, woff2 only.
function copyFontCss(cssFile, rel, fontDir) {
  let css = fs.readFileSync(cssFile, 'utf8');
  // Keep only the woff2 source of every face.
  css = css.replace(/src:\s*([^;]*);/g, (whole, list) => {
    const woff2 = list.split(/,\s*(?=url\()/).find((s) => s.includes('.woff2'));
    return woff2 ? `src: ${woff2.trim()};` : whole;
  });
  const used = new Set();
  css = css.replace(/url\(\s*['"]?\.\/files\/([^'")]+)['"]?\s*\)/g, (whole, file) => {
    used.add(file);
    return `url('./${fontDir}/${file}')`;
  });
  for (const file of used) copy(path.join(path.dirname(cssFile), 'files', file), `fonts/${fontDir}/${file}`);
  fs.mkdirSync(path.join(outDir, 'fonts'), {recursive: true});
  fs.writeFileSync(path.join(outDir, 'fonts', rel), css);
}
copyFontCss(path.join(modules, 'lxgw-wenkai-screen-webfont', 'lxgwwenkaiscreen.css'), 'wenkai.css', 'wenkai');
copyFontCss(path.join(modules, '@fontsource', 'zcool-kuaile', 'index.css'), 'kuaile.css', 'kuaile');

const lines = [];
(function walk(dir, rel) {
  for (const entry of fs.readdirSync(dir, {withFileTypes: true}).sort((a, b) => a.name < b.name ? -1 : 1)) {
    const abs = path.join(dir, entry.name);
    const r = rel ? rel + '/' + entry.name : entry.name;
    if (entry.isDirectory()) walk(abs, r);
    else lines.push(`${abs}\tvendor/${r}`);
  }
})(outDir, '');
fs.writeFileSync(listFile + '.tmp', lines.join('\n') + '\n');
fs.renameSync(listFile + '.tmp', listFile);
