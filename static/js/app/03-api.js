// Requests to our own API. Every call carries the page's vault and editor-instance headers;
// a 409 vault_changed reply means the page belongs to a vault that is no longer open, so
// the page stops writing and reloads onto the open one.
(function () {
  'use strict';
  var state = window.TOLVState;
  var t = window.TOLVLocale.t;

  function ApiError(status, body, fallback) {
    var text = body && typeof body.error === 'string' && body.error ? body.error : fallback;
    var err = new Error(text || ('HTTP ' + status));
    err.status = status;
    err.body = body || null;
    return err;
  }

  // request(method, url, {body, headers, keepalive, signal}) resolves to the parsed JSON reply
  // (null for an empty body) and rejects with an Error carrying `status` and `body`.
  function request(method, url, opts) {
    opts = opts || {};
    // The setup routes open and switch vaults: they name no vault and no editor instance (a
    // switch must not wait on the instance of the vault it closes).
    var setup = url.indexOf('/api/setup/') === 0;
    var headers = setup ? Object.assign({}, opts.headers) : state.apiHeaders(opts.headers);
    var init = {method: method, headers: headers, credentials: 'same-origin', cache: 'no-store'};
    if (opts.body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(opts.body);
    }
    if (opts.keepalive) init.keepalive = true;
    if (opts.signal) init.signal = opts.signal;
    if (state.vaultChanged && method !== 'GET' && !setup) {
      return Promise.reject(ApiError(409, {code: 'vault_changed'}, 'vault_changed'));
    }
    return fetch(url, init).then(function (res) {
      return res.text().then(function (text) {
        var body = null;
        if (text) {
          try { body = JSON.parse(text); } catch (e) { body = null; }
        }
        if (res.status === 409 && body && body.code === 'vault_changed') {
          state.handleVaultChanged(body);
        }
        if (!res.ok) throw ApiError(res.status, body, 'HTTP ' + res.status);
        return body;
      });
    }, function (e) {
      if (e && e.name === 'AbortError') throw e;
      throw ApiError(0, null, t('net.failed'));
    });
  }

  function query(path, params) {
    var q = Object.keys(params || {}).map(function (k) {
      return encodeURIComponent(k) + '=' + encodeURIComponent(params[k]);
    }).join('&');
    return q ? path + '?' + q : path;
  }

  window.TOLVApi = {
    request: request,
    query: query,
    get: function (url, opts) { return request('GET', url, opts); },
    post: function (url, body, opts) {
      return request('POST', url, Object.assign({}, opts, {body: body === undefined ? {} : body}));
    },
    del: function (url, body, opts) {
      return request('DELETE', url, Object.assign({}, opts, body === undefined ? {} : {body: body}));
    }
  };
})();
