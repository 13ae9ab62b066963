// The show's page. Opens on the start-up text and starts the show, with its
// sound, at the first click (at once with `autostart` where the browser
// allows sound without one). With `virtual` (and `seed=N`) it runs the show
// in virtual time instead and writes its frame and sound log into #log,
// setting the title to "done" at the end.
"use strict";

const params = new URLSearchParams(location.search);
const virtualTime = params.has("virtual");

function setStatus(text) { document.getElementById("status").textContent = text; }

function showStart() {
  const button = document.getElementById("start");
  button.hidden = false;
  button.addEventListener("click", () => {
    ZundaPage.start().then(() => { button.hidden = true; setStatus(""); });
  });
}

function runVirtual() {
  document.body.classList.add("log");
  document.getElementById("screen").hidden = true;
  document.getElementById("bar").hidden = true;
  // Laid out only at the end: a growing log shown all along takes the
  // browser as long as the show itself.
  const log = document.getElementById("log");
  log.hidden = true;
  ZundaPage.setLog(log);
  ZundaPage.onEnded(() => {
    log.hidden = false;
    document.title = "done";
  });
  const args = ["--virtual"];
  if (params.has("seed")) args.push("--seed", params.get("seed"));
  Module.callMain(args);
}

function runShow() {
  ZundaPage.prepareSound();
  ZundaPage.showOn(document.getElementById("canvas"));
  ZundaPage.onEnded(() => setStatus("the show has ended"));
  document.getElementById("fullscreen").addEventListener("click", () => {
    const screen = document.getElementById("screen");
    if (screen.requestFullscreen) screen.requestFullscreen();
  });
  Module.callMain([]);
  if (!params.has("autostart")) return showStart();
  // A browser that wants a gesture leaves the start pending.
  ZundaPage.start();
  setTimeout(() => { if (!ZundaPage.isStarted()) showStart(); }, 500);
}

var Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.warn(text),
  onAbort: (what) => setStatus("cannot start: " + what),
  onRuntimeInitialized: () => (virtualTime ? runVirtual() : runShow()),
};

// Opened from a file, the browser does not load the WebAssembly.
if (location.protocol === "file:") {
  addEventListener("DOMContentLoaded", () =>
    setStatus("open this page through a web server: python3 -m http.server -d build-web"));
}
