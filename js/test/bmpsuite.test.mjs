// SPDX-License-Identifier: MIT
// Every file of the BMP corpus through the package and through the native
// build of the same library: the same refusal (code and message) or the same
// picture, byte for byte. The native build's conformance test holds the
// native answers to the reference pictures; this one holds the package to
// the native answers. Good files must decode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { decode, BmpError } from '../dist/index.mjs';
import { nativeDump, nativeDumpPresent, suiteDir, suiteFiles, suitePresent } from './support/paths.mjs';

function nativeAnswer(file) {
  const output = execFileSync(nativeDump, [file], { maxBuffer: 1 << 30 });
  const newline = output.indexOf(10);
  const [outcome, ...rest] = output.subarray(0, newline).toString().split(' ');
  if (outcome === 'refused') {
    const [code, ...words] = rest;
    return { refused: { code, message: words.join(' ') } };
  }
  const [width, height] = rest.map(Number);
  return { width, height, data: output.subarray(newline + 1) };
}

function packageAnswer(bytes) {
  try {
    return decode(bytes);
  } catch (error) {
    if (!(error instanceof BmpError)) throw error;
    return { refused: { code: error.code, message: error.message } };
  }
}

// The first differing pixel, in words, or "" when the two agree.
function firstDifference(have, want, width) {
  if (have.length !== want.length) return `have ${have.length} bytes, want ${want.length}`;
  for (let i = 0; i < want.length; ++i) {
    if (have[i] !== want[i]) {
      const pixel = i >> 2;
      const rgba = (bytes) => Array.from(bytes.subarray(4 * pixel, 4 * pixel + 4)).join(',');
      return `at (${pixel % width}, ${Math.floor(pixel / width)}) have RGBA ${rgba(have)}, want ${rgba(want)}`;
    }
  }
  return '';
}

const skip = !suitePresent ? `no BMP corpus at ${suiteDir} (set BMP_SHARED_DIR)`
  : !nativeDumpPresent ? `no native dump tool at ${nativeDump} (scripts/test-js builds it)` : false;

for (const folder of ['g', 'q', 'b']) {
  test(`bmpsuite ${folder}/: the package gives the native build's answer for every file`, { skip, timeout: 120_000 }, (t) => {
    for (const name of suiteFiles(folder)) {
      const file = path.join(suiteDir, name);
      const want = nativeAnswer(file);
      const started = performance.now();
      const have = packageAnswer(readFileSync(file));
      const milliseconds = performance.now() - started;
      if (want.refused) {
        assert.deepEqual(have.refused, want.refused, `${name}: have ${JSON.stringify(have.refused ?? 'decoded')}`);
        t.diagnostic(`${name}: refused ${have.refused.code} (${milliseconds.toFixed(1)} ms)`);
        continue;
      }
      assert.equal(have.refused, undefined, `${name}: have refused ${JSON.stringify(have.refused)}, want decoded`);
      assert.deepEqual([have.width, have.height], [want.width, want.height], name);
      assert.ok(have.data instanceof Uint8ClampedArray, `${name}: data is a ${have.data.constructor.name}`);
      const difference = firstDifference(have.data, want.data, want.width);
      assert.equal(difference, '', `${name}: ${difference}`);
      t.diagnostic(`${name}: ${have.width} x ${have.height} (${milliseconds.toFixed(1)} ms)`);
    }
  });
}

test('bmpsuite g/: every good file decodes', { skip: suitePresent ? false : `no BMP corpus at ${suiteDir}` }, () => {
  for (const name of suiteFiles('g')) {
    assert.doesNotThrow(() => decode(readFileSync(path.join(suiteDir, name))), name);
  }
});
