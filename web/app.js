// The viewer page: files from the picker or dropped on the page, each on a
// card of its own with its picture, zoom, animation controls and what the
// library says about it.
import { loadGrafio, GrafioError } from './grafio.js';
import { AnimationPlayer } from './player.js';

// Refused before any memory is taken: 8192 × 8192 pixels, a 1 GiB block.
const MAX_PIXELS = 8192 * 8192;
const MAX_BLOCK_BYTES = 1 << 30;
// grafio.open's layout of plain 16-, 24-, 32- or 64-bit rows.
const DIRECT_ROWS = 2;
const ZOOMS = [0.125, 0.25, 0.5, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32];

const images = document.getElementById('images');
const template = document.getElementById('card-template');
const input = document.getElementById('file-input');
const status = document.getElementById('status');
const dropOverlay = document.getElementById('drop-overlay');
const dropHint = document.getElementById('drop-hint');
const clearButton = document.getElementById('clear');

const ready = loadGrafio().then((grafio) => {
  grafio.setLimits(MAX_PIXELS, MAX_BLOCK_BYTES);
  document.body.dataset.grafio = 'ready';
  return grafio;
}, (error) => {
  status.textContent = `The GRAFIO module could not be loaded: ${error.message}`;
  document.body.dataset.grafio = 'failed';
  throw error;
});

// ---- Opening files ---------------------------------------------------------

input.addEventListener('change', () => {
  openFiles([...input.files], performance.now());
  input.value = '';
});

let dragDepth = 0;
const hasFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
document.addEventListener('dragenter', (event) => {
  if (!hasFiles(event)) return;
  dragDepth++;
  dropOverlay.hidden = false;
});
document.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) dropOverlay.hidden = true;
});
document.addEventListener('dragover', (event) => {
  if (hasFiles(event)) event.preventDefault();
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  dropOverlay.hidden = true;
  const files = [...(event.dataTransfer?.files ?? [])];
  if (files.length > 0) openFiles(files, performance.now());
});

clearButton.addEventListener('click', () => {
  for (const card of [...images.querySelectorAll('.card')]) card.closeCard();
});

// One card each, in the order given; read one after the other.
async function openFiles(files, startedAt) {
  const cards = files.map((file) => addCard(file.name));
  let grafio;
  try {
    grafio = await ready;
  } catch {
    return;
  }
  for (let i = 0; i < files.length; i++) {
    status.textContent = files.length > 1 ? `Reading ${i + 1} of ${files.length}…` : 'Reading…';
    const bytes = new Uint8Array(await files[i].arrayBuffer());
    showImage(grafio, cards[i], bytes, startedAt);
  }
  status.textContent = '';
}

function addCard(name) {
  const card = template.content.firstElementChild.cloneNode(true);
  card.dataset.file = name;
  card.querySelector('.name').textContent = name;
  images.append(card);
  dropHint.hidden = true;
  clearButton.hidden = false;
  card.closeCard = () => {
    card.player?.close();
    card.remove();
    if (!images.querySelector('.card')) {
      dropHint.hidden = false;
      clearButton.hidden = true;
    }
  };
  card.querySelector('.close').addEventListener('click', card.closeCard);
  return card;
}

// ---- One image ------------------------------------------------------------

// A GIF shows its first frame as browsers do, from the animation reader
// (the logical screen, transparency); other files show their block,
// rendered. The card is 'drawn' once the picture is there, 'ready' once
// the rest is: the information panel (for a GIF, from its first image's
// block, read after the picture is on the screen) and a GIF's controls.
function showImage(grafio, card, bytes, startedAt) {
  let image = null;
  let animation = null;
  const decodeStart = performance.now();
  try {
    if (grafio.detectFormat(bytes.subarray(0, 16)) === 'GIF') animation = grafio.openAnimation(bytes);
    else image = grafio.open(bytes);
  } catch (error) {
    showRefusal(card, grafio, bytes, error);
    return;
  }
  const canvas = card.querySelector('.picture');
  const context = canvas.getContext('2d');
  const draw = (width, height, rgba) => {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    context.putImageData(new ImageData(rgba, width, height), 0, 0);
  };

  let width;
  let height;
  if (animation !== null) {
    width = animation.screenWidth;
    height = animation.screenHeight;
    setUpAnimation(grafio, card, bytes, animation, (frame) => draw(width, height, frame.rgba));
  } else {
    ({ width, height } = image);
    draw(width, height, image.rgba);
  }
  card.dataset.decodeMs = (performance.now() - decodeStart).toFixed(1);
  card.dataset.state = 'drawn';
  setUpZoom(card, canvas, width, height);
  setUpSave(card, canvas);
  requestAnimationFrame(() => {
    // The time from the files' arrival to the picture on the screen.
    card.dataset.openMs = (performance.now() - startedAt).toFixed(1);
    setTimeout(() => finishCard(grafio, card, bytes, image), 0);
  });
}

function finishCard(grafio, card, bytes, image) {
  if (!card.isConnected) return; // closed meanwhile
  try {
    image ??= grafio.open(bytes, { pixels: false });
  } catch (error) {
    card.player?.close();
    showRefusal(card, grafio, bytes, error);
    return;
  }
  card.querySelector('.format').textContent = image.format;
  if (card.player) setUpControls(card, card.player);
  fillInfo(card, image, card.player);
  card.dataset.state = 'ready';
}

function showRefusal(card, grafio, bytes, error) {
  card.dataset.state = 'error';
  if (!(error instanceof GrafioError)) {
    // The module itself failed (it stops after that): say so, not a reason.
    card.dataset.reason = 'MODULE';
    const reason = card.querySelector('.reason');
    reason.hidden = false;
    reason.textContent = `The GRAFIO module failed on this file: ${error.message}. Reload the page to go on.`;
    throw error;
  }
  card.dataset.reason = error.codeName;
  card.dataset.refusedBy = error.stage;
  const format = grafio.detectFormat(bytes.subarray(0, 16));
  card.querySelector('.format').textContent = format ?? '';
  const reason = card.querySelector('.reason');
  reason.hidden = false;
  reason.textContent = error.stage === 'render'
    ? `Read, but cannot be shown: ${error.reason}.`
    : `Cannot be read: ${error.reason}.`;
  addInfo(card, 'Reason', `${error.codeName} (${error.code})`);
  addInfo(card, 'File size', `${bytes.length.toLocaleString('en')} bytes`);
}

function setUpAnimation(grafio, card, bytes, first, draw) {
  const group = card.querySelector('.animation');
  const playButton = group.querySelector('.play');
  const frameNumber = group.querySelector('.frame-number');
  const player = new AnimationPlayer({
    open: () => grafio.openAnimation(bytes),
    first,
    draw: (frame) => {
      draw(frame);
      card.dataset.delay = String(frame.delay);
      card.dataset.drawn = String(Number(card.dataset.drawn ?? 0) + 1);
    },
    onState: (p) => {
      frameNumber.textContent = `${p.index + 1} / ${p.frameCount ?? '…'}`;
      playButton.textContent = p.playing ? 'Pause' : 'Play';
      card.dataset.frame = String(p.index);
      card.dataset.playing = String(p.playing);
      if (p.frameCount !== null) card.dataset.frames = String(p.frameCount);
      card.dataset.rounds = String(p.loopCount === null ? 1 : p.loopCount === 0 ? 0 : p.loopCount + 1);
      card.querySelector('.frames-value')?.replaceChildren(framesText(p));
    },
  });
  card.player = player;
  card.background = first.backgroundIndex;
  player.showFirst();
}

function setUpControls(card, player) {
  if (!player.hasSecondFrame()) return; // a still GIF: nothing to play
  const group = card.querySelector('.animation');
  const playButton = group.querySelector('.play');
  const stepButton = group.querySelector('.step');
  group.hidden = false;
  playButton.addEventListener('click', () => (player.playing ? player.pause() : player.play()));
  stepButton.addEventListener('click', () => player.step());
  // Stepping only when a test asks (?paused in the address).
  if (!new URLSearchParams(location.search).has('paused')) player.play();
}

function framesText(player) {
  const count = player.frameCount === null ? 'counting…' : String(player.frameCount);
  const loops = player.loopCount === null ? 'plays once' : player.loopCount === 0 ? 'loops for ever' : `${player.loopCount + 1} rounds`;
  const ended = player.error ? `, ends early: ${player.error}` : '';
  return `${count} (${loops}${ended})`;
}

function setUpZoom(card, canvas, width, height) {
  const stage = card.querySelector('.stage');
  const level = card.querySelector('.zoom-level');
  const zoomOut = card.querySelector('.zoom-out');
  const zoomIn = card.querySelector('.zoom-in');
  const fitButton = card.querySelector('.zoom-fit');
  if (width > 640) card.classList.add('wide');
  let fit = true;
  let zoom = 1;
  const fitZoom = () => {
    // The whole picture in the stage (as wide as the card, at most its
    // maximum height); whole screen pixels to each pixel where it is small.
    const roomWidth = Math.max(64, stage.clientWidth - 16);
    const roomHeight = Math.max(64, parseFloat(getComputedStyle(stage).maxHeight) - 16 || Infinity);
    const scale = Math.min(roomWidth / width, roomHeight / height);
    if (scale >= 1) return Math.max(1, Math.min(8, Math.floor(scale), Math.floor(512 / Math.max(width, height)) || 1));
    return scale;
  };
  const apply = () => {
    const z = fit ? fitZoom() : zoom;
    canvas.style.width = `${Math.max(1, Math.round(width * z))}px`;
    canvas.style.height = `${Math.max(1, Math.round(height * z))}px`;
    level.textContent = formatZoom(z);
    fitButton.setAttribute('aria-pressed', String(fit));
    zoomOut.disabled = !fit && zoom <= ZOOMS[0];
    zoomIn.disabled = !fit && zoom >= ZOOMS.at(-1);
  };
  const current = () => (fit ? fitZoom() : zoom);
  zoomIn.addEventListener('click', () => {
    const z = current();
    zoom = ZOOMS.find((step) => step > z + 1e-9) ?? ZOOMS.at(-1);
    fit = false;
    apply();
  });
  zoomOut.addEventListener('click', () => {
    const z = current();
    zoom = [...ZOOMS].reverse().find((step) => step < z - 1e-9) ?? ZOOMS[0];
    fit = false;
    apply();
  });
  fitButton.addEventListener('click', () => {
    fit = true;
    apply();
  });
  new ResizeObserver(() => fit && apply()).observe(stage);
  apply();
}

function formatZoom(z) {
  return z >= 1 ? `${Math.round(z * 100) / 100}×` : `${Math.round(z * 100)}%`;
}

function setUpSave(card, canvas) {
  card.querySelector('.save').addEventListener('click', () => {
    const base = card.dataset.file.replace(/\.[^.]*$/, '') || 'image';
    const suffix = card.player && card.player.frameCount !== 1 ? `-frame${card.player.index + 1}` : '';
    canvas.toBlob((blob) => {
      if (blob === null) return;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = `${base}${suffix}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }, 'image/png');
  });
}

// ---- The information panel -------------------------------------------------

function addInfo(card, term, value, className) {
  const list = card.querySelector('.info');
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  if (className) dd.className = className;
  if (value instanceof Node) dd.append(value);
  else dd.textContent = value;
  list.append(dt, dd);
  return dd;
}

function fillInfo(card, image, player) {
  const bits = image.bitCount === 1 ? '1 bit' : `${image.bitCount} bits`;
  addInfo(card, 'Format', image.format);
  addInfo(card, 'Size', `${image.width} × ${image.height} pixels`);
  if (player) addInfo(card, 'Screen', `${card.querySelector('.picture').width} × ${card.querySelector('.picture').height} pixels`);
  addInfo(card, 'Bit count', `${bits} per pixel`);
  addInfo(card, 'Compression', image.compressionName);
  if (image.layout === DIRECT_ROWS && image.bitCount !== 24) {
    const { red, green, blue, alpha } = image.masks;
    const hex = (mask) => mask.toString(16).padStart(8, '0');
    addInfo(card, 'Bit fields', `R ${hex(red)} G ${hex(green)} B ${hex(blue)}${alpha ? ` A ${hex(alpha)}` : ''}`);
  }
  addInfo(card, 'Colour entries', String(image.colourEntries));
  if (image.hasAlpha) addInfo(card, 'Alpha', 'yes');
  if (player) {
    addInfo(card, 'Frames', framesText(player), 'frames-value');
    if (card.background !== null) addInfo(card, 'Background', `colour ${card.background} (not painted, as browsers do)`);
  } else {
    addInfo(card, 'Frames', '1');
  }
  addInfo(card, 'Block', `${image.blockSize.toLocaleString('en')} bytes`);
  if (image.palette.length > 0) {
    const swatches = document.createElement('div');
    swatches.className = 'swatches';
    for (let i = 0; i < image.palette.length; i += 4) {
      const [r, g, b] = image.palette.subarray(i, i + 3);
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = `rgb(${r} ${g} ${b})`;
      swatch.title = `${i / 4}: #${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
      swatches.append(swatch);
    }
    const dd = addInfo(card, 'Palette', swatches, 'palette-row');
    dd.previousElementSibling.classList.add('palette-row');
  }
}
