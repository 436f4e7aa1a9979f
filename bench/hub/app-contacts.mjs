// Contact list import inside the real app (needs the built binary, ZQ_BUILD_DIR, default build/,
// and a display); run by hand:
//   xvfb-run -a -s "-screen 0 1920x1080x24" node bench/hub/app-contacts.mjs [rows]
// A spreadsheet of 10,000 rows (name, phone; every tenth number repeated) is written with
// SheetJS in the page, then imported into one list of the sharing dialog and drawn. Prints the
// time from the file to the drawn rows, and the growth of the web process's resident memory.
// Goal: under 1.5 s and 50 MB.
import { readFileSync } from 'node:fs';
import { App, makeHome, waitFor } from '../../tests/browser/lib/app.mjs';

const ROWS = Number(process.argv[2]) || 10000;
const env = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zq-bus', GSETTINGS_BACKEND: 'memory', ZQ_UPDATE_URL: 'http://127.0.0.1:9/' };

const rssKb = (pid) => Number((/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8')) || [0, 0])[1]);

const app = await new App(makeHome(), env).start();
try {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec('return typeof Contacts !== "undefined" && !!document.getElementById("pplList")'), { what: 'contacts' });
  await app.cmd('POST', '/timeouts', { script: 120000 });
  await app.exec(`document.getElementById('shareModal').classList.remove('hidden'); document.getElementById('pplNew').click();`);
  await waitFor(() => app.exec('return !!document.querySelector(".ask .ask-field")'), { what: 'list question' });
  await app.exec('document.querySelector(".ask .ask-field").value = "Everyone"; document.querySelector(".ask [data-a=\\"1\\"]").click()');
  await waitFor(() => app.exec('return /Everyone/.test(document.getElementById("pplList").textContent)'), { what: 'list' });
  const bytes = await app.execAsync(`const done = arguments[2];
    const n = arguments[0], rows = [['Name', 'Mobile']];
    for (let i = 0; i < n; i++) rows.push(['Person ' + i, '024' + String(1000000 + (i % 10 === 9 ? i - 1 : i)).slice(-7)]);
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), 'People');
    window.__benchFile = new File([XLSX.write(wb, { type: 'array', bookType: 'xlsx', bookSST: arguments[1], compression: arguments[1] })], 'people.xlsx');
    done(window.__benchFile.size);`, ROWS, !!process.env.ZQ_BENCH_SST);
  await new Promise((r) => setTimeout(r, 1500));
  const pids = app.webPids();
  const before = pids.map(rssKb);
  const ms = await app.execAsync(`const done = arguments[0];
    const t = performance.now();
    Contacts.importFile(window.__benchFile).then(() => requestAnimationFrame(() => done(performance.now() - t)));`);
  const after = pids.map(rssKb);
  // The book is stored 200 ms after the last change; the copy for IndexedDB counts too.
  await new Promise((r) => setTimeout(r, 1000));
  const saved = pids.map(rssKb);
  if (process.env.ZQ_BENCH_PARTS) {
    console.log(await app.execAsync(`const done = arguments[0];
      window.__benchFile.arrayBuffer().then((buf) => {
        let t = performance.now(); const wb = XLSX.read(new Uint8Array(buf), { type: 'array' }); const a = performance.now() - t;
        t = performance.now(); const g = XLSX.utils.sheet_to_json(wb.Sheets[wb.SheetNames[0]], { header: 1, raw: false, defval: '' }); const b = performance.now() - t;
        t = performance.now(); Contacts.render(); document.body.offsetHeight; const c = performance.now() - t;
        done('read ' + a.toFixed(0) + ' ms, rows ' + b.toFixed(0) + ' ms, render ' + c.toFixed(0) + ' ms');
      });`));
  }
  const drawn = await app.exec('return Contacts.book().lists[0].people.length + " people, " + document.querySelectorAll("#pplRows .ppl-row").length + " rows"');
  const grew = Math.max(...after.map((a, i) => a - before[i])) / 1024;
  const grewSaved = Math.max(...saved.map((a, i) => a - before[i])) / 1024;
  console.log(`${ROWS} rows (${(bytes / 1024).toFixed(0)} KiB .xlsx): ${drawn} drawn in ${ms.toFixed(0)} ms; web process memory +${grew.toFixed(1)} MiB, +${grewSaved.toFixed(1)} MiB after the save`);
} finally {
  await app.stop();
}
