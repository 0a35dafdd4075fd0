// The setup screen: open a folder as a vault, create one, open the sample vault, switch the
// language. Shown at start when no vault is open, and from the vault manager otherwise.
(function () {
  'use strict';
  var api = window.TOLVApi;
  var ui = window.TOLVUI;
  var t = window.TOLVLocale.t;
  var $ = ui.$;
  var busy = false;

  function setError(text) {
    $('setupError').textContent = text || '';
    $('setupError').hidden = !text;
    if (text) $('setupMessage').hidden = true;
  }
  function setMessage(text) {
    $('setupMessage').textContent = text || '';
    $('setupMessage').hidden = !text;
  }
  function setBusy(on) {
    busy = on;
    ['setupOpen', 'setupCreate', 'setupSample'].forEach(function (id) { $(id).disabled = on; });
    if (on) setMessage(t('setup.opening'));
  }

  // Reloads onto the vault that is open now; the next page holds this frame until it is ready.
  function reloadOntoVault() {
    try { window.sessionStorage.setItem('tolv_vault_switching', String(Date.now())); } catch (e) {}
    window.tolvVaultSwitchNavigation = true;
    window.location.reload();
  }

  // Applies the reply of an open request: the process switched, stayed, or failed.
  function handleOpen(promise) {
    setError('');
    setBusy(true);
    return promise.then(function (reply) {
      reply = reply || {};
      if (reply.opened && reply.vault) {
        reloadOntoVault();
        return;
      }
      setBusy(false);
      setMessage(reply.opened ? t('setup.otherWindow') : t('setup.alreadyOpen'));
    }, function (err) {
      setBusy(false);
      setMessage('');
      setError(err.message);
    });
  }

  function pathValue() {
    var p = $('setupPath').value.trim();
    if (!p) {
      setError(t('setup.needPath'));
      $('setupPath').focus();
      return '';
    }
    return p;
  }

  function openPath(e) {
    if (e) e.preventDefault();
    if (busy) return;
    var p = pathValue();
    if (p) handleOpen(api.post('/api/setup/open', {path: p}));
  }

  function createVault() {
    if (busy) return;
    var p = pathValue();
    if (!p) return;
    // Without an open vault the dedicated route sets up the first one; with one open, opening
    // the new folder switches to it (the folder and its layout are created either way).
    var url = window.TOLVState.vaultToken ? '/api/setup/open' : '/api/setup/vault';
    handleOpen(api.post(url, {path: p}).then(function (reply) {
      if (reply && reply.vault && reply.opened === undefined) reply.opened = true;
      return reply;
    }));
  }

  function openSample() {
    if (busy) return;
    handleOpen(api.post('/api/setup/sample', {locale: window.TOLVLocale.lang,
                                              reuse_open_sample: false}));
  }

  // Saves the locale as the global preference and renders the page again in it.
  function switchLanguage(locale) {
    if (locale === window.TOLVLocale.lang) return Promise.resolve();
    return api.post('/api/setup/locale', {locale: locale}).then(function () {
      window.location.reload();
    }, function (err) { ui.toast(err.message, 'error'); });
  }

  function show(opts) {
    opts = opts || {};
    var closable = !!opts.closable;
    $('setupClose').hidden = !closable;
    $('setupScreen').hidden = false;
    $('setupScreen').classList.toggle('overlay', closable);
    setError(opts.error || '');
    setMessage('');
    $('setupLangZh').classList.toggle('active', window.TOLVLocale.lang === 'zh-CN');
    $('setupLangEn').classList.toggle('active', window.TOLVLocale.lang === 'en-US');
    $('setupPath').focus();
  }
  function hide() { $('setupScreen').hidden = true; }

  $('setupForm').addEventListener('submit', openPath);
  $('setupCreate').addEventListener('click', createVault);
  $('setupSample').addEventListener('click', openSample);
  $('setupClose').addEventListener('click', hide);
  $('setupLangZh').addEventListener('click', function () { switchLanguage('zh-CN'); });
  $('setupLangEn').addEventListener('click', function () { switchLanguage('en-US'); });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && !$('setupScreen').hidden && !$('setupClose').hidden) hide();
  });

  window.TOLVSetup = {show: show, hide: hide, switchLanguage: switchLanguage,
                      reloadOntoVault: reloadOntoVault};
})();
