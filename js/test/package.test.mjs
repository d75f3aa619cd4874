// SPDX-License-Identifier: MIT
// The package's promises, on files made here: both entry points give the
// same answers, pixels come out as R, G, B, A bytes top row first, every
// refusal is one BmpError with the library's code and a one-line message,
// maxPixels holds, and a run-length bomb is refused by its header.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

import * as esm from '../dist/index.mjs';
import { BmpError, DEFAULT_MAX_PIXELS, decode, inspect } from '../dist/index.mjs';
import { BI_BITFIELDS, BI_RLE8, expectedPixels, layouts, tolerance, writeBmp } from './support/bmp-writer.mjs';

const cjs = createRequire(import.meta.url)('../dist/index.cjs');

// A 3 x 2 picture, bottom-up, 24-bit: rows pad to 4 bytes, the file's first
// row is the picture's last.
const bottomRow = [[0, 0, 255], [0, 255, 0], [255, 0, 0]];  // B, G, R as stored
const topRow = [[10, 20, 30], [40, 50, 60], [70, 80, 90]];
const tiny24 = writeBmp({
  width: 3, height: 2, bitCount: 24,
  pixelData: Uint8Array.from([...bottomRow.flat(), 0, 0, 0, ...topRow.flat(), 0, 0, 0]),
});

test('pixels come out as R, G, B, A bytes, top row first, in a Uint8ClampedArray', () => {
  const { width, height, data } = decode(tiny24);
  assert.equal(width, 3);
  assert.equal(height, 2);
  assert.ok(data instanceof Uint8ClampedArray);
  // The whole buffer is the picture's, so it can be transferred to a worker.
  assert.equal(data.byteOffset, 0);
  assert.equal(data.buffer.byteLength, data.length);
  assert.deepEqual(Array.from(data), [
    30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255,
    255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
  ]);
});

test('the CommonJS and ES module entry points give the same answers', () => {
  for (const [name, make] of Object.entries(layouts)) {
    const file = make(37, 5);
    assert.deepEqual(cjs.inspect(file), esm.inspect(file), name);
    assert.deepEqual(cjs.decode(file), esm.decode(file), name);
  }
  assert.throws(() => cjs.decode(new Uint8Array(10)), (error) => error instanceof cjs.BmpError && error.code === 'too_short');
  assert.equal(cjs.DEFAULT_MAX_PIXELS, DEFAULT_MAX_PIXELS);
});

test('any view of the bytes decodes the same: ArrayBuffer, DataView, a Buffer inside a larger pool', () => {
  const want = decode(tiny24).data;
  const padded = new Uint8Array(tiny24.length + 13);
  padded.set(tiny24, 7);
  const views = {
    ArrayBuffer: tiny24.slice().buffer,
    DataView: new DataView(padded.buffer, 7, tiny24.length),
    'Uint8Array at an offset': padded.subarray(7, 7 + tiny24.length),
    'pooled Buffer': Buffer.from(tiny24),
  };
  for (const [name, bytes] of Object.entries(views)) {
    assert.deepEqual(decode(bytes).data, want, name);
  }
});

test('a decoded picture is its own copy: later calls leave it alone', () => {
  const first = decode(layouts.pal8(64, 64));
  const kept = first.data.slice();
  decode(layouts.rgb24(64, 64));
  decode(layouts.rle8(200, 100));
  assert.deepEqual(first.data, kept);
});

test('inspect tells the headers without decoding', () => {
  const rows = [
    { name: 'pal8', file: layouts.pal8(33, 7), want: { width: 33, height: 7, layout: 'pal8', bitsPerPixel: 8, compression: 'BI_RGB', header: 'windows', headerSize: 40, masks: null, paletteEntries: 256 } },
    { name: 'rle4', file: layouts.rle4(9, 4), want: { width: 9, height: 4, layout: 'rle4', bitsPerPixel: 4, compression: 'BI_RLE4', masks: null, paletteEntries: 16 } },
    { name: 'masked16', file: layouts.masked16(5, 3), want: { layout: 'masked16', compression: 'BI_BITFIELDS', masks: { red: 0xf800, green: 0x07e0, blue: 0x001f, alpha: 0 }, paletteEntries: 0 } },
    { name: 'masked32 in a V5 header', file: layouts.masked32(5, 3), want: { layout: 'masked32', headerSize: 124, masks: { red: 0xff0000, green: 0xff00, blue: 0xff, alpha: 0xff000000 }, hasProfile: false } },
    { name: 'top-down rgb32', file: writeBmp({ width: 2, height: 3, bitCount: 32, topDown: true, pixelData: new Uint8Array(24) }), want: { width: 2, height: 3, topDown: true, layout: 'rgb32' } },
  ];
  for (const { name, file, want } of rows) {
    const info = inspect(file);
    const { paletteEntries, ...fields } = want;
    for (const [key, value] of Object.entries(fields)) assert.deepEqual(info[key], value, `${name}: ${key}`);
    if (paletteEntries !== undefined) assert.equal(info.palette ? info.palette.length / 4 : 0, paletteEntries, `${name}: palette`);
    assert.equal(info.fileSize, file.length, `${name}: fileSize`);
  }
  // The palette as R, G, B, A: the file stores B, G, R, 0.
  const twoColours = writeBmp({ width: 8, height: 1, bitCount: 1, palette: [[1, 2, 3], [250, 251, 252]], pixelData: new Uint8Array(4) });
  assert.deepEqual(Array.from(inspect(twoColours).palette), [1, 2, 3, 255, 250, 251, 252, 255]);
});

test('inspect reports an embedded colour profile', () => {
  // A V5 header whose colour space is 'MBED', the profile after the pixels.
  const profile = new TextEncoder().encode('not really ICC but 40 bytes long .......');
  const file = writeBmp({ width: 1, height: 1, bitCount: 24, infoSize: 124, pixelData: Uint8Array.from([1, 2, 3, 0, ...profile]), sizeImage: 4 });
  const view = new DataView(file.buffer);
  view.setUint32(14 + 56, 0x4d424544, true);
  view.setUint32(14 + 112, 124 + 4, true);  // from the info header's start
  view.setUint32(14 + 116, profile.length, true);
  const info = inspect(file);
  assert.equal(info.hasProfile, true);
  assert.equal(info.profileSize, profile.length);
});

// Each refusal: one BmpError, the library's code, one line with a reason.
test('bad input throws one BmpError with the library code and a one-line message', () => {
  const good = layouts.pal8(4, 4);
  const withField = (offset, value, bytes = good) => {
    const copy = bytes.slice();
    new DataView(copy.buffer).setInt32(offset, value, true);
    return copy;
  };
  const rows = [
    { name: 'empty', bytes: new Uint8Array(0), code: 'too_short' },
    { name: 'the signature alone', bytes: Uint8Array.from([0x42, 0x4d]), code: 'too_short' },
    { name: 'a PNG file', bytes: Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...new Uint8Array(60)]), code: 'not_bmp' },
    { name: 'width 0', bytes: withField(18, 0), code: 'bad_dimensions' },
    { name: 'bit count 7', bytes: withField(28, 7 | 1 << 16), code: 'unsupported_layout' },
    { name: 'pixel data cut short', bytes: good.subarray(0, good.length - 1), code: 'short_pixel_data' },
    { name: 'pixel offset past the end', bytes: withField(10, 1 << 20), code: 'bad_pixel_offset' },
    { name: 'a mask of two runs', bytes: writeBmp({ width: 1, height: 1, bitCount: 16, compression: BI_BITFIELDS, masks: [0xf00f, 0x00f0, 0x0f00], pixelData: new Uint8Array(8) }), code: 'bad_mask' },
    { name: 'top-down RLE', bytes: writeBmp({ width: 2, height: 2, bitCount: 8, compression: BI_RLE8, topDown: true, palette: [[0, 0, 0]], pixelData: Uint8Array.from([0, 1]) }), code: 'top_down_rle' },
  ];
  for (const { name, bytes, code } of rows) {
    for (const call of [decode, inspect]) {
      let thrown = 0;
      try {
        call(bytes);
      } catch (error) {
        ++thrown;
        assert.ok(error instanceof BmpError && error instanceof Error, `${name}: have ${error}`);
        assert.equal(error.name, 'BmpError');
        assert.equal(error.code, code, `${name} (${call.name}): ${error.message}`);
        assert.match(error.message, /^[^\n]{8,}$/, `${name}: message "${error.message}"`);
      }
      assert.equal(thrown, 1, `${name} (${call.name}): have no error`);
    }
  }
  // A refusal leaves the decoder ready for the next file.
  assert.equal(decode(good).width, 4);
});

test('arguments of the wrong kind throw TypeError or RangeError with code bad_argument', () => {
  const good = layouts.pal8(4, 4);
  const rows = [
    { name: 'a string', call: () => decode('BM...'), type: TypeError },
    { name: 'nothing', call: () => inspect(), type: TypeError },
    { name: 'an array of numbers', call: () => decode(Array.from(good)), type: TypeError },
    { name: 'options not an object', call: () => decode(good, 5), type: TypeError },
    { name: 'maxPixels 0', call: () => decode(good, { maxPixels: 0 }), type: RangeError },
    { name: 'maxPixels 1.5', call: () => decode(good, { maxPixels: 1.5 }), type: RangeError },
    { name: 'maxPixels as text', call: () => inspect(good, { maxPixels: '100' }), type: RangeError },
  ];
  for (const { name, call, type } of rows) {
    assert.throws(call, (error) => error instanceof type && error.code === 'bad_argument' && /^bmpdecode: /.test(error.message), name);
  }
});

test('maxPixels holds at its limit and one past, in inspect and decode', () => {
  const file = layouts.rgb24(40, 25);  // 1000 pixels
  for (const call of [inspect, decode]) {
    assert.equal(call(file, { maxPixels: 1000 }).width, 40);
    assert.throws(() => call(file, { maxPixels: 999 }),
      (error) => error.code === 'too_many_pixels' && /40 x 25 pixels exceeds the limit of 999/.test(error.message));
  }
  assert.equal(DEFAULT_MAX_PIXELS, 2 ** 28);
  // The default: 2^14 x 2^14 is allowed by the headers, one row more is not.
  const claim = (width, height) => writeBmp({ width, height, bitCount: 8, compression: BI_RLE8, palette: [[9, 9, 9]], pixelData: Uint8Array.from([0, 1]) });
  assert.equal(inspect(claim(16384, 16384)).height, 16384);
  assert.throws(() => inspect(claim(16384, 16385)), (error) => error.code === 'too_many_pixels' && /2\^28/.test(error.message));
  assert.throws(() => decode(claim(16384, 16384), { maxPixels: 2 ** 24 }), (error) => error.code === 'too_many_pixels');
});

// A 42 KB file whose run-length stream would paint a picture of 2^32 pixels:
// decoders that allocate from the header, or run the stream over it, hang or
// run out of memory. The headers alone refuse it, before any allocation.
test('a run-length bomb is refused by its header', (t) => {
  const stream = new Uint8Array(42 * 1024 - 54 - 4 * 256);
  for (let at = 0; at + 2 <= stream.length; at += 2) {
    stream[at] = 255;            // runs of 255 pixels of colour 1
    stream[at + 1] = 1;
  }
  const bomb = writeBmp({ width: 65535, height: 65535, bitCount: 8, compression: BI_RLE8, palette: Array.from({ length: 256 }, () => [1, 2, 3]), pixelData: stream });
  assert.ok(bomb.length >= 42 * 1024 - 4 && bomb.length <= 42 * 1024, `the bomb is ${bomb.length} bytes`);
  const started = performance.now();
  assert.throws(() => decode(bomb), (error) => error.code === 'too_many_pixels' && /65535 x 65535/.test(error.message));
  t.diagnostic(`refused in ${(performance.now() - started).toFixed(2)} ms`);
});

test('a picture that grows the module memory past what it keeps leaves later decodes right', () => {
  // 4500 x 4000 x 4 bytes is over the 64 MiB the module keeps between calls.
  const big = decode(layouts.mono1(4500, 4000));
  assert.equal(big.data.length, 4500 * 4000 * 4);
  assert.deepEqual(decode(tiny24).data.subarray(0, 4), Uint8ClampedArray.from([30, 20, 10, 255]));
  assert.equal(big.data[big.data.length - 1], 255);
});

test('the declarations name every export of both entry points, and nothing is needed at run time', () => {
  const manifest = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
  assert.equal(manifest.dependencies, undefined, 'runtime dependencies');
  const declarations = readFileSync(new URL('../dist/index.d.ts', import.meta.url), 'utf8');
  const declared = new Set([...declarations.matchAll(/^export (?:declare )?(?:function|class|const) (\w+)/gm)].map((m) => m[1]));
  assert.deepEqual([...declared].sort(), Object.keys(esm).sort());
  assert.deepEqual(Object.keys(cjs).sort(), Object.keys(esm).sort());
});

test('every layout the bench measures decodes to the picture its writer drew', () => {
  for (const [name, make] of Object.entries(layouts)) {
    const { width, height, data } = decode(make(67, 9));
    const want = expectedPixels(name, width, height);
    const slack = tolerance[name] || [0, 0, 0, 0];
    const index = want.findIndex((value, i) => Math.abs(data[i] - value) > slack[i % 4]);
    assert.equal(index, -1, `${name}: at byte ${index} have ${data[index]}, want ${want[index]}`);
  }
});
