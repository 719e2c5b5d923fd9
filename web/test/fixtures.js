// Small files the tests make themselves: BMP, PCX and GIF writers for
// exactly the layouts the tests need, and the pictures they hold.

// ---- BMP --------------------------------------------------------------------

// A BMP file: `header` 40, 108 (V4) or 124 (V5), `bitCount`, rows top row
// first as arrays of values (palette indices, or [r, g, b, a] for 24 and 32
// bits), `palette` of [r, g, b], `topDown` to store the rows top-down,
// `planes` as stored (1 is right). 32 bits with a V4 or V5 header are
// stored as bit fields with an alpha mask: `masks` [red, green, blue,
// alpha], each 8 bits wide, B, G, R, A from the low byte up unless given.
export function makeBmp({
  header = 40, bitCount, rows, palette = [], topDown = false, planes = 1,
  masks = [0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000],
}) {
  const width = rows[0].length;
  const height = rows.length;
  const stride = Math.ceil((width * bitCount) / 32) * 4;
  const tableBytes = palette.length * 4;
  const bitsOffset = 14 + header + tableBytes;
  const size = bitsOffset + stride * height;
  const file = Buffer.alloc(size);
  file.write('BM', 0, 'latin1');
  file.writeUInt32LE(size, 2);
  file.writeUInt32LE(bitsOffset, 10);
  const h = 14;
  file.writeUInt32LE(header, h);
  file.writeInt32LE(width, h + 4);
  file.writeInt32LE(topDown ? -height : height, h + 8);
  file.writeUInt16LE(planes, h + 12);
  file.writeUInt16LE(bitCount, h + 14);
  const bitFields = bitCount === 32 && header >= 108;
  file.writeUInt32LE(bitFields ? 3 : 0, h + 16);
  file.writeUInt32LE(stride * height, h + 20);
  file.writeInt32LE(2835, h + 24);
  file.writeInt32LE(2835, h + 28);
  file.writeUInt32LE(palette.length, h + 32);
  if (header >= 108) {
    if (bitFields) masks.forEach((mask, i) => file.writeUInt32LE(mask >>> 0, h + 40 + 4 * i));
    file.write('BGRs', h + 56, 'latin1'); // LCS_sRGB, stored little-endian
  }
  palette.forEach(([r, g, b], i) => {
    file[14 + header + i * 4] = b;
    file[14 + header + i * 4 + 1] = g;
    file[14 + header + i * 4 + 2] = r;
  });
  rows.forEach((row, y) => {
    const at = bitsOffset + stride * (topDown ? y : height - 1 - y);
    row.forEach((value, x) => {
      if (bitCount <= 8) {
        const perByte = 8 / bitCount;
        const shift = 8 - bitCount * ((x % perByte) + 1);
        file[at + Math.floor(x / perByte)] |= value << shift;
      } else {
        const [r, g, b, a = 255] = value;
        const p = at + x * (bitCount / 8);
        if (bitFields) {
          const shift = (mask) => 31 - Math.clz32(mask) - 7;
          const packed = [r, g, b, a].reduce((sum, channel, i) => sum + channel * 2 ** shift(masks[i]), 0);
          file.writeUInt32LE(packed, p);
        } else {
          file[p] = b;
          file[p + 1] = g;
          file[p + 2] = r;
          if (bitCount === 32) file[p + 3] = a;
        }
      }
    });
  });
  return file;
}

// ---- PCX --------------------------------------------------------------------

function pcxRunLength(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; ) {
    let run = 1;
    while (run < 63 && i + run < bytes.length && bytes[i + run] === bytes[i]) run++;
    if (run > 1 || bytes[i] >= 0xc0) out.push(0xc0 | run, bytes[i]);
    else out.push(bytes[i]);
    i += run;
  }
  return out;
}

// A version 5 PCX file of `planes` planes of `bitsPerPixel` bits: `rows` of
// values top row first (palette indices, or [r, g, b] for 3 planes of 8
// bits); `palette` goes in the header (16 colours or fewer) or after the
// pixels (8 bits, 1 plane).
export function makePcx({ bitsPerPixel, planes, rows, palette = [] }) {
  const width = rows[0].length;
  const height = rows.length;
  const planeBytes = Math.ceil((width * bitsPerPixel) / 16) * 2; // even, as the format asks
  const header = Buffer.alloc(128);
  header[0] = 10;
  header[1] = 5;
  header[2] = 1;
  header[3] = bitsPerPixel;
  header.writeUInt16LE(width - 1, 8);
  header.writeUInt16LE(height - 1, 10);
  header.writeUInt16LE(72, 12);
  header.writeUInt16LE(72, 14);
  if (planes * bitsPerPixel <= 4) {
    palette.forEach(([r, g, b], i) => header.set([r, g, b], 16 + i * 3));
  }
  header[65] = planes;
  header.writeUInt16LE(planeBytes, 66);
  header.writeUInt16LE(1, 68);
  const body = [];
  for (const row of rows) {
    const line = [];
    for (let plane = 0; plane < planes; plane++) {
      const bytes = new Array(planeBytes).fill(0);
      row.forEach((value, x) => {
        if (bitsPerPixel === 8) {
          bytes[x] = planes === 3 ? value[plane] : value;
        } else {
          const bits = planes > 1 ? (value >> plane) & 1 : value;
          const perByte = 8 / bitsPerPixel;
          bytes[Math.floor(x / perByte)] |= bits << (8 - bitsPerPixel * ((x % perByte) + 1));
        }
      });
      line.push(...bytes);
    }
    body.push(...pcxRunLength(line));
  }
  const parts = [header, Buffer.from(body)];
  if (bitsPerPixel === 8 && planes === 1) {
    const table = Buffer.alloc(769);
    table[0] = 0x0c;
    palette.forEach(([r, g, b], i) => table.set([r, g, b], 1 + i * 3));
    parts.push(table);
  }
  return Buffer.concat(parts);
}

// ---- GIF --------------------------------------------------------------------

// LZW codes for `indices` that a decoder reads back exactly: a clear code
// often enough that the code size never grows (no compression, all valid).
function gifImageData(indices, minimumCodeSize) {
  const clear = 1 << minimumCodeSize;
  const codeSize = minimumCodeSize + 1;
  const codes = [clear];
  let sinceClear = 0;
  for (const index of indices) {
    if (sinceClear === clear - 2) {
      codes.push(clear);
      sinceClear = 0;
    }
    codes.push(index);
    sinceClear++;
  }
  codes.push(clear + 1);
  const bytes = [];
  let buffer = 0;
  let bits = 0;
  for (const code of codes) {
    buffer |= code << bits;
    bits += codeSize;
    while (bits >= 8) {
      bytes.push(buffer & 0xff);
      buffer >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) bytes.push(buffer & 0xff);
  const blocks = [minimumCodeSize];
  for (let i = 0; i < bytes.length; i += 255) {
    const chunk = bytes.slice(i, i + 255);
    blocks.push(chunk.length, ...chunk);
  }
  blocks.push(0);
  return blocks;
}

// A GIF89a file: a logical screen, a global table of up to 256 [r, g, b],
// an optional loop count, and frames { left, top, rows (indices, top row
// first), delay, disposal, transparent, codeSize (the LZW minimum code size
// stored, for a damaged frame) }.
export function makeGif({ width, height, palette, loopCount = null, frames, background = 0 }) {
  let tableBits = 1;
  while (1 << tableBits < palette.length) tableBits++;
  const out = [...Buffer.from('GIF89a', 'latin1')];
  out.push(width & 0xff, width >> 8, height & 0xff, height >> 8, 0x80 | 0x70 | (tableBits - 1), background, 0);
  for (let i = 0; i < 1 << tableBits; i++) out.push(...(palette[i] ?? [0, 0, 0]));
  if (loopCount !== null) {
    out.push(0x21, 0xff, 11, ...Buffer.from('NETSCAPE2.0', 'latin1'), 3, 1, loopCount & 0xff, loopCount >> 8, 0);
  }
  for (const frame of frames) {
    const { left = 0, top = 0, rows, delay = 10, disposal = 0, transparent = null, codeSize = Math.max(2, tableBits) } = frame;
    const w = rows[0].length;
    const h = rows.length;
    const flags = (disposal << 2) | (transparent === null ? 0 : 1);
    out.push(0x21, 0xf9, 4, flags, delay & 0xff, delay >> 8, transparent ?? 0, 0);
    out.push(0x2c, left & 0xff, left >> 8, top & 0xff, top >> 8, w & 0xff, w >> 8, h & 0xff, h >> 8, 0);
    const data = gifImageData(rows.flat(), Math.max(2, tableBits));
    data[0] = codeSize;
    out.push(...data);
  }
  out.push(0x3b);
  return Buffer.from(out);
}

// ---- Pictures -----------------------------------------------------------------

// `width` × `height` values from `pick(x, y)`, top row first.
export function picture(width, height, pick) {
  return Array.from({ length: height }, (_, y) => Array.from({ length: width }, (_, x) => pick(x, y)));
}

export const SIXTEEN_COLOURS = [
  [0, 0, 0], [128, 0, 0], [0, 128, 0], [128, 128, 0], [0, 0, 128], [128, 0, 128], [0, 128, 128], [192, 192, 192],
  [128, 128, 128], [255, 0, 0], [0, 255, 0], [255, 255, 0], [0, 0, 255], [255, 0, 255], [0, 255, 255], [255, 255, 255],
];

export function greyRamp(count) {
  return Array.from({ length: count }, (_, i) => {
    const v = Math.round((i * 255) / (count - 1));
    return [v, v, (v * 7) % 256];
  });
}
