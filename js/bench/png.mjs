// SPDX-License-Identifier: MIT
// Enough of a PNG reader for the corpus's reference pictures: every colour
// type and bit depth, tRNS, no interlacing; out come R, G, B, A bytes, 16-bit
// samples cut to their high byte. A tRNS colour of a grey or RGB picture
// makes the pixels of that exact colour transparent.
import { inflateSync } from 'node:zlib';

export function readPng(file) {
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  let at = 8;
  let header = null, palette = null, transparency = null;
  const idat = [];
  while (at < file.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...file.subarray(at + 4, at + 8));
    const body = file.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      const v = new DataView(body.buffer, body.byteOffset, body.byteLength);
      header = { width: v.getUint32(0), height: v.getUint32(4), depth: body[8], colourType: body[9], interlace: body[12] };
    } else if (type === 'PLTE') palette = body;
    else if (type === 'tRNS') transparency = body;
    else if (type === 'IDAT') idat.push(body);
    at += 12 + length;
  }
  const { width, height, depth, colourType, interlace } = header;
  if (interlace) throw new Error('interlaced PNG');
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType];
  const bitsPerPixel = channels * depth;
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  const step = Math.max(1, bitsPerPixel >> 3);
  const raw = inflateSync(Buffer.concat(idat));
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const prior = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= step ? out[i - step] : 0, b = prior[i], c = i >= step ? prior[i - step] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = (line[i] + predicted) & 255;
    }
  }
  const sample = (row, index) => {
    if (depth === 8) return row[index];
    if (depth === 16) return row[2 * index];
    const bit = index * depth;
    return (row[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  };
  const scale = depth < 8 ? 255 / ((1 << depth) - 1) : 1;
  // The full sample (both bytes at depth 16), as tRNS gives it.
  const fullSample = (row, index) => (depth === 16 ? (row[2 * index] << 8) | row[2 * index + 1] : sample(row, index));
  const keyed = transparency && (colourType === 0 || colourType === 2)
    ? Array.from({ length: colourType === 0 ? 1 : 3 }, (_, c) => (transparency[2 * c] << 8) | transparency[2 * c + 1])
    : null;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const row = rows.subarray(y * stride, (y + 1) * stride);
    for (let x = 0; x < width; ++x) {
      const o = 4 * (y * width + x);
      if (colourType === 3) {
        const index = sample(row, x);
        data.set(palette.subarray(3 * index, 3 * index + 3), o);
        data[o + 3] = transparency && index < transparency.length ? transparency[index] : 255;
      } else if (colourType === 0 || colourType === 4) {
        const grey = sample(row, x * (channels)) * scale;
        data.fill(grey, o, o + 3);
        data[o + 3] = colourType === 4 ? sample(row, x * 2 + 1) : 255;
      } else {
        for (let c = 0; c < channels; ++c) data[o + c] = sample(row, x * channels + c);
        if (channels === 3) data[o + 3] = 255;
      }
      if (keyed && keyed.every((value, c) => fullSample(row, x * channels + c) === value)) data[o + 3] = 0;
    }
  }
  return { width, height, data };
}
