// What the page tests share: a static server for web/, headless Chromium
// driven through puppeteer-core, the native host's PNG output of a file
// decoded by Pillow, and pixel comparison.
import { execFileSync, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const repoRoot = resolve(webRoot, '..');

// ---- The static server ---------------------------------------------------------

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.json': 'application/json',
};

// Serves `root` on 127.0.0.1 at a free port; `extra` maps URL prefixes to
// other folders (test files). Resolves to { url, close() }.
export function startServer(root = webRoot, extra = {}) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    let base = root;
    let rest = path;
    for (const [prefix, folder] of Object.entries(extra)) {
      if (path.startsWith(prefix)) {
        base = folder;
        rest = path.slice(prefix.length - 1);
      }
    }
    let file = normalize(join(base, rest));
    if (!file.startsWith(base + sep) && file !== base) {
      response.writeHead(403).end();
      return;
    }
    if (existsSync(file) && statSync(file).isDirectory()) file = join(file, 'index.html');
    if (!existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    response.end(readFileSync(file));
  });
  return new Promise((resolveServer) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolveServer({
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// ---- Chromium ------------------------------------------------------------------

// GRAFIO_CHROMIUM, or chromium on the PATH.
export function chromiumPath() {
  if (process.env.GRAFIO_CHROMIUM) return process.env.GRAFIO_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  }
  throw new Error('no chromium on the PATH (set GRAFIO_CHROMIUM)');
}

// Headless Chromium with a fresh profile that makes no connection of its
// own. Resolves to { browser, close() }.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'grafio-chromium-'));
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    userDataDir: profile,
    args,
    protocolTimeout: 120000,
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page with the viewer loaded and its module ready.
// `phone`: a 390 × 844 touch screen at twice the density.
export async function openViewer(browser, url, { width = 1280, height = 900, query = '', phone = false } = {}) {
  const page = await browser.newPage();
  await page.setViewport(phone
    ? { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true }
    : { width, height });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  await page.goto(`${url}${query}`);
  await page.waitForSelector('body[data-grafio="ready"]', { timeout: 30000 });
  page.problems = problems;
  return page;
}

// Gives `paths` to the page's file input at once; resolves, when each has
// its card, ready or refused, to the cards' indices (in the order given).
export async function openFiles(page, paths) {
  const before = await page.$$eval('.card', (cards) => cards.length);
  const input = await page.$('#file-input');
  await input.uploadFile(...paths);
  await page.waitForFunction(
    (count) => {
      const cards = [...document.querySelectorAll('.card')];
      return cards.length >= count && cards.every((card) => ['ready', 'error'].includes(card.dataset.state));
    },
    { timeout: 60000 },
    before + paths.length,
  );
  return paths.map((_, i) => before + i);
}

// The canvas of the card with index `index` (0 = first card): width, height
// and its pixels as a Buffer of RGBA.
export async function canvasPixels(page, index) {
  const result = await page.evaluate((i) => {
    const canvas = document.querySelectorAll('.card')[i].querySelector('.picture');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let at = 0; at < data.length; at += 0x8000) text += String.fromCharCode(...data.subarray(at, at + 0x8000));
    return { width: canvas.width, height: canvas.height, base64: btoa(text) };
  }, index);
  return { width: result.width, height: result.height, rgba: Buffer.from(result.base64, 'base64') };
}

// ---- The native host ---------------------------------------------------------------

// The grafio program: GRAFIO_HOST, else build/release/tools/grafio.
export function hostPath() {
  const path = process.env.GRAFIO_HOST ?? join(repoRoot, 'build', 'release', 'tools', 'grafio');
  if (!existsSync(path)) throw new Error(`no grafio host at ${path} (build it, or set GRAFIO_HOST)`);
  return path;
}

// Debian's Python with Pillow (python3-pil).
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// A PNG file decoded by Pillow: { width, height, frames: [Buffer of RGBA...] }
// (one frame unless it is an animated PNG).
export function decodePng(path) {
  const script = `
import sys, base64, json
from PIL import Image
image = Image.open(sys.argv[1])
frames = []
for index in range(getattr(image, 'n_frames', 1)):
    image.seek(index)
    frames.append(base64.b64encode(image.convert('RGBA').tobytes()).decode())
print(json.dumps({'width': image.width, 'height': image.height, 'frames': frames}))
`;
  const decoded = JSON.parse(execFileSync(PYTHON, ['-c', script, path], { encoding: 'utf8', maxBuffer: 1 << 30 }));
  return {
    width: decoded.width,
    height: decoded.height,
    frames: decoded.frames.map((frame) => Buffer.from(frame, 'base64')),
  };
}

// The host's PNG of `file`, decoded as decodePng does; null when the host
// refuses the file. `options` go before the paths (e.g. --all-frames).
export function hostPng(file, workDir, options = []) {
  const png = join(workDir, 'host.png');
  rmSync(png, { force: true });
  const run = spawnSync(hostPath(), ['convert', ...options, file, png], { encoding: 'utf8' });
  if (run.status !== 0) return null;
  return decodePng(png);
}

// The SHA-256 (hex) of each frame of a PNG file as Pillow decodes it, in
// RGBA with every fully transparent pixel made (0, 0, 0, 0), as a canvas
// gives it back: { width, height, frames: [{ hash, duration }], loop }.
// For animations too long to move whole (an animated PNG is composited
// frame by frame, so each frame is a whole canvas).
export function pngFrameHashes(path) {
  const script = `
import sys, hashlib, json
from PIL import Image, ImageChops
image = Image.open(sys.argv[1])
frames = []
for index in range(getattr(image, 'n_frames', 1)):
    image.seek(index)
    rgba = image.convert('RGBA')
    r, g, b, a = rgba.split()
    seen = a.point(lambda v: 255 if v else 0)
    r, g, b = (ImageChops.multiply(c, seen) for c in (r, g, b))
    frames.append({'hash': hashlib.sha256(Image.merge('RGBA', (r, g, b, a)).tobytes()).hexdigest(),
                   'duration': image.info.get('duration')})
print(json.dumps({'width': image.width, 'height': image.height, 'frames': frames, 'loop': image.info.get('loop')}))
`;
  return JSON.parse(execFileSync(PYTHON, ['-c', script, path], { encoding: 'utf8', maxBuffer: 1 << 28 }));
}

// The host's --all-frames animated PNG of a GIF, as pngFrameHashes gives
// it; null when the host refuses the file.
export function hostFrameHashes(file, workDir) {
  const png = join(workDir, 'host-frames.png');
  rmSync(png, { force: true });
  const run = spawnSync(hostPath(), ['convert', '--all-frames', file, png], { encoding: 'utf8' });
  if (run.status !== 0) return null;
  return pngFrameHashes(png);
}

// `grafio info --json` of a file, parsed; null when the host refuses it.
export function hostInfo(file) {
  const run = spawnSync(hostPath(), ['info', '--json', file], { encoding: 'utf8' });
  return run.status === 0 ? JSON.parse(run.stdout) : null;
}

// The canvas of card `index` hashed as pngFrameHashes hashes a frame.
export async function canvasHash(page, index) {
  return page.evaluate(async (i) => {
    const canvas = document.querySelectorAll('.card')[i].querySelector('.picture');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    for (let at = 0; at < data.length; at += 4) {
      if (data[at + 3] === 0) data[at] = data[at + 1] = data[at + 2] = 0;
    }
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
    return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  }, index);
}

// ---- Comparing pixels ------------------------------------------------------------

// How many pixels of `actual` (read back from a canvas) differ from
// `expected` (straight RGBA), and the first such. A canvas keeps its pixels
// premultiplied, so below full alpha the colour comes back rounded (within
// 255 / alpha / 2 per channel); at alpha 0 it is lost altogether.
export function comparePixels(actual, expected) {
  if (actual.length !== expected.length) {
    return { differing: Infinity, first: `sizes differ: ${actual.length} against ${expected.length} bytes` };
  }
  let differing = 0;
  let first = null;
  for (let at = 0; at < actual.length; at += 4) {
    const alpha = expected[at + 3];
    let same = actual[at + 3] === alpha;
    if (same && alpha !== 0) {
      const slack = alpha === 255 ? 0 : Math.ceil(255 / alpha / 2) + 1;
      for (let c = 0; c < 3; c++) {
        if (Math.abs(actual[at + c] - expected[at + c]) > slack) same = false;
      }
    }
    if (!same) {
      differing++;
      if (first === null) {
        first = `pixel ${at / 4}: page ${[...actual.subarray(at, at + 4)]} host ${[...expected.subarray(at, at + 4)]}`;
      }
    }
  }
  return { differing, first };
}
