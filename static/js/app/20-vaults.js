// The vault manager: the recent vaults with the open one marked; switch to one, give it a
// local alias, or remove it from the list (the folder stays where it is).
(function () {
  'use strict';
  var api = window.TOLVApi;
  var ui = window.TOLVUI;
  var t = window.TOLVLocale.t;
  var $ = ui.$;
  var seed = window.TOLVVaultListSeed || {};
  var current = seed.current || '';

  function baseName(p) {
    var parts = String(p).replace(/\/+$/, '').split('/');
    return parts[parts.length - 1] || p;
  }
  function displayName(v) { return v.name || v.alias || baseName(v.path); }

  function setError(text) {
    $('vaultManagerError').textContent = text || '';
    $('vaultManagerError').hidden = !text;
  }

  function render(vaults) {
    var list = $('vaultList');
    list.textContent = '';
    if (!vaults.length) {
      var empty = document.createElement('li');
      empty.className = 'vault-empty';
      empty.textContent = t('vaults.empty');
      list.appendChild(empty);
      return;
    }
    vaults.forEach(function (v) {
      var li = document.createElement('li');
      li.className = 'vault-row' + (v.path === current ? ' current' : '');
      li.dataset.path = v.path;
      var mark = document.createElement('span');
      mark.className = 'vault-mark';
      mark.textContent = displayName(v).slice(0, 1).toUpperCase();
      var text = document.createElement('div');
      text.className = 'vault-text';
      var name = document.createElement('div');
      name.className = 'vault-name';
      name.textContent = displayName(v);
      if (v.sample_locale) {
        var tag = document.createElement('span');
        tag.className = 'pill';
        tag.textContent = t('vaults.sample');
        name.appendChild(tag);
      }
      if (v.path === current) {
        var cur = document.createElement('span');
        cur.className = 'pill accent';
        cur.textContent = t('vaults.current');
        name.appendChild(cur);
      }
      var path = document.createElement('div');
      path.className = 'vault-path';
      path.textContent = v.path;
      path.title = v.path;
      text.appendChild(name);
      text.appendChild(path);
      var actions = document.createElement('div');
      actions.className = 'vault-actions';
      function button(label, cls, fn) {
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'button small ' + cls;
        b.textContent = label;
        b.addEventListener('click', fn);
        actions.appendChild(b);
        return b;
      }
      if (v.path !== current) button(t('vaults.switch'), 'primary vault-switch', function () { switchTo(v); });
      button(t('vaults.alias'), 'vault-alias', function () { rename(v); });
      button(t('vaults.forget'), 'quiet vault-forget', function () { forget(v); });
      li.appendChild(mark);
      li.appendChild(text);
      li.appendChild(actions);
      list.appendChild(li);
    });
  }

  function load() {
    setError('');
    if (Array.isArray(seed.vaults)) render(seed.vaults.map(function (v) {
      return {path: v.path, name: v.name || v.alias || '', sample_locale: v.sample_locale};
    }));
    return api.get('/api/setup/recent').then(function (reply) {
      render((reply && reply.vaults) || []);
    }, function (err) { setError(t('vaults.loadFailed', {detail: err.message})); });
  }

  function switchTo(v) {
    setError('');
    api.post('/api/setup/open', {path: v.path}).then(function (reply) {
      if (reply && reply.opened && reply.vault) window.TOLVSetup.reloadOntoVault();
      else if (reply && reply.opened) ui.toast(t('setup.otherWindow'));
      else ui.toast(t('setup.alreadyOpen'));
    }, function (err) { setError(err.message); });
  }

  function rename(v) {
    var dlg = $('vaultManager');
    dlg.close();
    ui.prompt({title: t('vaults.aliasTitle'), desc: t('vaults.aliasDesc'), value: v.name || ''})
      .then(function (name) {
        if (name === null) return show();
        return api.post('/api/setup/rename', {path: v.path, name: name}).then(function (reply) {
          if (v.path === current && reply && reply.name) {
            $('vaultName').textContent = reply.name;
            document.title = reply.name + ' · Quarnel';
          }
          return show();
        }, function (err) {
          return show().then(function () { setError(err.message); });
        });
      });
  }

  function forget(v) {
    $('vaultManager').close();
    ui.confirm(t('vaults.forgetConfirm', {name: displayName(v)}), {ok: t('vaults.forget'), danger: true})
      .then(function (yes) {
        if (!yes) return show();
        return api.del(api.query('/api/setup/recent', {path: v.path})).then(show, function (err) {
          return show().then(function () { setError(err.message); });
        });
      });
  }

  function show() {
    var dlg = $('vaultManager');
    if (!dlg.open) dlg.showModal();
    return load();
  }

  $('vaultOpenOther').addEventListener('click', function () {
    $('vaultManager').close();
    window.TOLVSetup.show({closable: true});
  });

  window.TOLVVaults = {show: show, current: function () { return current; }};
})();
