// SPDX-License-Identifier: MIT
// The package's face over the WebAssembly module; shared by the ES module
// and the CommonJS entry points, which differ only in how they find and
// compile bmpdecode.wasm (the build puts this text into both).

// The library's own default: 2^28 pixels, 1 GiB of RGBA.
const DEFAULT_MAX_PIXELS = 2 ** 28;
// The module's memory only grows; after a picture that left it larger than
// this, the next call starts from a fresh instance so that the memory of one
// large picture is not kept for the life of the page.
const KEEP_MEMORY_BYTES = 64 * 1024 * 1024;

// Indices of the facts the module records; the same order as in glue.cpp.
const FACT = {
  width: 0, height: 1, topDown: 2, layout: 3, bitCount: 4, compression: 5, headerKind: 6,
  infoSize: 7, fileSize: 8, pixelOffset: 9, pixelDataSize: 10, paletteCount: 11,
  maskRed: 12, maskGreen: 13, maskBlue: 14, maskAlpha: 15, hasAlphaMask: 16,
  profileOffset: 17, profileSize: 18, count: 19,
};
const HEADER_KINDS = ['windows', 'os2-v1', 'os2-v2'];
const MASKED_LAYOUTS = new Set(['masked16', 'masked32']);

// A refusal: `code` is the library's name for the reason ("not_bmp",
// "short_pixel_data", ...), the message its one line with the file's numbers.
class BmpError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'BmpError';
    this.code = code;
  }
}

function argumentError(ErrorType, message) {
  const error = new ErrorType(`bmpdecode: ${message}`);
  error.code = 'bad_argument';
  return error;
}

function describe(value) {
  if (value === null) return 'null';
  if (typeof value !== 'object') return typeof value;
  return value.constructor && value.constructor.name ? value.constructor.name : 'an object';
}

function bytesOf(input, call) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw argumentError(TypeError, `${call}() takes the file's bytes as a Uint8Array, an ArrayBuffer ` +
    `or another ArrayBuffer view, not ${describe(input)}`);
}

function maxPixelsOf(options, call) {
  if (options === undefined || options === null) return DEFAULT_MAX_PIXELS;
  if (typeof options !== 'object') {
    throw argumentError(TypeError, `${call}() takes options as an object, not ${describe(options)}`);
  }
  const { maxPixels = DEFAULT_MAX_PIXELS } = options;
  if (!Number.isSafeInteger(maxPixels) || maxPixels < 1) {
    throw argumentError(RangeError, `maxPixels must be a whole number of at least 1, not ${String(maxPixels)}`);
  }
  return maxPixels;
}

// Under Node a Buffer's memory can be taken without zeroing it first, one
// pass over the picture fewer; the copy covers every byte.
const uninitialised = typeof Buffer === 'function' && typeof Buffer.allocUnsafeSlow === 'function'
  ? (length) => Buffer.allocUnsafeSlow(length).buffer : null;

function copyOut(pixels) {
  if (uninitialised === null) return pixels.slice();
  const buffer = uninitialised(pixels.length);
  const copy = new Uint8ClampedArray(buffer, 0, pixels.length);
  copy.set(pixels);
  return copy;
}

function createBmpDecoder(wasmModule) {
  let exports = null;
  let memory = null;
  let input = null;  // the bytes of the call under way, read by the module
  let textDecoder = null;

  function readInput(offset, destination, count) {
    const heap = new Uint8Array(memory.buffer, destination, count);
    const end = Math.min(input.length, offset + count);
    const copied = Math.max(0, end - offset);
    if (copied > 0) heap.set(input.subarray(offset, end));
    if (copied < count) heap.fill(0, copied);
  }

  function start() {
    memory = new WebAssembly.Memory({ initial: 4, maximum: 65536 });
    const instance = new WebAssembly.Instance(wasmModule, {
      env: { memory, read_input: readInput, emscripten_notify_memory_growth() {} },
      wasi_snapshot_preview1: {
        proc_exit(status) { throw new Error(`bmpdecode: the module exited with status ${status}`); },
      },
    });
    exports = instance.exports;
    exports._initialize();
  }

  function text(address) {
    const heap = new Uint8Array(memory.buffer);
    let end = address;
    while (heap[end] !== 0) ++end;
    textDecoder = textDecoder || new TextDecoder();
    return textDecoder.decode(heap.subarray(address, end));
  }

  function facts() {
    return new Float64Array(memory.buffer, exports.facts(), FACT.count);
  }

  // Runs one call of the module over `bytes`. A module that traps (it should
  // not) is dropped, so that the next call starts clean.
  function run(bytes, work) {
    if (exports === null) start();
    input = bytes;
    try {
      return work();
    } catch (error) {
      if (!(error instanceof BmpError)) exports = null;
      throw error;
    } finally {
      input = null;
    }
  }

  function refusal() {
    const code = exports.error();
    return new BmpError(text(exports.error_name(code)), text(exports.message()));
  }

  function compressionName(values, layout) {
    // OS/2 2.x headers give compression 4 a meaning of its own.
    if (layout === 'rle24') return 'RLE24';
    return text(exports.compression_name(values[FACT.compression]));
  }

  function inspect(bytes, options) {
    const file = bytesOf(bytes, 'inspect');
    const maxPixels = maxPixelsOf(options, 'inspect');
    return run(file, () => {
      if (exports.inspect(file.length, maxPixels) !== 0) throw refusal();
      const values = facts();
      const layout = text(exports.layout_name(values[FACT.layout]));
      const paletteCount = values[FACT.paletteCount];
      let palette = null;
      if (paletteCount > 0) {
        const argb = new Uint32Array(memory.buffer, exports.palette(), paletteCount);
        palette = new Uint8Array(paletteCount * 4);
        argb.forEach((pixel, i) => {
          palette[4 * i] = pixel >>> 16 & 0xff;
          palette[4 * i + 1] = pixel >>> 8 & 0xff;
          palette[4 * i + 2] = pixel & 0xff;
          palette[4 * i + 3] = pixel >>> 24;
        });
      }
      const masks = MASKED_LAYOUTS.has(layout) ? {
        red: values[FACT.maskRed], green: values[FACT.maskGreen], blue: values[FACT.maskBlue],
        alpha: values[FACT.hasAlphaMask] ? values[FACT.maskAlpha] : 0,
      } : null;
      return {
        width: values[FACT.width],
        height: values[FACT.height],
        topDown: values[FACT.topDown] !== 0,
        fileSize: values[FACT.fileSize],
        layout,
        bitsPerPixel: values[FACT.bitCount],
        compression: compressionName(values, layout),
        header: HEADER_KINDS[values[FACT.headerKind]],
        headerSize: values[FACT.infoSize],
        palette,
        masks,
        hasProfile: values[FACT.profileSize] > 0,
        profileSize: values[FACT.profileSize],
      };
    });
  }

  function decode(bytes, options) {
    const file = bytesOf(bytes, 'decode');
    const maxPixels = maxPixelsOf(options, 'decode');
    const picture = run(file, () => {
      const address = exports.decode(file.length, maxPixels);
      if (address === 0) throw refusal();
      const values = facts();
      const width = values[FACT.width];
      const height = values[FACT.height];
      // A copy of its own: the module's memory is reused by the next call.
      const data = copyOut(new Uint8ClampedArray(memory.buffer, address, width * height * 4));
      exports.release(address);
      return { width, height, data };
    });
    if (memory.buffer.byteLength > KEEP_MEMORY_BYTES) exports = null;
    return picture;
  }

  return { inspect, decode, BmpError };
}
