// One document editor per open tab: the Markdown editor (Vditor with its Lute engine, KaTeX,
// Mermaid and highlight.js, all served from /static/vendor/, loaded when the first document
// opens) and the source view (CodeMirror, loaded when first shown). Saves go through one
// queue per document: one request in flight, the latest text sent next.
(function () {
  'use strict';
  var api = window.TOLVApi;
  var ui = window.TOLVUI;
  var state = window.TOLVState;
  var t = window.TOLVLocale.t;
  var VDITOR_CDN = '/static/vendor/vditor';
  var AUTOSAVE_MS = 1200;
  var loaded = {};

  function loadScript(src) {
    if (!loaded[src]) {
      loaded[src] = new Promise(function (resolve, reject) {
        var s = document.createElement('script');
        s.src = src;
        s.onload = resolve;
        s.onerror = function () { delete loaded[src]; reject(new Error('load ' + src)); };
        document.head.appendChild(s);
      });
    }
    return loaded[src];
  }
  function loadStyle(href) {
    if (document.querySelector('link[href="' + href + '"]')) return;
    var l = document.createElement('link');
    l.rel = 'stylesheet';
    l.href = href;
    document.head.appendChild(l);
  }
  function loadVditor() {
    loadStyle(VDITOR_CDN + '/dist/index.css');
    return loadScript(VDITOR_CDN + '/dist/index.min.js');
  }
  function loadCodeMirror() { return loadScript('/static/vendor/codemirror.js'); }

  // Starts the downloads the Markdown editor makes one after another (its core, then its
  // texts, then Lute) all at once, when the page knows a document is about to open.
  var prefetched = false;
  function prefetch() {
    if (prefetched) return;
    prefetched = true;
    var lang = window.TOLVLocale.lang === 'en-US' ? 'en_US' : 'zh_CN';
    [VDITOR_CDN + '/dist/index.min.js', VDITOR_CDN + '/dist/js/i18n/' + lang + '.js',
     VDITOR_CDN + '/dist/js/lute/lute.min.js'].forEach(function (href) {
      var l = document.createElement('link');
      l.rel = 'preload';
      l.as = 'script';
      l.href = href;
      document.head.appendChild(l);
    });
    loadStyle(VDITOR_CDN + '/dist/index.css');
  }

  var TOOLBAR = ['headings', 'bold', 'italic', 'strike', '|', 'list', 'ordered-list', 'check',
                 'quote', 'line', 'code', 'inline-code', 'table', 'link', '|', 'undo', 'redo'];

  function sha256(text) {
    if (!window.crypto || !window.crypto.subtle) return Promise.resolve('');
    return window.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)).then(function (buf) {
      return Array.from(new Uint8Array(buf)).map(function (b) {
        return b.toString(16).padStart(2, '0');
      }).join('');
    });
  }

  // DocEditor(path, host, hooks): hooks.onStatus(editor) is called whenever the save state or
  // the title changes; hooks.onMissing(editor) when the document no longer exists.
  function DocEditor(path, host, hooks) {
    this.path = path;
    this.hooks = hooks || {};
    this.pane = document.createElement('section');
    this.pane.className = 'doc-pane';
    this.pane.dataset.path = path;
    this.pane.innerHTML =
      '<header class="doc-head">' +
        '<div class="doc-crumbs"></div>' +
        '<div class="doc-tools">' +
          '<span class="doc-count"></span>' +
          '<span class="doc-status" aria-live="polite"></span>' +
          '<span class="doc-tags-list"></span>' +
          '<button type="button" class="doc-fav icon-button"><svg class="icon"><use href="#i-star"></use></svg></button>' +
          '<button type="button" class="doc-tag icon-button"><svg class="icon"><use href="#i-tag"></use></svg></button>' +
          '<button type="button" class="doc-history icon-button"><svg class="icon"><use href="#i-history"></use></svg></button>' +
          '<button type="button" class="doc-mode icon-button"><svg class="icon"><use href="#i-code"></use></svg></button>' +
          '<button type="button" class="doc-more icon-button"><svg class="icon"><use href="#i-more"></use></svg></button>' +
        '</div>' +
      '</header>' +
      '<div class="doc-notice" hidden></div>' +
      '<div class="doc-body">' +
        '<div class="doc-loading"></div>' +
        '<div class="doc-rich" hidden></div>' +
        '<div class="doc-source" hidden></div>' +
      '</div>';
    host.appendChild(this.pane);
    this.q = function (sel) { return this.pane.querySelector(sel); };
    this.q('.doc-loading').textContent = t('editor.loading');
    this.mode = 'rich';
    this.status = 'loading';
    this.ready = false;
    this.frozen = 0;
    this.source = '';        // the text last read from or saved to the server
    this.baseline = '';      // the editor's own reading of that text
    this.inflight = null;
    this.queued = '';        // origin of a save asked for while one was in flight
    this.timer = 0;
    this.readyHashText = null;
    this.readyHashValue = '';
    this.started = performance.now();
    var self = this;
    this.q('.doc-mode').addEventListener('click', function () {
      self.toggleMode().then(function () {
        if (window.TOLVPrefs) window.TOLVPrefs.saveDocView(self.path, self.mode === 'source');
      });
    });
    // The document's own actions live in the scripts loaded after this one.
    [['.doc-fav', 'TOLVDocMeta', 'toggleFavorite', 'favs.add'],
     ['.doc-tag', 'TOLVDocMeta', 'editTags', 'tags.edit'],
     ['.doc-history', 'TOLVHistory', 'show', 'history.title'],
     ['.doc-more', 'TOLVFiles', 'docMenu', 'files.more']].forEach(function (a) {
      var b = self.q(a[0]);
      b.title = t(a[3]);
      b.setAttribute('aria-label', b.title);
      b.addEventListener('click', function (e) {
        var mod = window[a[1]];
        if (mod) mod[a[2]](self, e.currentTarget);
      });
    });
    this.renderCrumbs();
    this.setMode('rich', true);
  }

  DocEditor.prototype.renderCrumbs = function () {
    var rel = this.path.indexOf('personal/post/') === 0 ? this.path.slice(14) : this.path;
    var parts = rel.split('/');
    var box = this.q('.doc-crumbs');
    box.textContent = '';
    parts.forEach(function (p, i) {
      var s = document.createElement('span');
      s.className = i === parts.length - 1 ? 'crumb current' : 'crumb';
      s.textContent = i === parts.length - 1 ? p.replace(/\.md$/i, '') : p;
      box.appendChild(s);
    });
  };

  // Reports an editor lifecycle event for the diagnostic log; never waits, never fails the page.
  DocEditor.prototype.trace = function (event) {
    var body = {path: this.path, event: event, ready: !!this.ready,
                dirty: event === 'dirty' || (this.ready && this.isDirty()),
                elapsed_ms: Math.max(0, Math.round(performance.now() - this.started))};
    api.post('/api/doc/trace', body).catch(function () {});
  };

  DocEditor.prototype.title = function () {
    return this.path.slice(this.path.lastIndexOf('/') + 1).replace(/\.md$/i, '');
  };

  // Reads the document; resolves when the editor shows it.
  DocEditor.prototype.open = function () {
    var self = this;
    return Promise.all([this.read(), loadVditor()]).then(function (r) {
      return self.mount(r[0]);
    }).then(function (ed) {
      var prefs = window.TOLVPrefs;
      if (!prefs) return ed;
      if (window.TOLVDocMeta) window.TOLVDocMeta.attach(ed);
      // A document last read as source opens as source again.
      return prefs.ready.then(function () {
        var v = prefs.docView(self.path);
        return v && v.raw && self.mode !== 'source' ? self.toggleMode().then(function () { return ed; }) : ed;
      });
    }).catch(function (err) {
      self.trace('read_failed');
      if (err && err.status === 404 && self.hooks.onMissing) self.hooks.onMissing(self);
      self.status = 'error';
      var box = self.q('.doc-loading');
      box.hidden = false;
      box.classList.add('error');
      box.textContent = t('editor.readFailed', {detail: err.message});
      self.notify();
      throw err;
    });
  };

  DocEditor.prototype.read = function () {
    var url = api.query('/api/doc', {path: this.path});
    var get = function (headers) { return api.get(url, {headers: headers}); };
    var sync = window.TOLVSyncEditors;
    var self = this;
    return (sync ? sync.read(get) : get({})).then(function (r) {
      self.meta = r || {};
      return (r && typeof r.content === 'string') ? r.content : '';
    });
  };

  DocEditor.prototype.mount = function (content) {
    var self = this;
    this.source = content;
    return new Promise(function (resolve) {
      var el = self.q('.doc-rich');
      el.hidden = false;
      self.vditor = new window.Vditor(el, {
        cdn: VDITOR_CDN,
        value: content,
        mode: 'ir',
        lang: window.TOLVLocale.lang === 'en-US' ? 'en_US' : 'zh_CN',
        icon: 'ant',
        height: '100%',
        minHeight: 200,
        cache: {enable: false},
        toolbar: TOOLBAR,
        toolbarConfig: {pin: true},
        counter: {enable: false},
        outline: {enable: false},
        preview: {
          delay: 300,
          math: {engine: 'KaTeX', inlineDigit: true},
          hljs: {style: 'github', lineNumber: false},
          theme: {current: 'light', path: VDITOR_CDN + '/dist/css/content-theme'},
          markdown: {toc: true, mark: true, footnotes: true, autoSpace: false}
        },
        input: function () { self.changed(); },
        blur: function () { self.flush(); },
        after: function () {
          self.baseline = self.richBaseline = self.vditor.getValue();
          self.ready = true;
          self.status = 'saved';
          self.q('.doc-loading').hidden = true;
          self.pane.classList.add('ready');
          self.readyAt = performance.now();
          self.notify();
          self.trace('ready');
          resolve(self);
        }
      });
    });
  };

  DocEditor.prototype.getValue = function () {
    if (!this.ready) throw new Error('sync_editor_initializing');
    if (this.mode === 'source' && this.cm) return this.cm.state.doc.toString();
    return this.vditor.getValue();
  };

  // The text a save would store: the source text itself while nothing was edited, so that
  // merely opening a document never rewrites it in the editor's formatting.
  DocEditor.prototype.currentText = function () {
    return this.isDirty() ? this.getValue() : this.source;
  };

  DocEditor.prototype.isDirty = function () {
    return this.ready && (!!this.forceDirty || this.getValue() !== this.baseline);
  };
  DocEditor.prototype.pendingSave = function () { return !!this.inflight || !!this.timer; };

  DocEditor.prototype.setValue = function (content) {
    this.source = content;
    this.forceDirty = false;
    this.vditor.setValue(content, true);
    this.richBaseline = this.vditor.getValue();
    if (this.mode === 'source' && this.cm) {
      this.cm.dispatch({changes: {from: 0, to: this.cm.state.doc.length, insert: content}});
      this.baseline = content;
    } else {
      this.baseline = this.richBaseline;
    }
  };

  DocEditor.prototype.setMode = function (mode, initial) {
    var b = this.q('.doc-mode');
    b.title = mode === 'rich' ? t('editor.sourceTitle') : t('editor.richTitle');
    b.setAttribute('aria-label', b.title);
    b.classList.toggle('active', mode === 'source');
    b.querySelector('use').setAttribute('href', mode === 'rich' ? '#i-code' : '#i-eye');
    if (initial) return;
    this.mode = mode;
    this.q('.doc-rich').hidden = mode !== 'rich';
    this.q('.doc-source').hidden = mode !== 'source';
    this.pane.dataset.mode = mode;
  };

  // Switches between the Markdown editor and the source view, carrying the text across. The
  // source view shows the file's own text while nothing was edited, never the editor's
  // re-formatted reading of it.
  DocEditor.prototype.toggleMode = function () {
    var self = this;
    if (!this.ready) return Promise.resolve();
    if (this.mode === 'source') {
      var text = this.cm.state.doc.toString();
      var dirty = this.isDirty();
      this.vditor.setValue(text, false);
      this.setMode('rich');
      if (dirty) {
        this.forceDirty = true;
        this.baseline = this.richBaseline;
        this.changed();
      } else {
        this.baseline = this.vditor.getValue();
      }
      this.richBaseline = this.baseline;
      this.vditor.focus();
      return Promise.resolve();
    }
    var wasDirty = this.isDirty();
    var value = wasDirty ? this.vditor.getValue() : this.source;
    return loadCodeMirror().then(function () {
      var CM = window.TOLVCodeMirror;
      if (!self.cm) {
        self.readOnly = new CM.Compartment();
        self.cm = new CM.EditorView({
          parent: self.q('.doc-source'),
          state: CM.EditorState.create({
            doc: value,
            extensions: [CM.basicSetup, CM.markdown(), CM.EditorView.lineWrapping,
                         self.readOnly.of(CM.EditorState.readOnly.of(self.frozen > 0)),
                         CM.EditorView.updateListener.of(function (u) {
                           if (u.docChanged && self.mode === 'source') self.changed();
                         })]
          })
        });
      } else {
        self.cm.dispatch({changes: {from: 0, to: self.cm.state.doc.length, insert: value}});
      }
      self.richBaseline = self.baseline;
      self.mode = 'source';
      self.baseline = self.source;
      self.forceDirty = wasDirty;
      self.setMode('source');
      self.cm.focus();
    });
  };

  DocEditor.prototype.changed = function () {
    if (!this.ready || this.frozen) return;
    var self = this;
    var was = this.status;
    this.status = this.isDirty() ? 'dirty' : 'saved';
    if (this.status === 'dirty' && was !== 'dirty' && !this.traced) {
      this.traced = true;
      this.trace('dirty');
    }
    this.notify();
    clearTimeout(this.timer);
    this.timer = setTimeout(function () {
      self.timer = 0;
      self.save('auto_or_flush');
    }, AUTOSAVE_MS);
  };

  DocEditor.prototype.flush = function () {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = 0;
      return this.save('auto_or_flush');
    }
    return this.inflight || Promise.resolve();
  };

  // Saves the editor's text. `origin` is "manual" (Ctrl+S) or "auto_or_flush". Resolves once
  // the text of this call is on disk (or the save failed, which the status shows).
  DocEditor.prototype.save = function (origin) {
    var self = this;
    if (!this.ready || this.frozen || state.vaultChanged) return Promise.resolve(false);
    clearTimeout(this.timer);
    this.timer = 0;
    if (this.inflight) {
      if (origin === 'manual' || !this.queued) this.queued = origin;
      return this.inflight.then(function () { return self.drainQueue(); });
    }
    var value = this.getValue();
    var dirty = this.isDirty();
    if (!dirty && origin !== 'manual') return Promise.resolve(true);
    var content = dirty ? value : this.source;
    this.status = 'saving';
    this.notify();
    var body = {path: this.path, content: content, save_origin: origin, editor_dirty: dirty,
                pending_saves: this.queued ? 1 : 0, must_exist: true};
    this.inflight = api.post('/api/doc', body).then(function () {
      self.inflight = null;
      self.source = content;
      self.baseline = value;
      self.forceDirty = false;
      if (self.mode !== 'source') self.richBaseline = value;
      self.status = self.isDirty() ? 'dirty' : 'saved';
      self.notify();
      if (self.status === 'dirty' && !self.timer && !self.queued) self.changed();
      return true;
    }, function (err) {
      self.inflight = null;
      self.status = 'failed';
      self.lastError = err.message;
      self.notify();
      if (!(err.body && err.body.code === 'vault_changed')) {
        ui.toast(err.message, 'error');
        // The file may have been moved or deleted behind the page: show the tree as it is.
        if (window.TOLVTree) window.TOLVTree.load();
      }
      return false;
    });
    return this.inflight.then(function (ok) { return self.drainQueue().then(function () { return ok; }); });
  };

  DocEditor.prototype.drainQueue = function () {
    if (!this.queued || this.inflight) return this.inflight || Promise.resolve(true);
    var origin = this.queued;
    this.queued = '';
    return this.save(origin);
  };

  // For the checkpoint loop: the SHA-256 of the source text while the editor holds it unchanged.
  DocEditor.prototype.readyHash = function () {
    // The status follows every input, so the loop need not read the whole text twice a second.
    if (!this.ready || this.pendingSave() || this.status !== 'saved' || this.forceDirty) {
      return Promise.resolve('');
    }
    var self = this;
    var text = this.source;
    if (this.readyHashText === text) return Promise.resolve(this.readyHashValue);
    return sha256(text).then(function (h) {
      if (self.source !== text) return '';
      self.readyHashText = text;
      self.readyHashValue = h;
      return h;
    });
  };

  DocEditor.prototype.freeze = function () {
    this.frozen++;
    if (this.frozen !== 1) return;
    clearTimeout(this.timer);
    this.timer = 0;
    this.pane.classList.add('frozen');
    var n = this.q('.doc-notice');
    n.textContent = t('editor.frozen');
    n.hidden = false;
    if (this.vditor && this.ready) this.vditor.disabled();
    if (this.cm) {
      this.cm.dispatch({effects: this.readOnly.reconfigure(
          window.TOLVCodeMirror.EditorState.readOnly.of(true))});
    }
  };

  DocEditor.prototype.resume = function () {
    if (!this.frozen) return;
    this.frozen--;
    if (this.frozen) return;
    this.pane.classList.remove('frozen');
    this.q('.doc-notice').hidden = true;
    if (this.vditor && this.ready) this.vditor.enabled();
    if (this.cm) {
      this.cm.dispatch({effects: this.readOnly.reconfigure(
          window.TOLVCodeMirror.EditorState.readOnly.of(false))});
    }
  };

  // Re-reads the file into the editor, keeping the reading position.
  DocEditor.prototype.reload = function (expected) {
    var self = this;
    var before = this.ready ? this.getValue() : '';
    return this.read().then(function (content) {
      if (expected !== undefined && self.getValue() !== expected) throw new Error('sync_editor_changed');
      if (before !== self.getValue()) throw new Error('sync_editor_changed');
      var scroller = self.pane.querySelector('.vditor-reset') || self.q('.doc-body');
      var top = scroller ? scroller.scrollTop : 0;
      self.setValue(content);
      if (scroller) scroller.scrollTop = top;
      self.status = 'saved';
      self.notify();
    });
  };

  DocEditor.prototype.notify = function () {
    var s = this.q('.doc-status');
    var text = {loading: '', saved: t('editor.saved'), saving: t('editor.saving'),
                dirty: t('editor.unsaved'), failed: t('editor.saveFailed'), error: ''}[this.status] || '';
    s.textContent = text;
    s.dataset.state = this.status;
    if (this.status === 'failed' && this.lastError) s.title = this.lastError; else s.removeAttribute('title');
    if (this.ready) {
      var n = this.getValue().length;
      this.q('.doc-count').textContent = t('editor.words', {count: n.toLocaleString()});
    }
    if (this.hooks.onStatus) this.hooks.onStatus(this);
  };

  DocEditor.prototype.show = function (on) {
    this.pane.hidden = !on;
    if (!on) this.flush();
  };

  DocEditor.prototype.focus = function () {
    if (!this.ready) return;
    if (this.mode === 'source' && this.cm) this.cm.focus(); else this.vditor.focus();
  };

  DocEditor.prototype.rename = function (path) {
    this.path = path;
    this.pane.dataset.path = path;
    this.renderCrumbs();
    this.notify();
  };

  DocEditor.prototype.destroy = function () {
    clearTimeout(this.timer);
    if (this.vditor) { try { this.vditor.destroy(); } catch (e) {} }
    if (this.cm) this.cm.destroy();
    this.pane.remove();
  };

  window.TOLVEditor = {DocEditor: DocEditor, loadVditor: loadVditor, loadCodeMirror: loadCodeMirror,
                       prefetch: prefetch};
})();
