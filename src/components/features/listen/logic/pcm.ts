// Microphone samples into the core's audio format: 16-bit little-endian PCM,
// mono, 24,000 Hz, in Base64. Used only by a page that captures the
// microphone itself (see `windowCapturesMicrophone`).

export const CORE_SAMPLE_RATE = 24_000;

/** Linear-interpolation resampling to 24 kHz, clamped and scaled to 16 bits. */
export function toCorePcm(input: Float32Array, sampleRate: number): Int16Array {
  if (input.length === 0 || !(sampleRate > 0)) return new Int16Array(0);
  const length = Math.max(1, Math.round((input.length * CORE_SAMPLE_RATE) / sampleRate));
  const out = new Int16Array(length);
  const step = sampleRate / CORE_SAMPLE_RATE;
  for (let i = 0; i < length; i += 1) {
    const position = i * step;
    const left = Math.min(input.length - 1, Math.floor(position));
    const right = Math.min(input.length - 1, left + 1);
    const fraction = position - Math.floor(position);
    const value = Math.max(-1, Math.min(1, input[left] + (input[right] - input[left]) * fraction));
    out[i] = Math.round(value < 0 ? value * 32768 : value * 32767);
  }
  return out;
}

/** The samples as little-endian bytes in Base64. */
export function pcmToBase64(samples: Int16Array): string {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  samples.forEach((s, i) => view.setInt16(i * 2, s, true));
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** Root mean square over 32767, at most 1. */
export function pcmLevel(samples: Int16Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.min(1, Math.sqrt(sum / samples.length) / 32767);
}
