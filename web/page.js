// The page side of the machine, shared by the show (index.html) and the
// player (player.html): the picture queue drawn on the canvas at the time
// the listener hears, the sound output through Web Audio, the clock the
// machine follows, and the log. The machine's host calls it as ZundaPage.
"use strict";

const ZundaPage = (() => {
  // Sound handed to Web Audio ahead of the listener, in seconds: the machine
  // runs this far ahead of what is heard.
  const kLead = 0.1;
  const kBufferFrames = 2048;  // one ScriptProcessor callback
  const kRingSeconds = 2;
  const kMaxPictures = 64;

  const s = {
    canvas: null, draw: null,
    audio: null, node: null, rate: 0,
    ring: null, ringFrames: 0, written: 0, read: 0,
    played: 0,        // machine sound frames handed to the output
    segments: [],     // {t: context time, m: machine seconds, len: seconds}
    started: false, hidden: document.hidden, ended: false,
    wallMs: 0, wallSince: 0,  // the clock without sound: time shown, running since
    pictures: [], spare: [], shown: null,
    firstPictureMs: -1,
    logElement: null, logParts: [], logScheduled: false,
    onEnded: null,
  };

  function wallSeconds() {
    let ms = s.wallMs;
    if (s.started && !s.hidden && !s.ended) ms += performance.now() - s.wallSince;
    return ms / 1000;
  }

  function hasSound() { return s.audio !== null; }

  // ---- Sound.

  function fill(event) {
    const left = event.outputBuffer.getChannelData(0), right = event.outputBuffer.getChannelData(1);
    // A browser that allows sound at once runs the context from its
    // creation; nothing is played before the start all the same.
    const n = s.started ? Math.min(s.written - s.read, left.length) : 0;
    for (let i = 0; i < n; ++i) {
      const at = ((s.read + i) % s.ringFrames) * 2;
      left[i] = s.ring[at];
      right[i] = s.ring[at + 1];
    }
    left.fill(0, n);
    right.fill(0, n);
    if (n > 0) {
      s.segments.push({t: event.playbackTime, m: s.played / s.rate, len: n / s.rate});
      if (s.segments.length > 16) s.segments.shift();
    }
    s.read += n;
    s.played += n;
  }

  // Makes the audio context (suspended until a gesture allows it) and its
  // output; without Web Audio the page runs silently on the wall clock.
  function prepareSound() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      s.audio = new Context({latencyHint: "interactive"});
    } catch (e) {
      s.audio = null;
      return;
    }
    s.rate = s.audio.sampleRate;
    s.ringFrames = Math.ceil(s.rate * kRingSeconds);
    s.ring = new Float32Array(2 * s.ringFrames);
    s.node = s.audio.createScriptProcessor(kBufferFrames, 0, 2);
    s.node.onaudioprocess = fill;
    s.node.connect(s.audio.destination);
  }

  // Starts the clock and the sound; resolves to whether sound plays.
  function start() {
    if (s.started) return Promise.resolve(hasSound() && s.audio.state === "running");
    const begin = () => {
      s.started = true;
      s.wallSince = performance.now();
    };
    if (!hasSound()) {
      begin();
      return Promise.resolve(false);
    }
    return s.audio.resume().then(() => {
      if (s.audio.state !== "running") return false;
      begin();
      return true;
    }, () => false);
  }

  function soundReady() { return hasSound() && s.audio.state === "running"; }

  // A new machine from time 0: what is queued is dropped.
  function restart() {
    s.read = s.written;
    s.played = 0;
    s.segments = [];
    s.wallMs = 0;
    s.wallSince = performance.now();
    s.ended = false;
  }

  // ---- The machine's calls.

  function allowedSeconds() {
    if (!s.started) return kLead;
    if (hasSound()) return s.played / s.rate + kLead;
    return wallSeconds() + kLead;
  }

  function sound(stereo) {
    if (!hasSound()) return;
    const frames = stereo.length / 2;
    const room = s.ringFrames - (s.written - s.read);
    const n = Math.min(frames, room);
    for (let i = 0; i < n; ++i) {
      const at = ((s.written + i) % s.ringFrames) * 2;
      s.ring[at] = stereo[2 * i] / 32768;
      s.ring[at + 1] = stereo[2 * i + 1] / 32768;
    }
    s.written += n;
  }

  function picture(seconds, rgba, width, height) {
    let image = null;
    while (s.spare.length && !image) {
      const candidate = s.spare.pop();
      if (candidate.width === width && candidate.height === height) image = candidate;
    }
    if (!image) image = new ImageData(width, height);
    image.data.set(rgba);
    s.pictures.push({seconds, image});
    if (s.pictures.length > kMaxPictures) s.spare.push(s.pictures.shift().image);
  }

  function flushLog() {
    s.logScheduled = false;
    if (!s.logParts.length || !s.logElement) return;
    s.logElement.appendChild(document.createTextNode(s.logParts.join("")));
    s.logParts = [];
  }

  function log(text) {
    s.logParts.push(text);
    if (!s.logScheduled) {
      s.logScheduled = true;
      setTimeout(flushLog, 0);
    }
  }

  function ended() {
    s.wallMs = wallSeconds() * 1000;
    s.ended = true;
    flushLog();
    if (s.onEnded) s.onEnded();
  }

  // ---- Pictures: the newest one the listener has reached.

  // Machine seconds being heard now.
  function position() {
    if (!hasSound()) return wallSeconds();
    const t = s.audio.currentTime;
    let at = null;
    for (const segment of s.segments) {
      if (segment.t <= t) at = segment;
    }
    if (!at) return s.segments.length ? s.segments[0].m : 0;
    return at.m + Math.min(t - at.t, at.len);
  }

  function present() {
    const reached = s.started ? position() : Infinity;
    let next = null;
    while (s.pictures.length && s.pictures[0].seconds <= reached) {
      if (next) s.spare.push(next.image);
      next = s.pictures.shift();
    }
    if (next) {
      if (s.shown) s.spare.push(s.shown.image);
      s.shown = next;
      const image = next.image;
      if (s.canvas.width !== image.width || s.canvas.height !== image.height) {
        s.canvas.width = image.width;
        s.canvas.height = image.height;
      }
      s.draw.putImageData(image, 0, 0);
      if (s.firstPictureMs < 0) s.firstPictureMs = performance.now();
    }
    requestAnimationFrame(present);
  }

  function showOn(canvas) {
    s.canvas = canvas;
    s.draw = canvas.getContext("2d", {alpha: false});
    requestAnimationFrame(present);
  }

  // A hidden tab stops the clock and the sound, so that nothing races
  // ahead or stutters; showing it again goes on from the same moment.
  document.addEventListener("visibilitychange", () => {
    const hidden = document.hidden;
    if (hidden === s.hidden) return;
    if (hidden) s.wallMs = wallSeconds() * 1000;
    s.hidden = hidden;
    s.wallSince = performance.now();
    if (!hasSound() || !s.started) return;
    if (hidden) s.audio.suspend();
    else s.audio.resume();
  });

  return {
    prepareSound, start, restart, soundReady, showOn, position,
    allowedSeconds, soundRate: () => s.rate, sound, picture, log, ended,
    setLog: (element) => { s.logElement = element; },
    onEnded: (callback) => { s.onEnded = callback; },
    flushLog,
    firstPictureMs: () => s.firstPictureMs,
    played: () => s.played,
    isEnded: () => s.ended,
    isStarted: () => s.started,
  };
})();
