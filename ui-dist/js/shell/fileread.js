/* FileRead: the one road by which the desk reads an imported file (a programme, a contact
 * list, a cue sheet, a marker list). The bytes go to the reading worker (js/shell/readworker.js)
 * and the rows or items come back, so the desk's clock, its actions and the phones' state go on
 * while a file is read: nothing of the file is parsed here. After half a second a notice names
 * the file, with Cancel; a reading that is cancelled, that makes no progress for the deadline
 * (the worker beats while it reads) or that passes the cap is ended (the worker is terminated,
 * and with it pdf.js's worker it started, whatever the library in it was doing) and the next
 * reading starts a fresh worker, as it does after the worker was left idle for a minute (which
 * gives its memory back).
 *
 * FileRead.read(op, file, opts) -> promise of the reader's answer; it fails with an Error whose
 * `whole` is true when its message is complete ("“name” could not be read: …"), else with the
 * reader's own message. */
var FileRead = (function () {
  'use strict';
  var WORKER_URL = 'js/shell/readworker.js';
  var NOTICE_MS = 500;
  // A worker left idle this long is ended, which gives its memory (a large book's strings) back.
  var IDLE_MS = 60000;

  var worker = null, seq = 0, calls = new Map(), idle = null;

  function rest() {
    if (idle !== null) clearTimeout(idle);
    idle = calls.size ? null : setTimeout(function () { idle = null; if (worker && !calls.size) drop(worker, 'idle'); }, IDLE_MS);
  }

  function refused(name, why) {
    var e = new Error('\u201c' + name + '\u201d could not be read: ' + why);
    e.whole = true;
    return e;
  }

  function start() {
    var w = new Worker(WORKER_URL);
    w.onmessage = function (ev) {
      var m = ev.data || {};
      var c = calls.get(m.id);
      if (!c) return;
      if (m.beat) { c.alive(); return; }
      if (m.piece) { c.pieces.push(m.piece); return; }
      var result = m.result;
      if (m.ok && m.pieced != null) {
        var list = [].concat.apply([], c.pieces);
        if (m.pieced) result[m.pieced] = list; else result = list;
      }
      c.finish(m.ok ? null : m.refused ? { whole: m.error } : m.error, result);
    };
    w.onerror = function (ev) {
      if (ev && ev.preventDefault) ev.preventDefault();
      // The engine's words (out of memory, a script error) are not the operator's.
      drop(w, 'the reader stopped unexpectedly');
    };
    return w;
  }

  // Ends a worker and every reading in it.
  function drop(w, why) {
    try { w.terminate(); } catch (e) { /* gone */ }
    if (worker === w) worker = null;
    calls.forEach(function (c) { if (c.worker === w) c.finish({ whole: why }); });
  }

  // The notice that names the file, with its Cancel button.
  function notice(name, cancel) {
    var el = document.createElement('div');
    el.className = 'toast readnote';
    el.setAttribute('role', 'status');
    el.innerHTML = '<span></span> <button type="button" class="btn small">Cancel</button>';
    el.firstChild.textContent = 'Reading \u201c' + name + '\u201d\u2026';
    el.querySelector('button').addEventListener('click', cancel);
    document.body.appendChild(el);
    return el;
  }

  function read(op, file, opts) {
    var name = String((file && file.name) || 'the file');
    // A file goes to the worker as it is, which reads its bytes there: taking the bytes of a
    // 50 MB file on the page held it a third of a second. Anything else hands its bytes over.
    var whole = typeof Blob === 'function' && file instanceof Blob;
    return Promise.resolve(whole ? null : file.arrayBuffer()).then(function (buf) {
      return new Promise(function (resolve, reject) {
        if (!worker) worker = start();
        var w = worker, id = ++seq, note = null;
        var c = { worker: w, done: false, pieces: [] };
        var noteTimer = setTimeout(function () {
          note = notice(name, function () { drop(w, 'reading was cancelled'); });
        }, NOTICE_MS);
        // The deadline counts from the worker's last beat: a large file on a busy machine goes
        // on as long as it moves; one step held past it, or the whole past the cap, is ended.
        var limit = FR.DEADLINE_MS, cap = FR.CAP_MS, deadline = null;
        c.alive = function () {
          if (deadline !== null) clearTimeout(deadline);
          deadline = setTimeout(function () {
            drop(w, 'reading stopped after ' + seconds(limit) + ' without progress');
          }, limit);
        };
        c.alive();
        var capTimer = setTimeout(function () {
          drop(w, 'reading stopped after ' + seconds(cap) + ', the longest a file may take');
        }, cap);
        c.finish = function (error, result) {
          if (c.done) return;
          c.done = true;
          calls.delete(id);
          clearTimeout(noteTimer);
          clearTimeout(deadline);
          clearTimeout(capTimer);
          if (note) note.remove();
          rest();
          if (!error) resolve(result);
          else if (error.whole) reject(refused(name, error.whole));
          else reject(new Error(error));
        };
        calls.set(id, c);
        rest();
        if (whole) w.postMessage({ id: id, op: op, name: name, file: file, opts: opts || {} });
        else w.postMessage({ id: id, op: op, name: name, bytes: buf, opts: opts || {} }, [buf]);
      });
    });
  }

  // Starts the worker ahead of a file that is about to come (the chooser opened, a drag over the
  // window), so loading its libraries overlaps the operator's choosing.
  function warm() { if (!worker && typeof Worker === 'function') { worker = start(); rest(); } }

  function seconds(ms) {
    var s = Math.round(ms / 1000);
    return s >= 120 && s % 60 === 0 ? s / 60 + ' min' : s + ' s';
  }

  // The deadline (time without progress) and the cap (the whole reading), read when each starts.
  var FR = { read: read, warm: warm, DEADLINE_MS: 30000, CAP_MS: 180000 };
  return FR;
})();
