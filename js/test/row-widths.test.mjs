// SPDX-License-Identifier: MIT
// Rows of every width from 1 to 40 in the layouts whose rows go through the
// module's vector kernels: 1-, 4- and 8-bit palettes, 16-bit 5-5-5 and RLE4's
// row of indices. A kernel stops at its last whole step and the plain loop
// finishes the row, so each width puts that seam somewhere else. The bits and
// bytes past each row's last pixel are all set, and some palettes are shorter
// than their index range (an index past the palette is 0, 0, 0, 0): a kernel
// that took a pixel from the padding or read past the palette's entries shows
// it here. The pictures are worked out in the test, not by the library.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { decode } from '../dist/index.mjs';
import { BI_RLE4, writeBmp } from './support/bmp-writer.mjs';

const HEIGHT = 3;
const WIDTHS = Array.from({ length: 40 }, (_, i) => i + 1);

// Distinct colours, so that a pixel taken from the wrong entry shows.
const palette = (count) => Array.from({ length: count }, (_, i) => [(i * 37 + 11) & 255, (i * 91 + 200) & 255, 255 - i]);
const colour = (entries, index) => (index < entries.length ? [...entries[index], 255] : [0, 0, 0, 0]);

// An index pattern that reaches every value of `bits` bits in a few rows.
const indexAt = (x, y, bits) => (x * 7 + y * 13 + (x >> 2) * 5) & ((1 << bits) - 1);

// Stored rows bottom-up, padded to 4 bytes, every padding bit set.
function packedRows(width, bits, valueAt) {
  const stride = Math.ceil((width * bits) / 32) * 4;
  const data = new Uint8Array(stride * HEIGHT).fill(0xff);
  for (let y = 0; y < HEIGHT; ++y) {
    const row = data.subarray((HEIGHT - 1 - y) * stride, (HEIGHT - y) * stride);
    for (let x = 0; x < width; ++x) {
      const value = valueAt(x, y);
      if (bits === 16) {
        row[2 * x] = value & 255;
        row[2 * x + 1] = value >> 8;
        continue;
      }
      const perByte = 8 / bits;
      const shift = 8 - bits * (1 + (x % perByte));
      const at = Math.floor(x / perByte);
      row[at] = (row[at] & ~(((1 << bits) - 1) << shift)) | (value << shift);
    }
  }
  return data;
}

function pictureOf(width, pixelAt) {
  const data = new Uint8ClampedArray(width * HEIGHT * 4);
  for (let y = 0; y < HEIGHT; ++y) {
    for (let x = 0; x < width; ++x) data.set(pixelAt(x, y), 4 * (y * width + x));
  }
  return data;
}

function paletteCase(bits, entries) {
  return {
    name: `${bits}-bit, ${entries.length} palette entries`,
    file: (width) => writeBmp({
      width, height: HEIGHT, bitCount: bits, palette: entries,
      pixelData: packedRows(width, bits, (x, y) => indexAt(x, y, bits)),
    }),
    want: (width) => pictureOf(width, (x, y) => colour(entries, indexAt(x, y, bits))),
  };
}

// Bit 15 of a 5-5-5 pixel is unused; here it is set in every other pixel.
const rgb555At = (x, y) => ((x * 1021 + y * 4099) & 0x7fff) | (x & 1) << 15;

// An RLE4 row: an encoded run over the first third, a delta past two
// pixels, an absolute run, and the last pixel never set (0, 0, 0, 0).
function rle4Row(width, y) {
  const codes = [];
  const set = new Map();
  const first = Math.ceil(width / 3);
  const even = (2 * y + 1) & 15, odd = (3 * y + 5) & 15;
  codes.push(first, even << 4 | odd);
  for (let x = 0; x < first; ++x) set.set(x, x % 2 === 0 ? even : odd);
  let x = first + Math.min(2, width - first);
  if (x > first) codes.push(0, 2, x - first, 0);
  const count = width - 1 - x;
  if (count >= 3) {
    const nibbles = Array.from({ length: count }, (_, i) => indexAt(x + i, y, 4));
    codes.push(0, count);
    const bytes = [];
    for (let i = 0; i < count; i += 2) bytes.push(nibbles[i] << 4 | (nibbles[i + 1] ?? 0));
    if (bytes.length % 2 === 1) bytes.push(0);
    codes.push(...bytes);
    nibbles.forEach((index, i) => set.set(x + i, index));
  }
  return { codes, set };
}

function rle4Case(entries) {
  const rows = (width) => Array.from({ length: HEIGHT }, (_, y) => rle4Row(width, y));
  return {
    name: `RLE4 with unset pixels, ${entries.length} palette entries`,
    file: (width) => {
      const codes = [];
      // Stored bottom-up: the last picture row first.
      rows(width).reverse().forEach(({ codes: row }, stored) => codes.push(...row, 0, stored === HEIGHT - 1 ? 1 : 0));
      return writeBmp({ width, height: HEIGHT, bitCount: 4, compression: BI_RLE4, palette: entries, pixelData: Uint8Array.from(codes) });
    },
    want: (width) => {
      const sets = rows(width).map(({ set }) => set);
      return pictureOf(width, (x, y) => (sets[y].has(x) ? colour(entries, sets[y].get(x)) : [0, 0, 0, 0]));
    },
  };
}

const cases = [
  paletteCase(1, palette(2)),
  paletteCase(1, palette(1)),
  paletteCase(4, palette(16)),
  paletteCase(4, palette(11)),
  paletteCase(8, palette(256)),
  paletteCase(8, palette(129)),
  {
    name: '16-bit 5-5-5',
    file: (width) => writeBmp({ width, height: HEIGHT, bitCount: 16, pixelData: packedRows(width, 16, rgb555At) }),
    want: (width) => pictureOf(width, (x, y) => {
      const value = rgb555At(x, y);
      return [(value >> 10 & 31) << 3, (value >> 5 & 31) << 3, (value & 31) << 3, 255];
    }),
  },
  rle4Case(palette(16)),
  rle4Case(palette(9)),
];

for (const { name, file, want } of cases) {
  test(`${name}: rows of widths 1 to 40 decode to the picture drawn`, () => {
    for (const width of WIDTHS) {
      const have = decode(file(width)).data;
      const expected = want(width);
      const index = expected.findIndex((value, i) => have[i] !== value);
      const pixel = index >> 2;
      assert.equal(index, -1, `width ${width}: at (${pixel % width}, ${Math.floor(pixel / width)}) have RGBA ` +
        `${Array.from(have.subarray(4 * pixel, 4 * pixel + 4))}, want ${Array.from(expected.subarray(4 * pixel, 4 * pixel + 4))}`);
    }
  });
}
