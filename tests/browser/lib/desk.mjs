// Small WebDriver helpers for driving the control desk of the real app.
import path from 'node:path';
import { LONG, ROOT, waitFor } from './app.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEY = { Enter: '\uE007', Escape: '\uE00C', Control: '\uE009', ArrowRight: '\uE014', ArrowLeft: '\uE012', Space: ' ' };

export class Desk {
  constructor(app) { this.app = app; }

  async ready() {
    await deskReady(this.app);
    await watchToasts(this.app);
  }
  // A ready desk running the typed run sheet's programme ("Evening Concert"), with script calls
  // that fail after 10 s instead of waiting for ever on a desk that froze.
  async runningProgramme() {
    await this.ready();
    await this.app.cmd('POST', '/timeouts', { script: 10000 });
    await this.type('#fileInput', path.join(ROOT, 'tests', 'fixtures', 'import', 'typed.docx'));
    await this.until(() => this.shown('#editModal'), 'the editor');
    await this.click('#btnEditSave');
    await this.until(async () => (await this.state()).title === 'Evening Concert', 'the programme loaded');
    await this.click('#btnStart');
    await this.until(async () => (await this.state()).status === 'running', 'running');
  }
  // Runs `fn` (which reloads the page, or has the page reload itself) and waits for the new
  // page's desk, not the old one's.
  async reloaded(fn) {
    await pageReplaced(this.app, fn);
    await this.ready();
  }
  async find(css) {
    const el = await this.app.cmd('POST', '/element', { using: 'css selector', value: css });
    return el[ELEMENT];
  }
  async click(css) { await this.app.cmd('POST', `/element/${await this.find(css)}/click`, {}); }
  async type(css, text) { await this.app.cmd('POST', `/element/${await this.find(css)}/value`, { text }); }
  async clear(css) { await this.app.cmd('POST', `/element/${await this.find(css)}/clear`, {}); }
  // Presses keys on whatever has the focus; `mods` are held down around them.
  async keys(list, mods = []) {
    const acts = [];
    for (const m of mods) acts.push({ type: 'keyDown', value: m });
    for (const k of list) acts.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
    for (const m of mods.slice().reverse()) acts.push({ type: 'keyUp', value: m });
    await this.app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: acts }] });
    await this.app.cmd('DELETE', '/actions');
  }
  state() {
    return this.app.execAsync(`const done = arguments[arguments.length - 1];
      api.getState().then((p) => done(JSON.parse(JSON.stringify(p.state))), (e) => done(null));`);
  }
  text(id) { return this.app.exec('var e = document.getElementById(arguments[0]); return e ? e.textContent : null', id); }
  shown(css) { return this.app.exec('var e = document.querySelector(arguments[0]); return !!e && !e.classList.contains("hidden") && e.getClientRects().length > 0', css); }
  // Blurs whatever has the focus so the desk keys apply.
  blur() { return this.app.exec('document.activeElement && document.activeElement.blur(); document.body.focus()'); }
  async until(fn, what) { await waitFor(fn, { what, timeout: LONG }); }
  // Notices ("toasts") fade after a few seconds, so they are read from a log the page keeps of
  // every notice it showed: `toastMark()` is a moment, `toastsSince(mark)` what came after it.
  toastMark() { return watchToasts(this.app); }
  toastsSince(mark = 0) { return toastsSince(this.app, mark); }
  async toastSeen(text, mark = 0) { return (await this.toastsSince(mark)).includes(text); }
  // Waits until a notice with `text` was shown since `mark`.
  async untilToast(text, mark = 0) { await this.until(() => this.toastSeen(text, mark), `notice "${text}"`); }
  // Opens the sharing dialog on its people step.
  async openPeople() {
    await this.app.execAsync(`const done = arguments[0];
      Share.open().then(() => { document.querySelector('#shareSteps [data-step="people"]').click(); done(true); });`);
    await this.until(() => this.shown('#pplNew'), 'the people panel');
  }
  // Makes a contact list named `name` in the people step and waits until it is chosen, empty.
  async newContactList(name) {
    await this.click('#pplNew');
    await this.until(() => this.app.exec('return !!document.querySelector(".ask .ask-field")'), 'list name question');
    await this.app.exec('document.querySelector(".ask .ask-field").value = arguments[0]; document.querySelector(".ask [data-a=\\"1\\"]").click()', name);
    await this.until(async () => (await this.app.exec('return document.getElementById("pplList").selectedOptions[0].textContent')) === `${name} (0)`, 'the new list');
  }
  async answer(yes) {
    await this.until(() => this.shown('.desk-ask'), 'desk question');
    await this.click(`.desk-ask [data-a="${yes ? 1 : 0}"]`);
  }
}

export async function deskReady(app) {
  await waitFor(async () => (await app.url()) === 'app://localhost/index.html', { what: 'desk page' });
  await waitFor(() => app.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'first state' });
}

// Starts (once per page) the log of notices: those on show now, then each one added. Answers
// the log's length, a mark for toastsSince().
export function watchToasts(app) {
  return app.exec(`if (!window.__zqToasts) {
      const log = window.__zqToasts = [...document.querySelectorAll('.toast')].map((t) => t.textContent);
      new MutationObserver((list) => {
        for (const m of list) for (const n of m.addedNodes) if (n.classList && n.classList.contains('toast')) log.push(n.textContent);
      }).observe(document.body, { childList: true });
    }
    return window.__zqToasts.length;`);
}

// The notices shown since `mark` (also those of a page whose log was not started yet: the
// log starts here then, with what is on show).
export async function toastsSince(app, mark = 0) {
  await watchToasts(app);
  return app.exec('return window.__zqToasts.slice(arguments[0])', mark);
}

// Runs `fn`, which reloads the page or has it replaced, and waits until a new page is there.
export async function pageReplaced(app, fn) {
  await app.exec('window.__zqOldPage = true');
  await fn();
  await waitFor(() => app.exec('return !window.__zqOldPage').catch(() => false), { what: 'the page to reload' });
}
