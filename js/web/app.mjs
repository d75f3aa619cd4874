// SPDX-License-Identifier: MIT
// The page: every chosen or dropped file is decoded by the package and drawn
// on a canvas of its own, with a line of what its headers say, or the
// reason it was refused.
import { decode, inspect } from '../dist/index.mjs';

const pictures = document.getElementById('pictures');
const status = document.getElementById('status');

function infoLine(info) {
  const parts = [`${info.width} x ${info.height}`, info.layout, `${info.bitsPerPixel} bits`, info.compression];
  if (info.palette) parts.push(`${info.palette.length / 4} colours`);
  if (info.masks) {
    const hex = (mask) => `0x${mask.toString(16).padStart(8, '0')}`;
    parts.push(`masks R ${hex(info.masks.red)} G ${hex(info.masks.green)} B ${hex(info.masks.blue)} A ${hex(info.masks.alpha)}`);
  }
  parts.push(`${info.header} header of ${info.headerSize} bytes`);
  if (info.topDown) parts.push('top-down');
  if (info.hasProfile) parts.push(`colour profile of ${info.profileSize} bytes`);
  return parts.join(', ');
}

function show(name, bytes) {
  const figure = document.createElement('figure');
  const caption = document.createElement('figcaption');
  const title = document.createElement('span');
  title.className = 'name';
  title.textContent = name;
  const detail = document.createElement('span');
  detail.className = 'detail';
  caption.append(title, ': ', detail);
  figure.dataset.name = name;
  try {
    const info = inspect(bytes);
    const { width, height, data } = decode(bytes);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d', { willReadFrequently: true }).putImageData(new ImageData(data, width, height), 0, 0);
    figure.append(canvas);
    detail.textContent = infoLine(info);
    figure.className = 'decoded';
  } catch (error) {
    detail.textContent = `refused: ${error.message}${error.code ? ` (${error.code})` : ''}`;
    figure.className = 'refused';
  }
  figure.append(caption);
  pictures.append(figure);
}

async function showFiles(files) {
  const list = Array.from(files);
  status.textContent = `Decoding ${list.length} file${list.length === 1 ? '' : 's'}…`;
  for (const file of list) show(file.name, new Uint8Array(await file.arrayBuffer()));
  status.textContent = `${pictures.children.length} file${pictures.children.length === 1 ? '' : 's'} shown.`;
  document.body.dataset.shown = String(pictures.children.length);
}

document.getElementById('files').addEventListener('change', (event) => {
  showFiles(event.target.files);
  event.target.value = '';
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  showFiles(event.dataTransfer.files);
});

status.textContent = 'Ready: choose or drop BMP files.';
document.body.dataset.ready = 'true';
