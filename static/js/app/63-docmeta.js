// Favourites and manual tags of documents: the star and the tag button of an open document,
// the tags shown beside them, and the favourites list of the sidebar.
(function () {
  'use strict';
  var api = window.TOLVApi;
  var ui = window.TOLVUI;
  var t = window.TOLVLocale.t;
  var $ = ui.$;
  var favorites = new Set();

  // Manual tags arrive as one comma-separated text.
  function splitTags(text) {
    var seen = new Set();
    return String(text || '').split(/[,，]/).map(function (s) { return s.trim().replace(/^#/, ''); })
      .filter(function (s) { if (!s || seen.has(s)) return false; seen.add(s); return true; });
  }

  function paint(ed) {
    var on = favorites.has(ed.path);
    var b = ed.q('.doc-fav');
    b.classList.toggle('active', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
    b.title = t(on ? 'favs.remove' : 'favs.add');
    var box = ed.q('.doc-tags-list');
    box.textContent = '';
    splitTags((ed.meta || {}).manual_tags).forEach(function (tag) {
      var s = document.createElement('span');
      s.className = 'tag-chip';
      s.textContent = '#' + tag;
      box.appendChild(s);
    });
  }
  function paintAll() {
    window.TOLVTabs.editors().forEach(function (ed) { if (ed.ready) paint(ed); });
  }

  function renderList(docs) {
    var ul = $('docFavList');
    ul.textContent = '';
    docs.forEach(function (d) {
      var li = document.createElement('li');
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'fav-row';
      b.dataset.path = d.rel_path;
      b.title = d.rel_path;
      b.innerHTML = '<svg class="icon"><use href="#i-star"></use></svg>';
      b.appendChild(document.createTextNode(d.title || d.rel_path.split('/').pop().replace(/\.md$/i, '')));
      b.addEventListener('click', function () { window.TOLVTabs.open(d.rel_path); });
      li.appendChild(b);
      ul.appendChild(li);
    });
    if (!docs.length) {
      var empty = document.createElement('li');
      empty.className = 'fav-empty';
      empty.textContent = t('favs.none');
      ul.appendChild(empty);
    }
  }

  function load() {
    return api.get('/api/favorites').then(function (r) {
      var docs = (r && r.docs) || [];
      favorites = new Set(docs.map(function (d) { return d.rel_path; }));
      renderList(docs);
      paintAll();
    }, function (err) { console.warn('[favorites] list failed', err && err.message); });
  }

  function attach(ed) { paint(ed); }

  function toggleFavorite(ed) {
    var on = favorites.has(ed.path);
    var call = on ? api.del(api.query('/api/favorite', {path: ed.path}))
                  : api.post('/api/favorite', {path: ed.path});
    return call.then(function () {
      ui.toast(t(on ? 'favs.removed' : 'favs.added'));
      return load();
    }, function (err) { ui.toast(err.message, 'error'); });
  }

  function editTags(ed) {
    var current = splitTags((ed.meta || {}).manual_tags);
    return ui.prompt({title: t('tags.edit'), desc: t('tags.desc'), value: current.join(', ')})
      .then(function (text) {
        if (text === null) return null;
        var tags = splitTags(text);
        return api.post('/api/doc/tags', {path: ed.path, tags: tags}).then(function () {
          ed.meta = Object.assign({}, ed.meta, {manual_tags: tags.join(',')});
          paint(ed);
          ui.toast(t('tags.saved'));
        }, function (err) { ui.toast(err.message, 'error'); });
      });
  }

  if (window.TOLVState.vaultToken) load();
  window.TOLVDocMeta = {attach: attach, toggleFavorite: toggleFavorite, editTags: editTags,
                        load: load, splitTags: splitTags};
})();
