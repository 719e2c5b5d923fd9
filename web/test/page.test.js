// The viewer page in headless Chromium: files go in through the file input
// (or a drop), and what the canvas shows is read back and compared with the
// native host's PNG output of the same file (`grafio convert x out.png`,
// decoded by Pillow).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import {
  canvasPixels, comparePixels, decodePng, hostPng, launchBrowser, openFiles, openViewer, repoRoot, startServer,
} from './support.js';
import { SIXTEEN_COLOURS, greyRamp, makeBmp, makeGif, makePcx, picture } from './fixtures.js';

const corpus = process.env.GRAFIO_CORPUS_DIR ?? join(repoRoot, '..', 'shared', 'corpus');

let server;
let chromium;
let work;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'grafio-web-test-'));
  server = await startServer(undefined, { '/test-files/': work });
  chromium = await launchBrowser();
});

after(async () => {
  await chromium?.close();
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

function writeFixture(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

// The made files: each layout the readers turn into a different DIB.
function madeFiles() {
  const ramp = greyRamp(256);
  const checks = picture(37, 21, (x, y) => ((x >> 2) + (y >> 2)) & 1);
  const sixteen = picture(45, 30, (x, y) => (x * 3 + y) % 16);
  const wide = picture(300, 4, (x, y) => (x + y * 50) % 256);
  const colours = picture(19, 13, (x, y) => [x * 13, y * 19, (x * y) % 256]);
  return [
    writeFixture('checks-1bit.bmp', makeBmp({ bitCount: 1, rows: checks, palette: [[10, 20, 30], [250, 240, 230]] })),
    writeFixture('sixteen-4bit.bmp', makeBmp({ bitCount: 4, rows: sixteen, palette: SIXTEEN_COLOURS })),
    writeFixture('ramp-8bit-top-down.bmp', makeBmp({ bitCount: 8, rows: wide, palette: ramp, topDown: true })),
    writeFixture('colours-24bit.bmp', makeBmp({ bitCount: 24, rows: colours })),
    writeFixture('ramp-8bit.pcx', makePcx({ bitsPerPixel: 8, planes: 1, rows: wide, palette: ramp })),
    writeFixture('sixteen-4plane.pcx', makePcx({ bitsPerPixel: 1, planes: 4, rows: sixteen, palette: SIXTEEN_COLOURS })),
    writeFixture('checks-1bit.pcx', makePcx({ bitsPerPixel: 1, planes: 1, rows: checks, palette: [[0, 0, 0], [255, 255, 255]] })),
    writeFixture('colours-24bit.pcx', makePcx({ bitsPerPixel: 8, planes: 3, rows: colours })),
    writeFixture('sixteen.gif', makeGif({
      width: 45, height: 30, palette: SIXTEEN_COLOURS, frames: [{ rows: sixteen }],
    })),
  ];
}

// A 32-bit BMP (V5 header, bit fields with an alpha mask) whose alpha runs
// from clear to opaque.
function alphaBmp() {
  const rows = picture(32, 16, (x, y) => [x * 8, y * 16, 255 - x * 8, Math.min(255, x * 8 + y)]);
  return writeFixture('alpha-32bit.bmp', makeBmp({ header: 124, bitCount: 32, rows }));
}

// An animation of four frames on a 24 × 16 screen with every disposal: a
// frame inside the screen, a transparent index, a restore, a clear.
function animatedGif() {
  const palette = SIXTEEN_COLOURS;
  return writeFixture('animated.gif', makeGif({
    width: 24, height: 16, palette, loopCount: 0,
    frames: [
      { rows: picture(24, 16, (x, y) => (x + y) % 4), delay: 20, disposal: 1 },
      { left: 4, top: 2, rows: picture(10, 8, (x, y) => (x + y) % 3 === 0 ? 5 : 9), transparent: 5, delay: 5, disposal: 3 },
      { left: 12, top: 6, rows: picture(8, 8, () => 12), delay: 0, disposal: 2 },
      { left: 0, top: 0, rows: picture(6, 6, (x) => 14 + (x & 1)), delay: 30, disposal: 0 },
    ],
  }));
}

// Opens `files` in a fresh page and compares each canvas with the host's
// PNG. Returns the counts; `mustRender` files fail the test unless both
// sides read them and agree.
async function compareWithHost(files, { mustRender = files, batch = 40 } = {}) {
  const page = await openViewer(chromium.browser, server.url, { query: '?paused' });
  const counts = { equal: 0, bothRefuse: 0, pageOnly: 0, differing: [] };
  try {
    for (let start = 0; start < files.length; start += batch) {
      const group = files.slice(start, start + batch);
      const indices = await openFiles(page, group);
      for (let i = 0; i < group.length; i++) {
        const file = group[i];
        const name = relative(repoRoot, file).startsWith('..') ? file : relative(repoRoot, file);
        const state = await page.evaluate((n) => document.querySelectorAll('.card')[n].dataset.state, indices[i]);
        const host = hostPng(file, work);
        if (host === null) {
          if (state === 'ready') counts.pageOnly++;
          else counts.bothRefuse++;
          assert.ok(!mustRender.includes(file), `${name}: the host refuses it`);
          continue;
        }
        if (state !== 'ready') {
          const reason = await page.evaluate((n) => document.querySelectorAll('.card')[n].querySelector('.reason').textContent, indices[i]);
          counts.differing.push(`${name}: the page refuses it (${reason}); the host reads it`);
          continue;
        }
        const shown = await canvasPixels(page, indices[i]);
        const sameSize = shown.width === host.width && shown.height === host.height;
        const { differing, first } = sameSize ? comparePixels(shown.rgba, host.frames[0]) : { differing: Infinity };
        if (!sameSize) {
          counts.differing.push(`${name}: ${shown.width}×${shown.height} on the page, ${host.width}×${host.height} from the host`);
        } else if (differing > 0) {
          counts.differing.push(`${name}: ${differing} pixels differ, first ${first}`);
        } else {
          counts.equal++;
        }
      }
      // Keep the page small: close what was compared.
      await page.click('#clear');
    }
    assert.deepEqual(page.problems, [], 'the page reported errors');
  } finally {
    await page.close();
  }
  return counts;
}

describe('files the repository holds or makes', () => {
  test('the samples and the made files show the host\'s pixels', async () => {
    const files = ['grafio.gif', 'grafio.pcx', 'grafio.bmp'].map((name) => join(repoRoot, 'samples', name));
    files.push(...madeFiles());
    const counts = await compareWithHost(files);
    assert.deepEqual(counts.differing, []);
    assert.equal(counts.equal, files.length);
  });

  test('a BMP with alpha shows its alpha', async (t) => {
    const file = alphaBmp();
    const host = hostPng(file, work);
    if (host === null) {
      t.skip('the host writes no PNG of 32-bit bit fields yet (DIB renderer pending)');
      return;
    }
    const counts = await compareWithHost([file]);
    assert.deepEqual(counts.differing, []);
    assert.equal(counts.equal, 1);
  });

  test('a refused file shows its reason', async () => {
    const sample = (name) => join(repoRoot, 'samples', name);
    const cut = (name, bytes) => writeFixture(`cut-${name}`, readPrefix(sample(name), bytes));
    const cases = [
      { file: writeFixture('noise.bin', Buffer.from('not an image at all, just words')), code: 'NOT_THIS_FORMAT' },
      { file: writeFixture('empty.gif', Buffer.alloc(0)), code: 'NOT_THIS_FORMAT' },
      { file: cut('grafio.pcx', 60) },
      { file: cut('grafio.gif', 20) },
      { file: cut('grafio.bmp', 30) },
    ];
    const page = await openViewer(chromium.browser, server.url);
    try {
      const indices = await openFiles(page, cases.map((c) => c.file));
      for (let i = 0; i < cases.length; i++) {
        const shown = await page.evaluate((n) => {
          const card = document.querySelectorAll('.card')[n];
          const reason = card.querySelector('.reason');
          return { state: card.dataset.state, code: card.dataset.reason, visible: !reason.hidden, text: reason.textContent };
        }, indices[i]);
        const name = cases[i].file.split('/').pop();
        assert.equal(shown.state, 'error', `${name} is refused`);
        assert.ok(shown.visible && /^Cannot be read: .{8,}/.test(shown.text), `${name}: a reason is shown (${shown.text})`);
        if (cases[i].code) assert.equal(shown.code, cases[i].code, name);
        assert.equal(hostPng(cases[i].file, work), null, `${name}: the host refuses it too`);
      }
      assert.deepEqual(page.problems, []);
    } finally {
      await page.close();
    }
  });

  test('dropped files open as picked ones do', async () => {
    const page = await openViewer(chromium.browser, server.url);
    try {
      const made = madeFiles().slice(0, 3).map((path) => path.split('/').pop());
      await page.evaluate(async (names) => {
        const transfer = new DataTransfer();
        for (const name of names) {
          const bytes = await (await fetch(`/test-files/${name}`)).arrayBuffer();
          transfer.items.add(new File([bytes], name));
        }
        document.body.dispatchEvent(new DragEvent('dragenter', { dataTransfer: transfer, bubbles: true }));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, made);
      await page.waitForFunction((n) => document.querySelectorAll('.card[data-state="ready"]').length === n, {}, made.length);
      const names = await page.$$eval('.card', (cards) => cards.map((card) => card.dataset.file));
      assert.deepEqual(names, made);
      assert.equal(await page.$eval('#drop-overlay', (overlay) => overlay.hidden), true);
      for (let i = 0; i < made.length; i++) {
        const host = hostPng(join(work, made[i]), work);
        const shown = await canvasPixels(page, i);
        assert.equal(comparePixels(shown.rgba, host.frames[0]).differing, 0, made[i]);
      }
    } finally {
      await page.close();
    }
  });

  test('zoom is nearest-neighbour and Save as PNG writes the canvas', async () => {
    const page = await openViewer(chromium.browser, server.url);
    try {
      const [index] = await openFiles(page, [join(repoRoot, 'samples', 'grafio.pcx')]);
      const card = (await page.$$('.card'))[index];
      const cssWidth = () => card.$eval('.picture', (canvas) => parseFloat(canvas.style.width));
      const before = await cssWidth();
      await (await card.$('.zoom-in')).click();
      const zoomed = await cssWidth();
      assert.ok(zoomed > before, `zoom in: ${before} px to ${zoomed} px`);
      assert.equal(zoomed % 160, 0, 'a whole number of screen pixels to each pixel');
      assert.equal(await card.$eval('.picture', (canvas) => getComputedStyle(canvas).imageRendering), 'pixelated');
      assert.equal(await card.$eval('.picture', (canvas) => canvas.width), 160, 'the canvas keeps the image\'s own size');

      // The link the page clicks carries a PNG of the canvas.
      await page.evaluate(() => {
        window.savedPng = new Promise((resolve) => {
          HTMLAnchorElement.prototype.click = async function click() {
            const bytes = new Uint8Array(await (await fetch(this.href)).arrayBuffer());
            resolve({ name: this.download, base64: btoa(String.fromCharCode(...bytes)) });
          };
        });
      });
      await (await card.$('.save')).click();
      const saved = await page.evaluate(() => window.savedPng);
      assert.equal(saved.name, 'grafio.png');
      const savedPath = writeFixture('saved.png', Buffer.from(saved.base64, 'base64'));
      const fromPage = decodePng(savedPath);
      const host = hostPng(join(repoRoot, 'samples', 'grafio.pcx'), work);
      assert.equal(comparePixels(fromPage.frames[0], host.frames[0]).differing, 0);
    } finally {
      await page.close();
    }
  });

  test('an animated GIF plays and steps frame by frame', async (t) => {
    const file = animatedGif();
    const page = await openViewer(chromium.browser, server.url, { query: '?paused' });
    try {
      await openFiles(page, [file]);
      const animated = await page.$eval('.card', (card) => card.dataset.frame !== undefined);
      if (!animated) {
        t.skip('the module has no GIF animation reader yet');
        return;
      }
      const host = hostPng(file, work, ['--all-frames']);
      assert.ok(host && host.frames.length === 4, 'the host writes the four frames');
      for (let frame = 0; frame < 4; frame++) {
        const shown = await canvasPixels(page, 0);
        const { differing, first } = comparePixels(shown.rgba, host.frames[frame]);
        assert.equal(differing, 0, `frame ${frame}: ${first}`);
        assert.equal(await page.$eval('.card', (card) => card.dataset.frame), String(frame));
        await page.click('.card .step');
      }
      assert.equal(await page.$eval('.card', (card) => card.dataset.frame), '0', 'stepping goes round');
    } finally {
      await page.close();
    }
  });
});

describe('the public suites\' files', { skip: !existsSync(corpus) && 'no corpus beside the repository' }, () => {
  test('every file the host converts shows the host\'s pixels', async () => {
    const files = listFiles(corpus).filter((file) => /\.(gif|pcx|bmp|dib|rle)$/i.test(file));
    const counts = await compareWithHost(files, { mustRender: [] });
    console.log(`corpus: ${files.length} files; ${counts.equal} equal to the host's PNG, ` +
      `${counts.bothRefuse} refused by both, ${counts.pageOnly} shown by the page only, ${counts.differing.length} differing`);
    assert.deepEqual(counts.differing, []);
    assert.ok(counts.equal > 0);
  });
});

function listFiles(folder) {
  return readdirSync(folder).sort().flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

function readPrefix(path, bytes) {
  return readFileSync(path).subarray(0, bytes);
}
