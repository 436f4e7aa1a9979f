/* FileRead: the one road by which the desk reads an imported file (a programme, a contact
 * list, a cue sheet, a marker list). The bytes go to the reading worker (js/shell/readworker.js)
 * and the rows or items come back, so the desk's clock, its actions and the phones' state go on
 * while a file is read. After half a second a notice names the file, with Cancel; a reading
 * that passes the deadline or is cancelled is ended (the worker is terminated, whatever the
 * library in it was doing) and the next reading starts a fresh worker, as it does after the
 * worker was left idle for a minute (which gives its memory back). The steps that need the
 * page (a Word document's XML, PDF files) are done here, in bounded pieces.
 *
 * FileRead.read(op, file, opts) -> promise of the reader's answer; it fails with an Error whose
 * `whole` is true when its message is complete ("“name” could not be read: …"), else with the
 * reader's own message. */
var FileRead = (function () {
  'use strict';
  /* global DocRead */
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
      if (m.ask) { pageStep(w, c, m); return; }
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
      drop(w, 'the reader stopped' + (ev && ev.message ? ' (' + ev.message + ')' : ''));
    };
    return w;
  }

  // Ends a worker and every reading in it.
  function drop(w, why) {
    try { w.terminate(); } catch (e) { /* gone */ }
    if (worker === w) worker = null;
    calls.forEach(function (c) { if (c.worker === w) c.finish({ whole: why }); });
  }

  // A step the worker asks of the page.
  function pageStep(w, c, m) {
    Promise.resolve().then(function () {
      if (m.ask === 'docx') return DocRead.docxRows(m.data, function () { return c.done; });
      if (m.ask === 'pdf') return DocRead.pdf(new Uint8Array(m.data));
      throw new Error('unknown step ' + m.ask);
    }).then(function (answer) {
      if (!c.done) w.postMessage({ id: m.id, answer: answer });
    }, function (e) {
      if (!c.done) w.postMessage({ id: m.id, answerError: String((e && e.message) || e) });
    });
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
    return Promise.resolve(file.arrayBuffer()).then(function (buf) {
      return new Promise(function (resolve, reject) {
        if (!worker) worker = start();
        var w = worker, id = ++seq, note = null;
        var c = { worker: w, done: false, pieces: [] };
        var noteTimer = setTimeout(function () {
          note = notice(name, function () { drop(w, 'reading was cancelled'); });
        }, NOTICE_MS);
        var limit = FR.DEADLINE_MS;
        var deadline = setTimeout(function () {
          drop(w, 'reading took longer than ' + Math.round(limit / 1000) + ' s (the file may be damaged)');
        }, limit);
        c.finish = function (error, result) {
          if (c.done) return;
          c.done = true;
          calls.delete(id);
          clearTimeout(noteTimer);
          clearTimeout(deadline);
          if (note) note.remove();
          rest();
          if (!error) resolve(result);
          else if (error.whole) reject(refused(name, error.whole));
          else reject(new Error(error));
        };
        calls.set(id, c);
        rest();
        w.postMessage({ id: id, op: op, name: name, bytes: buf, opts: opts || {} }, [buf]);
      });
    });
  }

  // Starts the worker ahead of a file that is about to come (the chooser opened, a drag over the
  // window), so loading its libraries overlaps the operator's choosing.
  function warm() { if (!worker && typeof Worker === 'function') { worker = start(); rest(); } }

  // The deadline of a reading, read when each starts.
  var FR = { read: read, warm: warm, DEADLINE_MS: 30000 };
  return FR;
})();
