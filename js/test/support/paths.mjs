// SPDX-License-Identifier: MIT
// Where the tests find what lies outside the package: the BMP corpus beside
// the project (BMP_SHARED_DIR, as the native tests take it, or ../shared
// from the repository's root) and the native build's dump tool, which
// scripts/test-js builds (BMP_NATIVE_DUMP).
import { existsSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const packageRoot = fileURLToPath(new URL('../../', import.meta.url));
export const repositoryRoot = path.resolve(packageRoot, '..');

const sharedDir = process.env.BMP_SHARED_DIR || path.resolve(repositoryRoot, '../shared');
export const suiteDir = path.join(sharedDir, 'bmpsuite');
export const suitePresent = existsSync(path.join(suiteDir, 'manifest.tsv'));

export const nativeDump = process.env.BMP_NATIVE_DUMP || path.join(repositoryRoot, 'build-js', 'native_dump');
export const nativeDumpPresent = existsSync(nativeDump);

// The corpus's files, folder by folder: ["g/pal1.bmp", ...].
export function suiteFiles(folder) {
  return readdirSync(path.join(suiteDir, folder))
    .filter((name) => name.toLowerCase().endsWith('.bmp'))
    .sort()
    .map((name) => `${folder}/${name}`);
}
