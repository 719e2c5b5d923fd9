// Screenshots of the viewer with files open, and the time from dropping
// each file on the page to its picture on the canvas (not a test: the
// figures for a note). node measure.js OUT-DIR FILE...
//   OUT-DIR/page.png      the page with every file open (1280 wide)
//   OUT-DIR/phone.png     the same on a 390 × 844 phone screen
//   OUT-DIR/card-N.png    each file's card alone
// and, per file, the drop-to-picture time (median of 5 drops), the part of
// it spent reading the file and drawing it, and the module's sizes.
import { readFileSync, statSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { launchBrowser, openViewer, startServer, webRoot } from './support.js';

const [outDir, ...named] = process.argv.slice(2);
const files = named.map((file) => resolve(file));
if (!outDir || files.length === 0) {
  console.error('usage: node measure.js OUT-DIR FILE...');
  process.exit(2);
}
const extra = Object.fromEntries(files.map((file, i) => [`/measure/${i}/`, file.replace(/\/[^/]*$/, '')]));
const server = await startServer(webRoot, extra);
const chromium = await launchBrowser();

// Drops the files (fetched into the page first, so that only the drop is
// timed) and waits for their cards.
async function drop(page, indices) {
  await page.evaluate(async (list) => {
    const transfer = new DataTransfer();
    for (const { url, name } of list) {
      transfer.items.add(new File([await (await fetch(url)).arrayBuffer()], name));
    }
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, indices.map((i) => ({ url: `/measure/${i}/${basename(files[i])}`, name: basename(files[i]) })));
  await page.waitForFunction(
    (n) => [...document.querySelectorAll('.card')].filter((c) => c.dataset.openMs || c.dataset.state === 'error').length >= n,
    { timeout: 120000 },
    indices.length,
  );
}

try {
  for (const file of ['grafio_module.js', 'grafio_module.wasm']) {
    console.log(`${file}: ${statSync(join(webRoot, 'wasm', file)).size} bytes`);
  }
  const page = await openViewer(chromium.browser, server.url, { height: 900, query: '?paused' });
  for (let i = 0; i < files.length; i++) {
    const times = [];
    const decodes = [];
    for (let round = 0; round < 5; round++) {
      await page.evaluate(() => document.getElementById('clear').click());
      await drop(page, [i]);
      const card = await page.$eval('.card', (c) => ({ open: c.dataset.openMs, decode: c.dataset.decodeMs }));
      times.push(Number(card.open));
      decodes.push(Number(card.decode));
    }
    const median = (values) => values.sort((a, b) => a - b)[2];
    if (times.some(Number.isNaN)) {
      console.log(`${basename(files[i])}: refused (no picture to time)`);
      continue;
    }
    console.log(`${basename(files[i])} (${readFileSync(files[i]).length} bytes): drop to picture ${median(times)} ms, ` +
      `read and drawn in ${median(decodes)} ms (medians of 5)`);
  }
  await page.evaluate(() => document.getElementById('clear').click());
  await drop(page, files.map((_, i) => i));
  await new Promise((resolve) => setTimeout(resolve, 300));
  await page.screenshot({ path: join(outDir, 'page.png'), fullPage: true });
  const cards = await page.$$('.card');
  for (let i = 0; i < cards.length; i++) await cards[i].screenshot({ path: join(outDir, `card-${i + 1}.png`) });
  await page.close();
  const phone = await openViewer(chromium.browser, server.url, { query: '?paused', phone: true });
  await drop(phone, files.map((_, i) => i));
  await new Promise((resolve) => setTimeout(resolve, 300));
  await phone.screenshot({ path: join(outDir, 'phone.png') });
  await phone.close();
} finally {
  await chromium.close();
  await server.close();
}
