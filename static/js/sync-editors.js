// The page's side of the editor registry: the editor identity of this page, the sequence
// numbers of its reads and reports, and the checkpoint loop that tells the server twice a
// second which documents the page has open and hands over an editor's text when the server
// holds one of them. With data-local-presence (a page without cloud editor sync) the reports
// go to the vault API's checkpoint route.
(function () {
  'use strict';
  var script = document.currentScript;
  var localPresence = !!(script && script.hasAttribute('data-local-presence'));
  var state = window.TOLVState || {};
  var ID_KEY = 'tolv-sync-editor-view';
  var SEQ_KEY = 'tolv-sync-editor-sequence';
  var INTERVAL_MS = 500;
  var popout = window.TOLV_POPOUT === 'vault-manager';

  function session(get, key, value) {
    try {
      if (get) return window.sessionStorage.getItem(key);
      window.sessionStorage.setItem(key, value);
    } catch (e) {}
    return null;
  }

  function isReload() {
    try {
      var nav = performance.getEntriesByType('navigation')[0];
      return !!nav && nav.type === 'reload';
    } catch (e) { return false; }
  }

  // The page's identity: 32 random bytes in hex, kept across a reload of this tab only.
  var editorId = (function () {
    var stored = session(true, ID_KEY);
    if (isReload() && stored && /^[0-9a-f]{64}$/.test(stored)) return stored;
    var bytes = new Uint8Array(32);
    window.crypto.getRandomValues(bytes);
    var id = Array.from(bytes).map(function (b) { return b.toString(16).padStart(2, '0'); }).join('');
    session(false, ID_KEY, id);
    return id;
  })();

  function nextSeq() {
    var n = Number(session(true, SEQ_KEY));
    if (!Number.isSafeInteger(n) || n < 0) n = 0;
    n += 1;
    session(false, SEQ_KEY, String(n));
    return n;
  }

  var readsInFlight = 0;
  // Runs one read of an editor's content with the reading editor's headers. Reports wait for
  // reads: a read carries a later sequence number than a report sent before it answers.
  function read(fn) {
    readsInFlight++;
    var headers = {'X-Sync-Editor': editorId, 'X-Sync-Editor-Sequence': String(nextSeq())};
    var done = function () { readsInFlight--; };
    return Promise.resolve(fn(headers)).then(function (v) { done(); return v; },
                                              function (e) { done(); throw e; });
  }

  var held = {};        // path -> count of holdEditorOpen
  var tracked = {};     // path -> {token, snapshot, confirmed, applied, editors}
  var lastReport = '';  // the last accepted presence-only report
  var running = false;
  var current = Promise.resolve();
  var again = false;

  function editors() {
    return window.TOLVTabs ? window.TOLVTabs.editors() : [];
  }
  function openPaths() {
    var set = {};
    editors().forEach(function (e) { set[e.path] = true; });
    Object.keys(held).forEach(function (p) { set[p] = true; });
    return Object.keys(set).sort();
  }
  function editorsOf(path) {
    return editors().filter(function (e) { return e.path === path; });
  }

  function release(path) {
    var tr = tracked[path];
    if (!tr) return;
    delete tracked[path];
    (tr.frozen || []).forEach(function (e) { e.resume(); });
  }

  // Freezes every editor of a held path and takes its snapshot once its saves have drained.
  function snapshot(path, tr) {
    var list = editorsOf(path);
    tr.frozen = tr.frozen || [];
    list.forEach(function (e) {
      if (tr.frozen.indexOf(e) < 0) { e.freeze(); tr.frozen.push(e); }
    });
    if (tr.snapshot || !list.length) return Promise.resolve();
    return Promise.all(list.map(function (e) { return e.flush(); })).then(function () {
      var e = list[0];
      if (!e.ready) return;
      tr.snapshot = {content: e.currentText(), dirty: e.isDirty(), value: e.getValue()};
    });
  }

  function post(body, keepalive) {
    var headers = state.apiHeaders ? state.apiHeaders({'Content-Type': 'application/json'})
                                   : {'Content-Type': 'application/json'};
    var url = localPresence ? '/api/editor-checkpoint' : '/api/cloud/editor-sync';
    return fetch(url, {method: 'POST', headers: headers, body: JSON.stringify(body),
                       credentials: 'same-origin', cache: 'no-store', keepalive: !!keepalive})
      .then(function (res) {
        if (res.status === 409) {
          return res.json().catch(function () { return {}; }).then(function (b) {
            if (b && b.code === 'vault_changed' && state.handleVaultChanged) state.handleVaultChanged(b);
            throw new Error('sync_editor_checkpoint_failed');
          });
        }
        if (!res.ok) throw new Error('sync_editor_checkpoint_failed');
        return res.json().catch(function () { return null; });
      }).then(function (list) {
        if (!Array.isArray(list)) throw new Error('sync_editor_checkpoint_invalid');
        return list;
      });
  }

  function readyMap(paths) {
    var map = {};
    return Promise.all(paths.map(function (p) {
      var list = editorsOf(p);
      if (list.length !== 1 || tracked[p]) return null;
      return list[0].readyHash().then(function (h) { if (h) map[p] = h; });
    })).then(function () { return map; });
  }

  function applyReply(list, paths) {
    var seen = {};
    list.forEach(function (entry) {
      if (!entry || typeof entry.path !== 'string' || paths.indexOf(entry.path) < 0) return;
      seen[entry.path] = true;
      var tr = tracked[entry.path];
      if (!tr || tr.token !== entry.token) {
        if (tr) release(entry.path);
        tr = tracked[entry.path] = {token: entry.token || ''};
        again = true;
      }
      if (tr.sent && !entry.applied) tr.confirmed = true;
      if (entry.applied && !tr.reloaded) {
        tr.reloaded = true;
        var expected = tr.snapshot ? tr.snapshot.value : undefined;
        editorsOf(entry.path).forEach(function (e) {
          e.resume();
          tr.frozen = (tr.frozen || []).filter(function (x) { return x !== e; });
          e.reload(expected).catch(function (err) {
            console.warn('[sync] editor reload deferred', err && err.message === 'sync_editor_changed'
                         ? 'editor_changed' : 'reload_failed');
          });
        });
        tr.applied = true;
        again = true;
      }
    });
    Object.keys(tracked).forEach(function (p) { if (!seen[p]) release(p); });
  }

  // One run of the loop. `force` sends a presence report even when it did not change.
  function poll(force) {
    if (popout || !state.vaultToken || state.vaultChanged) return Promise.resolve();
    if (document.visibilityState === 'hidden' && !force) return Promise.resolve();
    // A forced report waits for the run in flight and then runs itself: its caller relies on
    // the server having heard the page's current set of documents.
    if (running) {
      if (!force) { again = true; return current; }
      return current.then(function () { return poll(true); });
    }
    if (readsInFlight > 0 && !force) return Promise.resolve();
    running = true;
    again = false;
    var paths = openPaths();
    Object.keys(tracked).forEach(function (p) { if (paths.indexOf(p) < 0) release(p); });
    var trackedPaths = Object.keys(tracked);
    current = Promise.all(trackedPaths.map(function (p) { return snapshot(p, tracked[p]); }))
      .then(function () { return readyMap(paths); })
      .then(function (ready) {
        var checkpoints = [];
        trackedPaths.forEach(function (p) {
          var tr = tracked[p];
          if (!tr || !tr.snapshot) return;
          checkpoints.push({path: p, token: tr.token, content: tr.applied ? '' : tr.snapshot.content,
                            dirty: !!tr.snapshot.dirty, applied: !!tr.applied});
          tr.sent = true;
        });
        var key = JSON.stringify([paths, ready]);
        if (!checkpoints.length && !trackedPaths.length && key === lastReport && !force) return null;
        if (readsInFlight > 0 && !force) return null;
        var body = {editor_id: editorId, editor_seq: nextSeq(), paths: paths,
                    editor_ready: ready, checkpoints: checkpoints};
        return post(body).then(function (list) {
          lastReport = key;
          applyReply(list, paths);
        });
      })
      .catch(function (err) {
        lastReport = '';
        console.warn('[sync] editor checkpoint deferred', err && err.message);
      })
      .then(function () {
        running = false;
        if (again) { again = false; setTimeout(poll, 0); }
      });
    return current;
  }

  // Counts `path` as open for the reports until the returned function is called.
  function holdEditorOpen(path) {
    held[path] = (held[path] || 0) + 1;
    var done = false;
    return function () {
      if (done) return;
      done = true;
      if (--held[path] <= 0) delete held[path];
    };
  }

  setInterval(poll, INTERVAL_MS);
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'visible') poll(true);
  });
  // A page that goes for good reports that it shows nothing, when nothing is left unsaved.
  window.addEventListener('pagehide', function (e) {
    if (e.persisted || popout || !state.vaultToken || state.vaultChanged) return;
    var busy = readsInFlight > 0 || editors().some(function (x) {
      return !x.ready || x.isDirty() || x.pendingSave();
    });
    if (busy) return;
    post({editor_id: editorId, editor_seq: nextSeq(), paths: [], editor_ready: {},
          checkpoints: []}, true).catch(function () {});
  });

  window.TOLVSyncEditors = {
    localPresence: localPresence,
    editorId: function () { return editorId; },
    read: read,
    poll: function () { return poll(true); },
    holdEditorOpen: holdEditorOpen,
    // Cloud editor updates arrive through the cloud actions; a local-presence page has none.
    checkOpenedEditor: function () {},
    requestEditorCheck: function () {},
    changed: function () {}
  };
})();
