// SPDX-License-Identifier: MIT
// The page in a real browser: Debian's Chromium, headless, driven by
// playwright-core, loads web/ from the package's own files over HTTP, is
// given bmpsuite files through its file chooser and one file by drag and
// drop, and each canvas must hold the pixels the package decodes in Node,
// each refusal the package's reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { BmpError, decode, inspect } from '../dist/index.mjs';
import { layouts } from './support/bmp-writer.mjs';
import { suiteDir, suiteFiles, suitePresent } from './support/paths.mjs';
import { serve } from '../scripts/serve.mjs';

const chromiumPath = process.env.BMP_CHROMIUM || '/usr/bin/chromium';
let chromium = null;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  // Reported as the skip reason below.
}
const skip = !suitePresent ? `no BMP corpus at ${suiteDir} (set BMP_SHARED_DIR)`
  : !existsSync(chromiumPath) ? `no Chromium at ${chromiumPath} (scripts/test-js installs Debian's)`
  : chromium === null ? 'playwright-core is not installed (npm ci in js/)' : false;

// Canvas keeps premultiplied colour, so a pixel of alpha a comes back with
// each colour channel within 255 / a of what was put in; alpha comes back
// exact, and a transparent pixel has no colour to compare.
function canvasDifference(have, want, width) {
  for (let i = 0; i < want.length; i += 4) {
    const alpha = want[i + 3];
    const slack = alpha === 255 ? 0 : alpha === 0 ? 255 : Math.ceil(255 / alpha);
    const off = have[i + 3] !== alpha ||
      [0, 1, 2].some((c) => Math.abs(have[i + c] - want[i + c]) > slack);
    if (off) {
      const pixel = i >> 2;
      return `at (${pixel % width}, ${Math.floor(pixel / width)}) have RGBA ${Array.from(have.slice(i, i + 4))}, ` +
        `want ${Array.from(want.slice(i, i + 4))}`;
    }
  }
  return '';
}

async function pageResults(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#pictures figure'), (figure) => {
    const canvas = figure.querySelector('canvas');
    const result = {
      name: figure.dataset.name,
      outcome: figure.className,
      detail: figure.querySelector('.detail').textContent,
    };
    if (canvas) {
      result.width = canvas.width;
      result.height = canvas.height;
      result.pixels = Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
    }
    return result;
  }));
}

test('the page decodes chosen and dropped files onto canvases, with info lines and refusal reasons', { skip, timeout: 180_000 }, async (t) => {
  const server = await serve(0);
  const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
  t.after(async () => {
    await browser.close();
    server.close();
  });
  const page = await browser.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/web/`);
  await page.waitForSelector('body[data-ready="true"]');

  const names = [...suiteFiles('g'), ...suiteFiles('q'), ...suiteFiles('b')];
  await page.setInputFiles('#files', names.map((name) => path.join(suiteDir, name)));
  await page.waitForSelector(`body[data-shown="${names.length}"]`);

  // A file made here, dropped on the page as a user would drop it.
  const dropped = layouts.rle8(301, 77);
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'dropped-rle8.bmp', { type: 'image/bmp' }));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, Array.from(dropped));
  await page.waitForSelector(`body[data-shown="${names.length + 1}"]`);

  const results = await pageResults(page);
  assert.deepEqual(results.map((result) => result.name), [...names.map((name) => path.basename(name)), 'dropped-rle8.bmp']);
  const inputs = [...names.map((name) => readFileSync(path.join(suiteDir, name))), dropped];
  results.forEach((result, index) => {
    const bytes = inputs[index];
    let want;
    try {
      want = decode(bytes);
    } catch (error) {
      if (!(error instanceof BmpError)) throw error;
      assert.equal(result.outcome, 'refused', `${result.name}: have ${result.outcome}, want refused`);
      assert.equal(result.detail, `refused: ${error.message} (${error.code})`, result.name);
      return;
    }
    assert.equal(result.outcome, 'decoded', `${result.name}: have "${result.detail}", want decoded`);
    const info = inspect(bytes);
    assert.ok(result.detail.startsWith(`${info.width} x ${info.height}, ${info.layout}, ${info.bitsPerPixel} bits, ${info.compression}`),
      `${result.name}: info line "${result.detail}"`);
    assert.deepEqual([result.width, result.height], [want.width, want.height], result.name);
    const difference = canvasDifference(result.pixels, want.data, want.width);
    assert.equal(difference, '', `${result.name}: ${difference}`);
  });
  assert.ok(results.some((result) => result.outcome === 'refused'), 'no refusal was shown');
  assert.deepEqual(pageErrors, []);
  t.diagnostic(`${results.length} files shown, ${results.filter((r) => r.outcome === 'refused').length} refused`);
});
