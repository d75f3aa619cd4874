// SPDX-License-Identifier: MIT
// The package against the npm BMP decoders, all in this one run:
//  1. speed on 3840 x 2160 files of every layout, made here; each decoder's
//     picture is first checked against the one the file was drawn from, and
//     ratios are taken against the fastest peer that decodes the layout
//     right. Decoders take turns file by file, round by round, in a rotating
//     order, with a garbage collection before each timed call.
//  2. conformance on the bmpsuite corpus: each decoder's picture against the
//     corpus's reference pictures, each decoder in a worker thread so that
//     one that hangs is stopped and counted.
//   node --expose-gc bench.mjs [ROUNDS]      (npm run bench; default 5 rounds;
//                                             0: the conformance run alone)
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { Worker } from 'node:worker_threads';

import { loadDecoders } from './peers.mjs';
import { readPng } from './png.mjs';
import { expectedPixels, layouts, tolerance as layoutTolerance } from '../test/support/bmp-writer.mjs';
import { suiteDir, suitePresent } from '../test/support/paths.mjs';

const rounds = Number(process.argv[2] ?? process.env.BENCH_ROUNDS ?? 5);
const WIDTH = 3840, HEIGHT = 2160;
const HANG_MS = 10_000;
const collect = globalThis.gc || (() => {});

const decoders = await loadDecoders();
const ours = decoders[0];
const peers = decoders.slice(1);

function firstDifference(have, want, slack = [0, 0, 0, 0]) {
  if (have.width !== want.width || have.height !== want.height) {
    return `${have.width} x ${have.height}, want ${want.width} x ${want.height}`;
  }
  const a = have.data, b = want.data;
  for (let i = 0; i < b.length; ++i) {
    if (Math.abs(a[i] - b[i]) > slack[i & 3]) {
      const pixel = i >> 2;
      return `(${pixel % want.width}, ${Math.floor(pixel / want.width)}) RGBA ${Array.from(a.subarray(4 * pixel, 4 * pixel + 4))}` +
        ` want ${Array.from(b.subarray(4 * pixel, 4 * pixel + 4))}`;
    }
  }
  return '';
}

const median = (values) => {
  const sorted = [...values].sort((x, y) => x - y);
  const middle = sorted.length >> 1;
  return sorted.length & 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function table(header, rows) {
  const widths = header.map((cell, c) => Math.max(cell.length, ...rows.map((row) => String(row[c]).length)));
  const line = (cells) => `| ${cells.map((cell, c) => String(cell).padEnd(widths[c])).join(' | ')} |`;
  console.log(line(header));
  console.log(`|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`);
  for (const row of rows) console.log(line(row));
}

// ---- 1. speed --------------------------------------------------------------

if (rounds > 0) await measureSpeed();

async function measureSpeed() {
  console.log(`== decode, ${WIDTH} x ${HEIGHT}, median ms of ${rounds} rounds (Node ${process.versions.node})`);
  const layoutNames = Object.keys(layouts);
  const files = {};
  const verdict = {};  // verdict[layout][decoder]: 'right', 'wrong: ...', 'refused: ...'
  for (const layout of layoutNames) {
    files[layout] = layouts[layout](WIDTH, HEIGHT);
    const want = { width: WIDTH, height: HEIGHT, data: expectedPixels(layout, WIDTH, HEIGHT) };
    verdict[layout] = {};
    for (const decoder of decoders) {
      let result;
      try {
        result = decoder.rgba(decoder.decode(decoder.input(files[layout])));
      } catch (error) {
        verdict[layout][decoder.name] = `refused: ${String(error.message || error).split('\n')[0]}`;
        continue;
      }
      const difference = firstDifference(result, want, layoutTolerance[layout]);
      verdict[layout][decoder.name] = difference ? `wrong: ${difference}` : 'right';
    }
    collect();
  }

  const times = {};
  for (const layout of layoutNames) {
    times[layout] = Object.fromEntries(decoders.map((decoder) => [decoder.name, []]));
  }
  for (let round = 0; round < rounds; ++round) {
    for (const layout of layoutNames) {
      for (let k = 0; k < decoders.length; ++k) {
        const decoder = decoders[(k + round) % decoders.length];
        if (verdict[layout][decoder.name].startsWith('refused')) continue;
        const input = decoder.input(files[layout]);
        collect();
        const started = performance.now();
        decoder.decode(input);
        times[layout][decoder.name].push(performance.now() - started);
      }
    }
  }

  const speedRows = [];
  const ratios = [];
  for (const layout of layoutNames) {
    const cell = (decoder) => {
      const state = verdict[layout][decoder.name];
      if (state.startsWith('refused')) return 'refused';
      const ms = median(times[layout][decoder.name]).toFixed(1);
      return state === 'right' ? ms : `wrong (${ms})`;
    };
    const rightPeers = peers.filter((peer) => verdict[layout][peer.name] === 'right')
      .map((peer) => ({ name: peer.name, ms: median(times[layout][peer.name]) }))
      .sort((a, b) => a.ms - b.ms);
    const oursMs = median(times[layout][ours.name]);
    const best = rightPeers[0];
    const ratio = best && verdict[layout][ours.name] === 'right' ? best.ms / oursMs : null;
    if (ratio !== null) ratios.push(ratio);
    speedRows.push([layout, ...decoders.map(cell), best ? best.name : 'none right',
      ratio === null ? '-' : `${ratio.toFixed(1)}x`]);
  }
  table(['layout', ...decoders.map((d) => d.name), 'fastest right peer', 'x_peer'], speedRows);
  for (const layout of layoutNames) {
    for (const decoder of decoders) {
      const state = verdict[layout][decoder.name];
      if (state.startsWith('wrong') || (decoder === ours && state !== 'right')) {
        console.log(`  ${layout}, ${decoder.name}: ${state}`);
      }
    }
  }
  if (layoutNames.some((layout) => verdict[layout][ours.name] !== 'right')) {
    console.log('  bmpdecode is not right on every layout (see above)');
  }
  if (ratios.length > 0) {
    console.log(`x_peer: lowest ${Math.min(...ratios).toFixed(1)}x, target >= 3x on every layout: ` +
      `${ratios.every((r) => r >= 3) ? 'met' : 'NOT met'}`);
  }
  for (const layout of layoutNames) delete files[layout];
  collect();
}

// ---- 2. bmpsuite conformance -------------------------------------------------

if (!suitePresent) {
  console.log(`\n== bmpsuite conformance: skipped (no corpus at ${suiteDir})`);
  process.exit(0);
}

// How close a picture must come to the reference, from the file's header:
// 5- and 6-bit fields may be widened by a shift or spread over 0..255, wider
// ones rounded; the corpus's 64-bit file leaves the rounding to the reader.
function fileTolerance(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 54) return [0, 0, 0, 0];
  const infoSize = view.getUint32(14, true), bitCount = view.getUint16(28, true);
  const compression = view.getUint32(30, true);
  const field = (width) => (width === 0 || width === 8 ? 0 : width < 8 ? (1 << (8 - width)) - 1 : 1);
  const popcount = (value) => value.toString(2).replace(/0/g, '').length;
  if (bitCount === 64) return [1, 1, 1, 1];
  if (bitCount === 16 && compression === 0) return [7, 7, 7, 0];
  if ((bitCount === 16 || bitCount === 32) && compression === 3 && bytes.length >= 70) {
    const slack = [0, 0, 0, 0];
    const masks = infoSize >= 56 ? 4 : 3;
    for (let c = 0; c < masks; ++c) {
      const width = popcount(view.getUint32(54 + 4 * c, true));
      slack[c] = c === 3 ? (width === 8 ? 0 : 1) : field(width);
    }
    return slack;
  }
  return [0, 0, 0, 0];
}

// Like firstDifference, but a transparent reference pixel has no colour.
function matchesReference(have, want, slack) {
  if (have.width !== want.width || have.height !== want.height) return false;
  for (let i = 0; i < want.data.length; i += 4) {
    const first = want.data[i + 3] === 0 ? 3 : 0;
    for (let c = first; c < 4; ++c) if (Math.abs(have.data[i + c] - want.data[i + c]) > slack[c]) return false;
  }
  return true;
}

const manifest = readFileSync(path.join(suiteDir, 'manifest.tsv'), 'utf8').split('\n').slice(1)
  .filter((line) => line.trim() !== '')
  .map((line) => {
    const [file, references = ''] = line.split('\t');
    return { file, references: references.split(/\s+/).filter(Boolean) };
  });
const references = new Map();
for (const { references: names } of manifest) {
  for (const name of names) {
    const at = path.join(suiteDir, 'reference', name);
    if (!references.has(name) && existsSync(at)) references.set(name, readPng(readFileSync(at)));
  }
}

// One worker per decoder; a file that takes longer than HANG_MS stops it and
// counts as a hang, and a new worker takes the next file.
class DecoderWorker {
  constructor(name) {
    this.name = name;
    this.worker = null;
  }

  decode(file) {
    if (this.worker === null) {
      this.worker = new Worker(new URL('./conformance-worker.mjs', import.meta.url), { workerData: { name: this.name } });
      this.worker.unref();
    }
    const worker = this.worker;
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        worker.removeAllListeners();
        worker.terminate();
        this.worker = null;
        resolve({ hang: true });
      }, HANG_MS);
      const finish = (result) => {
        clearTimeout(timer);
        worker.removeAllListeners('message');
        worker.removeAllListeners('error');
        resolve(result);
      };
      worker.once('message', finish);
      worker.once('error', (error) => {
        this.worker = null;
        finish({ crash: String(error.message || error) });
      });
      worker.postMessage(file);
    });
  }

  stop() {
    if (this.worker) this.worker.terminate();
  }
}

console.log(`\n== bmpsuite conformance (${manifest.length} files): pictures against the corpus's references`);
const outcomes = {};  // outcomes[decoder][file]: match, wrong, decoded, refused, hang, crash
for (const decoder of decoders) {
  const runner = new DecoderWorker(decoder.name);
  outcomes[decoder.name] = {};
  for (const entry of manifest) {
    const file = path.join(suiteDir, entry.file);
    const result = await runner.decode(file);
    let outcome;
    if (result.hang) outcome = 'hang';
    else if (result.crash) outcome = 'crash';
    else if (result.error !== undefined) outcome = 'refused';
    else if (entry.references.length === 0) outcome = 'decoded';
    else {
      const slack = fileTolerance(readFileSync(file));
      const picture = { width: result.width, height: result.height, data: new Uint8ClampedArray(result.data) };
      outcome = entry.references.some((name) => references.has(name) && matchesReference(picture, references.get(name), slack))
        ? 'match' : 'wrong';
    }
    outcomes[decoder.name][entry.file] = outcome;
  }
  runner.stop();
}

const count = (name, folder, outcome) => manifest
  .filter((entry) => entry.file.startsWith(`${folder}/`) && outcomes[name][entry.file] === outcome).length;
const inFolder = (folder) => manifest.filter((entry) => entry.file.startsWith(`${folder}/`)).length;
table(
  ['decoder', `g/ (${inFolder('g')}) match`, `q/ (${inFolder('q')}) match / wrong / refused`,
    `b/ (${inFolder('b')}) refused / decoded / hang or crash`],
  decoders.map(({ name }) => [
    name,
    String(count(name, 'g', 'match')),
    `${count(name, 'q', 'match')} / ${count(name, 'q', 'wrong')} / ${count(name, 'q', 'refused')}`,
    `${count(name, 'b', 'refused')} / ${count(name, 'b', 'decoded') + count(name, 'b', 'match') + count(name, 'b', 'wrong')}` +
      ` / ${count(name, 'b', 'hang') + count(name, 'b', 'crash') + count(name, 'q', 'hang') + count(name, 'q', 'crash') + count(name, 'g', 'hang') + count(name, 'g', 'crash')}`,
  ]));
// Where the package differs from every reference, and where a peer gives
// the reference picture and the package does not.
for (const entry of manifest) {
  if (outcomes[ours.name][entry.file] === 'wrong') console.log(`  ${entry.file}: bmpdecode differs from ${entry.references.join(', ')}`);
}
for (const entry of manifest) {
  if (outcomes[ours.name][entry.file] === 'match') continue;
  const right = peers.filter((peer) => outcomes[peer.name][entry.file] === 'match').map((peer) => peer.name);
  if (right.length > 0) {
    console.log(`  ${entry.file}: bmpdecode ${outcomes[ours.name][entry.file]}, matched by ${right.join(', ')}`);
  }
}
