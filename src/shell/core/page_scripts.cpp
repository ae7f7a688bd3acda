/*
 * Holds the scripts that run in the page before its own and lists them in the order they need. The
 * bridge comes first: it posts commands to the native ipc handler and defines
 * __ZELLWYN_INTERNALS__, which the link and drag scripts call on mouse events and the core API
 * builds on. The core API defines __ZELLWYN__, to which the dialog, fs, shell and updater scripts
 * add one frozen member each. Batches from the back end enter through __zellwyn_batch. The views
 * returned point at constants, so they stay valid for the whole run.
 */
#include "shell/core/page_scripts.h"

namespace zellwyn_launcher::shell {

namespace {

// The guard at the top matters because the properties are not configurable: defining them twice in
// one document would throw. invoke('x') posts {"cmd":"x","args":{}} and rejects, rather than
// throws, when the ipc handler is absent. listen stores the handler before it tells the back end,
// so an event that comes before the answer is not lost, and takes it out again if the command
// fails. deliver copies the handlers first, so one added during delivery misses the current event,
// and a throwing handler does not stop the others. toJSON lets a Channel travel as a command
// argument.
constexpr std::string_view kBridge = R"js((function () {
  'use strict';
  if (window.__ZELLWYN_INTERNALS__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.ipc;
  // Far from the ids the interface's own bridge hands out, so both can share a batch.
  var nextId = 0x40000000;
  var listeners = new Map();
  var channels = new Map();

  // Answers come back as the text of {"ok":true,"value":...} or {"ok":false,"error":...}.
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!port) { reject('IPC is not available'); return; }
      var text;
      try {
        text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) { reject(String(e)); return; }
      port.postMessage(text).then(function (reply) {
        var envelope;
        try { envelope = typeof reply === 'string' ? JSON.parse(reply) : reply; }
        catch (e) { reject(String(e)); return; }
        if (envelope && envelope.ok) resolve(envelope.value === undefined ? null : envelope.value);
        else reject(envelope ? envelope.error : null);
      }, function (err) { reject(err && err.message !== undefined ? err.message : String(err)); });
    });
  }

  function listen(event, handler) {
    var id = nextId++;
    var byId = listeners.get(event);
    if (!byId) { byId = new Map(); listeners.set(event, byId); }
    byId.set(id, handler);
    function drop() {
      var m = listeners.get(event);
      if (!m) return;
      m.delete(id);
      if (m.size === 0) listeners.delete(event);
    }
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function (eventId) {
      return function () {
        drop();
        return invoke('plugin:event|unlisten', { event: event, eventId: eventId }).catch(function () {});
      };
    }, function (e) { drop(); throw e; });
  }

  // A progress channel: messages arrive in the order the back end sent them.
  function Channel(onmessage) {
    this.id = nextId++;
    this.onmessage = typeof onmessage === 'function' ? onmessage : function () {};
    this._tail = Promise.resolve();
    channels.set(this.id, this);
  }
  Channel.prototype.close = function () { channels.delete(this.id); };
  Channel.prototype.toJSON = function () { return { __channel: this.id }; };

  function deliver(items) {
    for (var k = 0; k < items.length; k++) {
      var it = items[k];
      try {
        if (typeof it.channel === 'number') {
          var ch = channels.get(it.channel);
          if (!ch) continue;
          var next = it.fetch !== undefined
            ? invoke('plugin:__channel__|fetch', { id: it.fetch })
            : Promise.resolve(it.message);
          ch._tail = ch._tail.then(function () { return next; })
                             .then(ch.onmessage.bind(ch), function () {});
        } else if (typeof it.event === 'string') {
          var byId = listeners.get(it.event);
          if (!byId) continue;
          var message = { event: it.event, payload: it.payload === undefined ? null : it.payload };
          Array.from(byId.values()).forEach(function (fn) {
            try { fn(message); } catch (e) { console.error(e); }
          });
        }
      } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, '__ZELLWYN_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, listen: listen, Channel: Channel, deliver: deliver }),
    enumerable: false, configurable: false, writable: false
  });
  // The shell's batches call this by name alone: a script that is only a named call of a
  // literal is read as data, with no code compiled for it.
  Object.defineProperty(window, '__zellwyn_batch', {
    value: function (b) {
      deliver(b);
      if (typeof window.__zellwyn_deliver === 'function') window.__zellwyn_deliver(b);
    },
    enumerable: false, configurable: false, writable: false
  });
})();
)js";

// Opens links with target "_blank" through the shell command instead of the web view. It listens
// in the capture phase, so it runs before handlers on the link itself. A click may land on an icon
// or text inside the link, hence the climb with closest, from the parent element when the target
// is a text node. a.href is the resolved address, so a relative link is tested with the page's own
// scheme. Addresses outside the three listed forms keep their default handling, and a failed
// command is ignored.
constexpr std::string_view kLinks = R"js((function () {
  'use strict';
  var open = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented) return;
    var start = e.target && e.target.closest ? e.target : e.target && e.target.parentElement;
    var a = start && start.closest ? start.closest('a') : null;
    if (!a || a.target !== '_blank' || !a.href || !open.test(a.href)) return;
    e.preventDefault();
    window.__ZELLWYN_INTERNALS__.invoke('plugin:shell|open', { path: a.href }).catch(function () {});
  }, true);
})();
)js";

// The attribute must be on the pressed element itself, not on an ancestor, so a button inside a
// drag region keeps its normal clicks. e.detail is the click count: 1 starts dragging, 2 toggles
// the maximized state and 3 starts dragging again. Only the primary button, number 0, counts.
constexpr std::string_view kDragRegion = R"js((function () {
  'use strict';
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.target || !e.target.hasAttribute ||
        !e.target.hasAttribute('data-zellwyn-drag-region')) return;
    var cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                             : 'plugin:window|start_dragging';
    window.__ZELLWYN_INTERNALS__.invoke(cmd, {}).catch(function () {});
  });
})();
)js";

// Does nothing without the bridge or when the API exists already. The property cannot be replaced,
// but the object is left unfrozen because the later scripts add their members to it. In once the
// event can arrive before listen has answered: then stop is still null, fired is true, and the
// answer's own handler calls the returned function; fired also blocks a second run in between.
// path.join gathers its arguments, so join('a', 'b') sends {"paths":["a","b"]}.
constexpr std::string_view kCoreApi = R"js((function () {
  'use strict';
  var ipc = window.__ZELLWYN_INTERNALS__;
  if (!ipc || window.__ZELLWYN__) return;
  function call(cmd) { return function (args) { return ipc.invoke(cmd, args || {}); }; }
  function once(event, handler) {
    var stop = null, fired = false;
    return ipc.listen(event, function (e) {
      if (fired) return;
      fired = true;
      if (stop) stop();
      handler(e);
    }).then(function (u) { stop = u; if (fired) u(); return u; });
  }
  var win = {
    label: 'main',
    title: call('plugin:window|title'),
    isMaximized: call('plugin:window|is_maximized'),
    innerSize: call('plugin:window|inner_size'),
    outerSize: call('plugin:window|outer_size'),
    scaleFactor: call('plugin:window|scale_factor'),
    toggleMaximize: call('plugin:window|internal_toggle_maximize'),
    startDragging: call('plugin:window|start_dragging'),
    close: call('plugin:window|close')
  };
  var api = {
    app: {
      getName: call('plugin:app|name'),
      getVersion: call('plugin:app|version'),
      getIdentifier: call('plugin:app|identifier'),
      getShellVersion: call('plugin:app|shell_version'),
      getBundleType: call('plugin:app|bundle_type')
    },
    core: {
      invoke: ipc.invoke,
      Channel: ipc.Channel,
      isShell: function () { return true; }
    },
    dpi: {
      LogicalSize: function (w, h) { this.type = 'Logical'; this.width = w; this.height = h; },
      PhysicalSize: function (w, h) { this.type = 'Physical'; this.width = w; this.height = h; }
    },
    event: {
      listen: ipc.listen,
      once: once,
      emit: function (event, payload) { return ipc.invoke('plugin:event|emit', { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        return ipc.invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
      }
    },
    image: { Image: { fromBytes: call('plugin:image|from_bytes'), fromPath: call('plugin:image|from_path') } },
    menu: { Menu: { new: call('plugin:menu|new'), default: call('plugin:menu|create_default') } },
    mocks: {},
    path: {
      join: function () { return ipc.invoke('plugin:path|join', { paths: Array.prototype.slice.call(arguments) }); },
      basename: function (path) { return ipc.invoke('plugin:path|basename', { path: path }); },
      dirname: function (path) { return ipc.invoke('plugin:path|dirname', { path: path }); }
    },
    tray: { TrayIcon: { getById: function (id) { return ipc.invoke('plugin:tray|get_by_id', { id: id }); } } },
    webview: { getCurrentWebview: function () { return { label: 'main' }; } },
    webviewWindow: { getCurrentWebviewWindow: function () { return win; } },
    window: { getCurrentWindow: function () { return win; } }
  };
  Object.defineProperty(window, '__ZELLWYN__', { value: api, enumerable: false, configurable: false, writable: false });
})();
)js";

// Leaves quietly when the core API is absent. Options go as an object under "options", {} when
// none are given, and the message is turned into a string before it is sent.
constexpr std::string_view kDialogApi = R"js((function () {
  'use strict';
  var api = window.__ZELLWYN__;
  if (!api) return;
  var invoke = api.core.invoke;
  Object.defineProperty(api, 'dialog', { enumerable: true, value: Object.freeze({
    open: function (options) { return invoke('plugin:dialog|open', { options: options || {} }); },
    save: function (options) { return invoke('plugin:dialog|save', { options: options || {} }); },
    message: function (message, options) { return invoke('plugin:dialog|message', { message: String(message), options: options || {} }); },
    ask: function (message, options) { return invoke('plugin:dialog|ask', { message: String(message), options: options || {} }); },
    confirm: function (message, options) { return invoke('plugin:dialog|confirm', { message: String(message), options: options || {} }); }
  }) });
})();
)js";

// withPath makes the functions that differ only in their command. writeTextFile applies String to
// its data, so an object would be written as "[object Object]"; callers must turn it into JSON
// text first.
constexpr std::string_view kFsApi = R"js((function () {
  'use strict';
  var api = window.__ZELLWYN__;
  if (!api) return;
  var invoke = api.core.invoke;
  function withPath(cmd) { return function (path, options) { return invoke(cmd, { path: path, options: options || {} }); }; }
  Object.defineProperty(api, 'fs', { enumerable: true, value: Object.freeze({
    exists: withPath('plugin:fs|exists'),
    mkdir: withPath('plugin:fs|mkdir'),
    readDir: withPath('plugin:fs|read_dir'),
    readFile: withPath('plugin:fs|read_file'),
    readTextFile: withPath('plugin:fs|read_text_file'),
    readTextFileLines: withPath('plugin:fs|read_text_file_lines'),
    remove: withPath('plugin:fs|remove'),
    writeTextFile: function (path, data, options) {
      return invoke('plugin:fs|write_text_file', { path: path, data: String(data), options: options || {} });
    }
  }) });
})();
)js";

// Sends the same command as the link script, but hands the promise back, so the caller sees a
// failure.
constexpr std::string_view kShellApi = R"js((function () {
  'use strict';
  var api = window.__ZELLWYN__;
  if (!api) return;
  var invoke = api.core.invoke;
  Object.defineProperty(api, 'shell', { enumerable: true, value: Object.freeze({
    open: function (path) { return invoke('plugin:shell|open', { path: String(path) }); }
  }) });
})();
)js";

// check sends its options as the arguments themselves, not under "options" as the dialog calls do.
// In downloadAndInstall the channel is serialised to {"__channel":id}, the id under which deliver
// finds it again. Without an update, rid is undefined and JSON.stringify leaves it out.
constexpr std::string_view kUpdaterApi = R"js((function () {
  'use strict';
  var api = window.__ZELLWYN__;
  if (!api) return;
  var invoke = api.core.invoke;
  var Channel = api.core.Channel;
  Object.defineProperty(api, 'updater', { enumerable: true, value: Object.freeze({
    check: function (options) { return invoke('plugin:updater|check', options || {}); },
    downloadAndInstall: function (update, onEvent) {
      var channel = new Channel(onEvent);
      return invoke('plugin:updater|download_and_install', { rid: update && update.rid, onEvent: channel });
    }
  }) });
})();
)js";

}  // namespace

std::string_view bridge_script() {
    return kBridge;
}
std::string_view link_script() {
    return kLinks;
}
std::string_view drag_region_script() {
    return kDragRegion;
}

// The core API must stay first: the other four return without adding anything while __ZELLWYN__ is
// absent.
std::vector<std::string_view> global_api_scripts() {
    return {kCoreApi, kDialogApi, kFsApi, kShellApi, kUpdaterApi};
}

std::vector<std::string_view> init_scripts(const AppConfig& config) {
    // The bridge must precede the core API, which looks for it at once; the link and drag scripts
    // need it only when an event fires. The list has three scripts without the global API and
    // eight with it.
    std::vector<std::string_view> out{kBridge, kLinks, kDragRegion};
    if (config.with_global_api) {
        for (auto s : global_api_scripts())
            out.push_back(s);
    }
    return out;
}

}  // namespace zellwyn_launcher::shell
