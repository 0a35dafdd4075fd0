// Starts the page: the setup screen when no vault is open, else the workspace with the
// document tree and the tabs of the last visit. `document.documentElement.dataset.app` tells
// "setup" or "workspace" once the page is ready.
(function () {
  'use strict';
  var ui = window.TOLVUI;
  var api = window.TOLVApi;
  var L = window.TOLVLocale;
  var t = L.t;
  var $ = ui.$;
  var root = document.documentElement;

  function localizeChrome() {
    L.apply();
    [['btnVaults', 'activity.vaults'], ['btnDocs', 'activity.docs'], ['btnLanguage', 'lang.title'],
     ['btnTrash', 'activity.trash'], ['btnSettings', 'activity.settings'],
     ['vaultSwitcher', 'vaults.manage']].forEach(function (pair) {
      var el = $(pair[0]);
      if (el) { el.title = t(pair[1]); el.setAttribute('aria-label', t(pair[1])); }
    });
    document.querySelectorAll('.dialog-close').forEach(function (b) {
      b.setAttribute('aria-label', t('common.close'));
    });
  }

  function finishSwitch() {
    if (typeof window.tolvFinishVaultSwitch === 'function') window.tolvFinishVaultSwitch();
  }

  function showSetup(error) {
    $('workspace').hidden = true;
    window.TOLVSetup.show({closable: false, error: error});
    root.dataset.app = 'setup';
    finishSwitch();
  }

  function showWorkspace() {
    $('setupScreen').hidden = true;
    $('workspace').hidden = false;
    var name = $('vaultName').textContent.trim();
    document.title = name && name !== 'Quarnel' ? name + ' · Quarnel' : 'Quarnel';
    var tree = window.TOLVTree.load();
    var tabs = window.TOLVTabs.restore(tree);
    return tree.then(function () {
      root.dataset.app = 'workspace';
      finishSwitch();
      return tabs;
    }).catch(function (err) {
      root.dataset.app = 'workspace';
      finishSwitch();
      ui.toast(err.message, 'error');
    });
  }

  function languageMenu(anchor) {
    var r = anchor.getBoundingClientRect();
    ui.menu(r.right + 6, r.top, [
      {id: 'zh-CN', label: (L.lang === 'zh-CN' ? '✓ ' : '   ') + '简体中文',
       action: function () { window.TOLVSetup.switchLanguage('zh-CN'); }},
      {id: 'en-US', label: (L.lang === 'en-US' ? '✓ ' : '   ') + 'English',
       action: function () { window.TOLVSetup.switchLanguage('en-US'); }}
    ]);
  }

  function wire() {
    var vaults = function () { window.TOLVVaults.show(); };
    ['btnVaults', 'vaultSwitcher', 'emptyVaults'].forEach(function (id) {
      var el = $(id);
      if (el) el.addEventListener('click', vaults);
    });
    $('emptyNewDoc').addEventListener('click', function () { window.TOLVTree.newDoc(); });
    $('btnLanguage').addEventListener('click', function (e) {
      e.stopPropagation();
      languageMenu($('btnLanguage'));
    });
    $('btnDocs').addEventListener('click', function () {
      var hidden = $('workspace').classList.toggle('sidebar-hidden');
      $('btnDocs').classList.toggle('active', !hidden);
    });
    window.tolvShowVaultManager = function () { window.TOLVVaults.show(); };
    window.tolvHideVaultManager = function () {
      var d = $('vaultManager');
      if (d.open) d.close();
    };
  }

  function start() {
    localizeChrome();
    wire();
    if (window.TOLVState.vaultToken) {
      if (window.TOLVTabs.willOpen()) window.TOLVEditor.prefetch();
      return showWorkspace();
    }
    return api.get('/api/setup/status').then(function (s) {
      // A vault opened meanwhile: render the page for it, once.
      var again = false;
      try { again = window.sessionStorage.getItem('tolv_boot_reload') === '1'; } catch (e) {}
      if (s && s.configured && !again) {
        try { window.sessionStorage.setItem('tolv_boot_reload', '1'); } catch (e) {}
        window.location.reload();
        return;
      }
      try { window.sessionStorage.removeItem('tolv_boot_reload'); } catch (e) {}
      showSetup(s && s.nesting_conflict ? s.nesting_conflict.error : '');
    }, function (err) { showSetup(err.message); });
  }

  window.TOLVApp = {ready: start()};
})();
