// Shared page state the workspace scripts read: the values the server rendered into the page
// and the headers every API request carries back.
(function () {
  'use strict';
  var state = window.TOLVState = window.TOLVState || {};
  state.version = window.TOLV_VERSION || '';
  state.vaultToken = window.TOLV_VAULT_TOKEN || '';
  state.editorInstance = window.TOLV_EDITOR_INSTANCE || '';

  // Headers for a request to our own API; writes name the vault the page was rendered for.
  state.apiHeaders = function (extra) {
    var h = {};
    if (state.vaultToken) h['X-TOLV-Vault'] = state.vaultToken;
    if (state.editorInstance) h['X-TOLV-Editor-Instance'] = state.editorInstance;
    if (window.TOLV_TRACE_VAULT_SWITCH && state.switchTraceId) {
      h['X-TOLV-Vault-Switch-Trace'] = state.switchTraceId;
    }
    for (var k in extra || {}) h[k] = extra[k];
    return h;
  };

  // A 409 vault_changed reply: the page belongs to another vault; stop writing and reload.
  state.vaultChanged = false;
  state.handleVaultChanged = function (body) {
    if (!body || body.code !== 'vault_changed' || state.vaultChanged) return false;
    state.vaultChanged = true;
    window.location.reload();
    return true;
  };
})();
