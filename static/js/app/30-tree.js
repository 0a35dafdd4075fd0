// The document tree of the sidebar: folders and Markdown documents under personal/post, in
// the server's order. Entries are created, renamed, moved (drag onto a folder, or the menu),
// reordered (drag between siblings) and deleted here; open tabs follow every change.
(function () {
  'use strict';
  var api = window.TOLVApi;
  var ui = window.TOLVUI;
  var t = window.TOLVLocale.t;
  var $ = ui.$;
  var ROOT = 'personal/post';
  var tree = [];
  var byPath = {};
  var openKey = 'tolv_tree_open:' + ((window.TOLVVaultListSeed || {}).current || '');
  var expanded = loadExpanded();
  var selected = '';
  var dragPath = '';

  function loadExpanded() {
    try {
      var v = JSON.parse(window.localStorage.getItem(openKey) || 'null');
      if (Array.isArray(v)) return new Set(v);
    } catch (e) {}
    return null;  // first visit: top-level folders open
  }
  function saveExpanded() {
    try { window.localStorage.setItem(openKey, JSON.stringify(Array.from(expanded))); } catch (e) {}
    if (window.TOLVPrefs) window.TOLVPrefs.saveExpanded(Array.from(expanded));
  }

  function parentOf(p) {
    var i = p.lastIndexOf('/');
    return i < 0 ? '' : p.slice(0, i);
  }
  function nameOf(p) { return p.slice(p.lastIndexOf('/') + 1); }
  function label(node) { return node.type === 'file' ? node.name.replace(/\.md$/i, '') : node.name; }

  function index(nodes, parent) {
    nodes.forEach(function (n) {
      n.parent = parent;
      byPath[n.path] = n;
      if (n.children) index(n.children, n.path);
    });
  }
  function childrenOf(dir) {
    if (dir === ROOT) return tree;
    var n = byPath[dir];
    return (n && n.children) || [];
  }

  function load() {
    // A browser without stored state (the desktop's fresh port) takes the vault's own record.
    var prefs = !expanded && window.TOLVPrefs ? window.TOLVPrefs.ready : null;
    return Promise.all([api.get('/api/dir'), prefs]).then(function (r) {
      var reply = r[0];
      var stored = r[1] && r[1].sidebar && r[1].sidebar.expanded;
      if (!expanded && Array.isArray(stored) && stored.length) expanded = new Set(stored);
      tree = (reply && reply.tree) || [];
      byPath = {};
      index(tree, ROOT);
      if (!expanded) {
        expanded = new Set(tree.filter(function (n) { return n.type === 'dir'; })
                               .map(function (n) { return n.path; }));
      }
      if (selected) openAbove(selected);
      render();
    }, function (err) {
      var box = $('docTree');
      box.textContent = '';
      var p = document.createElement('p');
      p.className = 'tree-empty error';
      p.textContent = t('tree.loadFailed', {detail: err.message});
      box.appendChild(p);
    });
  }

  function render() {
    var box = $('docTree');
    var scroll = box.scrollTop;
    box.textContent = '';
    if (!tree.length) {
      var p = document.createElement('p');
      p.className = 'tree-empty';
      p.textContent = t('tree.empty');
      box.appendChild(p);
    }
    renderLevel(box, tree, 0);
    box.scrollTop = scroll;
  }

  function renderLevel(container, nodes, depth) {
    nodes.forEach(function (n) {
      var row = document.createElement('div');
      row.className = 'tree-row ' + (n.type === 'dir' ? 'is-dir' : 'is-file');
      if (n.remote_only) row.classList.add('remote');
      row.setAttribute('role', 'treeitem');
      row.dataset.path = n.path;
      row.dataset.type = n.type;
      row.tabIndex = -1;
      row.draggable = true;
      row.style.setProperty('--depth', depth);
      var open = n.type === 'dir' && expanded.has(n.path);
      if (n.type === 'dir') row.setAttribute('aria-expanded', open ? 'true' : 'false');
      if (n.path === selected) row.classList.add('selected');
      if (n.path === selected || (!selected && container === $('docTree') && n === tree[0])) row.tabIndex = 0;
      var chev = document.createElement('span');
      chev.className = 'tree-chevron';
      if (n.type === 'dir') chev.innerHTML = '<svg class="icon"><use href="#i-chevron"></use></svg>';
      var icon = document.createElement('span');
      icon.className = 'tree-icon';
      icon.innerHTML = '<svg class="icon"><use href="#i-' + (n.type === 'dir' ? 'folder' : 'file') + '"></use></svg>';
      var name = document.createElement('span');
      name.className = 'tree-name';
      name.textContent = label(n);
      row.appendChild(chev);
      row.appendChild(icon);
      row.appendChild(name);
      container.appendChild(row);
      if (n.type === 'dir' && open && n.children && n.children.length) {
        var group = document.createElement('div');
        group.className = 'tree-children';
        group.setAttribute('role', 'group');
        renderLevel(group, n.children, depth + 1);
        container.appendChild(group);
      }
    });
  }

  function rowOf(el) { return el && el.closest ? el.closest('.tree-row') : null; }

  function toggle(path) {
    if (expanded.has(path)) expanded.delete(path); else expanded.add(path);
    saveExpanded();
    render();
  }

  // Highlights `path` and opens the folders above it.
  function openAbove(path) {
    var p = parentOf(path);
    while (p && p !== ROOT && p.indexOf(ROOT + '/') === 0) {
      expanded.add(p);
      p = parentOf(p);
    }
  }

  function reveal(path) {
    selected = path || '';
    // Before the first listing the folders to open are not known yet; load() opens them.
    if (!expanded) return;
    openAbove(selected);
    render();
    var row = $('docTree').querySelector('.tree-row.selected');
    if (row && row.scrollIntoView) row.scrollIntoView({block: 'nearest'});
  }

  function exists(dir, name) {
    var lower = name.toLowerCase();
    return childrenOf(dir).some(function (n) { return n.name.toLowerCase() === lower; });
  }

  function validator(dir, ext, except) {
    return function (text) {
      var name = text.trim();
      if (ui.badName(name)) return t('tree.badName');
      var full = ext && !/\.md$/i.test(name) ? name + ext : name;
      if (full !== except && exists(dir, full)) return t('tree.exists');
      return '';
    };
  }

  function newDoc(dir) {
    dir = dir || ROOT;
    return ui.prompt({title: t('tree.newDocTitle'), desc: dir.slice(ROOT.length + 1) || '',
                      value: t('tree.untitled'), validate: validator(dir, '.md')})
      .then(function (name) {
        if (name === null) return;
        name = name.trim();
        var file = /\.md$/i.test(name) ? name : name + '.md';
        var path = dir + '/' + file;
        // Never write over a file the tree did not show yet: list the folder again first. (A
        // read of the path would do too, but it would count this page as its editor.)
        return load().then(function () {
          if (exists(dir, file)) {
            ui.toast(t('tree.exists'), 'error');
            return;
          }
          var title = file.replace(/\.md$/i, '');
          return api.post('/api/doc', {path: path, content: '# ' + title + '\n\n',
                                       save_origin: 'manual', must_exist: false})
            .then(function () {
              expanded.add(dir);
              saveExpanded();
              return load().then(function () { window.TOLVTabs.open(path); });
            });
        }).catch(function (err) { ui.toast(err.message, 'error'); });
      });
  }

  function newDir(dir) {
    dir = dir || ROOT;
    return ui.prompt({title: t('tree.newFolderTitle'), desc: dir.slice(ROOT.length + 1) || '',
                      value: '', placeholder: t('tree.folderName'), validate: validator(dir, '')})
      .then(function (name) {
        if (name === null) return;
        var path = dir + '/' + name.trim();
        return api.post('/api/dir', {path: path}).then(function () {
          expanded.add(dir);
          expanded.add(path);
          saveExpanded();
          ui.toast(t('tree.created'));
          return load();
        }, function (err) { ui.toast(err.message, 'error'); });
      });
  }

  function rename(path) {
    var n = byPath[path];
    if (!n) return;
    var dir = parentOf(path);
    return ui.prompt({title: t('tree.renameTitle', {name: label(n)}), value: label(n),
                      ok: t('common.rename'),
                      validate: validator(dir, n.type === 'file' ? '.md' : '', n.name)})
      .then(function (name) {
        if (name === null || name.trim() === label(n)) return;
        return api.post('/api/rename', {src: path, new_name: name.trim()}).then(function (reply) {
          var to = (reply && reply.path) || dir + '/' + name.trim();
          if (expanded.has(path)) { expanded.delete(path); expanded.add(to); saveExpanded(); }
          window.TOLVTabs.moved(path, to, n.type === 'dir');
          ui.toast(t('tree.renamed'));
          return load();
        }, function (err) { ui.toast(err.message, 'error'); });
      });
  }

  function move(path, dstDir) {
    var n = byPath[path];
    if (!n || parentOf(path) === dstDir) return Promise.resolve();
    if (dstDir === path || dstDir.indexOf(path + '/') === 0) return Promise.resolve();
    return api.post('/api/move', {src: path, dst_dir: dstDir}).then(function (reply) {
      var to = (reply && reply.path) || dstDir + '/' + n.name;
      window.TOLVTabs.moved(path, to, n.type === 'dir');
      expanded.add(dstDir);
      saveExpanded();
      ui.toast(t('tree.moved'));
      return load();
    }, function (err) { ui.toast(err.message, 'error'); });
  }

  function moveWithPrompt(path) {
    var n = byPath[path];
    if (!n) return;
    if (window.TOLVFiles) {
      return window.TOLVFiles.moveDialog(path, label(n)).then(function (to) {
        if (!to) return null;
        if (to.current) return move(path, to.dir);
        return moveToVault(path, to.dir, to.vault);
      });
    }
    var cur = parentOf(path).slice(ROOT.length + 1);
    return ui.prompt({title: t('tree.moveTitle', {name: label(n)}), desc: t('tree.moveDesc'),
                      value: cur, placeholder: t('tree.moveRoot')})
      .then(function (text) {
        if (text === null) return;
        var rel = text.trim().replace(/^\/+|\/+$/g, '');
        return move(path, rel ? ROOT + '/' + rel : ROOT);
      });
  }

  // A move into another vault: the entry leaves this one, so its tabs close first.
  function moveToVault(path, dstDir, vault) {
    var n = byPath[path];
    return release(path, n.type === 'dir').then(function () {
      return api.post('/api/move', {src: path, dst_dir: dstDir, dst_vault: vault});
    }).then(function () {
      ui.toast(t('tree.moved'));
      return load();
    }, function (err) { ui.toast(err.message, 'error'); });
  }

  // Stores the manual order of a folder: `name` goes before or after `anchor`.
  function reorder(dir, name, anchor, after) {
    var names = childrenOf(dir).map(function (c) { return c.name; })
      .filter(function (x) { return x !== name; });
    var at = names.indexOf(anchor);
    if (at < 0) return Promise.resolve();
    names.splice(after ? at + 1 : at, 0, name);
    return api.post('/api/order', {parent: dir, names: names}).then(load, function (err) {
      ui.toast(err.message, 'error');
    });
  }

  function removeDoc(path) {
    var n = byPath[path];
    return ui.confirm(t('tree.deleteDoc', {name: n ? label(n) : nameOf(path)}),
                      {ok: t('common.delete'), danger: true})
      .then(function (yes) {
        if (!yes) return;
        return release(path, false).then(function () {
          return api.del(api.query('/api/doc', {path: path}));
        }).then(function () {
          ui.toast(t('tree.deleted'));
          return load();
        }, function (err) { ui.toast(err.message, 'error'); });
      });
  }

  function removeDir(path) {
    var n = byPath[path];
    return ui.prompt({title: t('tree.deleteDirTitle', {name: n ? n.name : nameOf(path)}),
                      desc: t('tree.deleteDirDesc'), value: '', placeholder: 'DELETE',
                      ok: t('common.delete'), danger: true,
                      validate: function (v) { return v === 'DELETE' ? '' : t('tree.deleteDirDesc'); }})
      .then(function (text) {
        if (text === null) return;
        return release(path, true).then(function () {
          return api.del(api.query('/api/dir', {path: path}), {confirmation: text});
        }).then(function () {
          ui.toast(t('tree.deleted'));
          return load();
        }, function (err) { ui.toast(err.message, 'error'); });
      });
  }

  // Before an entry goes to the trash: its open documents save what they hold and close, and
  // the server hears that this page no longer shows them (it refuses to recycle a document an
  // editor still holds).
  function release(path, isDir) {
    return window.TOLVTabs.closeUnder(path, isDir).then(function (closed) {
      if (!closed) throw new Error(t('tree.keptOpen'));
      return window.TOLVSyncEditors ? window.TOLVSyncEditors.poll() : null;
    });
  }

  function remove(path) {
    var n = byPath[path];
    if (!n) return;
    return n.type === 'dir' ? removeDir(path) : removeDoc(path);
  }

  function showMenu(x, y, path) {
    var n = byPath[path];
    var items = [];
    if (!n) {
      items.push({id: 'newDoc', label: t('tree.newDoc'), action: function () { newDoc(ROOT); }});
      items.push({id: 'newDir', label: t('tree.newFolder'), action: function () { newDir(ROOT); }});
    } else {
      if (n.type === 'dir') {
        items.push({id: 'newDoc', label: t('tree.newDocIn'), action: function () { newDoc(path); }});
        items.push({id: 'newDir', label: t('tree.newFolderIn'), action: function () { newDir(path); }});
        items.push('sep');
      }
      items.push({id: 'rename', label: t('common.rename'), action: function () { rename(path); }});
      items.push({id: 'move', label: t('tree.moveTo'), action: function () { moveWithPrompt(path); }});
      if (window.TOLVFiles) {
        items.push({id: 'reveal', label: t('files.reveal'),
                    action: function () { window.TOLVFiles.revealEntry(path); }});
      }
      items.push('sep');
      items.push({id: 'delete', label: t('common.delete'), danger: true, action: function () { remove(path); }});
    }
    ui.menu(x, y, items);
  }

  var box = $('docTree');
  box.addEventListener('click', function (e) {
    var row = rowOf(e.target);
    if (!row) return;
    var path = row.dataset.path;
    if (row.dataset.type === 'dir') toggle(path);
    else window.TOLVTabs.open(path);
  });
  box.addEventListener('contextmenu', function (e) {
    e.preventDefault();
    var row = rowOf(e.target);
    showMenu(e.clientX, e.clientY, row ? row.dataset.path : '');
  });
  function focusRow(path) {
    var el = box.querySelector('.tree-row[data-path="' + CSS.escape(path) + '"]');
    if (el) el.focus();
  }
  box.addEventListener('keydown', function (e) {
    var row = rowOf(document.activeElement);
    if (!row) return;
    var path = row.dataset.path;
    var rows = Array.prototype.slice.call(box.querySelectorAll('.tree-row'));
    var i = rows.indexOf(row);
    var isDir = row.dataset.type === 'dir';
    var open = row.getAttribute('aria-expanded') === 'true';
    if (e.key === 'F2') rename(path);
    else if (e.key === 'Delete') remove(path);
    else if (e.key === 'Enter') row.click();
    else if (e.key === 'ArrowDown' && rows[i + 1]) rows[i + 1].focus();
    else if (e.key === 'ArrowUp' && rows[i - 1]) rows[i - 1].focus();
    else if (e.key === 'ArrowRight' && isDir && !open) { toggle(path); focusRow(path); }
    else if (e.key === 'ArrowLeft' && isDir && open) { toggle(path); focusRow(path); }
    else if (e.key === 'ArrowLeft' && parentOf(path) !== ROOT) focusRow(parentOf(path));
    else return;
    e.preventDefault();
  });

  function dropPlace(row, e) {
    var r = row.getBoundingClientRect();
    var y = (e.clientY - r.top) / r.height;
    if (row.dataset.type === 'dir') return y < 0.25 ? 'before' : y > 0.75 ? 'after' : 'into';
    return y < 0.5 ? 'before' : 'after';
  }
  function clearDrop() {
    box.querySelectorAll('.drop-before, .drop-after, .drop-into').forEach(function (el) {
      el.classList.remove('drop-before', 'drop-after', 'drop-into');
    });
    box.classList.remove('drop-root');
  }
  box.addEventListener('dragstart', function (e) {
    var row = rowOf(e.target);
    if (!row) return;
    dragPath = row.dataset.path;
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', dragPath);
    row.classList.add('dragging');
  });
  box.addEventListener('dragend', function () {
    dragPath = '';
    clearDrop();
    box.querySelectorAll('.dragging').forEach(function (el) { el.classList.remove('dragging'); });
  });
  box.addEventListener('dragover', function (e) {
    if (!dragPath) return;
    e.preventDefault();
    clearDrop();
    var row = rowOf(e.target);
    if (!row) { box.classList.add('drop-root'); return; }
    if (row.dataset.path === dragPath) return;
    row.classList.add('drop-' + dropPlace(row, e));
  });
  box.addEventListener('dragleave', function (e) { if (e.target === box) clearDrop(); });
  box.addEventListener('drop', function (e) {
    if (!dragPath) return;
    e.preventDefault();
    var src = dragPath;
    dragPath = '';
    clearDrop();
    var row = rowOf(e.target);
    if (!row) { move(src, ROOT); return; }
    var target = row.dataset.path;
    if (target === src) return;
    var place = dropPlace(row, e);
    if (place === 'into') { move(src, target); return; }
    var dir = parentOf(target);
    if (dir === parentOf(src)) reorder(dir, nameOf(src), nameOf(target), place === 'after');
    else move(src, dir);
  });

  $('docNewFile').addEventListener('click', function () { newDoc(ROOT); });
  $('docNewDir').addEventListener('click', function () { newDir(ROOT); });
  $('docRefresh').addEventListener('click', function () { load(); });

  window.TOLVTree = {load: load, reveal: reveal, newDoc: newDoc, newDir: newDir, rename: rename,
                     move: move, moveWithDialog: moveWithPrompt, remove: remove, reorder: reorder,
                     has: function (p) { return !!byPath[p]; }, ROOT: ROOT};
})();
