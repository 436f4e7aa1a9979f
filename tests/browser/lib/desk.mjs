// Small WebDriver helpers for driving the control desk of the real app.
import { waitFor } from './app.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export const KEY = { Enter: '\uE007', Escape: '\uE00C', Control: '\uE009', ArrowRight: '\uE014', ArrowLeft: '\uE012', Space: ' ' };

export class Desk {
  constructor(app) { this.app = app; }

  async ready() {
    await waitFor(async () => (await this.app.url()) === 'app://localhost/index.html', { what: 'desk page' });
    await waitFor(() => this.app.exec('return document.documentElement.dataset.desk === "ready"'), { what: 'first state' });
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
  async until(fn, what) { await waitFor(fn, { what, timeout: 8000 }); }
  async answer(yes) {
    await this.until(() => this.shown('.desk-ask'), 'desk question');
    await this.click(`.desk-ask [data-a="${yes ? 1 : 0}"]`);
  }
}
