// Tabs of open documents: one editor per tab, the active one shown. The open tabs and the
// active one are remembered per vault; "#doc=<path>" in the address opens that document.
(function () {
  'use strict';
  var ui = window.TOLVUI;
  var api = window.TOLVApi;
  var t = window.TOLVLocale.t;
  var $ = ui.$;
  var tabs = [];   // {path, editor, el}
  var active = null;
  var storeKey = 'tolv_tabs:' + ((window.TOLVVaultListSeed || {}).current || '');

  function find(path) {
    for (var i = 0; i < tabs.length; i++) if (tabs[i].path === path) return tabs[i];
    return null;
  }

  function remember() {
    try {
      window.localStorage.setItem(storeKey, JSON.stringify({
        tabs: tabs.map(function (x) { return x.path; }), active: active ? active.path : ''}));
    } catch (e) {}
  }

  function renderTab(tab) {
    var e = tab.editor;
    tab.el.querySelector('.tab-title').textContent = e.title();
    tab.el.title = e.path.replace(/^personal\/post\//, '');
    var dirty = e.status === 'dirty' || e.status === 'saving' || e.status === 'failed';
    tab.el.classList.toggle('dirty', dirty);
    tab.el.classList.toggle('failed', e.status === 'failed');
  }

  function makeTab(path) {
    var el = document.createElement('div');
    el.className = 'tab';
    el.setAttribute('role', 'tab');
    el.dataset.path = path;
    el.innerHTML = '<svg class="icon tab-icon"><use href="#i-file"></use></svg>' +
                   '<span class="tab-title"></span>' +
                   '<span class="tab-dot" aria-hidden="true"></span>' +
                   '<button type="button" class="tab-close"><svg class="icon"><use href="#i-close"></use></svg></button>';
    el.querySelector('.tab-close').title = t('tabs.close');
    el.querySelector('.tab-close').setAttribute('aria-label', t('tabs.close'));
    var tab = {path: path, el: el};
    el.addEventListener('click', function (e) {
      if (e.target.closest('.tab-close')) { close(tab.path); return; }
      activate(tab.path);
    });
    el.addEventListener('auxclick', function (e) { if (e.button === 1) close(tab.path); });
    $('tabBar').appendChild(el);
    tab.editor = new window.TOLVEditor.DocEditor(path, $('editorStack'), {
      onStatus: function () { renderTab(tab); },
      onMissing: function () { close(tab.path, true); }
    });
    tab.editor.pane.hidden = true;  // shown when its tab becomes the active one
    renderTab(tab);
    return tab;
  }

  // Opens `path` in a tab (or shows its tab); resolves to the editor once it shows the text.
  function open(path, opts) {
    opts = opts || {};
    var tab = find(path);
    if (!tab) {
      tab = makeTab(path);
      tabs.push(tab);
      tab.opening = tab.editor.open().then(function () {
        if (window.TOLVSyncEditors) window.TOLVSyncEditors.poll();
        return tab.editor;
      }, function () { return tab.editor; });
    }
    if (opts.background) { remember(); return tab.opening; }
    activate(path);
    return tab.opening.then(function (ed) {
      if (active === tab && !opts.noFocus) ed.focus();
      return ed;
    });
  }

  function activate(path) {
    var tab = find(path);
    if (!tab) return;
    if (active && active !== tab) {
      active.el.classList.remove('active');
      active.el.setAttribute('aria-selected', 'false');
      active.editor.show(false);
    }
    active = tab;
    tab.el.classList.add('active');
    tab.el.setAttribute('aria-selected', 'true');
    tab.editor.show(true);
    if (tab.el.scrollIntoView) tab.el.scrollIntoView({block: 'nearest', inline: 'nearest'});
    $('editorEmpty').hidden = true;
    window.TOLVTree.reveal(path);
    document.title = tab.editor.title() + ' · ' + ($('vaultName').textContent || 'Quarnel');
    if (window.history && window.history.replaceState) {
      window.history.replaceState(null, '', '#doc=' + encodeURIComponent(path));
    }
    remember();
  }

  // Closes a tab after its pending save; `gone` skips the save (the file no longer exists).
  // Text that could not be saved is dropped only when the user says so. Resolves to whether
  // the tab closed.
  function close(path, gone) {
    var tab = find(path);
    if (!tab) return Promise.resolve(true);
    var wait = gone ? Promise.resolve() : Promise.resolve(tab.editor.flush()).then(function () {
      if (!tab.editor.ready || !tab.editor.isDirty()) return true;
      activate(tab.path);
      return ui.confirm(t('tabs.discard', {name: tab.editor.title()}),
                        {ok: t('tabs.discardOk'), danger: true});
    });
    return wait.then(function (ok) {
      if (ok === false) return false;
      var i = tabs.indexOf(tab);
      if (i < 0) return true;
      tabs.splice(i, 1);
      tab.el.remove();
      tab.editor.destroy();
      if (active === tab) {
        active = null;
        var next = tabs[i] || tabs[i - 1];
        if (next) activate(next.path);
        else {
          $('editorEmpty').hidden = false;
          window.TOLVTree.reveal('');
          document.title = ($('vaultName').textContent || 'Quarnel');
          if (window.history && window.history.replaceState) {
            window.history.replaceState(null, '', window.location.pathname + window.location.search);
          }
        }
      }
      remember();
      if (window.TOLVSyncEditors) window.TOLVSyncEditors.poll();
      return true;
    });
  }

  function under(p, dir) { return p === dir || p.indexOf(dir + '/') === 0; }

  // An entry moved or was renamed: tabs of it (or below it) follow to the new path.
  function moved(from, to, isDir) {
    tabs.forEach(function (tab) {
      if (isDir ? under(tab.path, from) : tab.path === from) {
        var np = to + tab.path.slice(from.length);
        tab.path = np;
        tab.el.dataset.path = np;
        tab.editor.rename(np);
      }
    });
    if (active) activate(active.path);
    remember();
  }

  // Closes the tabs of an entry (or of everything below a folder) after their saves, one after
  // another; resolves to false when the user kept one open.
  function closeUnder(path, isDir) {
    var list = tabs.filter(function (tab) { return isDir ? under(tab.path, path) : tab.path === path; });
    return list.reduce(function (chain, tab) {
      return chain.then(function (ok) { return ok ? close(tab.path) : false; });
    }, Promise.resolve(true));
  }

  // The document the page opens at start: the one in the address, else the last active tab.
  function wanted() {
    var m = /^#doc=(.+)$/.exec(window.location.hash || '');
    var fromHash = '';
    try { fromHash = m ? decodeURIComponent(m[1]) : ''; } catch (e) {}
    var saved = {tabs: [], active: ''};
    try { saved = JSON.parse(window.localStorage.getItem(storeKey) || 'null') || saved; } catch (e) {}
    return {want: fromHash || saved.active || '', saved: saved};
  }

  // Opens the tabs of the last visit. The active document opens at once, beside the first
  // listing of the tree (`treeLoaded`); the others once the tree shows they still exist.
  function restore(treeLoaded) {
    var w = wanted();
    var shown = w.want ? open(w.want) : Promise.resolve(null);
    return Promise.all([shown, treeLoaded]).then(function (r) {
      var order = w.saved.tabs || [];
      order.forEach(function (p) {
        if (p !== w.want && window.TOLVTree.has(p)) open(p, {background: true});
      });
      // The tabs keep the order they had, whichever opened first.
      var rank = function (x) { var i = order.indexOf(x.path); return i < 0 ? order.length : i; };
      tabs.sort(function (a, b) { return rank(a) - rank(b); });
      tabs.forEach(function (x) { $('tabBar').appendChild(x.el); });
      if (active) window.TOLVTree.reveal(active.path);
      return r[0];
    });
  }

  document.addEventListener('keydown', function (e) {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 's' || e.key === 'S')) {
      e.preventDefault();
      if (active) active.editor.save('manual');
    }
  }, true);

  // A page that goes away still hands its unsaved text to the server.
  function unsaved() {
    return tabs.filter(function (x) { return x.editor.ready && (x.editor.isDirty() || x.editor.inflight); });
  }
  window.addEventListener('beforeunload', function (e) {
    if (window.TOLVState.vaultChanged) return;
    var list = unsaved();
    if (!list.length) return;
    list.forEach(function (x) {
      if (!x.editor.isDirty() || x.editor.frozen) return;
      clearTimeout(x.editor.timer);
      x.editor.timer = 0;
      api.post('/api/doc', {path: x.editor.path, content: x.editor.getValue(),
                            save_origin: 'auto_or_flush', editor_dirty: true, pending_saves: 0,
                            must_exist: true}, {keepalive: true}).catch(function () {});
    });
    e.preventDefault();
    e.returnValue = t('editor.unsavedLeave');
  });
  document.addEventListener('visibilitychange', function () {
    if (document.visibilityState === 'hidden') tabs.forEach(function (x) { x.editor.flush(); });
  });

  window.TOLVTabs = {
    open: open, close: close, activate: activate, moved: moved, closeUnder: closeUnder,
    restore: restore,
    willOpen: function () { return !!wanted().want; },
    active: function () { return active ? active.editor : null; },
    editors: function () { return tabs.map(function (x) { return x.editor; }); }
  };
})();
