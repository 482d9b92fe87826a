// The live page: a card per module, kept up to date by the stream (one WebSocket),
// with the relays and the PWM when the user may switch. Everything it shows comes
// from the program: the readings' names and units from its table, the values as the
// module's texts, an output's state as last written (unknown after a reopen).
'use strict';

const kHistoryMs = 10 * 60 * 1000;
let fields = [];
let mayWrite = false;
const cards = new Map();
let socket = null;
let away = false;

function $(selector, root = document) { return root.querySelector(selector); }

async function api(method, path, body) {
  const response = await fetch(path, {
    method, body, credentials: 'same-origin',
    headers: body === undefined ? {} : {'Content-Type': 'text/plain'},
  });
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  return {status: response.status, data};
}

function setLink(text, isAway) {
  const link = $('#link');
  link.textContent = text;
  link.classList.toggle('away', isAway);
}

async function start() {
  const session = await api('GET', '/api/session');
  if (session.status === 401) {
    showLogin();
    return;
  }
  if (session.status !== 200) {
    setLink('The program did not answer; trying again', true);
    setTimeout(start, 1000);
    return;
  }
  fields = session.data.fields;
  mayWrite = session.data.may_write;
  $('#login').hidden = true;
  $('#who').textContent = session.data.user
    ? `${session.data.user} (${session.data.role})` : (session.data.read_only ? 'read-only' : '');
  $('#logout').hidden = !session.data.login;
  await loadModules();
  connect();
}

function showLogin() {
  $('#modules').replaceChildren();
  cards.clear();
  $('#logout').hidden = true;
  $('#who').textContent = '';
  setLink('', false);
  $('#login').hidden = false;
  $('#user').focus();
}

$('#login').addEventListener('submit', async (event) => {
  event.preventDefault();
  const body = JSON.stringify({user: $('#user').value, password: $('#password').value});
  const result = await api('POST', '/api/login', body);
  $('#password').value = '';
  if (result.status === 200) {
    $('#login-error').textContent = '';
    start();
  } else {
    $('#login-error').textContent = result.data && result.data.error ? result.data.error : 'Login failed';
  }
});

$('#logout').addEventListener('click', async () => {
  await api('POST', '/api/logout');
  if (socket) { socket.onclose = null; socket.close(); socket = null; }
  showLogin();
});

async function loadModules() {
  const result = await api('GET', '/api/modules');
  if (result.status === 401) { showLogin(); return; }
  if (result.status !== 200) return;
  const main = $('#modules');
  for (const module of result.data) {
    let card = cards.get(module.id);
    if (!card) {
      card = makeCard(module);
      cards.set(module.id, card);
      main.append(card.root);
    }
    card.module = module;
    card.seenAt = module.age_s === null ? null : Date.now() - module.age_s * 1000;
    render(card);
    const history = await api('GET', `/api/modules/${encodeURIComponent(module.id)}/history`);
    if (history.status === 200) fillChart(card, history.data);
  }
}

function makeCard(module) {
  const root = $('#card').content.firstElementChild.cloneNode(true);
  const card = {root, module, seenAt: null, chart: null, data: null, values: new Map(),
                lamps: [], switches: [], slider: null, sliderValue: null};
  $('.id', root).textContent = module.id;
  $('.port', root).textContent = module.port;
  root.setAttribute('aria-label', `Module ${module.id} on ${module.port}`);
  const list = $('.readings', root);
  for (const field of fields) {
    if (field.kind === 'input' || field.kind === 'clock') continue;
    const term = document.createElement('dt');
    term.textContent = field.name;
    const value = document.createElement('dd');
    value.dataset.field = field.name;
    list.append(term, value);
    card.values.set(field.name, value);
  }
  const inputs = $('.inputs', root);
  for (const field of fields.filter((f) => f.kind === 'input')) {
    const input = document.createElement('span');
    input.className = 'input';
    const lamp = document.createElement('span');
    lamp.className = 'lamp';
    const label = document.createElement('span');
    input.append(lamp, label);
    inputs.append(input);
    card.lamps.push({field: field.name, lamp, label});
  }
  if (mayWrite) addControls(card);
  return card;
}

function addControls(card) {
  const outputs = $('.outputs', card.root);
  for (const name of Object.keys(card.module.outputs)) {
    const relay = /^relay(\d+)$/.exec(name);
    if (relay) {
      const button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('role', 'switch');
      button.setAttribute('aria-label', `Relay ${relay[1]}`);
      button.addEventListener('click', () => {
        const on = button.getAttribute('aria-checked') !== 'true';
        send(card, `relay/${relay[1]}`, on ? 'ON' : 'OFF');
      });
      outputs.append(button);
      card.switches.push({name, number: relay[1], button});
    } else if (name === 'pwm') {
      const label = document.createElement('label');
      label.className = 'pwm';
      const slider = document.createElement('input');
      slider.type = 'range';
      slider.min = '0';
      slider.max = '100';
      slider.step = '1';
      slider.setAttribute('aria-label', 'PWM');
      const shown = document.createElement('output');
      // Sent when released (the change event), not while it moves.
      slider.addEventListener('change', () => send(card, 'pwm', slider.value));
      label.append('PWM ', slider, shown);
      outputs.append(label);
      card.slider = slider;
      card.sliderShown = shown;
    }
  }
}

async function send(card, path, value) {
  const result = await api('PUT', `/api/modules/${encodeURIComponent(card.module.id)}/${path}`, value);
  if (result.status === 401) { showLogin(); return; }
  if (result.status !== 202) {
    setLink(result.data && result.data.error ? result.data.error : `refused (${result.status})`, false);
  }
}

function render(card) {
  const module = card.module;
  const availability = $('.availability', card.root);
  availability.className = `availability ${module.availability}`;
  let text = module.availability;
  if (card.seenAt !== null) {
    text += `, latest frame ${((Date.now() - card.seenAt) / 1000).toFixed(1)} s ago`;
  }
  availability.textContent = text;
  $('.identity', card.root).textContent = module.serial === null
    ? 'not named yet' : `serial ${module.serial}, firmware ${module.firmware}`;
  const state = module.state || {};
  for (const field of fields) {
    const value = card.values.get(field.name);
    if (!value) continue;
    const raw = state[field.name];
    // As the module's text: JSON's numbers lose the trailing zeros the table writes.
    const text = typeof raw === 'number' ? raw.toFixed(field.decimals) : '–';
    value.textContent = field.unit && text !== '–' ? `${text} ${field.unit}` : text;
  }
  for (const {field, lamp, label} of card.lamps) {
    const on = state[field] === 1;
    lamp.classList.toggle('on', on);
    label.textContent = `${field} ${state[field] === undefined ? 'unknown' : on ? 'on' : 'off'}`;
  }
  for (const {name, number, button} of card.switches) {
    const value = module.outputs[name];
    button.setAttribute('aria-checked', value === 'ON' ? 'true' : value === 'OFF' ? 'false' : 'mixed');
    button.textContent = `Relay ${number}: ${value === null ? 'unknown' : value}`;
  }
  if (card.slider) {
    const pwm = module.outputs.pwm;
    card.sliderShown.textContent = pwm === null ? 'unknown' : `${pwm} %`;
    // The slider shows the value last written, unless the user holds it.
    if (pwm !== null && document.activeElement !== card.slider) card.slider.value = String(pwm);
  }
}

function fillChart(card, history) {
  const width = Math.max(200, $('.chart', card.root).clientWidth || 400);
  const data = [history.rows.map((row) => row[0] / 1000)];
  history.fields.forEach((_, i) => data.push(history.rows.map((row) => row[i + 1])));
  card.data = data;
  card.chartFields = history.fields;
  const palette = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e'];
  const series = [{}].concat(history.fields.map((name, i) => {
    const field = fields.find((f) => f.name === name);
    return {label: field && field.unit ? `${name} (${field.unit})` : name, stroke: palette[i % palette.length]};
  }));
  if (card.chart) card.chart.destroy();
  card.chart = new uPlot({width, height: 180, series, legend: {live: false}}, data,
                         $('.chart', card.root));
}

function addPoint(card, message) {
  if (!card.data) return;
  const at = Date.now() / 1000;
  card.data[0].push(at);
  card.chartFields.forEach((name, i) => {
    const value = message[name];
    card.data[i + 1].push(typeof value === 'number' ? value : null);
  });
  while (card.data[0].length && card.data[0][0] < at - kHistoryMs / 1000) {
    card.data.forEach((column) => column.shift());
  }
  card.chart.setData(card.data);
}

function onMessage(message) {
  const card = cards.get(message.id);
  if (!card) return;
  const module = card.module;
  if (message.type === 'frame') {
    const state = {};
    for (const [key, value] of Object.entries(message)) {
      if (key !== 'type' && key !== 'id') state[key] = value;
    }
    module.state = state;
    module.availability = 'online';
    card.seenAt = Date.now();
    addPoint(card, message);
  } else if (message.type === 'availability') {
    module.availability = message.availability;
  } else if (message.type === 'outputs') {
    module.outputs = message.outputs;
  } else if (message.type === 'info') {
    module.serial = message.serial;
    module.firmware = message.firmware;
  }
  render(card);
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(`${scheme}//${location.host}/api/stream`, 'nimla');
  socket.onopen = () => {
    setLink('live', false);
    if (away) {
      // What happened while it was away: the whole state again.
      away = false;
      loadModules();
    }
  };
  socket.onmessage = (event) => {
    try { onMessage(JSON.parse(event.data)); } catch (e) { /* a message of a newer program */ }
  };
  socket.onclose = () => {
    socket = null;
    away = true;
    setLink('The program is away; reconnecting…', true);
    for (const card of cards.values()) {
      card.module.availability = 'unknown';
      render(card);
    }
    setTimeout(reconnect, 1000);
  };
}

async function reconnect() {
  const session = await api('GET', '/api/session').catch(() => null);
  if (!session) { setTimeout(reconnect, 1000); return; }
  if (session.status === 401) { showLogin(); return; }
  connect();
}

// The age of the latest frame moves on between frames.
setInterval(() => { for (const card of cards.values()) render(card); }, 1000);
start();
