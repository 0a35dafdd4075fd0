// Page messages through i18next in the page's locale (the server renders it into <html lang>,
// from the saved preference, else the browser's language). TOLVLocale.t is the one lookup
// the scripts use; apply() fills the elements marked with data-i18n attributes.
(function () {
  'use strict';
  var messages = window.TOLVMessages || {};
  var lang = document.documentElement.lang === 'en-US' ? 'en-US' : 'zh-CN';
  var resources = {};
  Object.keys(messages).forEach(function (l) { resources[l] = {translation: messages[l]}; });
  var i18n = window.i18next;
  var ready = false;
  if (i18n) {
    // Keys contain dots: no key or namespace separators; texts are escaped where they are put.
    i18n.init({lng: lang, fallbackLng: 'zh-CN', resources: resources, keySeparator: false,
               nsSeparator: false, interpolation: {escapeValue: false}, initAsync: false});
    ready = true;
  }

  function t(key, args) {
    if (ready) return i18n.t(key, args || {});
    var text = (messages[lang] || {})[key] || (messages['zh-CN'] || {})[key] || key;
    return text.replace(/\{\{\s*(\w+)\s*\}\}/g, function (m, name) {
      return args && name in args ? String(args[name]) : m;
    });
  }

  function apply(root) {
    root = root || document;
    root.querySelectorAll('[data-i18n]').forEach(function (el) {
      el.textContent = t(el.getAttribute('data-i18n'));
    });
    root.querySelectorAll('[data-i18n-title]').forEach(function (el) {
      el.title = t(el.getAttribute('data-i18n-title'));
    });
    root.querySelectorAll('[data-i18n-placeholder]').forEach(function (el) {
      el.placeholder = t(el.getAttribute('data-i18n-placeholder'));
    });
  }

  window.TOLVLocale = {lang: lang, t: t, apply: apply};
})();
