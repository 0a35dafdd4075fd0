// The workspace's remembered layout: the sidebar width and visibility and each document's
// view mode, read once from GET /api/config/ui and saved through partial POST bodies that
// carry only the section that changed.
(function () {
  'use strict';
  var api = window.TOLVApi;
  var $ = window.TOLVUI.$;
  var config = {};
  var SIDEBAR_MIN = 180, SIDEBAR_MAX = 560;

  var ready = window.TOLVState.vaultToken
    ? api.get('/api/config/ui').then(function (c) { config = c || {}; return config; },
                                     function () { return config; })
    : Promise.resolve(config);

  // save({section: value}) sends one partial body; the reply is the merged record. A function
  // is called when its turn comes, so a whole-section save builds on the latest record.
  var chain = Promise.resolve();
  function save(partial) {
    chain = chain.then(function () {
      var body = typeof partial === 'function' ? partial() : partial;
      if (!body) return null;
      return api.post('/api/config/ui', body).then(function (c) { if (c) config = c; return c; });
    }).catch(function (err) { console.warn('[prefs] save failed', err && err.message); });
    return chain;
  }

  function sidebarSection(change) {
    var s = Object.assign({expanded: [], view: '', visible: '', sections: '', section_vis: '',
                           section_heights: '', activity_bar: ''}, config.sidebar || {});
    return Object.assign(s, change);
  }

  function applySidebarWidth(w) {
    if (w > 0) $('sidebar').style.width = Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, w)) + 'px';
  }

  function setSidebarVisible(on) {
    $('workspace').classList.toggle('sidebar-hidden', !on);
    $('btnDocs').classList.toggle('active', on);
  }

  function wireResizer() {
    var handle = $('sidebarResizer');
    if (!handle) return;
    handle.addEventListener('pointerdown', function (e) {
      e.preventDefault();
      var start = e.clientX;
      var width = $('sidebar').getBoundingClientRect().width;
      handle.setPointerCapture(e.pointerId);
      document.documentElement.classList.add('resizing');
      function move(ev) { applySidebarWidth(Math.round(width + ev.clientX - start)); }
      function up() {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', up);
        handle.removeEventListener('pointercancel', up);
        document.documentElement.classList.remove('resizing');
        var w = Math.round($('sidebar').getBoundingClientRect().width);
        if (w !== width) save({panes: {sidebar: w}});
      }
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', up);
      handle.addEventListener('pointercancel', up);
    });
  }

  // The documents button folds the sidebar; the choice is the vault's.
  function wireSidebarToggle() {
    $('btnDocs').addEventListener('click', function () {
      // The boot script's own handler toggled the class already.
      var hidden = $('workspace').classList.contains('sidebar-hidden');
      save(function () { return {sidebar: sidebarSection({visible: hidden ? 'off' : 'on'})}; });
    });
  }

  var expandTimer = 0;
  function saveExpanded(list) {
    clearTimeout(expandTimer);
    expandTimer = setTimeout(function () {
      save(function () {
        var prev = (config.sidebar || {}).expanded || [];
        if (JSON.stringify(prev) === JSON.stringify(list)) return null;
        return {sidebar: sidebarSection({expanded: list})};
      });
    }, 400);
  }

  function docView(path) {
    var v = (config.doc_view || {})[path];
    return v || null;
  }
  function saveDocView(path, raw) {
    var prev = docView(path) || {};
    if (!!prev.raw === !!raw) return Promise.resolve();
    return save({doc_view: {path: path, raw: !!raw, wide: !!prev.wide}});
  }

  ready.then(function (c) {
    applySidebarWidth((c.panes || {}).sidebar || 0);
    if ((c.sidebar || {}).visible === 'off') setSidebarVisible(false);
  });
  if ($('sidebarResizer')) {
    wireResizer();
    wireSidebarToggle();
  }

  window.TOLVPrefs = {ready: ready, save: save, get: function () { return config; },
                      docView: docView, saveDocView: saveDocView,
                      saveExpanded: saveExpanded};
})();
