// SPDX-License-Identifier: MIT
// BMP files made in code, for the tests and the bench: every layout the
// decoders are measured on, from a picture described by a function of (x, y).

const BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3;

// Writes the two headers, optional masks (placed after a 40-byte header, or
// inside a V4/V5 one), the palette and the pixel data.
export function writeBmp({
  width, height, bitCount, compression = BI_RGB, palette = [], masks = null,
  infoSize = 40, topDown = false, pixelData, sizeImage = pixelData.length,
}) {
  const masksAfterHeader = masks && infoSize === 40 ? 12 : 0;
  const paletteBytes = palette.length * 4;
  const offset = 14 + infoSize + masksAfterHeader + paletteBytes;
  const bytes = new Uint8Array(offset + pixelData.length);
  const view = new DataView(bytes.buffer);
  bytes[0] = 0x42; bytes[1] = 0x4d;
  view.setUint32(2, bytes.length, true);
  view.setUint32(10, offset, true);
  view.setUint32(14, infoSize, true);
  view.setInt32(18, width, true);
  view.setInt32(22, topDown ? -height : height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, bitCount, true);
  view.setUint32(30, compression, true);
  view.setUint32(34, sizeImage, true);
  view.setUint32(46, palette.length, true);
  if (masks) {
    const count = infoSize >= 56 ? 4 : 3;
    for (let c = 0; c < count; ++c) view.setUint32(54 + 4 * c, masks[c] >>> 0, true);
  }
  if (infoSize >= 108) view.setUint32(14 + 56, 0x73524742, true);  // 'sRGB'
  palette.forEach(([r, g, b], i) => {
    const at = 14 + infoSize + masksAfterHeader + 4 * i;
    bytes[at] = b; bytes[at + 1] = g; bytes[at + 2] = r;
  });
  bytes.set(pixelData, offset);
  return bytes;
}

// Stored rows, bottom-up unless topDown, each padded to 4 bytes;
// `writeRow(row, y)` fills picture row y (0 at the top).
function storedRows(width, height, bitCount, topDown, writeRow) {
  const stride = Math.ceil((width * bitCount) / 32) * 4;
  const data = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const stored = topDown ? y : height - 1 - y;
    writeRow(data.subarray(stored * stride, stored * stride + stride), y);
  }
  return data;
}

// A run-length stream of palette indices, row by row bottom-up: repeats of
// three or more become runs, the rest absolute runs (RLE8), or runs of
// alternating pairs and absolute nibbles (RLE4). The last row ends with the
// end-of-bitmap code alone, as most writers end it (libnsbmp refuses an
// end of line there).
function runLengthStream(width, height, index, four) {
  const out = [];
  const row = new Uint8Array(width);
  for (let stored = 0; stored < height; ++stored) {
    const y = height - 1 - stored;
    for (let x = 0; x < width; ++x) row[x] = index(x, y);
    let x = 0;
    while (x < width) {
      let run = 1;
      while (x + run < width && run < 255 && row[x + run] === row[x]) ++run;
      if (run >= 3) {
        out.push(run, four ? (row[x] << 4) | row[x] : row[x]);
        x += run;
        continue;
      }
      // Absolute: up to the next run of three, at least 3 pixels (1 and 2
      // are codes of their own), at most 255.
      let end = x;
      while (end < width && end - x < 255) {
        if (end + 2 < width && row[end] === row[end + 1] && row[end] === row[end + 2]) break;
        ++end;
      }
      let count = end - x;
      if (count < 3) {
        for (let i = 0; i < count; ++i) out.push(1, four ? row[x + i] << 4 : row[x + i]);
        x += count;
        continue;
      }
      out.push(0, count);
      if (four) {
        const bytes = Math.ceil(count / 2);
        for (let i = 0; i < bytes; ++i) {
          const high = row[x + 2 * i];
          const low = 2 * i + 1 < count ? row[x + 2 * i + 1] : 0;
          out.push((high << 4) | low);
        }
        if (bytes & 1) out.push(0);
      } else {
        for (let i = 0; i < count; ++i) out.push(row[x + i]);
        if (count & 1) out.push(0);
      }
      x += count;
    }
    out.push(0, stored === height - 1 ? 1 : 0);
  }
  return Uint8Array.from(out);
}

function greyPalette(count) {
  return Array.from({ length: count }, (_, i) => {
    const v = Math.round((i * 255) / (count - 1));
    return [v, 255 - v, (v * 7) & 255];
  });
}

// A picture with smooth areas (runs for RLE) and busy ones (absolute runs),
// so every decoder's slow and fast paths both run.
function shade(x, y) {
  const band = (y >> 5) & 3;
  if (band === 0) return (x >> 4) + (y >> 3);
  if (band === 1) return (x * 7 + y * 13) ^ (x >> 2);
  return (x >> 6) * 3 + (y >> 6);
}

// Every layout of the bench, named as the library names them, each a
// function of (width, height) giving a file.
export const layouts = {
  mono1: (w, h) => writeBmp({
    width: w, height: h, bitCount: 1, palette: [[20, 40, 60], [250, 200, 150]],
    pixelData: storedRows(w, h, 1, false, (row, y) => {
      for (let x = 0; x < w; ++x) if (shade(x, y) & 1) row[x >> 3] |= 0x80 >> (x & 7);
    }),
  }),
  pal4: (w, h) => writeBmp({
    width: w, height: h, bitCount: 4, palette: greyPalette(16),
    pixelData: storedRows(w, h, 4, false, (row, y) => {
      for (let x = 0; x < w; ++x) row[x >> 1] |= (shade(x, y) & 15) << (x & 1 ? 0 : 4);
    }),
  }),
  pal8: (w, h) => writeBmp({
    width: w, height: h, bitCount: 8, palette: greyPalette(256),
    pixelData: storedRows(w, h, 8, false, (row, y) => {
      for (let x = 0; x < w; ++x) row[x] = shade(x, y) & 255;
    }),
  }),
  rgb16: (w, h) => writeBmp({
    width: w, height: h, bitCount: 16,
    pixelData: storedRows(w, h, 16, false, (row, y) => {
      for (let x = 0; x < w; ++x) {
        const v = ((shade(x, y) & 31) << 10) | ((x & 31) << 5) | (y & 31);
        row[2 * x] = v & 255; row[2 * x + 1] = v >> 8;
      }
    }),
  }),
  masked16: (w, h) => writeBmp({
    width: w, height: h, bitCount: 16, compression: BI_BITFIELDS, masks: [0xf800, 0x07e0, 0x001f],
    pixelData: storedRows(w, h, 16, false, (row, y) => {
      for (let x = 0; x < w; ++x) {
        const v = ((shade(x, y) & 31) << 11) | ((x & 63) << 5) | (y & 31);
        row[2 * x] = v & 255; row[2 * x + 1] = v >> 8;
      }
    }),
  }),
  rgb24: (w, h) => writeBmp({
    width: w, height: h, bitCount: 24,
    pixelData: storedRows(w, h, 24, false, (row, y) => {
      for (let x = 0; x < w; ++x) {
        row[3 * x] = shade(x, y); row[3 * x + 1] = x; row[3 * x + 2] = y;
      }
    }),
  }),
  // BI_RGB with the fourth byte 0, as most writers leave it: opaque.
  rgb32: (w, h) => writeBmp({
    width: w, height: h, bitCount: 32,
    pixelData: storedRows(w, h, 32, false, (row, y) => {
      for (let x = 0; x < w; ++x) {
        row[4 * x] = shade(x, y); row[4 * x + 1] = x; row[4 * x + 2] = y;
      }
    }),
  }),
  // BI_BITFIELDS with alpha in a V5 header, the layout image editors write.
  masked32: (w, h) => writeBmp({
    width: w, height: h, bitCount: 32, compression: BI_BITFIELDS, infoSize: 124,
    masks: [0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000],
    pixelData: storedRows(w, h, 32, false, (row, y) => {
      for (let x = 0; x < w; ++x) {
        row[4 * x] = shade(x, y); row[4 * x + 1] = x; row[4 * x + 2] = y; row[4 * x + 3] = (x ^ y) | 1;
      }
    }),
  }),
  rle4: (w, h) => writeBmp({
    width: w, height: h, bitCount: 4, compression: BI_RLE4, palette: greyPalette(16),
    pixelData: runLengthStream(w, h, (x, y) => shade(x, y) & 15, true),
  }),
  rle8: (w, h) => writeBmp({
    width: w, height: h, bitCount: 8, compression: BI_RLE8, palette: greyPalette(256),
    pixelData: runLengthStream(w, h, (x, y) => shade(x, y) & 255, false),
  }),
};

// What each layout's picture holds, as R, G, B, A bytes top row first, and
// how far a decoder may stray: 5- and 6-bit fields here widen by a plain
// shift, while a decoder that spreads them over 0..255 is as right.
const paletteColour = (palette) => (index) => [...palette[index], 255];
const grey16 = paletteColour(greyPalette(16));
const grey256 = paletteColour(greyPalette(256));
const pixelOf = {
  mono1: (x, y) => [...[[20, 40, 60], [250, 200, 150]][shade(x, y) & 1], 255],
  pal4: (x, y) => grey16(shade(x, y) & 15),
  pal8: (x, y) => grey256(shade(x, y) & 255),
  rgb16: (x, y) => [(shade(x, y) & 31) << 3, (x & 31) << 3, (y & 31) << 3, 255],
  masked16: (x, y) => [(shade(x, y) & 31) << 3, (x & 63) << 2, (y & 31) << 3, 255],
  rgb24: (x, y) => [y & 255, x & 255, shade(x, y) & 255, 255],
  rgb32: (x, y) => [y & 255, x & 255, shade(x, y) & 255, 255],
  masked32: (x, y) => [y & 255, x & 255, shade(x, y) & 255, ((x ^ y) | 1) & 255],
  rle4: (x, y) => grey16(shade(x, y) & 15),
  rle8: (x, y) => grey256(shade(x, y) & 255),
};
export const tolerance = { rgb16: [7, 7, 7, 0], masked16: [7, 3, 7, 0] };

export function expectedPixels(layout, width, height) {
  const pixel = pixelOf[layout];
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0, at = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x, at += 4) data.set(pixel(x, y), at);
  }
  return data;
}

export { BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS };
