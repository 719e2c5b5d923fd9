// GRAFIO in the browser: the library built for WebAssembly (wasm/, made by
// the wasm preset), behind a small API of plain JavaScript values.
//
//   const grafio = await loadGrafio();
//   const image = grafio.open(bytes);      // GIF, PCX or BMP, by signature
//   image.width, image.height, image.rgba  // top row first, straight alpha
//
// A file that cannot be read throws a GrafioError with the library's reason.
// Everything runs in the page: the bytes never leave it.
import createGrafioModule from './wasm/grafio_module.js';

export const FORMAT_AUTO = 0;
export const FORMAT_GIF = 1;
export const FORMAT_PCX = 2;
export const FORMAT_BMP = 3;
const FORMAT_NAMES = { [FORMAT_GIF]: 'GIF', [FORMAT_PCX]: 'PCX', [FORMAT_BMP]: 'BMP' };

// The library's reason codes (GRAFIO_ERROR_* in grafio/grafio.h).
export const ERROR_NAMES = [
  'OK', 'OPEN', 'NOT_THIS_FORMAT', 'UNSUPPORTED', 'NO_IMAGE', 'TRUNCATED', 'TOO_LARGE',
  'LIMIT', 'NO_MEMORY', 'READ', 'CORRUPT', 'ARGUMENT',
];
const CHANNELS_RGBA = 0;
const PALETTE_ROWS = 1; // GRAFIO_DIB_PALETTE_ROWS

// Compression codes of a BITMAPINFOHEADER, for the information panel.
const COMPRESSION_NAMES = ['BI_RGB', 'BI_RLE8', 'BI_RLE4', 'BI_BITFIELDS', 'BI_JPEG', 'BI_PNG', 'BI_ALPHABITFIELDS'];

// bfOffBits - 14 of a BMP file: where its header says the bits start in the
// block READBITMAPFILE makes of it (the file less its 14-byte file header);
// null when that is outside the block.
function bmpBitsOffset(bytes, blockSize) {
  if (bytes.length < 14) return null;
  const offBits = (bytes[10] | (bytes[11] << 8) | (bytes[12] << 16) | (bytes[13] << 24)) >>> 0;
  return offBits >= 14 && offBits - 14 <= blockSize ? offBits - 14 : null;
}

// `stage`: 'read' when the reader refused the file, 'render' when the
// renderer refused the block the reader made of it.
export class GrafioError extends Error {
  constructor(code, reason, stage = 'read') {
    super(reason);
    this.name = 'GrafioError';
    this.code = code;
    this.codeName = ERROR_NAMES[code] ?? `code ${code}`;
    this.reason = reason;
    this.stage = stage;
  }
}

// Loads the module; `options` go to emscripten's factory (locateFile, ...).
export async function loadGrafio(options = {}) {
  return new Grafio(await createGrafioModule(options));
}

export class Grafio {
  constructor(module) {
    this.module = module;
    // Where the fields of GRAFIO_DIB_INFO and GRAFIO_GIF_FRAME lie, as the
    // module was compiled.
    const read = (pointer, names) => {
      const words = module.HEAPU32.subarray(pointer >>> 2, (pointer >>> 2) + names.length + 1);
      return { size: words[0], offsets: Object.fromEntries(names.map((name, i) => [name, words[i + 1]])) };
    };
    this.dibInfo = read(module._grafio_web_dib_info_layout(), [
      'width', 'height', 'topDown', 'headerSize', 'bitCount', 'compression', 'layout', 'colourEntries',
      'redMask', 'greenMask', 'blueMask', 'alphaMask', 'bitsOffset', 'hasAlpha', 'rgbaSize', 'detail',
    ]);
    this.gifFrame = read(module._grafio_web_gif_frame_layout(), [
      'canvas', 'left', 'top', 'width', 'height', 'delay', 'disposal', 'transparentIndex', 'interlaced',
    ]);
  }

  // 'GIF', 'PCX', 'BMP' or null, from the first bytes alone.
  detectFormat(bytes) {
    return this.#withBytes(bytes, (pointer) => FORMAT_NAMES[this.module._grafio_detect_format(pointer, bytes.length)] ?? null);
  }

  // Refuse images beyond these sizes before any memory is taken (0: no limit).
  setLimits(maxPixels, maxBlockBytes) {
    this.module._grafio_set_limits(BigInt(maxPixels), BigInt(maxBlockBytes));
  }

  errorText(code) {
    return this.module.UTF8ToString(this.module._grafio_error_text(code));
  }

  // Reads a GIF (its first image), PCX or BMP file from its bytes
  // (Uint8Array). `format` is FORMAT_AUTO (by signature) or one of the others.
  // Returns the block's description and its colour table, and its RGBA
  // pixels unless `pixels` is false.
  open(bytes, { format = FORMAT_AUTO, pixels = true } = {}) {
    const m = this.module;
    return this.#withBytes(bytes, (pointer) => {
      const detected = format === FORMAT_AUTO ? m._grafio_detect_format(pointer, bytes.length) : format;
      const block = m._grafio_read_memory(format, pointer, bytes.length);
      if (block === 0) throw this.#lastError();
      try {
        const dib = m._grafio_block_lock(block);
        const size = m._grafio_block_size(block);
        try {
          const fileOffset = detected === FORMAT_BMP ? bmpBitsOffset(bytes, size) : null;
          const image = this.#render(dib, size, this.#bitsOffset(dib, size, fileOffset), pixels);
          image.format = FORMAT_NAMES[detected];
          image.blockSize = size;
          return image;
        } finally {
          m._grafio_block_unlock(block);
        }
      } finally {
        m._grafio_block_free(block);
      }
    });
  }

  // Renders any packed DIB (Uint8Array: header, masks, colour table, bits).
  renderDib(dib) {
    return this.#withBytes(dib, (pointer) => this.#render(pointer, dib.length, 0, true));
  }

  // A GIF's frames one after the other, each the whole logical screen as
  // browsers show it (straight RGBA, transparent where nothing is drawn).
  // Throws a GrafioError when the file has no frame at all. The animation
  // keeps its own copy of the bytes in the module until close().
  //   animation.screenWidth, .screenHeight, .backgroundIndex (null: none)
  //   animation.loopCount   null: none stored (play once); 0: for ever
  //   animation.next()      the next frame, or null at the end
  //   animation.index       the frame last given, -1 before the first
  //   animation.error       why the animation ended early, or null
  openAnimation(bytes) {
    const m = this.module;
    const data = m._malloc(Math.max(bytes.length, 1));
    if (data === 0) throw new GrafioError(8, 'out of memory for the file');
    m.HEAPU8.set(bytes, data);
    const gif = m._grafio_gif_open_memory(data, bytes.length);
    if (gif === 0) {
      const error = this.#lastError();
      m._free(data);
      throw error;
    }
    const { size, offsets: o } = this.gifFrame;
    const frame = m._malloc(size);
    if (frame === 0) {
      m._grafio_gif_close(gif);
      m._free(data);
      throw new GrafioError(8, 'out of memory for a frame');
    }
    const width = m._grafio_gif_screen_width(gif);
    const height = m._grafio_gif_screen_height(gif);
    const background = m._grafio_gif_background_index(gif);
    let index = -1;
    let error = null;
    let open = true;
    const grafio = this;
    return {
      screenWidth: width,
      screenHeight: height,
      backgroundIndex: background < 0 ? null : background,
      get loopCount() {
        if (!open) return null;
        const count = m._grafio_gif_loop_count(gif);
        return count < 0 ? null : count;
      },
      get index() {
        return index;
      },
      get error() {
        return error;
      },
      next() {
        if (!open) return null;
        if (m._grafio_gif_next_frame(gif, frame) !== 1) {
          const code = m._grafio_last_error();
          if (code !== 0) error = grafio.#lastError().reason;
          return null;
        }
        index++;
        // (Read after the call: a grown heap has a new buffer.)
        const view = new DataView(m.HEAPU8.buffer);
        const u32 = (offset) => view.getUint32(frame + offset, true);
        const canvas = u32(o.canvas);
        return {
          rgba: new Uint8ClampedArray(m.HEAPU8.buffer.slice(canvas, canvas + width * height * 4)),
          left: u32(o.left), top: u32(o.top), width: u32(o.width), height: u32(o.height),
          delay: u32(o.delay), disposal: u32(o.disposal),
          transparentIndex: view.getInt32(frame + o.transparentIndex, true),
          interlaced: u32(o.interlaced) !== 0,
        };
      },
      close() {
        if (!open) return;
        open = false;
        m._grafio_gif_close(gif);
        m._free(frame);
        m._free(data);
      },
    };
  }

  // Copies `bytes` into the module's memory for the call of `use(pointer)`.
  #withBytes(bytes, use) {
    const m = this.module;
    const pointer = m._malloc(Math.max(bytes.length, 1));
    if (pointer === 0) throw new GrafioError(8, 'out of memory for the file');
    try {
      m.HEAPU8.set(bytes, pointer);
      return use(pointer);
    } finally {
      m._free(pointer);
    }
  }

  #lastError() {
    const m = this.module;
    return new GrafioError(m._grafio_last_error(), m.UTF8ToString(m._grafio_last_error_text()));
  }

  #describe(dib, size, bitsOffset) {
    const m = this.module;
    const info = m._malloc(this.dibInfo.size);
    if (info === 0) throw new GrafioError(8, 'out of memory');
    try {
      const code = m._grafio_dib_describe_at(dib, size, bitsOffset, info);
      const o = this.dibInfo.offsets;
      // (Read after the call: a grown heap has a new buffer.)
      const view = new DataView(m.HEAPU8.buffer);
      const u32 = (offset) => view.getUint32(info + offset, true);
      const described = {
        code,
        width: u32(o.width), height: u32(o.height), topDown: u32(o.topDown) !== 0,
        headerSize: u32(o.headerSize), bitCount: u32(o.bitCount), compression: u32(o.compression),
        layout: u32(o.layout), colourEntries: u32(o.colourEntries),
        masks: { red: u32(o.redMask), green: u32(o.greenMask), blue: u32(o.blueMask), alpha: u32(o.alphaMask) },
        bitsOffset: u32(o.bitsOffset), hasAlpha: u32(o.hasAlpha) !== 0, rgbaSize: u32(o.rgbaSize),
        detail: m.UTF8ToString(u32(o.detail)),
      };
      described.compressionName = COMPRESSION_NAMES[described.compression] ?? `compression ${described.compression}`;
      return described;
    } finally {
      m._free(info);
    }
  }

  // The colour table as RGBA quads (opaque), at most 256 entries.
  #palette(dib, info) {
    const m = this.module;
    const coreHeader = info.headerSize === 12;
    let start = info.headerSize;
    // Masks stored after a 40-byte header come before the table.
    if (info.headerSize === 40 && info.compression === 3) start += 12;
    if (info.headerSize === 40 && info.compression === 6) start += 16;
    const entrySize = coreHeader ? 3 : 4;
    const count = Math.min(info.colourEntries, 256, Math.max(0, Math.floor((info.bitsOffset - start) / entrySize)));
    const palette = new Uint8Array(count * 4);
    const heap = m.HEAPU8;
    for (let i = 0; i < count; i++) {
      const entry = dib + start + i * entrySize;
      palette[i * 4] = heap[entry + 2];
      palette[i * 4 + 1] = heap[entry + 1];
      palette[i * 4 + 2] = heap[entry];
      palette[i * 4 + 3] = 255;
    }
    return palette;
  }

  // Where to render a BMP's bits from, as the host does: at the file's
  // offset when it lies past the colour table of plain palette rows (a
  // writer's offset into the table is wrong: the bits follow the table),
  // or past the header of any other layout (a direct image's table is
  // never used); a core header's table stops at the offset. 0 (after the
  // table) otherwise.
  #bitsOffset(dib, size, fileOffset) {
    if (fileOffset === null) return 0;
    const plain = this.#describe(dib, size, 0);
    if (plain.headerSize === 12) return fileOffset >= 12 ? fileOffset : 0;
    const paletteRows = plain.code === 0 && plain.layout === PALETTE_ROWS;
    return fileOffset >= (paletteRows ? plain.bitsOffset : plain.headerSize) ? fileOffset : 0;
  }

  // `bitsOffset`: where the bits start (0: after the colour table).
  #render(dib, size, bitsOffset, pixels) {
    const m = this.module;
    const info = this.#describe(dib, size, bitsOffset);
    if (info.code !== 0) throw new GrafioError(info.code, info.detail || this.errorText(info.code), 'render');
    const { code: _ignored, ...description } = info;
    const image = { ...description, palette: this.#palette(dib, info), rgba: null };
    if (!pixels) return image;
    const stride = info.width * 4;
    const out = m._malloc(Math.max(info.rgbaSize, 1));
    if (out === 0) throw new GrafioError(8, 'out of memory for the pixels');
    try {
      const code = m._grafio_dib_to_rgba_at(dib, size, bitsOffset, out, stride, info.rgbaSize, CHANNELS_RGBA);
      if (code !== 0) throw new GrafioError(code, this.errorText(code), 'render');
      image.rgba = new Uint8ClampedArray(m.HEAPU8.buffer.slice(out, out + info.rgbaSize));
      return image;
    } finally {
      m._free(out);
    }
  }
}
