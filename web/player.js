// modplay's page: a module opened or dropped (or given as `module=URL`)
// plays on the emulated card, with its name, position, time and length, a
// meter per channel, and the pattern around the row playing. Keys: space pauses,
// the arrow keys move an order back or on, 1–9 and 0 mute channels 1–10.
"use strict";

const params = new URLSearchParams(location.search);
const kFormats = ["", "MOD", "S3M", "XM"];

let api = null;
let playing = false;

function setStatus(text) { document.getElementById("status").textContent = text; }

function clock(seconds) {
  if (seconds < 0) return "?";
  const tenths = Math.floor(seconds * 10);
  const minutes = Math.floor(tenths / 600);
  return String(minutes).padStart(2, "0") + ":" + String(Math.floor(tenths / 10) % 60).padStart(2, "0") +
         "." + (tenths % 10);
}


// A part of an entry, or dots where it is empty.
function part(text, width, kind) {
  const span = document.createElement("span");
  span.className = text ? kind : "empty";
  span.textContent = text || ".".repeat(width);
  return span;
}

// The pattern around the row playing, that row highlighted, rows of the
// orders before and after dimmed, muted channels dimmed.
function showRows(status) {
  const rows = document.getElementById("rows");
  rows.replaceChildren();
  for (const line of status.view) {
    const row = document.createElement("div");
    const current = line.order === status.order && line.row === status.row;
    row.className = current ? "current" : line.order === status.order ? "" : "other";
    row.append(String(line.row).padStart(3, " "));
    line.cells.forEach(([note, instrument, volume, command], channel) => {
      const cell = document.createElement("span");
      cell.className = status.muted[channel] ? "cell muted" : "cell";
      cell.append(" │ ", part(note, 3, "note"), " ", part(instrument, 2, "instrument"), " ",
                  part(volume, 2, "volume"), " ", part(command, 3, "command"));
      row.append(cell);
    });
    rows.append(row);
  }
}

function showMeters(status) {
  const canvas = document.getElementById("meters");
  const draw = canvas.getContext("2d");
  draw.fillStyle = "#000";
  draw.fillRect(0, 0, canvas.width, canvas.height);
  const count = status.levels.length;
  if (!count) return;
  const width = canvas.width / count;
  status.levels.forEach((level, i) => {
    const height = Math.round(canvas.height * Math.min(level, 64) / 64);
    draw.fillStyle = status.muted[i] ? "#444" : "#4c4";
    draw.fillRect(i * width + 1, canvas.height - height, Math.max(1, width - 2), height);
  });
}

function showStatus(status) {
  document.getElementById("song").textContent =
    (status.name || "(no name)") + "  " + (kFormats[status.format] || "") + ", " + status.levels.length + " channels";
  document.getElementById("position").textContent =
    "order " + status.order + "/" + status.orders + "  pattern " + status.pattern + "  row " + status.row +
    "  " + clock(status.time) + " / " + clock(status.length) + (status.paused ? "  paused" : "");
  showMeters(status);
  showRows(status);
}

function frame() {
  if (playing) {
    playing = api.run() === 1;
    showStatus(JSON.parse(api.status()));
    if (!playing) setStatus("the song has ended");
  }
  requestAnimationFrame(frame);
}

function play(name, bytes) {
  const path = "/" + (name.replace(/[^A-Za-z0-9._-]/g, "_") || "module");
  FS.writeFile(path, bytes);
  const error = api.load(path, 64);
  FS.unlink(path);
  ZundaPage.restart();
  if (error) {
    playing = false;
    document.title = "modplay";
    setStatus(name + ": " + error);
    return;
  }
  playing = true;
  document.title = name + " · modplay";
  setStatus(ZundaPage.soundReady() ? "" : "click anywhere for sound");
  ZundaPage.start();
}

function playFile(file) {
  file.arrayBuffer().then((buffer) => play(file.name, new Uint8Array(buffer)));
}

function playUrl(url) {
  fetch(url).then((response) => {
    if (!response.ok) throw new Error(response.status + " " + response.statusText);
    return response.arrayBuffer();
  }).then((buffer) => play(url.split("/").pop(), new Uint8Array(buffer)),
          (error) => setStatus(url + ": " + error.message));
}

function onKey(event) {
  if (!api || event.target.tagName === "INPUT") return;
  if (event.key === " ") {
    api.pause();
  } else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
    api.step(event.key === "ArrowLeft" ? -1 : 1);
  } else if (/^[0-9]$/.test(event.key)) {
    api.mute((Number(event.key) + 9) % 10);
  } else {
    return;
  }
  event.preventDefault();
}

function setUp() {
  api = {
    load: Module.cwrap("player_load", "string", ["string", "number"]),
    run: Module.cwrap("player_run", "number", []),
    status: Module.cwrap("player_status", "string", []),
    pause: Module.cwrap("player_toggle_pause", "number", []),
    step: Module.cwrap("player_step_order", null, ["number"]),
    mute: Module.cwrap("player_toggle_mute", null, ["number"]),
  };
  ZundaPage.prepareSound();
  document.getElementById("file").addEventListener("change", (event) => {
    if (event.target.files.length) playFile(event.target.files[0]);
    event.target.blur();  // the keys are the player's again
  });
  document.addEventListener("dragover", (event) => event.preventDefault());
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    if (event.dataTransfer.files.length) playFile(event.dataTransfer.files[0]);
  });
  document.addEventListener("keydown", onKey);
  // Browsers start sound only after a gesture.
  document.addEventListener("pointerdown", () => ZundaPage.start().then((on) => { if (on) setStatus(""); }));
  requestAnimationFrame(frame);
  if (params.get("module")) playUrl(params.get("module"));
}

var Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  onAbort: (what) => setStatus("cannot start: " + what),
  onRuntimeInitialized: setUp,
};

// Opened from a file, the browser does not load the WebAssembly.
if (location.protocol === "file:") {
  addEventListener("DOMContentLoaded", () =>
    setStatus("open this page through a web server: python3 -m http.server -d build-web"));
}
