// File actions that reach past the page: showing an entry or the vault folder in the system
// file manager, opening an attachment with its default application, downloading a clean
// export of the vault, and the move dialog over the vaults and folders a note can go to.
(function () {
  'use strict';
  var api = window.TOLVApi;
  var ui = window.TOLVUI;
  var t = window.TOLVLocale.t;
  var $ = ui.$;
  var ROOT = 'personal/post';

  function say(p) {
    return p.then(function (r) { if (r && r.message) ui.toast(r.message); return r; },
                  function (err) { ui.toast(err.message, 'error'); return null; });
  }
  function revealEntry(path) { return say(api.post('/api/reveal', {path: path})); }
  function revealVault() { return say(api.post('/api/vault/reveal', {})); }
  function openAttachment(href) { return say(api.post('/api/open-file', {href: href})); }

  // The file name the server offers in Content-Disposition (plain or RFC 2231 form).
  function dispositionName(header) {
    var h = header || '';
    var star = /filename\*\s*=\s*([^']*)'[^']*'([^;]+)/i.exec(h);
    if (star) { try { return decodeURIComponent(star[2].trim()); } catch (e) {} }
    var plain = /filename\s*=\s*("((?:[^"\\]|\\.)*)"|[^;]+)/i.exec(h);
    if (plain) return (plain[2] !== undefined ? plain[2].replace(/\\(.)/g, '$1') : plain[1]).trim();
    return 'vault-clean.zip';
  }

  // The export streams a zip from a POST; the page turns the stream into a download.
  function exportClean(root) {
    root = root || (window.TOLVVaultListSeed || {}).current || '';
    ui.toast(t('files.exporting'));
    return fetch('/api/setup/export-clean', {
      method: 'POST', credentials: 'same-origin', cache: 'no-store',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({path: root})
    }).then(function (res) {
      if (!res.ok) {
        return res.json().catch(function () { return {}; }).then(function (b) {
          throw new Error((b && b.error) || ('HTTP ' + res.status));
        });
      }
      var name = dispositionName(res.headers.get('Content-Disposition'));
      return res.blob().then(function (blob) {
        var url = URL.createObjectURL(blob);
        var a = document.createElement('a');
        a.href = url;
        a.download = name;
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
        ui.toast(t('files.exported', {name: name}));
        return name;
      });
    }).catch(function (err) { ui.toast(err.message, 'error'); return null; });
  }

  function docMenu(ed, anchor) {
    var r = anchor.getBoundingClientRect();
    ui.menu(r.left - 150, r.bottom + 4, [
      {id: 'history', label: t('history.title'), action: function () { window.TOLVHistory.show(ed); }},
      {id: 'move', label: t('tree.moveTo'), action: function () {
        if (window.TOLVTree.has(ed.path)) window.TOLVTree.moveWithDialog(ed.path);
      }},
      {id: 'reveal', label: t('files.reveal'), action: function () { revealEntry(ed.path); }},
      'sep',
      {id: 'revealVault', label: t('files.revealVault'), action: revealVault},
      {id: 'export', label: t('files.export'), action: function () { exportClean(); }}
    ]);
  }

  // moveDialog(path, name) resolves to {vault, current, dir} or null when cancelled.
  function moveDialog(path, name) {
    var dlg = $('moveDialog');
    var select = $('moveVault');
    var tree = $('moveTree');
    var err = $('moveError');
    var chosen = ROOT;
    var vaults = [];
    $('moveTitle').textContent = t('tree.moveTitle', {name: name});
    err.hidden = true;
    select.textContent = '';
    tree.textContent = '';

    function fail(e) { err.textContent = e.message; err.hidden = false; }
    function pick(dir) {
      chosen = dir;
      tree.querySelectorAll('.move-node').forEach(function (b) {
        b.classList.toggle('active', b.dataset.path === dir);
      });
    }
    function node(label, dir, depth) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'move-node';
      b.dataset.path = dir;
      b.style.paddingLeft = (10 + depth * 16) + 'px';
      b.innerHTML = '<svg class="icon"><use href="#i-folder"></use></svg>';
      b.appendChild(document.createTextNode(label));
      // An entry cannot go into itself.
      b.disabled = dir === path || dir.indexOf(path + '/') === 0;
      b.addEventListener('click', function () { pick(dir); });
      return b;
    }
    function renderTree(nodes, depth) {
      (nodes || []).forEach(function (n) {
        if (n.type !== 'dir') return;
        tree.appendChild(node(n.name, n.path, depth));
        renderTree(n.children, depth + 1);
      });
    }
    function loadTree() {
      tree.textContent = '';
      err.hidden = true;
      tree.appendChild(node(t('tree.moveRoot'), ROOT, 0));
      pick(ROOT);
      return api.get(api.query('/api/move/tree', {vault: select.value})).then(function (r) {
        renderTree((r && r.tree) || [], 1);
        pick(ROOT);
      }, fail);
    }

    var loaded = api.get('/api/move/targets').then(function (r) {
      vaults = (r && r.vaults) || [];
      vaults.forEach(function (v) {
        var o = document.createElement('option');
        o.value = v.path;
        o.textContent = v.name + (v.current ? ' · ' + t('move.current') : '') +
                        (v.available ? '' : ' · ' + (v.reason || t('move.unavailable')));
        o.disabled = !v.available;
        if (v.current) o.selected = true;
        select.appendChild(o);
      });
      return loadTree();
    }, fail);
    select.onchange = loadTree;

    return new Promise(function (resolve) {
      function done(v) {
        $('moveOk').onclick = null;
        $('moveCancel').onclick = null;
        dlg.onclose = null;
        if (dlg.open) dlg.close();
        resolve(v);
      }
      $('moveOk').onclick = function () {
        loaded.then(function () {
          var v = vaults.find(function (x) { return x.path === select.value; });
          if (!v) return;
          done({vault: v.path, current: !!v.current, dir: chosen});
        });
      };
      $('moveCancel').onclick = function () { done(null); };
      dlg.onclose = function () { done(null); };
      dlg.showModal();
    });
  }

  // Links to attachment files open with the system's application instead of the page.
  document.addEventListener('click', function (e) {
    var a = e.target.closest && e.target.closest('.doc-pane a[href]');
    if (!a) return;
    var href = a.getAttribute('href') || '';
    var rel = href.replace(/^\.\.?\//, '').replace(/^(\.\.\/)+/, '');
    if (!/^\/?attachments\/files\//.test(rel)) return;
    e.preventDefault();
    openAttachment(decodeURIComponent(rel.replace(/^\//, '')));
  }, true);

  window.TOLVFiles = {revealEntry: revealEntry, revealVault: revealVault, openAttachment: openAttachment,
                      exportClean: exportClean, docMenu: docMenu, moveDialog: moveDialog,
                      dispositionName: dispositionName};
})();
