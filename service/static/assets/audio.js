// WAV bytes in and out of the page, and the small waveform pictures: test clips are made here,
// results are turned into peaks for a canvas and into blob URLs for <audio> players.
import { fetchAudio } from './api.js';
import { el } from './dom.js';

const kWaveHeaderBytes = 44;
const kPcmFormat = 1;
const kFloatFormat = 3;
const kExtensibleFormat = 0xfffe;

// A 16-bit mono PCM WAV of a sine tone; amplitude is in 16-bit sample units (1600 ≈ -26 dBFS).
export function makeSineWav(seconds, rate, freq, amplitude) {
  const frames = Math.round(seconds * rate);
  const dataBytes = frames * 2;
  const buffer = new ArrayBuffer(kWaveHeaderBytes + dataBytes);
  const view = new DataView(buffer);
  const ascii = (offset, s) => [...s].forEach((c, i) => view.setUint8(offset + i, c.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, kPcmFormat, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, dataBytes, true);
  for (let i = 0; i < frames; i++) {
    view.setInt16(kWaveHeaderBytes + i * 2, Math.round(amplitude * Math.sin((2 * Math.PI * freq * i) / rate)), true);
  }
  return new Uint8Array(buffer);
}

// Reads a WAV file (integer PCM or 32/64-bit float, any channel count) into `points` peak values
// from 0 to 1, the loudest channel of each slice. Returns null for anything else.
export function wavPeaks(arrayBuffer, points) {
  const view = new DataView(arrayBuffer);
  const tag = (offset) => String.fromCharCode(...new Uint8Array(arrayBuffer, offset, 4));
  if (view.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
  let format = null;
  let data = null;
  for (let offset = 12; offset + 8 <= view.byteLength; ) {
    const id = tag(offset);
    const size = view.getUint32(offset + 4, true);
    const body = offset + 8;
    if (id === 'fmt ' && size >= 16) {
      let code = view.getUint16(body, true);
      if (code === kExtensibleFormat && size >= 26) code = view.getUint16(body + 24, true);
      format = { code, channels: view.getUint16(body + 2, true), bits: view.getUint16(body + 14, true) };
    } else if (id === 'data') {
      data = { offset: body, size: Math.min(size, view.byteLength - body) };
    }
    offset = body + size + (size % 2);
  }
  if (!format || !data || format.channels < 1) return null;
  const bytesPerSample = format.bits / 8;
  const read = sampleReader(view, format.code, format.bits);
  if (!read) return null;
  const frameBytes = bytesPerSample * format.channels;
  const frames = Math.floor(data.size / frameBytes);
  const peaks = new Array(points).fill(0);
  if (frames === 0) return peaks;
  // Long files are sampled sparsely: a picture needs the shape, not every sample.
  const step = Math.max(1, Math.floor(frames / (points * 64)));
  for (let frame = 0; frame < frames; frame += step) {
    const point = Math.min(points - 1, Math.floor((frame / frames) * points));
    const at = data.offset + frame * frameBytes;
    for (let c = 0; c < format.channels; c++) {
      const v = Math.abs(read(at + c * bytesPerSample));
      if (v > peaks[point]) peaks[point] = Math.min(1, v);
    }
  }
  return peaks;
}

function sampleReader(view, code, bits) {
  if (code === kFloatFormat && bits === 32) return (at) => view.getFloat32(at, true);
  if (code === kFloatFormat && bits === 64) return (at) => view.getFloat64(at, true);
  if (code !== kPcmFormat) return null;
  if (bits === 8) return (at) => (view.getUint8(at) - 128) / 128;
  if (bits === 16) return (at) => view.getInt16(at, true) / 32768;
  if (bits === 24) {
    return (at) => {
      const v = view.getUint8(at) | (view.getUint8(at + 1) << 8) | (view.getInt8(at + 2) << 16);
      return v / 8388608;
    };
  }
  if (bits === 32) return (at) => view.getInt32(at, true) / 2147483648;
  return null;
}

// A quiet track is drawn larger so its shape shows, up to 20× (26 dB); silence stays flat.
const kMostDisplayGain = 20;

// Draws peaks as a mirrored bar picture, scaled to the loudest peak, with optional vertical
// markers at fractions of the width.
export function drawWaveform(canvas, peaks, { markers = [], color = '#6fb3d2', markerColor = '#f0b54a', selected = -1, normalize = true } = {}) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || canvas.width;
  const height = canvas.clientHeight || canvas.height;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.fillStyle = '#1d2025';
  g.fillRect(0, 0, width, height);
  const middle = height / 2;
  g.fillStyle = '#2a2e35';
  g.fillRect(0, middle, width, 1);
  if (peaks && peaks.length) {
    const loudest = Math.max(...peaks);
    const scale = normalize && loudest > 0 ? Math.min(kMostDisplayGain, 1 / loudest) : 1;
    g.fillStyle = color;
    const barWidth = width / peaks.length;
    peaks.forEach((peak, i) => {
      const h = Math.max(1, peak * scale * (height - 4));
      g.fillRect(i * barWidth, middle - h / 2, Math.max(1, barWidth - 0.5), h);
    });
  }
  markers.forEach((fraction, i) => {
    const x = Math.round(Math.min(1, Math.max(0, fraction)) * width);
    g.fillStyle = i === selected ? '#ffffff' : markerColor;
    g.fillRect(x - 1, 0, 2, height);
    g.fillRect(x - 4, 0, 8, 4);
  });
}

// An audio result: a player fed from a blob URL and a small waveform of the same bytes.
// The blob URL is released when the figure is replaced, so players do not leak memory.
// Results meant to be compared by level are drawn unscaled (normalize: false).
export async function audioFigure(path, caption, { normalize = true } = {}) {
  const bytes = await fetchAudio(path);
  const url = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
  const canvas = el('canvas', { class: 'wave small' });
  const player = el('audio', { controls: true, preload: 'metadata', src: url });
  const figure = el('figure', { class: 'result' }, el('figcaption', {}, caption), canvas, player);
  figure.dataset.blobUrl = url;
  const draw = () => drawWaveform(canvas, wavPeaks(bytes, Math.max(40, Math.floor((canvas.clientWidth || 240) / 2))), { normalize });
  // The canvas has a size only once it is in the document.
  requestAnimationFrame(draw);
  return figure;
}

export function releaseFigures(container) {
  container.querySelectorAll('figure[data-blob-url]').forEach((f) => URL.revokeObjectURL(f.dataset.blobUrl));
  container.replaceChildren();
}
