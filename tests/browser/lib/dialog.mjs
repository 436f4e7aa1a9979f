// The app's own GTK dialogs (save, replace question), driven with xdotool as an operator's
// keyboard would. Each step waits on what the X server shows, within generous limits.
import { execFileSync } from 'node:child_process';
import { LONG, waitFor } from './app.mjs';

// GTK names the windows of a dialog after the program.
export function dialogWindows() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^halvicor-zivoridor$']).toString().trim().split('\n');
  } catch { return []; }
}

export function visibleWindows() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '.*']).toString().trim().split('\n');
  } catch { return []; }
}

export const key = (...k) => execFileSync('xdotool', ['key', '--delay', '40', ...k]);

function focused() {
  try { return execFileSync('xdotool', ['getwindowfocus']).toString().trim(); } catch { return ''; }
}

// Every visible window with its name, for a failure message: what the X server showed instead.
export function windowList() {
  return visibleWindows().filter(Boolean).map((w) => {
    try { return `${w} "${execFileSync('xdotool', ['getwindowname', w]).toString().trim()}"`; } catch { return w; }
  }).join(', ') || 'none';
}

// Waits for a window that is not in `earlier` (a Set taken before the dialog was asked for) and
// gives it the keyboard. `list` picks the windows to look among.
export async function newWindow(earlier, what, list = dialogWindows) {
  let win;
  try {
    win = await waitFor(() => list().find((w) => w && !earlier.has(w)), { what, timeout: 2 * LONG });
  } catch (e) {
    throw new Error(`${e.message}; visible windows: ${windowList()}`);
  }
  await focus(win, what);
  return win;
}

// The X input focus on the window (the keys go to it), as the server reports it.
export async function focus(win, what = 'the dialog') {
  await waitFor(() => {
    try { execFileSync('xdotool', ['windowfocus', '--sync', win], { timeout: 10000 }); } catch { /* tried again */ }
    return focused() === win;
  }, { what: `the keyboard focus on ${what} (window ${win})`, interval: 300 });
}

// Types a full path into the focused save dialog's name field and confirms it. X delivers
// the keys in order, so no pause is needed between them.
export function typePath(file) {
  key('ctrl+a');
  execFileSync('xdotool', ['type', '--delay', '10', file]);
  key('Return');
}

export function gone(win, what = 'the dialog to close') {
  return waitFor(() => !dialogWindows().includes(win), { what, timeout: 2 * LONG });
}

// Types a new file's full path into the save dialog `win` and confirms it, until the dialog
// goes. On a busy machine GTK's name field can still be settling (its folder loading, its
// completion) when the keys arrive, and the dialog then stays with another text in the field, so
// the path is typed again, as an operator would, while that same dialog is still up.
export async function enterPath(win, file, what = 'the save dialog') {
  for (let tries = 1; ; tries++) {
    typePath(file);
    try {
      await waitFor(() => !dialogWindows().includes(win), { what: `${what} to close after ${file} was typed`, timeout: 30000 });
      return;
    } catch (e) {
      if (tries === 3) throw new Error(`${e.message} (typed ${tries} times); visible windows: ${windowList()}`);
      await focus(win, what);
    }
  }
}

// The common case: open a save dialog with `open()` (which must not wait for the save to end),
// save to `file`, and wait for the dialog to go.
export async function saveAs(open, file, what = 'the save dialog') {
  const earlier = new Set(dialogWindows());
  await open();
  const win = await newWindow(earlier, what);
  await enterPath(win, file, what);
  return win;
}
