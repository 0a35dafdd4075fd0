// Small shared pieces of the page: the name prompt, the confirmation dialog, the context
// menu and the toast. Each dialog resolves a promise, so callers read as straight code.
(function () {
  'use strict';
  var t = window.TOLVLocale.t;

  function $(id) { return document.getElementById(id); }

  // prompt({title, desc, value, placeholder, ok, danger, validate}) resolves to the entered
  // text, or null when cancelled. `validate(text)` returns an error text or "" to accept.
  function prompt(opts) {
    var dlg = $('promptDialog');
    var input = $('promptInput');
    var err = $('promptError');
    var ok = $('promptOk');
    $('promptTitle').textContent = opts.title || '';
    $('promptDesc').textContent = opts.desc || '';
    $('promptDesc').hidden = !opts.desc;
    input.value = opts.value || '';
    input.placeholder = opts.placeholder || '';
    ok.textContent = opts.ok || t('common.ok');
    ok.classList.toggle('danger', !!opts.danger);
    err.hidden = true;
    return new Promise(function (resolve) {
      function done(value) {
        $('promptForm').removeEventListener('submit', onSubmit);
        $('promptCancel').removeEventListener('click', onCancel);
        dlg.removeEventListener('cancel', onCancel);
        if (dlg.open) dlg.close();
        resolve(value);
      }
      function onSubmit(e) {
        e.preventDefault();
        var problem = opts.validate ? opts.validate(input.value) : '';
        if (problem) {
          err.textContent = problem;
          err.hidden = false;
          return;
        }
        done(input.value);
      }
      function onCancel(e) { if (e) e.preventDefault(); done(null); }
      $('promptForm').addEventListener('submit', onSubmit);
      $('promptCancel').addEventListener('click', onCancel);
      dlg.addEventListener('cancel', onCancel);
      dlg.showModal();
      input.focus();
      // Select the name without its extension, as file managers do.
      var dot = input.value.lastIndexOf('.');
      input.setSelectionRange(0, dot > 0 && opts.selectStem ? dot : input.value.length);
    });
  }

  // confirm(text, {ok, danger}) resolves to true when confirmed.
  function confirm(text, opts) {
    opts = opts || {};
    var dlg = $('confirmDialog');
    var ok = $('confirmDialogOk');
    var cancel = $('confirmDialogCancel');
    $('confirmDialogText').textContent = text;
    ok.textContent = opts.ok || t('common.ok');
    cancel.textContent = t('common.cancel');
    ok.className = 'button ' + (opts.danger ? 'danger' : 'primary');
    cancel.className = 'button';
    return new Promise(function (resolve) {
      function done(v) {
        ok.removeEventListener('click', onOk);
        cancel.removeEventListener('click', onCancel);
        dlg.removeEventListener('close', onClose);
        if (dlg.open) dlg.close();
        resolve(v);
      }
      function onOk() { done(true); }
      function onCancel() { done(false); }
      function onClose() { done(false); }
      ok.addEventListener('click', onOk);
      cancel.addEventListener('click', onCancel);
      dlg.addEventListener('close', onClose);
      dlg.showModal();
      ok.focus();
    });
  }

  var toastTimer = 0;
  function toast(text, kind) {
    var el = $('toast');
    el.textContent = text;
    el.className = 'toast' + (kind ? ' ' + kind : '');
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.hidden = true; }, kind === 'error' ? 6000 : 2500);
  }

  // menu(x, y, items): items are {label, action, danger} or 'sep'.
  function menu(x, y, items) {
    var el = $('contextMenu');
    el.textContent = '';
    items.forEach(function (item) {
      if (item === 'sep') {
        var sep = document.createElement('div');
        sep.className = 'menu-sep';
        el.appendChild(sep);
        return;
      }
      var b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.textContent = item.label;
      if (item.id) b.dataset.menu = item.id;
      if (item.danger) b.classList.add('danger');
      b.addEventListener('click', function () { closeMenu(); item.action(); });
      el.appendChild(b);
    });
    el.hidden = false;
    var w = el.offsetWidth, h = el.offsetHeight;
    el.style.left = Math.min(x, window.innerWidth - w - 8) + 'px';
    el.style.top = Math.min(y, window.innerHeight - h - 8) + 'px';
    var first = el.querySelector('button');
    if (first) first.focus();
  }
  function closeMenu() { $('contextMenu').hidden = true; }
  document.addEventListener('mousedown', function (e) {
    if (!$('contextMenu').contains(e.target)) closeMenu();
  });
  document.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeMenu(); });
  window.addEventListener('blur', closeMenu);

  // Dialogs close on their close buttons.
  document.addEventListener('click', function (e) {
    var b = e.target.closest && e.target.closest('[data-dialog-close]');
    if (!b) return;
    var dlg = b.closest('dialog');
    if (dlg && dlg.open) dlg.close();
  });

  // Entry names the vault accepts: not empty, no leading dot, none of / \ < > : " | ? *.
  function badName(name) {
    var n = name.trim();
    return !n || n[0] === '.' || /[\/\\<>:"|?*\u0000-\u001f]/.test(n);
  }

  window.TOLVUI = {$: $, prompt: prompt, confirm: confirm, toast: toast, menu: menu,
                   closeMenu: closeMenu, badName: badName};
})();
