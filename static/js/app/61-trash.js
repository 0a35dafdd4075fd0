// The trash view: what was deleted, by kind, with restore and a confirmed purge of one item,
// and the attachments that the cleanup has quarantined (shown; they are restored by using
// them again, not from here).
(function () {
  'use strict';
  var api = window.TOLVApi;
  var ui = window.TOLVUI;
  var t = window.TOLVLocale.t;
  var $ = ui.$;

  // Reply list, the restore type of its records and the section heading.
  var SECTIONS = [['docs', 'doc', 'trash.docs'], ['whiteboards', 'whiteboard', 'trash.whiteboards'],
                  ['mindmaps', 'mindmap', 'trash.mindmaps'], ['sheets', 'sheet', 'trash.sheets'],
                  ['conversations', 'chat', 'trash.conversations']];

  function size(n) {
    n = Number(n) || 0;
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
    return (n / 1024 / 1024).toFixed(1) + ' MB';
  }
  function when(text) {
    var d = new Date(text);
    return isNaN(d) ? String(text || '') : d.toLocaleString(window.TOLVLocale.lang);
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function button(label, cls, action) {
    var b = el('button', 'button small ' + (cls || ''), label);
    b.type = 'button';
    b.addEventListener('click', action);
    return b;
  }

  function section(title, count) {
    var s = el('section', 'trash-section');
    var h = el('h3', '', title);
    h.appendChild(el('span', 'count', String(count)));
    s.appendChild(h);
    return s;
  }

  function recordRow(rec, type) {
    var li = el('li', 'trash-row');
    li.dataset.type = type;
    li.dataset.id = String(rec.id);
    li.dataset.path = rec.rel_path || '';
    var main = el('div', 'trash-main');
    main.appendChild(el('span', 'trash-title', rec.title || (rec.rel_path || '').split('/').pop()));
    main.appendChild(el('span', 'trash-meta', (rec.rel_path || '') + ' · ' + size(rec.file_size) +
                        ' · ' + when(rec.deleted_at)));
    li.appendChild(main);
    var acts = el('div', 'trash-actions');
    acts.appendChild(button(t('trash.restore'), 'trash-restore', function () { restore(rec, type); }));
    acts.appendChild(button(t('trash.purge'), 'quiet danger-text trash-purge', function () { purge(rec, type); }));
    li.appendChild(acts);
    return li;
  }

  function render(reply) {
    var body = $('trashBody');
    body.textContent = '';
    var total = 0;
    SECTIONS.forEach(function (s) {
      var list = reply[s[0]] || [];
      total += list.length;
      if (!list.length && s[0] !== 'docs') return;
      var sec = section(t(s[2]), list.length);
      sec.dataset.section = s[0];
      var ul = el('ul', 'trash-list');
      list.forEach(function (rec) { ul.appendChild(recordRow(rec, s[1])); });
      if (!list.length) ul.appendChild(el('li', 'trash-empty', t('trash.none')));
      sec.appendChild(ul);
      body.appendChild(sec);
    });
    var atts = reply.attachments || [];
    var sec = section(t('trash.attachments'), atts.length);
    sec.dataset.section = 'attachments';
    if (reply.attachment_warning) sec.appendChild(el('p', 'trash-warning', reply.attachment_warning));
    var ul = el('ul', 'trash-list');
    atts.forEach(function (a) {
      var li = el('li', 'trash-row');
      var main = el('div', 'trash-main');
      main.appendChild(el('span', 'trash-title', (a.path || '').split('/').pop()));
      main.appendChild(el('span', 'trash-meta', (a.path || '') + ' · ' + size(a.size)));
      li.appendChild(main);
      ul.appendChild(li);
    });
    if (!atts.length) ul.appendChild(el('li', 'trash-empty', t('trash.noAttachments')));
    sec.appendChild(ul);
    body.appendChild(sec);
    $('trashView').dataset.total = String(total);
  }

  function load() {
    $('trashView').dataset.loading = '1';
    return api.get('/api/trash').then(function (reply) {
      render(reply || {});
    }, function (err) {
      var body = $('trashBody');
      body.textContent = '';
      body.appendChild(el('p', 'dialog-error', err.message));
    }).then(function () { delete $('trashView').dataset.loading; });
  }

  function restore(rec, type) {
    return api.post('/api/trash/restore', {type: type, id: rec.id}).then(function (reply) {
      ui.toast(t('trash.restored', {path: (reply && reply.path) || rec.rel_path || ''}));
      var path = reply && reply.path;
      var again = load();
      if (type !== 'doc') return again;
      return Promise.all([again, window.TOLVTree.load()]).then(function () {
        if (path) window.TOLVTree.reveal(path);
      });
    }, function (err) { ui.toast(err.message, 'error'); });
  }

  function purge(rec, type) {
    var name = rec.title || (rec.rel_path || '').split('/').pop();
    return ui.confirm(t('trash.purgeConfirm', {name: name}), {ok: t('trash.purge'), danger: true})
      .then(function (yes) {
        if (!yes) return null;
        return api.post('/api/trash/purge', {type: type, id: rec.id}).then(function () {
          ui.toast(t('trash.purged'));
          return load();
        }, function (err) { ui.toast(err.message, 'error'); });
      });
  }

  function show() {
    var dlg = $('trashView');
    if (!dlg.open) dlg.showModal();
    return load();
  }

  $('btnTrash').addEventListener('click', show);
  window.TOLVTrash = {show: show, load: load};
})();
