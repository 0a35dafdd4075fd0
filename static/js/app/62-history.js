// The history panel of the open document: its saved versions and this device's local
// history in one list, a preview of the chosen one and its restore; named versions; and the
// local history's retention settings with its space use, prune and removal of entries.
(function () {
  'use strict';
  var api = window.TOLVApi;
  var ui = window.TOLVUI;
  var t = window.TOLVLocale.t;
  var $ = ui.$;
  var KIND = 'doc';
  var MB = 1024 * 1024;
  // Local-history ids are 32 characters; version numbers are shorter.
  var ENTRY_ID = 32;
  // The server's request to confirm adopting this device's copy, in either language.
  var CONFIRM_TEXTS = ['请先确认是否用本机副本覆盖云端',
                       'Confirm before replacing cloud content with the local copy.'];

  var editor = null;
  var listing = null;
  var chosen = null;
  var seq = 0;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function size(n) {
    n = Number(n) || 0;
    if (n < 1024) return n + ' B';
    if (n < MB) return (n / 1024).toFixed(1) + ' KB';
    return (n / MB).toFixed(1) + ' MB';
  }
  function when(ms) { return new Date(Number(ms) || 0).toLocaleString(window.TOLVLocale.lang); }

  function labelOf(v) {
    if (v.label) return v.label;
    return v.named ? t('history.named') : t('history.auto');
  }

  function renderList() {
    var ul = $('historyList');
    ul.textContent = '';
    var versions = (listing && listing.versions) || [];
    // Newest first reads like a timeline.
    versions.slice().sort(function (a, b) { return b.ts - a.ts; }).forEach(function (v) {
      var li = el('li', 'history-row');
      li.dataset.id = v.id;
      li.tabIndex = 0;
      if (v.named) li.classList.add('named');
      if (v.conflict_copy) li.classList.add('conflict');
      if (chosen && chosen.id === v.id) li.classList.add('active');
      li.appendChild(el('span', 'history-when', when(v.ts)));
      li.appendChild(el('span', 'history-label', labelOf(v) + ' · ' + size(v.size)));
      li.addEventListener('click', function () { preview(v); });
      li.addEventListener('keydown', function (e) { if (e.key === 'Enter') preview(v); });
      ul.appendChild(li);
    });
    if (!versions.length) ul.appendChild(el('li', 'history-empty', t('history.none')));
  }

  function preview(v) {
    chosen = v;
    renderList();
    var mine = ++seq;
    $('historyPreviewLabel').textContent = when(v.ts) + ' · ' + labelOf(v);
    $('historyPreview').textContent = '';
    $('historyRestore').disabled = true;
    return api.get(api.query('/api/version', {kind: KIND, path: editor.path, id: v.id}))
      .then(function (r) {
        if (mine !== seq) return;
        $('historyPreview').textContent = (r && r.content) || '';
        $('historyRestore').disabled = false;
      }, function (err) {
        if (mine !== seq) return;
        $('historyPreview').textContent = err.message;
      });
  }

  function loadList() {
    chosen = null;
    $('historyPreview').textContent = '';
    $('historyPreviewLabel').textContent = t('history.pick');
    $('historyRestore').disabled = true;
    return api.get(api.query('/api/versions', {kind: KIND, path: editor.path})).then(function (r) {
      listing = r || {versions: []};
      renderList();
    }, function (err) {
      listing = {versions: []};
      renderList();
      ui.toast(err.message, 'error');
    });
  }

  function send(v, confirmCopy) {
    var body = {kind: KIND, path: editor.path, id: v.id};
    if (confirmCopy) {
      body.confirm_conflict_copy = true;
      body.current_hash = (listing && listing.current && listing.current.hash) || '';
    }
    return api.post('/api/version/restore', body);
  }

  // Restores the chosen version into the document; a conflict copy replaces what the cloud
  // holds, so it is adopted only after the user says so, and only while the document is
  // still what the listing showed (the server checks `current_hash`).
  function restore() {
    var v = chosen;
    if (!v || !editor) return Promise.resolve();
    var ed = editor;
    var ask = v.conflict_copy
      ? ui.confirm(t('history.adoptCopy'), {ok: t('history.adoptOk'), danger: true})
      : ui.confirm(t('history.restoreConfirm', {when: when(v.ts)}), {ok: t('history.restore')});
    return ask.then(function (yes) {
      if (!yes) return null;
      // Keystrokes not yet saved become a version of their own before they are replaced.
      return Promise.resolve(ed.flush && ed.flush()).then(function () {
        return send(v, !!v.conflict_copy).catch(function (err) {
          var text = err && err.body && err.body.error;
          if (err.status !== 400 || v.conflict_copy || CONFIRM_TEXTS.indexOf(text) < 0) throw err;
          return ui.confirm(t('history.adoptCopy'), {ok: t('history.adoptOk'), danger: true})
            .then(function (again) { return again ? send(v, true) : null; });
        });
      }).then(function (reply) {
        if (!reply) return null;
        ui.toast(t('history.restored'));
        return ed.reload().catch(function () {}).then(loadList);
      }, function (err) {
        ui.toast(err.message, 'error');
        // A refused conflict copy (409) means the listing is stale.
        if (err.status === 409) return loadList();
      });
    });
  }

  function saveNamed() {
    if (!editor) return Promise.resolve();
    var ed = editor;
    return ui.prompt({title: t('history.saveNamed'), desc: t('history.nameDesc'), value: ''})
      .then(function (label) {
        if (label === null) return null;
        return Promise.resolve(ed.flush && ed.flush()).then(function () {
          return api.post('/api/version/save', {kind: KIND, path: ed.path, label: label.trim()});
        }).then(function () {
          ui.toast(t('history.savedNamed'));
          return loadList();
        }, function (err) { ui.toast(err.message, 'error'); });
      });
  }

  // The local history as a whole: settings, space use and the entries.
  function loadLocal() {
    return api.get('/api/local-history').then(function (r) {
      r = r || {};
      var p = r.policy || {};
      $('historyMaxMb').value = p.max_bytes ? Math.max(1, Math.round(p.max_bytes / MB)) : '';
      $('historyDays').value = p.days || '';
      $('historyPerFile').value = p.per_file || '';
      $('historyUsed').textContent = t('history.used', {used: size(r.used_bytes),
                                                        max: size(p.max_bytes)});
      var ul = $('historyEntries');
      ul.textContent = '';
      (r.entries || []).slice().reverse().forEach(function (e) {
        var li = el('li', 'history-entry');
        li.dataset.id = e.id;
        var text = el('span', 'history-entry-text', e.name + ' · ' + size(e.bytes) + ' · ' +
                      new Date(e.created).toLocaleString(window.TOLVLocale.lang));
        li.appendChild(text);
        if (!e.pinned) {
          var b = el('button', 'button small quiet', t('history.remove'));
          b.type = 'button';
          b.addEventListener('click', function () { removeEntry(e); });
          li.appendChild(b);
        } else {
          li.appendChild(el('span', 'hint', t('history.pinned')));
        }
        ul.appendChild(li);
      });
      if (!(r.entries || []).length) ul.appendChild(el('li', 'history-empty', t('history.noLocal')));
    }, function (err) { $('historyUsed').textContent = err.message; });
  }

  function removeEntry(e) {
    return ui.confirm(t('history.removeConfirm', {name: e.name}), {ok: t('history.remove'), danger: true})
      .then(function (yes) {
        if (!yes) return null;
        return api.post('/api/local-history/remove', {id: e.id}).then(function () {
          return Promise.all([loadLocal(), editor ? loadList() : null]);
        }, function (err) { ui.toast(err.message, 'error'); });
      });
  }

  function savePolicy(e) {
    e.preventDefault();
    var mb = Number($('historyMaxMb').value), days = Number($('historyDays').value);
    var per = Number($('historyPerFile').value);
    if (!(mb >= 1) || !(days >= 1 && days <= 36500) || !(per >= 1) ||
        [mb, days, per].some(function (n) { return Math.floor(n) !== n; })) {
      ui.toast(t('history.badPolicy'), 'error');
      return Promise.resolve();
    }
    return api.post('/api/local-history/policy', {max_bytes: mb * MB, days: days, per_file: per})
      .then(function () { ui.toast(t('history.policySaved')); return loadLocal(); },
            function (err) { ui.toast(err.message, 'error'); });
  }

  function prune() {
    return api.post('/api/local-history/prune', {}).then(function () {
      ui.toast(t('history.pruned'));
      return Promise.all([loadLocal(), editor ? loadList() : null]);
    }, function (err) { ui.toast(err.message, 'error'); });
  }

  function show(ed) {
    editor = ed || window.TOLVTabs.active();
    if (!editor) return Promise.resolve();
    var name = editor.title ? editor.title() : editor.path;
    $('historyTitle').textContent = t('history.titleOf', {name: name});
    var dlg = $('historyPanel');
    if (!dlg.open) dlg.showModal();
    dlg.dataset.loading = '1';
    return Promise.all([loadList(), loadLocal()]).then(function () { delete dlg.dataset.loading; });
  }

  $('historyRestore').addEventListener('click', restore);
  $('historySaveVersion').addEventListener('click', saveNamed);
  $('historyPolicy').addEventListener('submit', savePolicy);
  $('historyPrune').addEventListener('click', prune);
  window.TOLVHistory = {show: show};
})();
