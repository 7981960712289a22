// Orvik console: every view talks to the agent's JSON methods (POST
// /orvik/json), its file links (GET /NAME) and its upload route
// (POST /upload/NAME?size=N). Every failure is shown in words next to the
// control that caused it.
(function () {
  'use strict';

  var REQUEST_TIMEOUT_MS = 60000;
  var UPLOAD_TIMEOUT_MS = 600000;

  function $(id) { return document.getElementById(id); }

  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (key) {
        if (key === 'text') node.textContent = attrs[key];
        else if (key === 'className') node.className = attrs[key];
        else node.setAttribute(key, attrs[key]);
      });
    }
    (children || []).forEach(function (child) {
      node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    });
    return node;
  }

  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

  function setStatus(id, text, kind) {
    var node = $(id);
    node.textContent = text || '';
    node.className = 'status' + (kind ? ' ' + kind : '');
  }

  function fail(id) { return function (error) { setStatus(id, error.message, 'error'); }; }

  // ---- Talking to the agent -------------------------------------------

  // The agent's answers in words: the HTTP status it sent, or why none came.
  function httpFailure(xhr, what) {
    if (xhr.status === 0) {
      return new Error(what + ': no answer from the agent (connection refused or dropped; ' +
                       'is the service still running?)');
    }
    if (xhr.status === 404) {
      return new Error(what + ': the agent answered 404 DOCUMENT NOT FOUND');
    }
    if (xhr.status === 500) {
      return new Error(what + ': the agent answered 500 Internal Error');
    }
    return new Error(what + ': the agent answered HTTP ' + xhr.status + ' ' + xhr.statusText);
  }

  function request(verb, url, body, options) {
    options = options || {};
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      var what = options.what || url;
      xhr.open(verb, url);
      xhr.timeout = options.timeout || REQUEST_TIMEOUT_MS;
      if (options.responseType) xhr.responseType = options.responseType;
      if (options.contentType) xhr.setRequestHeader('Content-Type', options.contentType);
      if (options.onUploadProgress) xhr.upload.onprogress = options.onUploadProgress;
      xhr.onload = function () {
        if (xhr.status >= 200 && xhr.status < 300) resolve(xhr);
        else reject(httpFailure(xhr, what));
      };
      xhr.onerror = function () { reject(httpFailure(xhr, what)); };
      xhr.ontimeout = function () {
        reject(new Error(what + ': no answer from the agent within ' + Math.round(xhr.timeout / 1000) + ' s'));
      };
      xhr.onabort = function () { reject(new Error(what + ': the request was cancelled')); };
      xhr.send(body === undefined ? null : body);
    });
  }

  function parseJson(text, what) {
    try {
      return JSON.parse(text);
    } catch (e) {
      throw new Error(what + ': the answer is not JSON (' + e.message + ')');
    }
  }

  // Result words the agent uses instead of data.
  function resultFailure(answer, what) {
    if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return null;
    if (answer.result === 'busy') {
      return new Error(what + ': the agent is busy with a BIOS update; try again when it has finished');
    }
    if (answer.result === 'failed') return new Error(what + ': the agent reported "failed"');
    if (answer.error !== undefined) return new Error(what + ': the agent reported an error: ' + String(answer.error));
    return null;
  }

  // Calls a JSON method; resolves with the answer, rejects with words.
  function call(method, params, options) {
    var body = { method: method };
    Object.keys(params || {}).forEach(function (key) { body[key] = params[key]; });
    var what = method;
    options = options || {};
    return request('POST', '/orvik/json', JSON.stringify(body),
      { what: what, contentType: 'application/json', timeout: options.timeout })
      .then(function (xhr) {
        var answer = parseJson(xhr.responseText, what);
        var problem = resultFailure(answer, what);
        if (problem) throw problem;
        return answer;
      });
  }

  function fetchFile(name, responseType) {
    return request('GET', '/' + name, undefined, { what: name, responseType: responseType || 'text' });
  }

  // Upload of one file as the multipart form the agent reads (the file part
  // declared as application/octet-stream); resolves when the agent answered
  // "success".
  function uploadFile(name, blob, onProgress) {
    var form = new FormData();
    form.append('file', new Blob([blob], { type: 'application/octet-stream' }), name);
    var url = '/upload/' + name + '?size=' + blob.size;
    return request('POST', url, form, {
      what: 'Upload of ' + name,
      timeout: UPLOAD_TIMEOUT_MS,
      onUploadProgress: onProgress
    }).then(function (xhr) {
      // The answer may be followed by a blank line beyond its length.
      var answer = parseJson(xhr.responseText.trim(), 'Upload of ' + name);
      if (answer.result !== 'success') {
        throw new Error('Upload of ' + name + ': the agent answered "' + answer.result + '"');
      }
      return answer;
    });
  }

  // Names as the agent stores them: it does not decode URLs, so keep to
  // characters that need no escaping.
  function storeName(text) {
    return String(text).replace(/[^A-Za-z0-9._-]/g, '_').slice(0, 200);
  }

  function formatBytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1048576) return (n / 1024).toFixed(1) + ' KiB';
    return (n / 1048576).toFixed(1) + ' MiB';
  }

  function kvTable(table, rows) {
    var body = table.tBodies[0];
    clear(body);
    rows.forEach(function (row) {
      var value = row.value === undefined || row.value === null ? '' : String(row.value);
      var cell = el('td', { 'data-key': row.key, 'data-value': value }, [value]);
      if (row.note) cell.appendChild(el('span', { className: 'muted', text: ' (' + row.note + ')' }));
      body.appendChild(el('tr', null, [el('th', { text: row.label }), cell]));
    });
    table.hidden = false;
  }

  function yesNo(value) { return value ? 'yes' : 'no'; }

  // ---- Overview --------------------------------------------------------

  var BIOS_FIELDS = [
    ['project', 'Project'], ['pdt_name', 'Product'], ['int_ver', 'BIOS version (internal)'],
    ['ext_ver', 'BIOS version (external)'], ['build_date', 'Agent built (UTC)'], ['oem_flag', 'OEM flag'],
    ['custom_id', 'Customer ID'], ['pdt_line', 'Product line'], ['pdt_gen', 'Product generation'],
    ['server_id', 'Server ID'], ['board_id', 'Board ID'], ['board_type', 'Board type'],
    ['boot_mode', 'Boot mode'], ['total_mem', 'Total memory']
  ];

  function loadOverview() {
    setStatus('ov-status', 'Asking the agent\u2026');
    $('ov-refresh').disabled = true;
    var sys = call('sysinfo').then(function (a) {
      kvTable($('ov-sys'), [
        { key: 'name', label: 'Agent', value: a.name },
        { key: 'version', label: 'Agent version', value: a.version },
        { key: 'boottime', label: 'Boot time', value: a.boottime, note: 'seconds from power-on to boot' },
        { key: 'bond_mode', label: 'BMC ports bonded', value: yesNo(a.bond_mode) },
        { key: 'dedicated_ip', label: 'BMC address (dedicated port)', value: a.dedicated_ip },
        { key: 'shared_ip', label: 'BMC address (shared port)', value: a.shared_ip }
      ]);
    });
    var bios = call('bios_info').then(function (a) {
      kvTable($('ov-bios'), BIOS_FIELDS.map(function (f) {
        var row = { key: f[0], label: f[1], value: a[f[0]] };
        if (f[0] === 'boot_mode') row.note = a.boot_mode === 1 ? 'UEFI' : a.boot_mode === 0 ? 'legacy' : 'unknown';
        if (f[0] === 'total_mem') row.note = 'MB';
        return row;
      }));
    });
    Promise.all([sys, bios]).then(function () {
      setStatus('ov-status', 'Updated ' + new Date().toLocaleTimeString(), 'ok');
    }, fail('ov-status')).then(function () { $('ov-refresh').disabled = false; });
  }

  // ---- Variables -------------------------------------------------------

  var variables = [];
  var varSort = { key: 'name', dir: 1 };

  var ATTRIBUTE_NAMES = ['non-volatile', 'boot service', 'runtime', 'hardware error record',
                         'authenticated write', 'time-based authenticated write', 'append write'];

  function attrNames(attr) {
    var names = ATTRIBUTE_NAMES.filter(function (name, bit) { return attr & (1 << bit); });
    return names.length ? names.join(', ') : 'none';
  }

  function renderVariables() {
    var needle = $('var-filter').value.trim().toLowerCase();
    var shown = variables.filter(function (v) {
      return !needle || v.name.toLowerCase().indexOf(needle) >= 0 || v.guid.toLowerCase().indexOf(needle) >= 0;
    });
    shown.sort(function (a, b) {
      var x = a[varSort.key], y = b[varSort.key];
      if (typeof x === 'string') { x = x.toLowerCase(); y = y.toLowerCase(); }
      return x < y ? -varSort.dir : x > y ? varSort.dir : 0;
    });
    var body = $('var-table').tBodies[0];
    clear(body);
    shown.forEach(function (v) {
      var row = el('tr', { 'data-name': v.name, 'data-guid': v.guid }, [
        el('td', { text: v.name }), el('td', { text: v.guid }),
        el('td', { className: 'num', text: String(v.size) }),
        el('td', { className: 'num', text: '0x' + v.attr.toString(16).toUpperCase(), title: attrNames(v.attr) })
      ]);
      row.addEventListener('click', function () {
        Array.prototype.forEach.call(body.rows, function (r) { r.classList.remove('sel'); });
        row.classList.add('sel');
        $('var-name').value = v.name;
        $('var-guid').value = v.guid;
        $('var-size').value = v.size > 0 ? v.size : '';
        readVariable();
      });
      body.appendChild(row);
    });
    $('var-count').textContent = shown.length + ' of ' + variables.length + ' variables';
    Array.prototype.forEach.call($('var-table').tHead.rows[0].cells, function (th) {
      th.classList.remove('asc', 'desc');
      if (th.getAttribute('data-sort') === varSort.key) th.classList.add(varSort.dir > 0 ? 'asc' : 'desc');
    });
  }

  function loadVariables() {
    setStatus('var-status', 'Listing variables\u2026');
    return call('get_all_variable').then(function (list) {
      if (!Array.isArray(list)) throw new Error('get_all_variable: the answer is not a list');
      variables = list;
      renderVariables();
      setStatus('var-status', '');
    }, fail('var-status'));
  }

  function hexDump(bytes) {
    var lines = [];
    for (var off = 0; off < bytes.length; off += 16) {
      var hex = '', ascii = '';
      for (var i = 0; i < 16; i++) {
        if (off + i < bytes.length) {
          var b = bytes[off + i];
          hex += (b < 16 ? '0' : '') + b.toString(16).toUpperCase() + ' ';
          ascii += b >= 0x20 && b < 0x7F ? String.fromCharCode(b) : '.';
        } else {
          hex += '   ';
        }
        if (i === 7) hex += ' ';
      }
      lines.push(('0000000' + off.toString(16).toUpperCase()).slice(-8) + '  ' + hex + ' ' + ascii);
    }
    return lines.join('\n');
  }

  function readVariable() {
    var name = $('var-name').value;
    var guid = $('var-guid').value.trim();
    var size = parseInt($('var-size').value, 10);
    if (!(size > 0)) {
      var known = variables.filter(function (v) { return v.name === name && v.guid.toLowerCase() === guid.toLowerCase(); })[0];
      size = known && known.size > 0 ? known.size : 65536;
    }
    if (!/^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$/.test(guid)) {
      setStatus('var-read-status', 'The GUID must read xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx (hexadecimal digits)', 'error');
      return;
    }
    setStatus('var-read-status', 'Reading ' + name + '\u2026');
    $('var-hex').hidden = true;
    call('get_variable', { name: name, guid: guid, size: size }).then(function (a) {
      var hex = String(a.data || '');
      var bytes = [];
      for (var i = 0; i + 1 < hex.length; i += 2) bytes.push(parseInt(hex.substr(i, 2), 16));
      $('var-hex').textContent = hexDump(bytes);
      $('var-hex').hidden = false;
      $('var-hex').setAttribute('data-hex', hex);
      setStatus('var-read-status', name + ' {' + guid + '}: ' + bytes.length + ' bytes', 'ok');
    }, function (error) {
      var text = error.message;
      if (/ 404 /.test(text)) text += ' (no such variable, or a name, GUID or size missing)';
      else if (/ 500 /.test(text)) text += ' (a bad GUID, a name too long, or the size is too small for the variable)';
      setStatus('var-read-status', text, 'error');
    });
  }

  // ---- Devices ---------------------------------------------------------

  var devices = [];

  // Splits a device path text into its nodes ('/' outside parentheses).
  function pathNodes(text) {
    var nodes = [], depth = 0, start = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charAt(i);
      if (c === '(') depth++;
      else if (c === ')') depth = Math.max(0, depth - 1);
      else if (c === '/' && depth === 0) { nodes.push(text.slice(start, i)); start = i + 1; }
    }
    nodes.push(text.slice(start));
    return nodes.filter(function (n) { return n.length > 0; });
  }

  function renderDevices() {
    var needle = $('dev-filter').value.trim().toLowerCase();
    var root = { children: {}, order: [], handles: [] };
    devices.forEach(function (d) {
      if (needle && d.devicepath.toLowerCase().indexOf(needle) < 0 && d.handle.toLowerCase().indexOf(needle) < 0) return;
      var node = root;
      pathNodes(d.devicepath).forEach(function (part) {
        if (!node.children[part]) {
          node.children[part] = { children: {}, order: [], handles: [] };
          node.order.push(part);
        }
        node = node.children[part];
      });
      node.handles.push(d);
    });
    function build(node, list, depth) {
      node.order.forEach(function (part) {
        var child = node.children[part];
        var label = [el('span', { className: 'node', text: part })];
        child.handles.forEach(function (d) {
          label.push(el('span', { className: 'handle', text: ' handle ' + d.handle, title: d.devicepath }));
        });
        var item;
        if (child.order.length) {
          var sub = el('ul');
          build(child, sub, depth + 1);
          var details = el('details', null, [el('summary', null, label), sub]);
          if (depth < 2 || needle) details.open = true;
          item = el('li', null, [details]);
        } else {
          item = el('li', null, label);
        }
        list.appendChild(item);
      });
    }
    var tree = $('dev-tree');
    clear(tree);
    build(root, tree, 0);
  }

  function loadDevices() {
    setStatus('dev-status', 'Listing device paths\u2026');
    return call('get_all_device_path').then(function (list) {
      if (!Array.isArray(list)) throw new Error('get_all_device_path: the answer is not a list');
      devices = list;
      renderDevices();
      setStatus('dev-status', list.length + ' handles with a device path', 'ok');
    }, fail('dev-status'));
  }

  // ---- Files -----------------------------------------------------------

  // The agent has no method that lists its store: the view asks about the
  // files the firmware offers, the page's own files and what was uploaded
  // or looked up from this browser.
  var BUILT_IN_FILES = ['bios_debug.txt', 'early_vga_logo.bmp', 'HiiDump.txt', 'Index.txt',
                        'BiosAttributeRegistry.txt', 'IndexSD.txt', 'index.html', 'css/style.css', 'js/app.js'];

  function rememberedFiles() {
    try {
      var list = JSON.parse(window.localStorage.getItem('orvik.files') || '[]');
      return Array.isArray(list) ? list.filter(function (n) { return typeof n === 'string'; }) : [];
    } catch (e) {
      return [];
    }
  }

  function rememberFile(name) {
    var list = rememberedFiles();
    if (list.indexOf(name) < 0) list.push(name);
    try { window.localStorage.setItem('orvik.files', JSON.stringify(list)); } catch (e) { /* private mode */ }
  }

  // Asks one method after the other, so a long list does not queue many
  // connections at the agent's single listener.
  function sequence(items, step) {
    var results = [];
    return items.reduce(function (chain, item) {
      return chain.then(function () { return step(item).then(function (r) { results.push(r); }); });
    }, Promise.resolve()).then(function () { return results; });
  }

  function loadFiles() {
    var names = BUILT_IN_FILES.concat(rememberedFiles().filter(function (n) { return BUILT_IN_FILES.indexOf(n) < 0; }));
    setStatus('file-status', 'Asking about ' + names.length + ' files\u2026');
    return sequence(names, function (name) { return call('get_file_info', { name: name }); }).then(function (infos) {
      var body = $('file-table').tBodies[0];
      clear(body);
      var present = infos.filter(function (i) { return i.exist; });
      present.sort(function (a, b) { return a.name < b.name ? -1 : a.name > b.name ? 1 : 0; });
      present.forEach(function (info) {
        var link = el('a', { href: '/' + info.name, download: info.name.replace(/.*\//, ''), text: info.name });
        body.appendChild(el('tr', { 'data-name': info.name }, [
          el('td', null, [link]),
          el('td', { className: 'num', text: formatBytes(info.size), title: info.size + ' bytes' }),
          el('td', { className: 'num', text: info.has_gzip && info.gzip_size !== undefined ? formatBytes(info.gzip_size) : '\u2014' }),
          el('td', null, [el('a', { href: '/' + info.name, target: '_blank', rel: 'noopener', text: 'open' })])
        ]));
      });
      setStatus('file-status', present.length + ' files in the store', 'ok');
    }, fail('file-status'));
  }

  function lookupFile(event) {
    event.preventDefault();
    var name = $('file-name').value.trim().replace(/^\//, '');
    if (!name) return;
    call('get_file_info', { name: name }).then(function (info) {
      if (!info.exist) {
        setStatus('file-status', 'The agent has no file named ' + name, 'error');
        return;
      }
      rememberFile(name);
      loadFiles();
    }, fail('file-status'));
  }

  function upload(event) {
    event.preventDefault();
    var file = $('upload-input').files[0];
    if (!file) { setStatus('upload-status', 'Choose a file first', 'error'); return; }
    if (file.size === 0) { setStatus('upload-status', 'The file is empty: nothing to upload', 'error'); return; }
    var name = storeName($('upload-name').value.trim() || file.name);
    var bar = $('upload-progress');
    bar.hidden = false;
    bar.value = 0;
    setStatus('upload-status', 'Uploading ' + name + ' (' + formatBytes(file.size) + ')\u2026');
    uploadFile(name, file, function (e) {
      if (e.lengthComputable) bar.value = Math.floor(e.loaded * 100 / e.total);
    }).then(function () {
      bar.value = 100;
      rememberFile(name);
      setStatus('upload-status', 'Uploaded ' + name + ' (' + file.size + ' bytes)', 'ok');
      return loadFiles();
    }, fail('upload-status'));
  }

  // Debug log: the text of bios_debug.txt, a colour per line by its level.
  var logLength = -1;
  var followTimer = null;

  // The log has no level field: a line is coloured by the words that the
  // firmware's error and warning messages use.
  function levelClass(line) {
    if (/ASSERT|\bERROR\b|\[DIG\]|\b[Ff]ail(s|ed|ure)?\b|\b(Device Error|Invalid Parameter|Time ?out|Aborted|Volume Corrupted|Out of Resources)\b/.test(line)) {
      return 'err';
    }
    if (/\b(WARN(ING)?|[Ww]arning|Not Found|Unsupported|Not Ready)\b/.test(line)) return 'warn';
    if (/\[TCE\]|--- (start|finish|Start|End)\b/.test(line)) return 'verbose';
    return 'info';
  }

  function showLog(text) {
    var pre = $('log');
    var atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    clear(pre);
    var fragment = document.createDocumentFragment();
    text.split('\n').forEach(function (line) {
      fragment.appendChild(el('span', { className: levelClass(line) }, [line + '\n']));
    });
    pre.appendChild(fragment);
    if ($('log-follow').checked || atEnd) pre.scrollTop = pre.scrollHeight;
  }

  function loadLog() {
    return call('get_debug_log_info').then(function (info) {
      if (!info.valid) {
        setStatus('log-status', 'The firmware keeps no debug log in this boot (no valid log area)', 'error');
        return;
      }
      if (info.size === logLength) {
        setStatus('log-status', info.name + ': ' + info.size + ' bytes, no new lines' +
                  ($('log-follow').checked ? ' (following)' : ''), 'ok');
        return;
      }
      return fetchFile(info.name).then(function (xhr) {
        logLength = info.size;
        showLog(xhr.responseText);
        setStatus('log-status', info.name + ': ' + info.size + ' bytes' +
                  ($('log-follow').checked ? ' (following)' : ''), 'ok');
      });
    }).catch(fail('log-status'));
  }

  function follow() {
    if (followTimer) { clearTimeout(followTimer); followTimer = null; }
    if (!$('log-follow').checked) return;
    loadLog().then(function () {
      if ($('log-follow').checked) followTimer = setTimeout(follow, 3000);
    });
  }

  // ---- HII -------------------------------------------------------------

  var hiiGroups = [];

  function parseHii(text) {
    var groups = [{ title: 'Before the first form set', lines: [] }];
    text.split('\n').forEach(function (line) {
      if (/^#+(<DUMP (START|END)>#+)?$/.test(line.trim()) || line.trim() === '') return;
      if (line.indexOf('[FormSet]') === 0) {
        var title = /\[Title:([^\]]*)\]/.exec(line);
        var guid = /GUID:([0-9A-Fa-f-]{36})/.exec(line);
        groups.push({ title: (title ? title[1] : '(untitled)') + (guid ? '  {' + guid[1] + '}' : ''), lines: [line] });
      } else {
        groups[groups.length - 1].lines.push(line);
      }
    });
    return groups.filter(function (g) { return g.lines.length > 0; });
  }

  function highlight(line, needle) {
    var parts = [];
    if (!needle) return [line];
    var lower = line.toLowerCase(), at = 0, hit;
    while ((hit = lower.indexOf(needle, at)) >= 0) {
      parts.push(line.slice(at, hit));
      parts.push(el('mark', { text: line.slice(hit, hit + needle.length) }));
      at = hit + needle.length;
    }
    parts.push(line.slice(at));
    return parts;
  }

  function renderHii() {
    var needle = $('hii-search').value.trim().toLowerCase();
    var out = $('hii-out');
    clear(out);
    var hits = 0, sets = 0;
    hiiGroups.forEach(function (group) {
      var lines = needle ? group.lines.filter(function (l) { return l.toLowerCase().indexOf(needle) >= 0; }) : group.lines;
      if (needle && !lines.length) return;
      hits += needle ? lines.length : 0;
      sets++;
      var pre = el('pre');
      lines.forEach(function (line) {
        pre.appendChild(el('div', { className: 'hii-line' }, highlight(line, needle)));
      });
      var details = el('details', { className: 'formset' },
        [el('summary', { text: group.title + ' \u2014 ' + group.lines.length + ' lines' }), pre]);
      if (needle) details.open = true;
      out.appendChild(details);
    });
    $('hii-count').textContent = needle ? hits + ' matching lines in ' + sets + ' form sets'
                                        : sets + ' groups';
  }

  function showHiiDump() {
    return fetchFile('HiiDump.txt').then(function (xhr) {
      hiiGroups = parseHii(xhr.responseText);
      renderHii();
      setStatus('hii-status', 'HiiDump.txt: ' + xhr.responseText.length + ' characters', 'ok');
    });
  }

  // The dump is made by the agent after the answer to dump_hii; wait (bounded)
  // until the file is in the store.
  function waitForHiiDump(triesLeft) {
    return call('get_file_info', { name: 'HiiDump.txt' }).then(function (info) {
      if (info.exist) return showHiiDump();
      if (triesLeft <= 0) throw new Error('HiiDump.txt did not appear in the agent\'s store');
      return new Promise(function (r) { setTimeout(r, 1000); }).then(function () { return waitForHiiDump(triesLeft - 1); });
    });
  }

  function dumpHii(force) {
    $('hii-load').disabled = $('hii-dump').disabled = true;
    setStatus('hii-status', force ? 'Dumping the HII forms again\u2026' : 'Loading the HII dump\u2026');
    call('dump_hii', force ? { force: true } : {}).then(function (answer) {
      if (answer.result !== 'success' && answer.result !== 'exist') {
        throw new Error('dump_hii: the agent answered "' + answer.result + '"');
      }
      return waitForHiiDump(120);
    }, function (error) {
      if (/ 500 /.test(error.message)) error = new Error(error.message + ' (this agent cannot dump HII forms)');
      throw error;
    }).catch(fail('hii-status')).then(function () { $('hii-load').disabled = $('hii-dump').disabled = false; });
  }

  // ---- BMC -------------------------------------------------------------

  function hexNumber(text, what) {
    var t = String(text).trim().replace(/^0x/i, '');
    if (!/^[0-9A-Fa-f]{1,2}$/.test(t) || parseInt(t, 16) >= 255) {
      throw new Error(what + ' must be a hexadecimal number from 00 to FE');
    }
    return parseInt(t, 16);
  }

  function sendIpmi(event) {
    event.preventDefault();
    var request;
    try {
      var data = $('ipmi-data').value.replace(/0x/gi, '').replace(/[\s,:]/g, '');
      if (!/^[0-9A-Fa-f]*$/.test(data)) throw new Error('Data must be hexadecimal bytes');
      if (data.length % 2) throw new Error('Data must be whole bytes (an even number of hexadecimal digits)');
      if (data.length > 510) throw new Error('Data holds at most 255 bytes');
      request = { netfunc: hexNumber($('ipmi-netfn').value, 'NetFn'), lun: hexNumber($('ipmi-lun').value, 'LUN'),
                  cmd: hexNumber($('ipmi-cmd').value, 'Cmd'), data: data.toUpperCase() };
    } catch (e) {
      setStatus('ipmi-status', e.message, 'error');
      return;
    }
    setStatus('ipmi-status', 'Sending\u2026');
    $('ipmi-answer').hidden = true;
    call('send_ipmi_cmd', request).then(function (a) {
      // The transport hands back only normal completions (code 00) with
      // their data; an error code, a time-out or a missing BMC is a status.
      if (a.result !== 'Success') {
        setStatus('ipmi-status', 'The BMC gave no normal answer (error completion code, time-out or no BMC): ' +
                  a.result, 'error');
        return;
      }
      var bytes = String(a.resp || '').match(/../g) || [];
      kvTable($('ipmi-answer'), [
        { key: 'result', label: 'Transport status', value: a.result },
        { key: 'cc', label: 'Completion code', value: '00', note: 'normal' },
        { key: 'size', label: 'Data bytes', value: a.size },
        { key: 'data', label: 'Data', value: bytes.join(' ') }
      ]);
      setStatus('ipmi-status', 'Answered', 'ok');
    }, fail('ipmi-status'));
  }

  function loadDebugMode() {
    return call('get_debug_mode').then(function (a) {
      $('dbg-state').textContent = a.enable ? 'on' : 'off';
      setStatus('dbg-status', '');
    }, fail('dbg-status'));
  }

  function setDebugMode(enable) {
    setStatus('dbg-status', 'Setting\u2026');
    call('set_debug_mode', { enable: enable }).then(function (a) {
      if (a.result !== 'success') throw new Error('set_debug_mode: the agent answered "' + a.result + '"');
      return loadDebugMode();
    }).then(function () {
      setStatus('dbg-status', 'Debug mode turned ' + (enable ? 'on' : 'off'), 'ok');
    }, fail('dbg-status'));
  }

  function resetByBmc() {
    $('reset-confirm').hidden = true;
    setStatus('reset-status', 'Asking the BMC to reset the host\u2026');
    call('force_reset_by_bmc').then(function (a) {
      if (a.result !== 'success') throw new Error('force_reset_by_bmc: the agent answered "' + a.result + '"');
      setStatus('reset-status', 'The BMC resets the host now; the agent stops answering until it is started again.', 'ok');
    }, fail('reset-status'));
  }

  // ---- BIOS update -----------------------------------------------------

  var UPDATE_POLL_LIMIT = 900;  // polls of about a second each

  function showProgress(p) {
    var percent = Math.max(0, Math.min(100, Number(p.percent) || 0));
    $('upd-progress').value = percent;
    $('upd-percent').textContent = percent + ' %';
    $('upd-log').textContent = (p.log || []).join('\n');
  }

  function pollUpdate(left) {
    return call('get_update_progress', {}, { timeout: 30000 }).then(function (p) {
      showProgress(p);
      if (p.percent >= 100) return p;
      setStatus('upd-status', 'Flashing\u2026');
      if (left <= 0) throw new Error('The update did not finish while the page waited');
      return new Promise(function (r) { setTimeout(r, 1000); }).then(function () { return pollUpdate(left - 1); });
    }, function (error) {
      // The agent serves no one while it flashes.
      if (left <= 0) throw error;
      setStatus('upd-status', 'Flashing; the agent does not answer meanwhile (' + error.message + '). Still asking\u2026');
      return new Promise(function (r) { setTimeout(r, 2000); }).then(function () { return pollUpdate(left - 1); });
    });
  }

  function startUpdate(event) {
    event.preventDefault();
    var file = $('upd-input').files[0];
    if (!file) { setStatus('upd-status', 'Choose a BIOS image first', 'error'); return; }
    var name = storeName(file.name) || 'bios.bin';
    var button = $('upd-form').querySelector('button');
    button.disabled = true;
    $('upd-log').textContent = '';
    $('upd-progress').value = 0;
    $('upd-percent').textContent = '';
    setStatus('upd-status', 'Uploading ' + name + ' (' + formatBytes(file.size) + ')\u2026');
    uploadFile(name, file, function (e) {
      if (e.lengthComputable) {
        setStatus('upd-status', 'Uploading ' + name + ': ' + Math.floor(e.loaded * 100 / e.total) + ' %');
      }
    }).then(function () {
      rememberFile(name);
      setStatus('upd-status', 'Uploaded; asking the agent to check and start the update\u2026');
      return call('start_bios_update', { name: name, update_me: $('upd-me').checked, save_config: $('upd-save').checked });
    }).then(function (a) {
      if (a.result === 'invalid') {
        throw new Error('The agent refused the image as invalid: it must be at least 32 MiB and its last 16 MiB ' +
                        'must begin with a firmware volume header');
      }
      if (a.result === 'not_supported') throw new Error('This firmware offers no flash protocol: the update is not supported');
      if (a.result !== 'success') throw new Error('start_bios_update: the agent answered "' + a.result + '"');
      setStatus('upd-status', 'Update started\u2026');
      return pollUpdate(UPDATE_POLL_LIMIT);
    }).then(function (p) {
      var log = p.log || [];
      var last = log.length ? log[log.length - 1] : '';
      if (/BIOS update success/.test(last)) setStatus('upd-status', 'BIOS update finished: success', 'ok');
      else setStatus('upd-status', 'BIOS update finished with a failure: ' + (last || 'no log line'), 'error');
    }).catch(function (error) {
      if (/ 404 /.test(error.message)) error = new Error(error.message + ' (the uploaded image is not in the store)');
      setStatus('upd-status', error.message, 'error');
    }).then(function () { button.disabled = false; });
  }

  // ---- Navigation ------------------------------------------------------

  var loaders = {
    overview: loadOverview,
    variables: loadVariables,
    devices: loadDevices,
    files: function () { loadFiles(); loadLog(); },
    hii: function () {
      call('get_file_info', { name: 'HiiDump.txt' }).then(function (info) {
        if (info.exist) return showHiiDump();
        setStatus('hii-status', 'No dump yet: press "Load dump" to have the agent dump its HII forms');
      }).catch(fail('hii-status'));
    },
    bmc: loadDebugMode,
    update: function () {
      call('get_update_progress').then(function (p) {
        if (p.log && p.log.length) showProgress(p);
      }).catch(fail('upd-status'));
    }
  };
  var loaded = {};

  function show() {
    var name = (window.location.hash || '#overview').slice(1);
    if (!$('view-' + name)) name = 'overview';
    Array.prototype.forEach.call(document.querySelectorAll('.view'), function (v) {
      v.hidden = v.id !== 'view-' + name;
    });
    Array.prototype.forEach.call(document.querySelectorAll('#nav a'), function (a) {
      a.classList.toggle('active', a.getAttribute('href') === '#' + name);
    });
    if (!loaded[name]) {
      loaded[name] = true;
      loaders[name]();
    }
  }

  $('ov-refresh').addEventListener('click', loadOverview);
  $('var-refresh').addEventListener('click', loadVariables);
  $('var-filter').addEventListener('input', renderVariables);
  Array.prototype.forEach.call(document.querySelectorAll('#var-table th[data-sort]'), function (th) {
    th.addEventListener('click', function () {
      var key = th.getAttribute('data-sort');
      varSort = { key: key, dir: varSort.key === key ? -varSort.dir : 1 };
      renderVariables();
    });
  });
  $('var-form').addEventListener('submit', function (e) { e.preventDefault(); readVariable(); });
  $('dev-refresh').addEventListener('click', loadDevices);
  $('dev-filter').addEventListener('input', renderDevices);
  $('file-refresh').addEventListener('click', loadFiles);
  $('file-lookup').addEventListener('submit', lookupFile);
  $('upload-form').addEventListener('submit', upload);
  $('log-load').addEventListener('click', function () { logLength = -1; loadLog(); });
  $('log-follow').addEventListener('change', follow);
  $('hii-load').addEventListener('click', function () { dumpHii(false); });
  $('hii-dump').addEventListener('click', function () { dumpHii(true); });
  $('hii-search').addEventListener('input', renderHii);
  $('ipmi-form').addEventListener('submit', sendIpmi);
  $('dbg-on').addEventListener('click', function () { setDebugMode(true); });
  $('dbg-off').addEventListener('click', function () { setDebugMode(false); });
  $('reset-ask').addEventListener('click', function () { $('reset-confirm').hidden = false; });
  $('reset-no').addEventListener('click', function () { $('reset-confirm').hidden = true; });
  $('reset-yes').addEventListener('click', resetByBmc);
  $('upd-form').addEventListener('submit', startUpdate);
  window.addEventListener('hashchange', show);
  show();
})();
