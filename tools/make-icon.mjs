// Draws the application icon (256×256 PNG) in headless Chromium; run by hand when it changes.
import { chromium } from 'playwright-core';
import path from 'node:path';
const out = path.resolve(process.argv[2] || 'ui-dist/icon.png');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'] });
const page = await browser.newPage({ viewport: { width: 256, height: 256 } });
await page.setContent(`<html><body style="margin:0;background:transparent">
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="52" fill="#0f1115"/>
  <circle cx="128" cy="136" r="82" fill="none" stroke="#3b82f6" stroke-width="20"/>
  <rect x="112" y="22" width="32" height="22" rx="6" fill="#3b82f6"/>
  <path d="M128 136 L128 80" stroke="#e6e8ee" stroke-width="16" stroke-linecap="round"/>
  <path d="M128 136 L166 158" stroke="#f59e0b" stroke-width="16" stroke-linecap="round"/>
  <circle cx="128" cy="136" r="12" fill="#e6e8ee"/>
</svg></body></html>`);
await page.screenshot({ path: out, omitBackground: true });
await browser.close();
console.log('wrote', out);
