// The viewer page in headless Chromium: files go in through the file input
// (or a drop), and what the canvas shows is read back and compared with the
// native host's PNG output of the same file (`grafio convert x out.png`,
// decoded by Pillow).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { spawnSync } from 'node:child_process';
import { join, relative } from 'node:path';
import {
  canvasHash, canvasPixels, comparePixels, decodePng, hostFrameHashes, hostInfo, hostPath, hostPng, launchBrowser,
  openFiles, openViewer, repoRoot, startServer,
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
    // A viewer shows the logical screen, clear where the image does not
    // reach or is transparent.
    writeFixture('inset-transparent.gif', makeGif({
      width: 40, height: 24, palette: SIXTEEN_COLOURS, background: 3,
      frames: [{ left: 7, top: 5, rows: picture(21, 11, (x, y) => ((x * y) % 5 === 0 ? 0 : (x + y) % 16)), transparent: 0 }],
    })),
  ];
}

// 32-bit BMPs with an alpha mask, their alpha running from clear to
// opaque: a V5 header with the usual masks, and a V4 header whose masks put
// alpha in the low byte (R, G, B, A from the top).
function alphaBmps() {
  const rows = picture(32, 16, (x, y) => [x * 8, y * 16, 255 - x * 8, Math.min(255, x * 8 + y)]);
  return [
    writeFixture('alpha-32bit-v5.bmp', makeBmp({ header: 124, bitCount: 32, rows })),
    writeFixture('alpha-32bit-v4-rgba.bmp', makeBmp({
      header: 108, bitCount: 32, rows, topDown: true, masks: [0xff000000, 0x00ff0000, 0x0000ff00, 0x000000ff],
    })),
  ];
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
  const counts = { equal: 0, bothRefuse: 0, pageOnly: 0, rendererRefuses: [], differing: [] };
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
          const refusal = await page.evaluate((n) => {
            const card = document.querySelectorAll('.card')[n];
            return { by: card.dataset.refusedBy, text: card.querySelector('.reason').textContent };
          }, indices[i]);
          // The host writes plain palette rows from the block itself, where
          // the renderer may refuse the header (a plane count other than
          // 1); the page shows what the renderer gives. Its info says so.
          const info = refusal.by === 'render' ? hostInfo(file) : null;
          if (info && info.renders === false && refusal.text.includes(info.render_refusal)) {
            counts.rendererRefuses.push(name);
            continue;
          }
          counts.differing.push(`${name}: the page refuses it (${refusal.text}); the host reads it`);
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

  test('BMPs with alpha show their alpha', async () => {
    const files = alphaBmps();
    for (const file of files) {
      const alphas = new Set(hostPng(file, work).frames[0].filter((_, at) => at % 4 === 3));
      assert.ok(alphas.has(0) && alphas.has(255) && alphas.size > 16, `${file}: the host's PNG has the alpha ramp`);
    }
    const counts = await compareWithHost(files);
    assert.deepEqual(counts.differing, []);
    assert.equal(counts.equal, files.length);
  });

  test('a refused file shows its reason', async () => {
    const sample = (name) => join(repoRoot, 'samples', name);
    const cut = (name, bytes) => writeFixture(`cut-${name}`, readPrefix(sample(name), bytes));
    const cases = [
      { file: writeFixture('noise.bin', Buffer.from('not an image at all, just words')), code: 'NOT_THIS_FORMAT' },
      { file: writeFixture('empty.gif', Buffer.alloc(0)), code: 'NOT_THIS_FORMAT' },
      { file: cut('grafio.pcx', 60) },
      { file: cut('grafio.gif', 20) },
      // READBITMAPFILE gives every byte after the file header; the
      // renderer finds the bitmap header cut short.
      { file: cut('grafio.bmp', 30), shownBy: 'render' },
      {
        file: writeFixture('two-planes.bmp', makeBmp({ bitCount: 8, rows: picture(8, 8, (x) => x), palette: greyRamp(8), planes: 2 })),
        code: 'CORRUPT', shownBy: 'render',
      },
    ];
    const page = await openViewer(chromium.browser, server.url);
    try {
      const indices = await openFiles(page, cases.map((c) => c.file));
      for (let i = 0; i < cases.length; i++) {
        const shown = await page.evaluate((n) => {
          const card = document.querySelectorAll('.card')[n];
          const reason = card.querySelector('.reason');
          return {
            state: card.dataset.state, code: card.dataset.reason, by: card.dataset.refusedBy,
            visible: !reason.hidden, text: reason.textContent,
          };
        }, indices[i]);
        const name = cases[i].file.split('/').pop();
        assert.equal(shown.state, 'error', `${name} is refused`);
        if (cases[i].code) assert.equal(shown.code, cases[i].code, name);
        // The library's own words, as the host gives them.
        const host = spawnSync(hostPath(), ['info', '--json', cases[i].file], { encoding: 'utf8' });
        const words = shown.text.replace(/^(Cannot be read|Read, but cannot be shown): (.*)\.$/, '$2');
        if (cases[i].shownBy === 'render') {
          // Read, but the renderer refuses the block, as the host says.
          assert.equal(shown.by, 'render', name);
          assert.ok(shown.visible && shown.text.startsWith('Read, but cannot be shown: '), `${name}: ${shown.text}`);
          if (host.status === 0) {
            const info = JSON.parse(host.stdout);
            assert.equal(info.renders, false, `${name}: the host's renderer refuses it too`);
            assert.equal(words, info.render_refusal, name);
          } else {
            assert.equal(hostPng(cases[i].file, work), null, `${name}: the host refuses it too`);
          }
          continue;
        }
        assert.equal(shown.by, 'read', name);
        assert.ok(shown.visible && /^Cannot be read: .{8,}/.test(shown.text), `${name}: a reason is shown (${shown.text})`);
        assert.equal(hostPng(cases[i].file, work), null, `${name}: the host refuses it too`);
        // (A file without a signature the host names by its extension.)
        if (!cases[i].code) assert.ok(host.stderr.includes(words), `${name}: ${host.stderr}`);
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

  test('an animated GIF steps frame by frame through the host\'s frames', async () => {
    const file = animatedGif();
    const page = await openViewer(chromium.browser, server.url, { query: '?paused' });
    try {
      await openFiles(page, [file]);
      const host = hostPng(file, work, ['--all-frames']);
      assert.equal(host.frames.length, 4, 'the host writes the four frames');
      const card = () => page.$eval('.card', (c) => ({ ...c.dataset, controls: !c.querySelector('.animation').hidden }));
      assert.equal((await card()).controls, true, 'an animation has its controls');
      const stored = [20, 5, 0, 30];
      for (let frame = 0; frame < 4; frame++) {
        const shown = await canvasPixels(page, 0);
        const { differing, first } = comparePixels(shown.rgba, host.frames[frame]);
        assert.equal(differing, 0, `frame ${frame}: ${first}`);
        const state = await card();
        assert.equal(state.frame, String(frame));
        assert.equal(state.delay, String(stored[frame]), `frame ${frame}: its own delay`);
        await page.click('.card .step');
      }
      const state = await card();
      assert.equal(state.frame, '0', 'stepping goes round');
      assert.equal(state.frames, '4');
      assert.equal(state.rounds, '0', 'a loop count of 0 plays for ever');
      assert.deepEqual(page.problems, []);
    } finally {
      await page.close();
    }
  });

  test('a damaged animation ends early and says why', async () => {
    const file = writeFixture('damaged.gif', makeGif({
      width: 6, height: 4, palette: SIXTEEN_COLOURS, loopCount: 0,
      frames: [
        { rows: picture(6, 4, (x) => x) },
        { rows: picture(6, 4, (x, y) => y) },
        { rows: picture(6, 4, () => 2), codeSize: 12 }, // no LZW minimum code size above 11 (GIF89a)
      ],
    }));
    const page = await openViewer(chromium.browser, server.url, { query: '?paused' });
    try {
      await openFiles(page, [file]);
      const host = hostPng(file, work, ['--all-frames']);
      for (let frame = 0; frame < host.frames.length; frame++) {
        assert.equal(comparePixels((await canvasPixels(page, 0)).rgba, host.frames[frame]).differing, 0, `frame ${frame}`);
        await page.click('.card .step');
      }
      const shown = await page.$eval('.card', (card) => ({ frames: card.dataset.frames, text: card.querySelector('.frames-value').textContent }));
      assert.equal(shown.frames, String(host.frames.length));
      assert.equal(host.frames.length, 2);
      assert.match(shown.text, /^2 \(loops for ever, ends early: .{8,}\)$/);
    } finally {
      await page.close();
    }
  });

  test('an animated GIF plays its rounds with its own delays, and pauses', async () => {
    // Two rounds of three frames of 40 ms, then it stops on the last frame.
    const rounds = writeFixture('two-rounds.gif', makeGif({
      width: 4, height: 4, palette: SIXTEEN_COLOURS, loopCount: 1,
      frames: [9, 10, 12].map((colour) => ({ rows: picture(4, 4, () => colour), delay: 4 })),
    }));
    const forever = animatedGif();
    const still = writeFixture('still.gif', makeGif({ width: 4, height: 4, palette: SIXTEEN_COLOURS, frames: [{ rows: picture(4, 4, () => 1) }] }));
    const page = await openViewer(chromium.browser, server.url);
    try {
      const started = Date.now();
      await openFiles(page, [rounds, forever, still]);
      const cards = () => page.$$eval('.card', (all) => all.map((c) => ({ ...c.dataset, controls: !c.querySelector('.animation').hidden })));
      await page.waitForFunction(() => document.querySelector('.card').dataset.playing === 'false', { timeout: 10000 });
      const elapsed = Date.now() - started;
      let [first, second, third] = await cards();
      assert.equal(first.drawn, '6', 'two rounds of three frames');
      assert.equal(first.frame, '2', 'it stops on the last frame');
      assert.equal(first.rounds, '2');
      assert.ok(elapsed >= 5 * 40, `six frames of 40 ms took ${elapsed} ms`);
      assert.equal(second.playing, 'true', 'a loop count of 0 goes on');
      assert.equal(third.controls, false, 'a still GIF has nothing to play');
      assert.equal(third.frames, '1');

      // Pause holds the frame; Step moves on by one.
      const forEver = (await page.$$('.card'))[1];
      await (await forEver.$('.play')).click();
      [, second] = await cards();
      assert.equal(second.playing, 'false');
      await new Promise((resolve) => setTimeout(resolve, 400));
      const held = (await cards())[1];
      assert.equal(held.frame, second.frame, 'paused, the frame stays');
      await (await forEver.$('.step')).click();
      assert.equal((await cards())[1].frame, String((Number(second.frame) + 1) % 4));
      assert.deepEqual(page.problems, []);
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
      `${counts.bothRefuse} refused by both, ${counts.pageOnly} shown by the page only, ` +
      `${counts.rendererRefuses.length} refused by the renderer where the host writes the block's rows ` +
      `(${counts.rendererRefuses.join(', ')}), ${counts.differing.length} differing`);
    assert.deepEqual(counts.differing, []);
    assert.ok(counts.equal > 0);
  });
});

describe('the public suites\' animations', { skip: !existsSync(corpus) && 'no corpus beside the repository' }, () => {
  test('every frame of every animated GIF, stepped, is the host\'s frame', async () => {
    const gifs = listFiles(corpus).filter((file) => /\.gif$/i.test(file) && (hostInfo(file)?.frames ?? 0) > 1);
    const page = await openViewer(chromium.browser, server.url, { query: '?paused' });
    const differing = [];
    let frames = 0;
    try {
      for (const file of gifs) {
        const name = relative(join(corpus, '..'), file);
        const host = hostFrameHashes(file, work);
        assert.ok(host, `${name}: the host writes its frames`);
        const [index] = await openFiles(page, [file]);
        for (let frame = 0; frame < host.frames.length; frame++) {
          const state = await page.evaluate((n) => ({ ...document.querySelectorAll('.card')[n].dataset }), index);
          if (state.frame !== String(frame)) {
            differing.push(`${name}: frame ${frame} is not shown after ${frame} steps (${state.frame})`);
            break;
          }
          if ((await canvasHash(page, index)) !== host.frames[frame].hash) differing.push(`${name}: frame ${frame} differs`);
          if (host.frames[frame].duration !== Number(state.delay) * 10) differing.push(`${name}: frame ${frame}'s delay`);
          frames++;
          await page.evaluate((n) => document.querySelectorAll('.card')[n].querySelector('.step').click(), index);
        }
        const after = await page.evaluate((n) => ({ ...document.querySelectorAll('.card')[n].dataset }), index);
        if (after.frames !== String(host.frames.length)) differing.push(`${name}: ${after.frames} frames, the host ${host.frames.length}`);
        if (Number(after.rounds) !== (host.loop ?? 1)) differing.push(`${name}: ${after.rounds} rounds, the host ${host.loop}`);
        await page.click('#clear');
      }
      console.log(`corpus animations: ${gifs.length} GIFs, ${frames} frames compared`);
      assert.deepEqual(differing, []);
      assert.deepEqual(page.problems, []);
    } finally {
      await page.close();
    }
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
