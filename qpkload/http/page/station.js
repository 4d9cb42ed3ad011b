// The station's page: starts from the snapshot that the event stream sends
// first, then applies each event; the browser reconnects by itself with the
// last event's id (Last-Event-ID), and the server answers a page that missed
// too much, or saw another run, with a fresh snapshot.
"use strict";

const state = { header: {}, lines: [], units: [], control: false, serverSkew: 0 };
const $ = (id) => document.getElementById(id);

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function bytes(n) {
  if (n >= 1048576) return (n / 1048576).toFixed(1) + " MiB";
  if (n >= 1024) return (n / 1024).toFixed(1) + " KiB";
  return n + " B";
}

function duration(s) {
  s = Math.max(0, Math.floor(s));
  const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
  if (h) return h + " h " + m + " min";
  if (m) return m + " min " + (s % 60) + " s";
  return s + " s";
}

function applyHeader(h) {
  state.header = h;
  if (h.rampStart) {
    const root = document.documentElement.style;
    root.setProperty("--ramp-start", h.rampStart);
    root.setProperty("--ramp-end", h.rampEnd);
    root.setProperty("--ramp-text", h.rampText);
  }
  $("title").textContent = h.title || "qpkload";
  $("file").textContent = h.file || "";
  $("size").textContent = h.size ? h.size.toLocaleString("en") + " bytes" : "";
  $("sha").textContent = h.sha256 || "";
  $("downloads").hidden = !h.log;
  const notice = [h.refused, h.fileChanged].filter((t) => t).join(" · ");
  $("notice").hidden = !notice;
  $("notice").textContent = notice;
  drawTotals();
}

function drawTotals() {
  let loaded = 0, failed = 0;
  for (const l of state.lines) { loaded += l.loaded; failed += l.failed; }
  $("loaded").textContent = loaded;
  $("failed").textContent = failed;
  const up = Date.now() / 1000 - state.serverSkew - (state.header.started || Date.now() / 1000);
  $("uptime").textContent = duration(up);
  $("rate").textContent = up > 0 ? Math.round(loaded * 3600 / up) : 0;
}

function tileOf(i) {
  let tile = document.querySelector('.tile[data-i="' + i + '"]');
  if (tile) return tile;
  tile = el("div", "tile");
  tile.dataset.i = i;
  const top = el("div", "top");
  const name = el("div");
  name.append(el("div", "device"), el("div", "usb"));
  top.append(name, el("span", "state"));
  const bar = el("div", "bar");
  bar.append(el("div", "rest"), el("div", "percent"));
  const foot = el("div", "top");
  foot.append(el("div", "tally"));
  const button = el("button", "command");
  button.addEventListener("click", () => command(i, button.dataset.verb));
  foot.append(button);
  tile.append(top, bar, el("div", "text"), el("div", "reason"), foot);
  $("tiles").append(tile);
  return tile;
}

const stateNames = { idle: "idle", waiting: "waiting", loading: "loading", loaded: "loaded",
  failed: "failed", stopped: "stopped", unavailable: "unavailable" };

function drawLine(l) {
  state.lines[l.i] = l;
  const tile = tileOf(l.i);
  // A line whose last unit failed stands out until its next unit starts,
  // as one that is unavailable does.
  const justFailed = l.state === "waiting" && l.outcome && l.outcome !== "completed" &&
    l.outcome !== "stopped";
  tile.className = "tile " + l.state + (justFailed ? " failed" : "");
  tile.dataset.state = l.state;
  tile.dataset.alarm = justFailed || l.state === "failed" || l.state === "unavailable" ? "yes" : "no";
  tile.querySelector(".device").textContent = l.device;
  tile.querySelector(".usb").textContent = l.usb;
  tile.querySelector(".state").textContent =
    (justFailed ? "failed · " : "") + (stateNames[l.state] || l.state);
  const p = Math.max(0, Math.min(100, l.percent));
  tile.querySelector(".rest").style.width = (100 - p) + "%";
  const percent = tile.querySelector(".percent");
  percent.textContent = p + "%";
  percent.classList.toggle("on-ramp", p >= 55);
  tile.dataset.percent = p;
  tile.querySelector(".text").textContent = l.text;
  tile.querySelector(".reason").textContent = l.reason;
  tile.querySelector(".tally").textContent = l.tally + (l.unit ? "   #" + l.unit : "");
  const button = tile.querySelector(".command");
  const running = l.state !== "stopped";
  button.dataset.verb = running ? "stop" : "start";
  button.textContent = running ? state.header.textStop || "Durdur" : state.header.textStart || "Başlat";
  button.hidden = !state.control;
  drawTotals();
}

function drawUnits() {
  const body = $("units").tBodies[0];
  body.replaceChildren();
  for (const u of state.units.slice().reverse()) {
    const tr = el("tr", u.outcome === "completed" ? "good" : "bad");
    tr.dataset.entry = u.entry;
    tr.dataset.device = u.device;
    tr.dataset.outcome = u.outcome;
    // The date and the clock each whole: a narrow screen puts one over the other.
    const [date, clock] = (u.time || "").replace("Z", "").split("T");
    const when = el("td", "when");
    when.append(el("span", "", date || ""), " ", el("span", "", clock || ""));
    tr.append(when, el("td", "", u.device), el("td", "num", u.unit),
      el("td", "outcome", u.outcome), el("td", "num", u.bytes), el("td", "num", u.seconds),
      el("td", "", (u.sha256 || "").slice(0, 12)));
    body.append(tr);
  }
}

function addUnit(u) {
  if (state.units.some((x) => x.entry === u.entry)) return;
  state.units.push(u);
  if (state.units.length > 50) state.units.shift();
  drawUnits();
}

function applySnapshot(s) {
  state.control = s.control;
  state.lines = [];
  $("tiles").replaceChildren();
  applyHeader(s.header);
  for (const l of s.lines) drawLine(l);
  state.units = s.units;
  drawUnits();
  $("mode").textContent = s.control
    ? "control: stop and start lines with the station's token"
    : "read-only: qpkload runs without a token file";
  $("token").hidden = !s.control;
  document.body.dataset.run = s.run;
  document.body.dataset.ended = s.ended ? "yes" : "no";
}

async function command(i, verb) {
  const token = $("token").value;
  const answer = await fetch("/api/lines/" + i + "/" + verb, {
    method: "POST", headers: { "Authorization": "Bearer " + token }, cache: "no-store" });
  const tile = tileOf(i);
  tile.dataset.commandStatus = answer.status;
  if (answer.status === 401) $("mode").textContent = "the token was refused";
}

let source = null;
function setLink(up) {
  $("link").textContent = up ? "live" : "reconnecting…";
  $("link").className = "link " + (up ? "up" : "down");
  document.body.dataset.link = up ? "up" : "down";
}

function connect() {
  source = new EventSource("/api/events");
  source.addEventListener("open", () => setLink(true));
  source.addEventListener("snapshot", (e) => applySnapshot(JSON.parse(e.data)));
  source.addEventListener("header", (e) => applyHeader(JSON.parse(e.data)));
  source.addEventListener("line", (e) => drawLine(JSON.parse(e.data)));
  source.addEventListener("unit", (e) => addUnit(JSON.parse(e.data)));
  source.addEventListener("ended", () => { document.body.dataset.ended = "yes"; });
  source.addEventListener("error", () => {
    setLink(false);
    // The browser tries again by itself unless it gave up (an answer that
    // was not a stream): then a new stream, which starts from a snapshot.
    if (source.readyState === EventSource.CLOSED) {
      source = null;
      setTimeout(connect, 2000);
    }
  });
}

setInterval(drawTotals, 1000);
connect();
