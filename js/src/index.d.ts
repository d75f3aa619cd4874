// SPDX-License-Identifier: MIT
// bmpdecode: Windows BMP files to RGBA pixels, in WebAssembly.

/** Options of inspect() and decode(). */
export interface Options {
  /**
   * The largest picture accepted, in pixels; larger ones are refused with
   * code "too_many_pixels" before anything is allocated. Default 2^28
   * (1 GiB of RGBA).
   */
  maxPixels?: number;
}

/** The library's names for the pixel layouts it decodes. */
export type Layout =
  | 'mono1' | 'pal2' | 'pal4' | 'pal8'
  | 'rgb16' | 'masked16' | 'rgb24' | 'rgb32' | 'masked32' | 'rgba64'
  | 'rle4' | 'rle8' | 'rle24';

/** What the headers say, read without decoding the pixels. */
export interface BmpInfo {
  width: number;
  height: number;
  /** Rows stored top row first (a negative biHeight). */
  topDown: boolean;
  /** The length of the bytes given. */
  fileSize: number;
  layout: Layout;
  /** biBitCount. */
  bitsPerPixel: number;
  /** "BI_RGB", "BI_RLE8", "BI_RLE4", "BI_BITFIELDS", "BI_ALPHABITFIELDS"; "RLE24" for OS/2's. */
  compression: string;
  /** "windows" (40 to 124 bytes), "os2-v1" (12 bytes) or "os2-v2" (16 to 64 bytes). */
  header: 'windows' | 'os2-v1' | 'os2-v2';
  /** The info header's size in bytes (biSize). */
  headerSize: number;
  /** The file's palette as R, G, B, A bytes, 4 per entry (alpha 255); null without one. */
  palette: Uint8Array | null;
  /** Channel masks of the 16- and 32-bit masked layouts; null for the others. */
  masks: { red: number; green: number; blue: number; alpha: number } | null;
  /** A V5 header carries an embedded ICC colour profile (reported, not applied). */
  hasProfile: boolean;
  profileSize: number;
}

/** A decoded picture: width x height pixels, rows top-down, R, G, B, A bytes, straight alpha. */
export interface DecodedBmp {
  width: number;
  height: number;
  /** width * height * 4 bytes, ready for new ImageData(data, width, height). */
  data: Uint8ClampedArray;
}

/**
 * A refusal. `code` is the library's name for the reason, stable across
 * versions: "too_short", "not_bmp", "bad_dimensions", "too_many_pixels",
 * "unsupported_layout", "not_decoded", "top_down_rle", "bad_mask",
 * "bad_pixel_offset", "short_pixel_data", "too_large_for_build",
 * "cannot_allocate"; the message says it in words with the file's numbers.
 * Arguments of the wrong kind throw a TypeError or RangeError with code
 * "bad_argument" instead.
 */
export class BmpError extends Error {
  readonly name: 'BmpError';
  readonly code: string;
}

/** 2^28, the default of Options.maxPixels. */
export const DEFAULT_MAX_PIXELS: number;

/** Reads and checks the headers; throws BmpError for a file decode() would refuse by its headers. */
export function inspect(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: Options): BmpInfo;

/** Decodes a whole BMP file held in memory; throws BmpError with the reason when it cannot. */
export function decode(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: Options): DecodedBmp;
