// SPDX-License-Identifier: MIT
// One decoder in a worker thread for the bench's conformance run: each
// message is a file's path, each answer its picture as R, G, B, A bytes or
// the decoder's error, so that the main thread can stop a decoder that hangs.
import { readFileSync } from 'node:fs';
import { parentPort, workerData } from 'node:worker_threads';

import { loadDecoders } from './peers.mjs';

const decoder = (await loadDecoders()).find((candidate) => candidate.name === workerData.name);
parentPort.on('message', (file) => {
  try {
    const picture = decoder.rgba(decoder.decode(decoder.input(new Uint8Array(readFileSync(file)))));
    const data = new Uint8Array(picture.data).buffer;
    parentPort.postMessage({ width: picture.width, height: picture.height, data }, [data]);
  } catch (error) {
    parentPort.postMessage({ error: String((error && error.message) || error).split('\n')[0] });
  }
});
