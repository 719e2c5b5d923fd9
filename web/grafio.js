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
const ERROR_NOT_THIS_FORMAT = 2;
const CHANNELS_RGBA = 0;

// Compression codes of a BITMAPINFOHEADER, for the information panel.
const COMPRESSION_NAMES = ['BI_RGB', 'BI_RLE8', 'BI_RLE4', 'BI_BITFIELDS', 'BI_JPEG', 'BI_PNG', 'BI_ALPHABITFIELDS'];

// bfOffBits - 14 of a BMP file: the bits' offset in the block READBITMAPFILE
// makes of it (the file less its 14-byte file header); 0 when out of range.
function bmpBitsOffset(bytes, blockSize) {
  if (bytes.length < 14) return 0;
  const offBits = (bytes[10] | (bytes[11] << 8) | (bytes[12] << 16) | (bytes[13] << 24)) >>> 0;
  return offBits >= 14 && offBits - 14 <= blockSize ? offBits - 14 : 0;
}

export class GrafioError extends Error {
  constructor(code, reason) {
    super(reason);
    this.name = 'GrafioError';
    this.code = code;
    this.codeName = ERROR_NAMES[code] ?? `code ${code}`;
    this.reason = reason;
  }
}

// Loads the module; `options` go to emscripten's factory (locateFile, ...).
export async function loadGrafio(options = {}) {
  return new Grafio(await createGrafioModule(options));
}

export class Grafio {
  constructor(module) {
    this.module = module;
    // Where the fields of GRAFIO_DIB_INFO lie, as the module was compiled.
    const layout = module._grafio_web_dib_info_layout() >>> 2;
    const words = module.HEAPU32.subarray(layout, layout + 13);
    this.dibInfoSize = words[0];
    this.dibInfoOffsets = {
      width: words[1], height: words[2], topDown: words[3], headerSize: words[4],
      bitCount: words[5], compression: words[6], layout: words[7], colourEntries: words[8],
      bitsOffset: words[9], hasAlpha: words[10], rgbaSize: words[11], detail: words[12],
    };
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
  // Returns the block's description, its colour table and its RGBA pixels.
  open(bytes, format = FORMAT_AUTO) {
    const m = this.module;
    return this.#withBytes(bytes, (pointer) => {
      const detected = m._grafio_detect_format(pointer, bytes.length);
      if (format === FORMAT_AUTO && detected === 0) {
        throw new GrafioError(ERROR_NOT_THIS_FORMAT, 'not a GIF, PCX or BMP file (no signature of any of them)');
      }
      const block = m._grafio_read_memory(format, pointer, bytes.length);
      if (block === 0) throw this.#lastError();
      try {
        const dib = m._grafio_block_lock(block);
        const size = m._grafio_block_size(block);
        try {
          const image = this.#render(dib, size, format === FORMAT_BMP || detected === FORMAT_BMP ? bmpBitsOffset(bytes, size) : 0);
          image.format = FORMAT_NAMES[format === FORMAT_AUTO ? detected : format];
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

  // Renders any packed DIB (Uint8Array: header, colour table, bits).
  renderDib(dib) {
    return this.#withBytes(dib, (pointer) => this.#render(pointer, dib.length));
  }

  // A GIF's frames one after the other, composited on its logical screen;
  // null while the module has no animation reader.
  openAnimation(bytes) {
    void bytes;
    return null;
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

  #describe(dib, size, bitsOffset = 0) {
    const m = this.module;
    const info = m._malloc(this.dibInfoSize);
    try {
      const code = m._grafio_dib_describe_at(dib, size, bitsOffset, info);
      const o = this.dibInfoOffsets;
      // (Read after the call: a grown heap has a new buffer.)
      const view = new DataView(m.HEAPU8.buffer);
      const u32 = (offset) => view.getUint32(info + offset, true);
      const described = {
        code,
        width: u32(o.width), height: u32(o.height), topDown: u32(o.topDown) !== 0,
        headerSize: u32(o.headerSize), bitCount: u32(o.bitCount), compression: u32(o.compression),
        layout: u32(o.layout), colourEntries: u32(o.colourEntries), bitsOffset: u32(o.bitsOffset),
        hasAlpha: u32(o.hasAlpha) !== 0, rgbaSize: u32(o.rgbaSize),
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

  // `fileBitsOffset`: where a BMP file's header says the bits are, in the
  // block (bfOffBits - 14); taken, as the host takes it, when it lies past
  // the colour table and inside the block (a core header's table ends there).
  #render(dib, size, fileBitsOffset = 0) {
    const m = this.module;
    let info = this.#describe(dib, size);
    let bitsOffset = 0;
    const coreHeader = info.headerSize === 12 && fileBitsOffset >= 12;
    if ((coreHeader || (info.code === 0 && fileBitsOffset > info.bitsOffset)) && fileBitsOffset <= size) {
      bitsOffset = fileBitsOffset;
      info = this.#describe(dib, size, bitsOffset);
    }
    if (info.code !== 0) throw new GrafioError(info.code, info.detail || this.errorText(info.code));
    const stride = info.width * 4;
    const out = m._malloc(Math.max(info.rgbaSize, 1));
    if (out === 0) throw new GrafioError(8, 'out of memory for the pixels');
    try {
      const code = m._grafio_dib_to_rgba_at(dib, size, bitsOffset, out, stride, info.rgbaSize, CHANNELS_RGBA);
      if (code !== 0) throw new GrafioError(code, this.errorText(code));
      const rgba = new Uint8ClampedArray(m.HEAPU8.buffer.slice(out, out + info.rgbaSize));
      const { code: _ignored, ...description } = info;
      return { ...description, palette: this.#palette(dib, info), rgba };
    } finally {
      m._free(out);
    }
  }
}
