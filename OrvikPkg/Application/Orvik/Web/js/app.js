// Asks the agent for the BIOS information and shows the answer or the error.
(function () {
  'use strict';

  var statusEl = document.getElementById('status');
  var table = document.getElementById('info');
  var body = table.querySelector('tbody');
  var raw = document.getElementById('raw');
  var button = document.getElementById('refresh');

  function showError(text) {
    statusEl.textContent = text;
    statusEl.className = 'status error';
    table.hidden = true;
  }

  function cellText(value) {
    if (value === null || value === undefined) return '';
    if (typeof value === 'object') return JSON.stringify(value);
    return String(value);
  }

  function showAnswer(answer) {
    while (body.firstChild) body.removeChild(body.firstChild);
    var fields = answer && typeof answer === 'object' && !Array.isArray(answer) ? answer : { result: answer };
    Object.keys(fields).forEach(function (key) {
      var row = document.createElement('tr');
      var name = document.createElement('th');
      var value = document.createElement('td');
      name.textContent = key;
      value.textContent = cellText(fields[key]);
      row.appendChild(name);
      row.appendChild(value);
      body.appendChild(row);
    });
    table.hidden = false;
    statusEl.textContent = 'Updated ' + new Date().toLocaleTimeString();
    statusEl.className = 'status ok';
  }

  function load() {
    statusEl.textContent = 'Loading\u2026';
    statusEl.className = 'status';
    button.disabled = true;
    var request = new XMLHttpRequest();
    request.open('POST', '/orvik/json');
    request.setRequestHeader('Content-Type', 'application/json');
    request.onload = function () {
      button.disabled = false;
      raw.textContent = request.responseText;
      if (request.status < 200 || request.status >= 300) {
        showError('The agent answered HTTP ' + request.status + ' ' + request.statusText);
        return;
      }
      var answer;
      try {
        answer = JSON.parse(request.responseText);
      } catch (e) {
        showError('The answer is not JSON: ' + e.message);
        return;
      }
      if (answer && typeof answer === 'object' && answer.error) {
        showError('The agent reported an error: ' + cellText(answer.error));
        return;
      }
      showAnswer(answer);
    };
    request.onerror = function () {
      button.disabled = false;
      showError('No answer from the agent (is the service still running?)');
    };
    request.send(JSON.stringify({ method: 'bios_info' }));
  }

  button.addEventListener('click', load);
  load();
})();
