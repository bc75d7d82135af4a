// The page's script: reads the server's JSON routes, listens to its event stream and sends
// changes as POST requests carrying the access token. Every text from the server goes into the
// page as text, never as markup.
'use strict';

const token = document.querySelector('meta[name="acqmode-token"]').content;
const $ = (id) => document.getElementById(id);
let files = [];
let shown = null;          // {file, name} of the chosen profile
let charts = new Map();    // path -> Chart
let refreshing = null;     // the running refresh, and whether another is wanted after it
let again = false;
// What the page showed, for whoever measures how fast a change reaches it.
window.acqmodeShown = {};  // path -> {text, at}

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

function tolerance() { return $('tolerance').value || '0'; }

async function getJson(path, params = {}) {
  const r = await fetch(path + '?' + new URLSearchParams(params), {credentials: 'same-origin'});
  const body = await r.json().catch(() => ({error: `the server answered ${r.status}`}));
  if (!r.ok) throw new Error(body.error || `the server answered ${r.status}`);
  return body;
}

async function post(path, fields) {
  const body = new URLSearchParams();
  for (const [k, v] of Object.entries(fields)) {
    for (const one of Array.isArray(v) ? v : [v]) body.append(k, one);
  }
  const r = await fetch(path, {method: 'POST', credentials: 'same-origin', body,
                               headers: {'X-Acqmode-Token': token}});
  const answer = await r.json().catch(() => ({error: `the server answered ${r.status}`}));
  if (!r.ok) throw new Error(answer.error || `the server answered ${r.status}`);
  return answer;
}

function banner(text) {
  $('banner').hidden = !text;
  $('banner').textContent = text || '';
}

function showInstrument(status) {
  const badge = $('instrument');
  badge.className = 'badge ' + (status.reachable ? 'ok' : 'bad');
  badge.textContent = status.reachable ? 'instrument: reachable' : 'instrument: cannot be read';
  badge.title = status.error || '';
}

function renderFiles() {
  const box = $('files');
  box.replaceChildren();
  for (const f of files) {
    const part = el('div', {className: 'file'}, el('div', {className: 'file-path', textContent: f.path}));
    if (f.error) {
      part.append(el('div', {className: 'file-error', textContent: f.error}));
    } else {
      const body = el('tbody');
      for (const p of f.profiles) {
        const row = el('tr', {className: 'profile'},
                       el('td', {textContent: p.name}), el('td', {textContent: p.category}),
                       el('td', {textContent: p.default ? '★' : '', title: p.default ? 'default of its category' : ''}),
                       el('td', {textContent: p.count}));
        row.dataset.file = f.path;
        row.dataset.name = p.name;
        if (shown && shown.file === f.path && shown.name.toLowerCase() === p.name.toLowerCase()) row.classList.add('chosen');
        row.addEventListener('click', () => choose(f.path, p.name));
        body.append(row);
      }
      part.append(el('table', {}, el('thead', {}, el('tr', {}, el('th', {textContent: 'profile'}),
                                  el('th', {textContent: 'category'}), el('th'), el('th', {textContent: 'settings'}))), body));
    }
    box.append(part);
  }
  const into = $('capture-into');
  const keep = into.value;
  into.replaceChildren(...files.map((f) => el('option', {value: f.path, textContent: f.path})));
  if (keep) into.value = keep;
}

async function loadFiles() {
  const answer = await getJson('/api/files');
  files = answer.files;
  showInstrument(answer.instrument);
  renderFiles();
}

async function loadMatches() {
  const answer = await getJson('/api/match', {tolerance: tolerance()});
  const list = $('matches');
  list.replaceChildren();
  for (const m of answer.matches)
    list.append(el('li', {textContent: `${m.name}${m.category ? ` (${m.category})` : ''}`, title: m.file}));
  if (!answer.matches.length) list.append(el('li', {className: 'muted', textContent: 'no stored profile matches'}));
}

function percent(x) {
  if (x === null || x === undefined) return '';
  if (x === 0) return '0%';
  return (x * 100).toPrecision(3).replace(/\.?0+$/, '') + '%';
}

function plot(cell, row, windowMs, serverNow) {
  if (typeof Chart === 'undefined') {
    cell.append(el('span', {className: 'muted', textContent: 'no plots (libjs-chart.js missing)'}));
    return;
  }
  // Steps from the window's start to now (a value holds until the next change), in seconds
  // before now; a server younger than the window shows what it has seen since it started.
  const start = serverNow - windowMs;
  const points = row.history.map(([t, v]) => ({x: (Math.max(t, start) - serverNow) / 1000, y: v}));
  if (points.length) points.push({x: 0, y: points[points.length - 1].y});
  const from = points.length ? Math.min(points[0].x, -10) : -windowMs / 1000;
  let chart = charts.get(row.path);
  if (!chart || !cell.contains(chart.canvas)) {
    const canvas = el('canvas', {className: 'chart', width: 180, height: 44});
    cell.append(canvas);
    chart = new Chart(canvas, {
      type: 'line',
      data: {datasets: [{data: points, stepped: true, pointRadius: 0, borderWidth: 1.5, borderColor: '#1565c0'}]},
      options: {animation: false, responsive: false, events: [],
                plugins: {legend: {display: false}, tooltip: {enabled: false}},
                scales: {x: {type: 'linear', min: from, max: 0, display: false},
                         y: {ticks: {maxTicksLimit: 2, font: {size: 9}}}}},
    });
    charts.set(row.path, chart);
  } else {
    chart.data.datasets[0].data = points;
    chart.options.scales.x.min = from;
    chart.update('none');
  }
}

function renderProfile(p) {
  $('pick').hidden = true;
  $('profile').hidden = false;
  $('profile-title').textContent = `${p.name} — ${p.file}`;
  const differing = p.settings.filter((s) => s.differs).length;
  $('profile-summary').textContent =
    `${p.category ? `category ${p.category}, ` : ''}${p.default ? 'default, ' : ''}${p.settings.length} values; ` +
    (differing ? `${differing} differ from the instrument` : 'the instrument matches');
  const body = $('settings').tBodies[0];
  const cells = new Map();  // keep plot cells (and their charts) across refreshes
  for (const row of body.rows) cells.set(row.dataset.path, row.cells[5]);
  const rows = [];
  const now = Date.now();
  for (const s of p.settings) {
    const nowText = s.error ? `cannot be read: ${s.error}` : s.now_text;
    const tr = el('tr', {},
                  el('td', {className: s.parent ? 'element' : '', textContent: s.name || s.path,
                            title: s.parent ? `element of ${s.parent}` : ''}),
                  el('td', {textContent: s.path}),
                  el('td', {textContent: s.stored_text, title: s.display}),
                  el('td', {className: 'now', textContent: nowText}),
                  el('td', {className: 'relative', textContent: s.differs && !s.error ? (percent(s.relative) || 'differs') : ''}));
    tr.dataset.path = s.path;
    if (s.differs) tr.classList.add('differs');
    if (s.error) tr.classList.add('unreadable');
    const cell = (s.numeric && cells.get(s.path)) || el('td');
    tr.append(cell);
    rows.push([tr, cell, s]);
    const before = window.acqmodeShown[s.path];
    if (!before || before.text !== nowText) window.acqmodeShown[s.path] = {text: nowText, at: now};
  }
  body.replaceChildren(...rows.map(([tr]) => tr));
  for (const [path] of charts) {
    if (!p.settings.some((s) => s.numeric && s.path === path)) { charts.get(path).destroy(); charts.delete(path); }
  }
  for (const [, cell, s] of rows) if (s.numeric) plot(cell, s, p.window_ms, p.time);
  const select = $('set-setting');
  const keep = select.value;
  select.replaceChildren(...p.settings.map((s) => {
    const o = el('option', {value: s.path || s.name, textContent: s.name || s.path});
    o.dataset.type = s.type;
    return o;
  }));
  if (keep) select.value = keep;
  showInstrument(p.instrument);
}

async function refresh() {
  // One refresh at a time; events arriving meanwhile ask for one more after it.
  if (refreshing) { again = true; return refreshing; }
  refreshing = (async () => {
    try {
      do {
        again = false;
        if (shown) {
          try {
            renderProfile(await getJson('/api/profile', {file: shown.file, profile: shown.name, tolerance: tolerance()}));
          } catch (e) {
            $('profile-summary').textContent = e.message;
          }
        }
        await loadMatches();
        banner('');
      } while (again);
    } catch (e) {
      banner(`The server does not answer: ${e.message}`);
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}

function choose(file, name) {
  shown = {file, name};
  for (const [, chart] of charts) chart.destroy();
  charts.clear();
  $('settings').tBodies[0].replaceChildren();
  $('result').hidden = true;
  renderFiles();
  refresh();
}

function showResult(text, failures = [], failed = false) {
  const box = $('result');
  box.hidden = false;
  box.className = failed || failures.length ? 'failed' : '';
  box.replaceChildren(el('div', {textContent: text}));
  if (failures.length) {
    box.append(el('ul', {}, ...failures.map((f) => el('li', {textContent: `${f.setting}: ${f.reason}`}))));
  }
}

function logEvent(data) {
  const list = $('events');
  const time = new Date(data.time).toLocaleTimeString();
  for (const c of data.changes) {
    const text = c.error ? `${c.path}: cannot be read: ${c.error}` : `${c.path} = ${c.text}`;
    list.prepend(el('li', {className: 'fresh', textContent: `${time} ${text}`, title: `cause: ${data.cause}`}));
  }
  while (list.children.length > 200) list.lastChild.remove();
}

function listen() {
  const stream = new EventSource('/api/events');
  stream.addEventListener('hello', () => { $('live').textContent = 'live'; $('live').className = 'badge ok'; });
  stream.addEventListener('instrument', (e) => {
    const data = JSON.parse(e.data);
    window.acqmodeLastEvent = {at: Date.now(), data};
    showInstrument(data.instrument);
    logEvent(data);
    refresh();
  });
  stream.addEventListener('files', async () => {
    try { await loadFiles(); } catch (e) { banner(`The server does not answer: ${e.message}`); }
    refresh();
  });
  stream.onerror = () => { $('live').textContent = 'reconnecting…'; $('live').className = 'badge bad'; };
}

$('apply').addEventListener('click', () => {
  if (!shown) return;
  $('confirm-text').textContent =
    `Apply every stored value of profile '${shown.name}' (${shown.file}) to the instrument now?`;
  $('confirm-apply').showModal();
});

$('confirm-apply').addEventListener('close', async () => {
  if ($('confirm-apply').returnValue !== 'apply' || !shown) return;
  try {
    const answer = await post('/api/apply', {file: shown.file, profile: shown.name});
    showResult(answer.message, answer.failures);
  } catch (e) {
    showResult(e.message, [], true);
  }
  refresh();
});

$('set-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const option = $('set-setting').selectedOptions[0];
  if (!shown || !option) return;
  const text = $('set-value').value;
  const value = option.dataset.type.startsWith('ARRAY') ? text.split(',').map((v) => v.trim()) : [text];
  try {
    showResult((await post('/api/set', {file: shown.file, profile: shown.name, setting: option.value, value})).message);
  } catch (err) {
    showResult(err.message, [], true);
  }
  refresh();
});

$('capture-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  if (!shown) return;
  try {
    const answer = await post('/api/capture', {file: shown.file, profile: shown.name, into: $('capture-into').value,
                                               name: $('capture-name').value, category: $('capture-category').value});
    showResult(answer.message);
  } catch (err) {
    showResult(err.message, [], true);
  }
});

$('tolerance').addEventListener('change', refresh);

listen();
loadFiles().then(refresh).catch((e) => banner(`The server does not answer: ${e.message}`));
