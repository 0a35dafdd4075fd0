// The settings page: appearance (theme, body font, font size), the interface language and the
// editor switches that the UI preferences carry. Each change applies at once, is kept in this
// browser's storage for the next page start, and is saved through a partial preference body.
(function () {
  'use strict';
  var api = window.TOLVApi;
  var L = window.TOLVLocale;
  var t = L.t;
  var root = document.documentElement;
  function $(id) { return document.getElementById(id); }

  var THEMES = ['light', 'dark', 'catppuccin', 'nord', 'rosepine', 'primary', 'latte', 'dawn',
                'sakura', 'fairyfloss', 'waterleaf'];
  var DARK = ['dark', 'catppuccin', 'nord', 'rosepine', 'fairyfloss'];
  var seed = window.TOLV_APPEARANCE || {};
  // The appearance section is saved whole, so the page keeps every field of it.
  var appearance = {theme: seed.theme || '', font: seed.font || '', font_scale: seed.font_scale || 0,
                    toc: window.TOLV_TOC || '', editor_toolbar: window.TOLV_DOC_TB || '',
                    locate_on_select: false};

  function store(key, value) {
    try {
      if (value === '' || value === null) window.localStorage.removeItem(key);
      else window.localStorage.setItem(key, String(value));
    } catch (e) {}
  }

  var stateTimer = 0;
  function state(text, kind) {
    var el = $('settingsState');
    el.textContent = text;
    el.dataset.kind = kind || '';
    clearTimeout(stateTimer);
    if (kind !== 'error') stateTimer = setTimeout(function () { el.textContent = ''; }, 2000);
  }

  var chain = Promise.resolve();
  function save(partial) {
    chain = chain.then(function () {
      return api.post('/api/config/ui', partial).then(function (c) {
        state(t('settings.saved'));
        return c;
      }, function (err) { state(t('settings.saveFailed', {detail: err.message}), 'error'); });
    });
    return chain;
  }
  function saveAppearance() { return save({appearance: Object.assign({}, appearance)}); }

  function effectiveTheme() {
    return appearance.theme ||
      (window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light');
  }
  function applyTheme() {
    var theme = effectiveTheme();
    root.setAttribute('data-theme', theme);
    root.setAttribute('data-dark', DARK.indexOf(theme) >= 0 ? '1' : '0');
    document.querySelectorAll('#themeGrid .theme-swatch').forEach(function (b) {
      var on = b.dataset.theme === theme;
      b.classList.toggle('active', on);
      b.setAttribute('aria-checked', on ? 'true' : 'false');
    });
  }
  function applyFont() {
    root.setAttribute('data-font', appearance.font || 'wenkai');
    $('settingsFont').value = appearance.font || 'wenkai';
  }
  function applyScale() {
    var s = Number(appearance.font_scale);
    var scale = s >= 0.85 && s <= 1.25 ? s : 1;
    if (scale !== 1) root.style.setProperty('--font-scale', String(scale));
    else root.style.removeProperty('--font-scale');
    $('settingsFontScale').value = String(scale);
    $('settingsFontScaleValue').textContent = Math.round(scale * 100) + '%';
  }
  function applySwitches() {
    $('settingsToc').checked = appearance.toc === 'on';
    $('settingsToolbar').checked = appearance.editor_toolbar !== 'off';
    $('settingsLocate').checked = !!appearance.locate_on_select;
    document.querySelectorAll('.segmented [data-locale]').forEach(function (b) {
      b.classList.toggle('active', b.dataset.locale === L.lang);
      b.setAttribute('aria-checked', b.dataset.locale === L.lang ? 'true' : 'false');
    });
  }
  function applyAll() { applyTheme(); applyFont(); applyScale(); applySwitches(); }

  function buildThemes() {
    var grid = $('themeGrid');
    THEMES.forEach(function (name) {
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'theme-swatch';
      b.dataset.theme = name;
      b.setAttribute('role', 'radio');
      b.innerHTML = '<span class="swatch-preview"><span></span><span></span></span>';
      var label = document.createElement('span');
      label.className = 'swatch-name';
      label.textContent = t('theme.' + name);
      b.appendChild(label);
      b.addEventListener('click', function () {
        appearance.theme = name;
        store('tolv_theme', name);
        applyTheme();
        saveAppearance();
      });
      grid.appendChild(b);
    });
  }

  function wire() {
    $('settingsFont').addEventListener('change', function (e) {
      appearance.font = e.target.value;
      store('tolv_font', appearance.font);
      applyFont();
      saveAppearance();
    });
    $('settingsFontScale').addEventListener('input', function (e) {
      appearance.font_scale = Number(e.target.value);
      applyScale();
    });
    $('settingsFontScale').addEventListener('change', function () {
      store('tolv_font_scale', appearance.font_scale);
      saveAppearance();
    });
    [['settingsToc', 'toc', 'tolv_toc'], ['settingsToolbar', 'editor_toolbar', 'tolv_doc_tb']]
      .forEach(function (s) {
        $(s[0]).addEventListener('change', function (e) {
          appearance[s[1]] = e.target.checked ? 'on' : 'off';
          store(s[2], appearance[s[1]]);
          saveAppearance();
        });
      });
    $('settingsLocate').addEventListener('change', function (e) {
      appearance.locate_on_select = e.target.checked;
      saveAppearance();
    });
    document.querySelectorAll('.segmented [data-locale]').forEach(function (b) {
      b.addEventListener('click', function () {
        var locale = b.dataset.locale;
        if (locale === L.lang) return;
        // The page is rendered in the saved language, so it reloads once the choice is kept.
        save({locale: locale}).then(function () { window.location.reload(); });
      });
    });
  }

  function start() {
    L.apply();
    document.title = t('settings.title') + ' · Quarnel';
    buildThemes();
    wire();
    applyAll();
    // The stored record fills what the page was not given; without an open vault the page
    // keeps the rendered values.
    return api.get('/api/config/ui').then(function (c) {
      var a = (c && c.appearance) || {};
      ['theme', 'font', 'font_scale', 'toc', 'editor_toolbar', 'locate_on_select'].forEach(function (k) {
        if (a[k] !== undefined && a[k] !== null) appearance[k] = a[k];
      });
      var local = null;
      try { local = window.localStorage.getItem('tolv_theme'); } catch (e) {}
      if (local && !a.theme) appearance.theme = local;
      applyAll();
    }, function () {}).then(function () { root.dataset.app = 'settings'; });
  }

  window.TOLVSettings = {ready: start()};
})();
