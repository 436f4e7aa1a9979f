/* Report dialog: the after-event report shown on the desk, saved as CSV, HTML or PDF,
 * and printed. `CountdownReport` is also what other scripts call for the report's file
 * name, its CSV text and its PDF bytes. */
var CountdownReport = (function () {
  'use strict';
  /* global api, UI, DeskLogic, TimerEngine, ReportView, ReportPdf, OutputRender */
  var $ = UI.$, on = UI.on, show = UI.show;
  var desk = null;

  function init(d) {
    desk = d;
    var reportCss = '';

    on($('btnReport'), 'click', function () { openReport(); });
    on($('btnReportClose'), 'click', function () { show($('reportModal'), false); });
    on($('btnCsv'), 'click', function () { saveReport('csv', 'CSV', ReportView.csv(reportNow()), 'text/csv'); });
    on($('btnHtml'), 'click', function () { saveReport('html', 'HTML', ReportView.standalone(reportNow(), reportCss), 'text/html'); });
    on($('btnPrint'), 'click', printReport);
    on($('btnPdf'), 'click', savePdf);

    try {
      fetch('css/report.css').then(function (r) { return r.ok ? r.text() : ''; })
        .then(function (t) { reportCss = t || ''; }, function () { reportCss = ''; });
    } catch (e) { reportCss = ''; }

    CountdownReport.open = openReport;
    CountdownReport.csvText = function () { return ReportView.csv(reportNow()); };
    return { openReport: openReport };

    function reportNow() { return TimerEngine.report(desk.state(), Date.now()); }
    function openReport() {
      if (!desk.state() || !desk.items().length) { desk.toast('Load a programme first.'); return; }
      var body = $('reportBody');
      if (body) body.innerHTML = ReportView.html(reportNow());
      show($('reportModal'), true);
    }
    function saveReport(ext, filterName, text, mime) {
      return api.saveFile({ name: fileBase() + '.' + ext, filterName: filterName, extensions: [ext], text: text, mime: mime })
        .then(function (p) { if (p) desk.toast('Saved ' + p); }, function (e) { desk.toast('Could not save: ' + (e && e.message || e)); });
    }
    function printReport() {
      var pa = $('printArea');
      if (pa) pa.innerHTML = ReportView.html(reportNow());
      Promise.resolve().then(function () { return api.print(); })
        .catch(function (e) { desk.toast('Print failed: ' + (e && e.message || e)); });
    }
    function savePdf() {
      desk.toast('Making the PDF\u2026');
      pdf().then(function (bytes) {
        return api.saveFile({ name: fileBase() + '.pdf', filterName: 'PDF', extensions: ['pdf'], bytes: bytes, mime: 'application/pdf' });
      }).then(function (p) { if (p) desk.toast('Saved ' + p); }, function (e) {
        desk.toast('Could not make the PDF: ' + (e && e.message ? e.message : e));
      });
    }
  }

  function currentState() { return desk ? desk.state() : null; }

  function fileBase() {
    var st = currentState();
    return DeskLogic.reportFileBase(st ? st.title : '');
  }

  function pdf() {
    var st = currentState();
    var logo = new Promise(function (resolve) {
      if (typeof Image === 'undefined') return resolve(null);
      var img = new Image();
      img.onload = function () { resolve(img); };
      img.onerror = function () { resolve(null); };
      img.src = 'icon.png';
    });
    var fonts = document.fonts && document.fonts.ready ? document.fonts.ready.catch(function () {}) : Promise.resolve();
    return Promise.all([logo, fonts]).then(function (got) {
      var opts = { logo: got[0] };
      if (OutputRender.fontStack) opts.font = OutputRender.fontStack('inter', false);
      return ReportPdf.build(TimerEngine.report(st, Date.now()), opts);
    });
  }

  return { init: init, fileBase: fileBase, pdf: pdf };
})();
