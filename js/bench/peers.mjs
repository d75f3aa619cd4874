// SPDX-License-Identifier: MIT
// The decoders the bench measures, each behind the same two steps: `input`
// turns the file's bytes into what the decoder takes (not timed), `decode`
// is the timed call, and `rgba` reads its result as R, G, B, A bytes (not
// timed, so a peer's own byte order costs it nothing here).
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// Several peers leave the alpha byte 0 in every pixel of a layout without
// alpha; such a picture is read as opaque, as the decoders mean it.
function opaqueIfNoAlpha(data) {
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return data;
  for (let i = 3; i < data.length; i += 4) data[i] = 255;
  return data;
}

function fromAbgr(abgr) {
  const data = new Uint8ClampedArray(abgr.length);
  for (let i = 0; i < abgr.length; i += 4) {
    data[i] = abgr[i + 3]; data[i + 1] = abgr[i + 2]; data[i + 2] = abgr[i + 1]; data[i + 3] = abgr[i];
  }
  return opaqueIfNoAlpha(data);
}

const copyRgba = (bytes) => opaqueIfNoAlpha(Uint8ClampedArray.from(bytes));

export async function loadDecoders() {
  const ours = await import('../dist/index.mjs');
  const fastBmp = await import('fast-bmp');
  const bmpTs = require('bmp-ts');
  const bmpJs = require('bmp-js');
  const decodeBmp = require('decode-bmp');
  const bmpimagejs = require('bmpimagejs');
  const nsbmp = require('@cwasm/nsbmp');
  return [
    {
      name: 'bmpdecode', input: (bytes) => bytes, decode: (input) => ours.decode(input),
      rgba: (result) => result,
    },
    {
      name: 'bmp-js', input: (bytes) => Buffer.from(bytes), decode: (input) => bmpJs.decode(input),
      rgba: (result) => ({ width: result.width, height: result.height, data: fromAbgr(result.data) }),
    },
    {
      name: 'bmp-ts', input: (bytes) => Buffer.from(bytes), decode: (input) => bmpTs.decode(input, { toRGBA: true }),
      rgba: (result) => ({ width: result.width, height: result.height, data: copyRgba(result.data) }),
    },
    {
      name: 'decode-bmp', input: (bytes) => bytes, decode: (input) => decodeBmp(input),
      rgba: (result) => ({ width: result.width, height: result.height, data: copyRgba(result.data) }),
    },
    {
      name: 'bmpimagejs', input: (bytes) => bytes.slice().buffer, decode: (input) => bmpimagejs.decode(input),
      rgba: (result) => ({ width: result.width, height: result.height, data: copyRgba(result.pixels) }),
    },
    {
      name: '@cwasm/nsbmp', input: (bytes) => bytes, decode: (input) => nsbmp.decode(input),
      rgba: (result) => ({ width: result.width, height: result.height, data: copyRgba(result.data) }),
    },
    {
      // Gives palette indices and packed bits as they are stored (one
      // channel), RGB or RGBA otherwise: read as grey, RGB or RGBA.
      name: 'fast-bmp', input: (bytes) => bytes, decode: (input) => fastBmp.decode(input),
      rgba: (result) => {
        const { width, height, data, channels, bitsPerPixel } = result;
        const out = new Uint8ClampedArray(width * height * 4);
        for (let i = 0; i < width * height; ++i) {
          if (channels >= 3) {
            out.set(data.subarray(i * channels, i * channels + 3), 4 * i);
            out[4 * i + 3] = channels === 4 ? data[4 * i + 3] : 255;
          } else {
            const value = bitsPerPixel === 1
              ? ((data[Math.floor(i / width) * Math.ceil(width / 8) + ((i % width) >> 3)] >> (7 - (i % width & 7))) & 1) * 255
              : data[i];
            out.fill(value, 4 * i, 4 * i + 3);
            out[4 * i + 3] = 255;
          }
        }
        return { width, height, data: out };
      },
    },
  ];
}
