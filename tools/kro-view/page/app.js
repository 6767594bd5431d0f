// kro-view's page: one card per controller, fed by the program's WebSocket. Everything shown
// comes from there as it arrives; the page asks the program only what to sample and, when
// control is on, to run a command.
"use strict";

const MAX_SAMPLES = 60000;  // rows kept for the plot and the CSV (5 min at 200 Hz)
const CONSOLE_KEEP = 100000;  // characters a console keeps; it is trimmed at twice that
const TASK_STATES = { "0": "stopped", "1": "running", "2": "paused", "3": "finished", "4": "failed" };
const COLOURS = ["#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#17becf"];
const token = new URLSearchParams(location.search).get("token") || "";

const view = { controllers: [], control: false, socket: null };
window.kroView = view;  // for whoever inspects the page (the browser test does)

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) {
    if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function clock(ms) { return new Date(ms).toLocaleTimeString(); }

// ---- One controller's card -----------------------------------------------------------------

class Card {
  constructor(snapshot) {
    this.c = snapshot.c;
    this.label = snapshot.label;
    this.tasks = new Map();   // task -> {state cell, console}
    this.paused = false;
    this.build();
    this.connection(snapshot.connection);
    this.field("status", snapshot.status);
    this.lock(snapshot.lock);
    this.error(snapshot.errorCode, snapshot.errorText);
    for (const [task, state] of Object.entries(snapshot.tasks)) this.task(task, state);
    for (const [task, text] of Object.entries(snapshot.consoles)) this.output(task, text);
    this.sampling(snapshot.sampling);
    this.sampleError.textContent = snapshot.sampleError;
  }

  build() {
    const f = this.fields = {};
    const fact = (name, title) => [el("dt", {}, title), f[name] = el("dd", { class: name }, "")];
    this.connState = el("span", { class: "conn connecting" }, "connecting");
    this.badge = el("span", { class: "badge", hidden: "" });
    this.detail = el("span", { class: "detail" });
    this.axesInput = el("input", { class: "axes", title: "axes, such as 0,1" });
    this.globalsInput = el("input", { class: "globals wide", title: "globals (VR numbers), such as 10,11" });
    this.rateInput = el("input", { class: "rate", type: "number", min: "1", max: "200" });
    this.pauseButton = el("button", { class: "pause", onclick: () => this.togglePause() }, "Pause");
    this.windowInput = el("input", { class: "window", type: "number", min: "0", value: "30",
                                     title: "seconds shown; 0 shows all", onchange: () => this.zoom() });
    this.count = el("span", { class: "sample-count" }, "0 samples");
    this.plotBox = el("div", { class: "plot" });
    this.globalsTable = el("table", { class: "globals-table" });
    this.taskTable = el("tbody");
    this.consoles = el("div", { class: "consoles" });
    this.sampleError = el("div", { class: "sample-error error-text" });
    this.root = el("section", { class: "controller", "data-c": String(this.c) },
      el("header", {}, el("h2", {}, this.label), this.connState, this.badge, this.detail),
      el("dl", { class: "facts" }, ...fact("status", "status"), ...fact("lock", "lock"),
         ...fact("error", "last error")),
      el("div", { class: "bar" }, "axes", this.axesInput, "globals", this.globalsInput, "Hz", this.rateInput,
         el("button", { class: "apply", onclick: () => this.applySampling() }, "Sample")),
      el("div", { class: "bar" }, this.pauseButton, "last", this.windowInput, "s",
         el("button", { class: "csv", onclick: () => this.exportCsv() }, "Export CSV"), this.count),
      this.sampleError, this.plotBox, this.globalsTable,
      el("table", { class: "tasks" }, el("thead", {}, el("tr", {}, el("th", {}, "task"), el("th", {}, "state"))),
         this.taskTable),
      this.consoles);
    if (view.control) this.root.append(this.controls());
    document.getElementById("controllers").append(this.root);
  }

  controls() {
    const program = el("input", { class: "program wide", placeholder: "program" });
    const index = el("input", { class: "global-index", placeholder: "VR" });
    const value = el("input", { class: "global-value", placeholder: "value" });
    const answer = el("span", { class: "answer" });
    const send = (action, fields) => {
      answer.textContent = action + " ...";
      fetch("/control/" + action, {
        method: "POST",
        headers: { "X-Kro-Token": token, "Content-Type": "application/x-www-form-urlencoded" },
        body: new URLSearchParams({ controller: String(this.c), ...fields }),
      }).then(async (response) => {
        const text = await response.text();
        try { answer.textContent = action + ": " + JSON.parse(text).text; } catch (e) { answer.textContent = action + ": " + text; }
      }, (failure) => { answer.textContent = action + ": " + failure; });
    };
    return el("div", { class: "control bar" }, program,
      el("button", { class: "compile", onclick: () => send("compile", { name: program.value }) }, "Compile"),
      el("button", { class: "run", onclick: () => send("run", { name: program.value }) }, "Run"),
      el("button", { class: "stop", onclick: () => send("stop", { name: program.value }) }, "Stop"),
      "VR", index, "=", value,
      el("button", { class: "set-global", onclick: () => send("set-global", { index: index.value, value: value.value }) },
         "Set"),
      answer);
  }

  connection(m) {
    const cls = m.state.replace(/ /g, "-");
    this.connState.className = "conn " + cls;
    this.connState.textContent = m.state;
    this.detail.textContent = m.detail || "";
    if (m.drops > 0) {
      this.badge.hidden = false;
      this.badge.textContent = m.state === "up" && m.backSince
        ? `link dropped ${m.drops}× — back since ${clock(m.backSince)}`
        : `link dropped ${m.drops}×`;
    }
  }

  field(name, text) { this.fields[name].textContent = text === "" ? "—" : text; }
  lock(value) { this.field("lock", value === "" ? "" : value === "0" ? "unlocked" : value === "1" ? "locked" : value); }
  error(code, text) { this.field("error", code ? `${code} ${text || ""}` : ""); }

  task(name, state) {
    const entry = this.taskEntry(name);
    entry.state.textContent = state === "" ? "—" : (TASK_STATES[state] || state);
    entry.state.className = "state state-" + state;
  }

  taskEntry(name) {
    let entry = this.tasks.get(name);
    if (entry) return entry;
    const state = el("td", { class: "state" }, "—");
    const consoleText = el("pre", { class: "console", "data-task": name });
    this.taskTable.append(el("tr", { "data-task": name }, el("td", { class: "name" }, name), state));
    this.consoles.append(el("div", {}, el("div", { class: "detail" }, "output of " + name), consoleText));
    entry = { state, console: consoleText, pending: [], pendingLength: 0, shown: 0 };
    this.tasks.set(name, entry);
    return entry;
  }

  // Output is gathered and shown once a frame, as text nodes appended to the console: a task
  // that prints hundreds of lines a second must not make the page rewrite its whole console at
  // each one. A console past twice CONSOLE_KEEP characters is trimmed from the front to it.
  output(name, text) {
    const entry = this.taskEntry(name);
    entry.pending.push(text);
    entry.pendingLength += text.length;
    // A hidden page draws no frames: what it could never show is dropped while it waits.
    if (entry.pendingLength > CONSOLE_KEEP) {
      const kept = entry.pending.join("").slice(-CONSOLE_KEEP);
      entry.pending = [kept];
      entry.pendingLength = kept.length;
    }
  }

  showOutput() {
    for (const entry of this.tasks.values()) {
      if (entry.pendingLength === 0) continue;
      const pre = entry.console;
      const follow = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
      pre.append(document.createTextNode(entry.pending.join("")));
      entry.shown += entry.pendingLength;
      entry.pending = [];
      entry.pendingLength = 0;
      const trim = entry.shown > 2 * CONSOLE_KEEP;
      while (trim && entry.shown > CONSOLE_KEEP && pre.firstChild) {
        const first = pre.firstChild;
        const excess = entry.shown - CONSOLE_KEEP;
        if (first.data.length <= excess) {
          entry.shown -= first.data.length;
          first.remove();
        } else {
          first.data = first.data.slice(excess);
          entry.shown -= excess;
        }
      }
      if (follow) pre.scrollTop = pre.scrollHeight;
    }
  }

  // ---- Sampling and the plot

  sampling(s) {
    this.axes = s.axes;
    this.globals = s.globals;
    this.axesInput.value = s.axes.join(",");
    this.globalsInput.value = s.globals.join(",");
    this.rateInput.value = String(s.rate);
    this.data = [[]];
    for (let i = 0; i < 2 * s.axes.length; ++i) this.data.push([]);
    // New axes start a new plot, live.
    this.paused = false;
    this.pauseButton.textContent = "Pause";
    this.makePlot();
    this.globalsTable.replaceChildren(el("tr", {}, el("th", {}, "VR"), el("th", {}, "value")));
    this.globalCells = new Map();
    for (const g of s.globals) {
      const cell = el("td", { class: "value" }, "—");
      this.globalCells.set(g, cell);
      this.globalsTable.append(el("tr", { "data-global": String(g) }, el("td", {}, String(g)), cell));
    }
  }

  applySampling() {
    const message = new URLSearchParams({ c: String(this.c), axes: this.axesInput.value.replace(/\s/g, ""),
                                          globals: this.globalsInput.value.replace(/\s/g, ""),
                                          rate: this.rateInput.value });
    if (view.socket && view.socket.readyState === WebSocket.OPEN) view.socket.send("sample " + message);
  }

  makePlot() {
    if (this.plot) this.plot.destroy();
    const series = [{}];
    this.axes.forEach((axis, i) => {
      series.push({ label: `axis ${axis} first`, stroke: COLOURS[(2 * i) % COLOURS.length], width: 1.5 });
      series.push({ label: `axis ${axis} second`, stroke: COLOURS[(2 * i + 1) % COLOURS.length], width: 1, dash: [4, 3] });
    });
    const width = Math.max(300, this.plotBox.clientWidth || 520);
    this.plot = new uPlot({ width, height: 220, series, scales: { x: { time: true } },
                            axes: [{}, { size: 60 }] }, this.data, this.plotBox);
  }

  samples(m) {
    if (m.axes.join(",") !== this.axes.join(",")) return;  // rows of a request that was replaced
    for (const row of m.rows) {
      this.data[0].push(row[0] / 1000);
      for (let k = 1; k < row.length; ++k) this.data[k].push(row[k] === null ? NaN : row[k]);
    }
    const over = this.data[0].length - MAX_SAMPLES;
    if (over > 0) for (const column of this.data) column.splice(0, over);
    this.count.textContent = `${this.data[0].length} samples`;
    this.dirty = true;
  }

  redraw() {
    if (!this.dirty || this.paused || !this.plot) return;
    this.dirty = false;
    this.plot.setData(this.data, false);
    this.zoom();
  }

  zoom() {
    const t = this.plot ? this.plot.data[0] : this.data[0];
    if (!this.plot || t.length === 0) return;
    const seconds = Number(this.windowInput.value) || 0;
    const max = t[t.length - 1];
    const min = seconds > 0 ? Math.max(t[0], max - seconds) : t[0];
    this.plot.setScale("x", { min, max: max > min ? max : min + 1 });
  }

  // uPlot keeps the arrays it is given, and the live ones grow: a paused plot gets a copy of
  // them as they are, so that neither a redraw nor a resize shows what came after the pause.
  togglePause() {
    this.paused = !this.paused;
    this.pauseButton.textContent = this.paused ? "Resume" : "Pause";
    if (this.paused) {
      if (this.plot) { this.plot.setData(this.data.map((column) => column.slice()), false); this.zoom(); }
    } else {
      this.dirty = true;
      this.redraw();
    }
  }

  globalValues(m) {
    m.globals.forEach((g, i) => {
      const cell = this.globalCells && this.globalCells.get(g);
      if (cell) cell.textContent = m.values[i] === null ? "—" : String(m.values[i]);
    });
  }

  // The kept samples as CSV: a header, then one row a sample.
  csv() {
    const header = ["time_ms"];
    for (const axis of this.axes) header.push(`axis${axis}_first`, `axis${axis}_second`);
    const lines = [header.join(",")];
    for (let r = 0; r < this.data[0].length; ++r) {
      const row = [Math.round(this.data[0][r] * 1000)];
      for (let k = 1; k < this.data.length; ++k) row.push(this.data[k][r]);
      lines.push(row.join(","));
    }
    return lines.join("\n") + "\n";
  }

  exportCsv() {
    const link = el("a", { href: URL.createObjectURL(new Blob([this.csv()], { type: "text/csv" })),
                           download: `kro-view-${this.label.replace(/[^0-9A-Za-z.-]+/g, "_")}.csv` });
    document.body.append(link);
    link.click();
    link.remove();
  }
}

// ---- The socket ----------------------------------------------------------------------------

function handle(m) {
  if (m.type === "hello") {
    view.control = m.control;
    document.getElementById("mode").textContent = m.control ? "control on" : "read-only";
    document.getElementById("controllers").replaceChildren();
    view.controllers = m.controllers.map((snapshot) => new Card(snapshot));
    return;
  }
  const card = view.controllers[m.c];
  if (!card) return;
  switch (m.type) {
    case "connection": card.connection(m); break;
    case "status": card.field("status", m.status); break;
    case "lock": card.lock(m.lock); break;
    case "error": card.error(m.code, m.text); break;
    case "task": card.task(m.task, m.state); break;
    case "output": card.output(m.task, m.text); break;
    case "sampling": card.sampling(m); break;
    case "samples": card.samples(m); break;
    case "globals": card.globalValues(m); break;
    case "sampleError": card.sampleError.textContent = m.text; break;
  }
}

function connect(delay) {
  const link = document.getElementById("link");
  const socket = new WebSocket(`ws://${location.host}/ws`);
  view.socket = socket;
  socket.onopen = () => { link.className = "conn up"; link.textContent = "live"; delay = 500; };
  socket.onmessage = (event) => { for (const m of JSON.parse(event.data)) handle(m); };
  socket.onclose = () => {
    link.className = "conn down";
    link.textContent = "kro-view is not reachable; retrying";
    setTimeout(() => connect(Math.min(delay * 2, 8000)), delay);
  };
}

function frame() {
  for (const card of view.controllers) {
    card.showOutput();
    card.redraw();
  }
  requestAnimationFrame(frame);
}

connect(500);
requestAnimationFrame(frame);
