// Retries images of our own attachments that failed to load (a cloud-only file may still be
// on its way): the delay grows per element and address, and a retry is dropped when the
// element left the page or its address changed meanwhile.
(function () {
  'use strict';
  var DELAYS = [1000, 3000, 10000, 30000];
  var LAST = 60000;
  var state = new WeakMap();  // element -> {src, failures}

  function isOwnAttachment(src) {
    try {
      var u = new URL(src, window.location.href);
      return u.origin === window.location.origin && u.pathname.indexOf('/attachments/') === 0;
    } catch (e) {
      return false;
    }
  }

  function onError(ev) {
    var img = ev.target;
    if (!img || img.tagName !== 'IMG') return;
    var src = img.getAttribute('src');
    if (!src || !isOwnAttachment(src)) return;
    var st = state.get(img);
    if (!st || st.src !== src) {
      st = {src: src, failures: 0};
      state.set(img, st);
    }
    var delay = st.failures < DELAYS.length ? DELAYS[st.failures] : LAST;
    st.failures++;
    window.setTimeout(function () {
      if (!img.isConnected || img.getAttribute('src') !== src) return;
      img.setAttribute('src', src);
    }, delay);
  }

  // Error events of images do not bubble; listen in the capture phase.
  document.addEventListener('error', onError, true);
  window.tolvAttachmentRetryDelay = function (failures) {
    return failures < DELAYS.length ? DELAYS[failures] : LAST;
  };
})();
